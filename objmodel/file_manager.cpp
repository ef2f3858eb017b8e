// The file manager: managed handles whose streams may be closed behind them and reopened
// at their saved position, so that many files can be open at once.

#include "file_manager.h"

#include "of_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps at most max_open streams open for a larger number of handles. open() makes a handle and
// gets its stream from open_stream(), which has close_lru() release the stream with the oldest
// stamp when the slots are full or the system has no more to give. fp() reopens a released stream,
// restores its position and refreshes its stamp. managed lists the handles, slots those with an
// open stream. A FILE pointer from fp() may be closed by a later open() or fp() on another handle,
// so it should be fetched anew for each use.
void *checked(void *p) {
    if (!p) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    return p;
}

} // namespace

MANAGED_FILE::MANAGED_FILE(FILE_MANAGER *m, const char *name, const char *mode_, int index)
    : manager(m), list_index(index) {
    if (name) {
        size_t n = strlen(name);
        name_ = static_cast<char *>(checked(malloc(n + 1)));
        memcpy(name_, name, n + 1);
    }
    // A null mode means "r", and text longer than the array is cut.
    snprintf(mode, sizeof mode, "%s", mode_ ? mode_ : "r");
}

// Leaves the stream alone: close() and the manager close it first, and the standard handles must
// not close theirs.
MANAGED_FILE::~MANAGED_FILE() { free(name_); }

FILE *MANAGED_FILE::fp() {
    if (standard) return stream;
    // Released earlier, so it needs a slot again, which may release another handle's stream.
    // open_stream() changed the mode at the first opening, so a file being written is not emptied
    // here.
    if (!stream) {
        if (!manager->open_stream(this)) return nullptr;
        if (has_saved_position) fsetpos(stream, &saved_position);
        fseek(stream, saved_offset, SEEK_SET);
        reopen_count++;
    }
    manager->stamp(this);
    return stream;
}

// Gives up the stream but keeps the handle usable. The result is -1 for a locked or standard
// handle, 0 when nothing was open, otherwise that of fclose().
int MANAGED_FILE::release() {
    if (locked || standard) return -1;
    if (!stream) return 0;
    // The position must be taken before fclose(), after which the stream cannot be asked.
    saved_offset = ftell(stream);
    if (saved_offset < 0) saved_offset = 0;
    has_saved_position = fgetpos(stream, &saved_position) == 0;
    int rc = fclose(stream);
    stream = nullptr;
    // The empty slot is what open_stream() looks for after close_lru().
    if (slot >= 0) manager->slots[slot] = nullptr;
    slot = -1;
    return rc;
}

FILE_MANAGER *FILE_MANAGER::instance() {
    static FILE_MANAGER *singleton = new FILE_MANAGER();
    return singleton;
}

FILE_MANAGER::FILE_MANAGER() {
    managed = static_cast<MANAGED_FILE **>(checked(calloc(capacity, sizeof(MANAGED_FILE *))));
    // The standard handles get list index -1 and are not put in slots, which keeps them out of
    // close_lru() and the statistics.
    stdin_h = new MANAGED_FILE(this, "(stdin)", "r", -1);
    stdout_h = new MANAGED_FILE(this, "(stdout)", "w", -1);
    stderr_h = new MANAGED_FILE(this, "(stderr)", "w", -1);
    stdin_h->stream = stdin;
    stdout_h->stream = stdout;
    stderr_h->stream = stderr;
    stdin_h->standard = stdout_h->standard = stderr_h->standard = true;
}

FILE_MANAGER::~FILE_MANAGER() {
    for (int i = 0; i < max_open; i++) {
        if (MANAGED_FILE *f = slots[i]) {
            if (f->stream) fclose(f->stream);
            if (f->list_index >= 0 && f->list_index < count) managed[f->list_index] = nullptr;
            delete f;
            slots[i] = nullptr;
        }
    }
    // Just the handles go; the standard streams stay open.
    delete stdin_h;
    delete stdout_h;
    delete stderr_h;
    free(managed);
}

// Gives the mode for opening a file again. "w" would empty it, so write modes become update modes:
// "wb" has base 1 and binary set, turns into base 0 with update, and gives "r+b". Append modes
// keep their base; a null, empty or unknown mode gives "r".
const char *FILE_MANAGER::reopen_mode(const char *mode) {
    static const char *const table[3][2][2] = {
        {{"r", "r+"}, {"rb", "r+b"}},
        {{"w", "w+"}, {"wb", "w+b"}},
        {{"a", "a+"}, {"ab", "a+b"}},
    };
    if (!mode || !*mode) return "r";
    int base;
    switch (mode[0]) {
    case 'r': base = 0; break;
    case 'w': base = 1; break;
    case 'a': base = 2; break;
    default: return "r";
    }
    bool binary = false, update = false;
    // Accepts b and + in either order, as in "w+b" and "wb+".
    for (int i = 1; i <= 2 && mode[i]; i++) {
        if (mode[i] == 'b') binary = true;
        if (mode[i] == '+') update = true;
    }
    if (base == 1) {
        base = 0;
        update = true;
    }
    return table[base][binary][update];
}

int FILE_MANAGER::open_count() const {
    int n = 0;
    for (int i = 0; i < max_open; i++)
        if (slots[i]) n++;
    return n;
}

// Gives -1 when no slot holds an unlocked stream.
int FILE_MANAGER::close_lru() {
    int best = -1;
    for (int i = 0; i < max_open; i++) {
        MANAGED_FILE *f = slots[i];
        if (!f || f->locked) continue;
        if (best < 0 || f->stamp < slots[best]->stamp) best = i;
    }
    if (best < 0) return -1;
    slots[best]->release();
    return 0;
}

