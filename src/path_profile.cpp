// Path profiles: each path point counts, for the path point N steps later, how often each
// pattern of the N branch outcomes in between occurred.
#include "sim_run.h"

#include <cstdlib>

namespace {

constexpr u32 MAX_DEPTH = 32;

// The window keeps the profile record of each of the last N path points, not the decode
// entry: an entry may be decoded anew for another address before its turn comes.
profile_rec_t *window[MAX_DEPTH];
u32 read_index = 0, write_index = 0;
u32 path_bits = 0;
u64 space_used = 0;

[[noreturn]] void path_fail(const char *text) {
    std::fputs(text, stderr);
    std::exit(1);
}

} // namespace

void do_path_profile() {
    const u32 n = global.path_prof_depth;
    if (n == 0 || n >= MAX_DEPTH) return;
    const u32 mask = (1u << n) - 1;
    if (profile_rec_t *p = window[read_index]) {
        if (!p->path_counts) {
            const u64 bytes = u64(4) << n;
            if (global.path_limit && global.path_limit < space_used + bytes)
                path_fail("Exceeded space allowed for path profiling\n");
            p->path_counts = static_cast<u32 *>(std::calloc(std::size_t(1) << n, sizeof(u32)));
            if (!p->path_counts) path_fail("Not enough memory to perform path profiling\n");
            space_used += bytes;
        }
        p->path_counts[path_bits & mask] += 1;
    }
    read_index = (read_index + 1) % n;
    path_bits = ((path_bits << 1) | (global.branch_seen & 1)) & mask;
    window[write_index] = global.cur_action ? global.cur_action->prof : nullptr;
    write_index = (write_index + 1) % n;
}
