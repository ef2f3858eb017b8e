// Loader message printers. The two programs use the same names for different printers,
// so each program's names live in its own namespace:
//   armload::wprintf   == armofload::load_msg   progress line on stderr unless -q
//   armload::load_msg  == armofload::debug_msg  the same, only with -d
#ifndef ARMLOADER_MSG_H
#define ARMLOADER_MSG_H

#include <string>

#define LOADER_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Standard output of the loader itself; flushed at once so that the target's own writes
// to the host descriptors stay in order with it.
void lprintf(const char *fmt, ...) LOADER_PRINTF(1, 2);

namespace armload {
void wprintf(const char *fmt, ...) LOADER_PRINTF(1, 2);
void load_msg(const char *fmt, ...) LOADER_PRINTF(1, 2);
} // namespace armload

namespace armofload {
void load_msg(const char *fmt, ...) LOADER_PRINTF(1, 2);
void debug_msg(const char *fmt, ...) LOADER_PRINTF(1, 2);
} // namespace armofload

// Appends the formatted text to `buf`; returns it.
std::string &xprintf(std::string &buf, const char *fmt, ...) LOADER_PRINTF(2, 3);

#endif