// Fills the slot after the file has opened, so a failure leaves the handle without a stream or
// slot.
bool FILE_MANAGER::open_stream(MANAGED_FILE *f) {
    int slot = -1;
    for (;;) {
        for (int k = 0; k < max_open; k++) {
            // Starts at cursor and wraps: with max_open 4 and cursor 3 the order is 3, 0, 1, 2.
            int i = (cursor + k) % max_open;
            if (!slots[i]) {
                slot = i;
                cursor = (i + 1) % max_open;
                break;
            }
        }
        if (slot >= 0) break;
        if (close_lru() != 0) return false;
    }
    FILE *s;
    for (;;) {
        s = of_fopen(f->name_ ? f->name_ : "", f->mode);
        if (s) break;
        // Too many open files, process-wide or system-wide: give up one of ours and retry.
        if ((errno != ENFILE && errno != EMFILE) || close_lru() != 0) return false;
    }
    f->slot = slot;
    f->stream = s;
    stamp(f);
    // From here on the handle holds its reopening mode; applying this again to the result changes
    // nothing.
    snprintf(f->mode, sizeof f->mode, "%s", reopen_mode(f->mode));
    slots[slot] = f;
    return true;
}

// Closes the gaps left by close() and renumbers list_index, by which close() finds a handle's
// place.
void FILE_MANAGER::compact() {
    if (!holes) return;
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (managed[i]) {
            managed[n] = managed[i];
            managed[n]->list_index = n;
            n++;
        }
    }
    for (int i = n; i < count; i++) managed[i] = nullptr;
    count = n;
    holes = false;
}

MANAGED_FILE *FILE_MANAGER::open(const char *name, const char *mode) {
    if (count >= capacity) {
        // Gaps are reclaimed first; the array doubles just when it is still full.
        compact();
        if (count >= capacity) {
            auto *grown = static_cast<MANAGED_FILE **>(
                checked(realloc(managed, sizeof(MANAGED_FILE *) * static_cast<size_t>(capacity) * 2)));
            for (int i = capacity; i < capacity * 2; i++) grown[i] = nullptr;
            managed = grown;
            capacity *= 2;
        }
    }
    // Enters the list once its stream is open, so a failed open leaves nothing to undo there.
    auto *f = new MANAGED_FILE(this, name, mode, count);
    if (!open_stream(f)) {
        delete f;
        return nullptr;
    }
    managed[count++] = f;
    return f;
}

// The handle is deleted, so the pointer is invalid afterwards. Null and standard handles are
// ignored with 0, and a released one also gives 0.
int FILE_MANAGER::close(MANAGED_FILE *f) {
    if (!f || f->standard) return 0;
    int rc = 0;
    if (f->stream) {
        rc = fclose(f->stream);
        f->stream = nullptr;
    }
    if (f->slot >= 0) slots[f->slot] = nullptr;
    if (f->list_index >= 0 && f->list_index < count && managed[f->list_index] == f) {
        managed[f->list_index] = nullptr;
        holes = true;
    }
    delete f;
    return rc;
}

void FILE_MANAGER::print_stats(FILE *out) {
    // Makes count the number of handles still in use.
    compact();
    fprintf(out, " File Manager Statistics\n");
    fprintf(out, " -----------------------\n");
    fprintf(out, "    # Managed Files    %d\n", count);
    fprintf(out, "    # Open Files:      %d\n", open_count());
    fprintf(out, "    Max # Open Files:  %d\n", max_open);
    fprintf(out, "\n");
    std::vector<MANAGED_FILE *> open_files;
    for (int i = 0; i < max_open; i++)
        if (slots[i]) open_files.push_back(slots[i]);
    std::stable_sort(open_files.begin(), open_files.end(),
                     [](const MANAGED_FILE *a, const MANAGED_FILE *b) { return a->stamp > b->stamp; });
    fprintf(out, " Open Files (most recently accessed first)\n");
    fprintf(out, " -----------------------------------------\n");
    for (MANAGED_FILE *f : open_files) fprintf(out, "    %s\n", f->name());
    fprintf(out, "\n");
    std::vector<MANAGED_FILE *> thrashed;
    for (int i = 0; i < count; i++)
        if (managed[i] && managed[i]->reopen_count != 0) thrashed.push_back(managed[i]);
    std::stable_sort(thrashed.begin(), thrashed.end(), [](const MANAGED_FILE *a, const MANAGED_FILE *b) {
        return a->reopen_count > b->reopen_count;
    });
    fprintf(out, " File Access Statistics (most thrashed first)\n");
    fprintf(out, " --------------------------------------------\n");
    for (MANAGED_FILE *f : thrashed)
        fprintf(out, "    %s was reopened %ld times\n", f->name(), f->reopen_count);
    fprintf(out, "\n");
}

// Null when the file cannot be opened.
MANAGED_FILE *mf_open(const char *name, const char *mode) {
    return FILE_MANAGER::instance()->open(name, mode);
}
int mf_close(MANAGED_FILE *f) { return FILE_MANAGER::instance()->close(f); }
MANAGED_FILE *mf_stdin() { return FILE_MANAGER::instance()->std_in(); }
MANAGED_FILE *mf_stdout() { return FILE_MANAGER::instance()->std_out(); }
MANAGED_FILE *mf_stderr() { return FILE_MANAGER::instance()->std_err(); }
void mf_print_stats(FILE *out) { FILE_MANAGER::instance()->print_stats(out); }
