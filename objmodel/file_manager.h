#ifndef OBJMODEL_FILE_MANAGER_H
#define OBJMODEL_FILE_MANAGER_H

// Managed file handles, whose streams the manager may close and reopen.

#include <cstdint>
#include <cstdio>

class FILE_MANAGER;

// A file handle of the file manager. The manager may close the stream behind it at any
// time (unless locked); fp() reopens it at the saved position.
class MANAGED_FILE {
public:
    FILE *fp();
    const char *name() const { return name_ ? name_ : ""; }
    bool is_open() const { return stream != nullptr; }
    void set_locked(bool flag) { locked = flag; }
    bool is_locked() const { return locked; }
    int release();
    long get_reopen_count() const { return reopen_count; }

private:
    friend class FILE_MANAGER;
    MANAGED_FILE(FILE_MANAGER *m, const char *name, const char *mode, int list_index);
    ~MANAGED_FILE();

    FILE_MANAGER *manager;
    FILE *stream = nullptr;
    char *name_ = nullptr;
    char mode[4] = {};
    long saved_offset = 0;
    fpos_t saved_position{};
    bool has_saved_position = false;
    bool locked = false;
    bool standard = false;
    long reopen_count = 0;
    int stamp = 0;
    int list_index = -1;
    int slot = -1;
};

class FILE_MANAGER {
public:
    static FILE_MANAGER *instance();
    ~FILE_MANAGER();

    MANAGED_FILE *open(const char *name, const char *mode);
    int close(MANAGED_FILE *f);
    void print_stats(FILE *out);

    MANAGED_FILE *std_in() { return stdin_h; }
    MANAGED_FILE *std_out() { return stdout_h; }
    MANAGED_FILE *std_err() { return stderr_h; }

    int open_count() const;
    int managed_count() const { return count; }
    static constexpr int MAX_OPEN = 12;

    // The reopen mode of an fopen mode ("w" becomes "r+", "wb" "r+b", ...).
    static const char *reopen_mode(const char *mode);

private:
    friend class MANAGED_FILE;
    FILE_MANAGER();
    bool open_stream(MANAGED_FILE *f);
    int close_lru();
    void compact();
    void stamp(MANAGED_FILE *f) { f->stamp = clock++; }

    int capacity = 1024;
    int max_open = MAX_OPEN;
    MANAGED_FILE **managed = nullptr;
    MANAGED_FILE *slots[MAX_OPEN] = {};
    int count = 0;
    int clock = 0;
    int cursor = 0;
    bool holes = false;
    MANAGED_FILE *stdin_h = nullptr;
    MANAGED_FILE *stdout_h = nullptr;
    MANAGED_FILE *stderr_h = nullptr;
};

MANAGED_FILE *mf_open(const char *name, const char *mode);
int mf_close(MANAGED_FILE *f);
MANAGED_FILE *mf_stdin();
MANAGED_FILE *mf_stdout();
MANAGED_FILE *mf_stderr();
void mf_print_stats(FILE *out);

#endif
