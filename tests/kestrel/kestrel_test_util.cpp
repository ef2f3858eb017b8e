/*
 * Builds the kestrel state a test starts from and captures what a piece of code prints by running
 * it in a forked child. Segment buffers sit in one list shared by the segment helpers and the
 * reset, which frees the old tables' contents and then the buffers. Pointers from add_data and
 * add_code therefore die at the next reset_state or configure, so segments are added after it.
 */
#include "kestrel_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace ktest {

// Growing the outer vector moves the inner ones, so data pointers already handed out stay valid.
static std::vector<std::vector<u8>> stores;

static bool owned_here(const u8 *store) {
    for (const auto &s : stores)
        if (s.data() == store) return true;
    return false;
}

// Frees what the kernel allocated for the previous test, so nothing is left unreachable.
static void release_allocations() {
    for (u32 i = 0; i < global.watch_count; ++i) {
        std::free(global.watch_table[i].text);
        std::free(global.watch_table[i].label);
        std::free(global.watch_table[i].symbol);
    }
    for (u32 i = 0; i < mem.num_dsegs; ++i) {
        tlb_entry_t &s = mem.dsegs[i];
        for (u32 *p : {s.r_prof, s.w_prof, s.r_miss, s.w_miss, s.l2_miss}) std::free(p);
        // Buffers in stores belong to their vectors and must not be freed here, so the list is
        // cleared only after this check.
        if (s.store && !owned_here(s.store)) std::free(s.store);
    }
    for (u32 i = 0; i < mem.num_isegs; ++i) std::free(mem.isegs[i].l2_miss);
    stores.clear();
}

void reset_state() {
    // Must come first: it walks counts and pointers that the lines below wipe.
    release_allocations();
    std::memset(static_cast<void *>(&global), 0, sizeof global);
    global.isa_flags = 0x1; // DZV-A: the configuration the kernel tests' words decode in
    std::free(mem.isegs);
    std::free(mem.dsegs);
    mem.isegs = mem.dsegs = nullptr;
    mem.attributes.clear();
    mem.num_isegs = mem.num_dsegs = mem.capacity = 0;
    mem.warnings = 0;
    mem.last_hit = nullptr;
    configure_mem_profile(0, 0, 0, nullptr, 0);
    maccess = nprof_maccess;
    maccess_N = nprof_maccess_N;
}

void configure(bool cross) {
    reset_state();
    configure_mem(cross);
}

static u8 *new_store(u32 low, u32 high) {
    // high is inclusive: 0x1000 to 0x1FFF gives 0x1000 bytes plus 8 spare, all zero.
    stores.emplace_back(static_cast<std::size_t>(high - low) + 1 + 8, 0);
    return stores.back().data();
}

// Added to a segment address, this gives the host address: store 0x50000 and low 0x1000 give
// 0x4F000, so 0x1010 maps to 0x50010.
static std::ptrdiff_t offset_of(u8 *store, u32 low) {
    return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(store) - low);
}

u8 *add_data(u32 low, u32 high) {
    u8 *store = new_store(low, high);
    add_dMap(low, high, offset_of(store, low), store, nullptr, nullptr, 1);
    return store;
}

u8 *add_code(u32 low, u32 high) {
    u8 *store = new_store(low, high);
    add_iMap(low, high, offset_of(store, low), nullptr, nullptr);
    return store;
}

static std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

child_result run_child(const std::function<void()> &body) {
    // Output still buffered at the fork would be written by the child as well.
    std::fflush(nullptr);
    char out_name[] = "/tmp/kestrel_out_XXXXXX";
    char err_name[] = "/tmp/kestrel_err_XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        body();
        // _exit does not flush stdio, so the body's buffered output would be lost without this.
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Parent and child share the file offset, which the child's writes left at the end.
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    // A child killed by signal 6 gives 1006, clear of the exit codes 0 to 255.
    child_result r{WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), drain(out_fd),
                   drain(err_fd)};
    unlink(out_name);
    unlink(err_name);
    return r;
}

temp_file::temp_file(const std::string &contents) {
    char name[] = "/tmp/kestrel_watch_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    FILE *f = fdopen(fd, "w");
    std::fputs(contents.c_str(), f);
    std::fclose(f);
}

temp_file::~temp_file() { unlink(path.c_str()); }

temp_dir::temp_dir() {
    char name[] = "/tmp/kestrel_dir_XXXXXX";
    path = mkdtemp(name);
}

temp_dir::~temp_dir() { std::filesystem::remove_all(path); }

std::string read_file(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

} // namespace ktest
