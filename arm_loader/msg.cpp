/*
 * Formats printf-style text into a string first, then sends it to standard output or standard
 * error, or appends it for xprintf. The progress printers all end in progress_line, which drops
 * the text under quiet and otherwise adds the newline itself. The debug printers also need
 * debugging to be set.
 */
#include "msg.h"

#include "loader.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::string vformat(const char *fmt, va_list ap) {
    va_list ap2;
    // Measuring uses up the argument list, so it works on a copy and ap stays usable for the
    // second pass.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap2);
    va_end(ap2);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

void progress_line(const std::string &text) {
    if (quiet) return;
    // Pending standard output goes out first, so lines on the two streams keep their order.
    fflush(stdout);
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
}

} // namespace

void lprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

namespace armload {

void wprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    progress_line(s);
}

void load_msg(const char *fmt, ...) {
    if (!debugging) return;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    wprintf("%s", s.c_str());
}

} // namespace armload

namespace armofload {

void load_msg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    progress_line(s);
}

void debug_msg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    if (s.size() > 255) s.resize(255);
    if (debugging) load_msg("%s", s.c_str());
}

} // namespace armofload

std::string &xprintf(std::string &buf, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    buf += vformat(fmt, ap);
    va_end(ap);
    return buf;
}
