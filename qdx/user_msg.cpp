/*
 * Filters diagnostics by severity, labels them, wraps them at 78 columns and prints them, debug
 * messages and remarks to stdout and the rest to stderr. The printf-style entry points all lead to
 * the message() overload that takes a va_list, which also counts errors and decides whether the
 * program ends. One object, made on first use by get_umsg_obj(), holds the threshold and the error
 * count. The severity of the latest message is kept in last_esev, so cont() must directly follow
 * the message it continues.
 */
#include "user_msg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

USER_MSG *USER_MSG::singleton = nullptr;
USER_MSG::ERROR_SEVERITY USER_MSG::last_esev = USER_MSG::es_remark;

namespace {
constexpr int kMaxMessage = 4095;
constexpr int kRightMargin = 78;

// Formats into a small buffer first and learns the full length from the return value. Text of up
// to 255 characters is done then; longer text needs a second pass, which is why the first works on
// a copy: a va_list cannot be read twice.
std::string vformat(const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    // The size passed is one more than the string's length because vsnprintf() also writes the
    // closing null, which lands on the string's own terminator.
    vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

// The streams are flushed by hand because abort(), unlike exit(), need not write out buffered
// output.
[[noreturn]] void end_program(bool abort_flag) {
    fflush(stdout);
    fflush(stderr);
    if (abort_flag) abort();
    exit(1);
}
} // namespace

USER_MSG::USER_MSG(ERROR_SEVERITY min, int max_err)
    : min_sev_level(es_remark), max_errors(100), error_count(0) {
    set_sev_level(min);
    set_max_errors(max_err);
}

USER_MSG *USER_MSG::get_umsg_obj() {
    if (!singleton) singleton = new USER_MSG(es_remark, 100);
    return singleton;
}

void USER_MSG::reset_for_tests() {
    USER_MSG *u = get_umsg_obj();
    u->error_count = 0;
    u->min_sev_level = es_remark;
    u->max_errors = 100;
    last_esev = es_remark;
}

void USER_MSG::set_sev_level(ERROR_SEVERITY s) { min_sev_level = s; }

// Levels 1 to 5 map to consecutive severities, so level 3 becomes es_warning_1 + 2 and hides
// warnings of levels 1 and 2.
void USER_MSG::set_warning_level(unsigned level) {
    if (level == 0 || level > 5) message(es_internal, "invalid warning level %d", static_cast<int>(level));
    min_sev_level = static_cast<ERROR_SEVERITY>(es_warning_1 + level - 1);
}

void USER_MSG::set_max_errors(int n) { max_errors = n; }
int USER_MSG::get_error_count() { return error_count; }
USER_MSG::ERROR_SEVERITY USER_MSG::get_sev_level() { return min_sev_level; }

// A macro, not a function, because va_start() must run in the function that has the variable
// arguments. It expects the last named parameter to be called fmt, and it expands to several
// statements.
#define QDX_FORWARD(sev)                                                                                     \
    va_list args;                                                                                            \
    va_start(args, fmt);                                                                                     \
    message(sev, args, fmt, false);                                                                          \
    va_end(args)

void USER_MSG::debug(const char *fmt, ...) { QDX_FORWARD(es_debug); }
void USER_MSG::cont(const char *fmt, ...) { QDX_FORWARD(es_continue); }
void USER_MSG::remark(const char *fmt, ...) { QDX_FORWARD(es_remark); }
void USER_MSG::error(const char *fmt, ...) { QDX_FORWARD(es_error); }
void USER_MSG::apperror(const char *fmt, ...) { QDX_FORWARD(es_apperror); }
void USER_MSG::usage(const char *fmt, ...) { QDX_FORWARD(es_usage); }

void USER_MSG::fatal(const char *fmt, ...) {
    QDX_FORWARD(es_fatal);
    end_program(false); // not reached: fatal messages end the program
}

void USER_MSG::warning(unsigned level, const char *fmt, ...) {
    if (level == 0 || level > 5) message(es_internal, "invalid warning level %d", static_cast<int>(level));
    QDX_FORWARD(static_cast<ERROR_SEVERITY>(es_warning_1 + level - 1));
}

void USER_MSG::message(ERROR_SEVERITY s, const char *fmt, ...) { QDX_FORWARD(s); }

// The text is formatted first and then passed on as a "%s" argument, so percent signs in it are
// not read a second time. The final end_program() keeps die() from returning even if the threshold
// makes message() return early.
void USER_MSG::die(const char *place, const char *fmt, ...) {
    // The place is printed as text, never used as a format.
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    message(es_internal, "%s: %s", place ? place : "", text.c_str());
    end_program(false);
}

void USER_MSG::message(ERROR_SEVERITY s, va_list args, const char *fmt, bool abort_flag) {
    bool continuation = false;
    if (s == es_continue) {
        s = last_esev;
        continuation = true;
    } else {
        // Stored before the threshold test, so that the continuation of a suppressed message takes
        // the same severity and is suppressed as well.
        last_esev = s;
    }
    if (s < min_sev_level) return;
    unsigned sev = s;
    // The warning levels share one label, so their whole range is folded into a single case value.
    // This comes after the filter, which still needs the exact level.
    if (sev >= 32 && sev <= 37) sev = 32;

    FILE *out;
    const char *label;
    switch (sev) {
    case es_debug:
        out = stdout;
        label = ">>   debug: ";
        break;
    case es_remark:
        out = stdout;
        label = ">>  remark: ";
        break;
    case 32:
        out = stderr;
        label = ">> warning: ";
        break;
    case es_error:
        out = stderr;
        label = ">>   error: ";
        break;
    case es_usage:
        out = stderr;
        label = ">>   usage: ";
        break;
    case es_apperror:
        out = stderr;
        label = ">> application error: ";
        break;
    case es_fatal:
        out = stderr;
        label = ">> fatal error: ";
        break;
    case es_internal:
        out = stderr;
        label = ">> internal error: ";
        break;
    default:
        fprintf(stderr, ">> internal error: USER_MSG::message:  invalid error severity %u\n", sev);
        end_program(abort_flag);
    }
    // A continuation gets 12 blanks, as wide as the "error" label, so its text lines up, and it is
    // not counted as another error.
    if (continuation)
        label = "            ";
    else if (sev == es_error || sev == es_apperror)
        ++error_count;

    std::string text = label + vformat(fmt, args);
    if (text.size() > static_cast<size_t>(kMaxMessage)) {
        fprintf(
            stderr,
            ">> internal error: USER_MSG::message:  attempt to generate a message > %d bytes, which would "
            "result in a buffer overflow; terminating program.\n",
            kMaxMessage);
        end_program(abort_flag);
    }

    if (out == stderr) fflush(stdout); // keep the two streams in order on a shared terminal
    const int label_width = static_cast<int>(strlen(label));
    int left = 0;
    size_t pos = 0;
    // The label's own blanks are no break points: the first line breaks only inside the
    // text, so a long word right after the label stays on the label's line.
    size_t floor = static_cast<size_t>(label_width);
    // The loop runs while the rest is too long for one line. The first line has 78 columns; after
    // a 12-character label the following lines have 66, as they are indented by 12. The search
    // starts one past the last column, so a word ending exactly at the margin still fits.
    while (static_cast<int>(text.size() - pos) > kRightMargin - left) {
        size_t look = pos + static_cast<size_t>(kRightMargin - left);
        size_t blank = look;
        while (blank > floor && text[blank] != ' ') --blank;
        // No blank within reach means that a single word fills the line. It is not cut; the rest
        // is printed as it stands after the loop.
        if (blank <= floor) break;
        fprintf(out, "%*s%.*s\n", left, "", static_cast<int>(blank - pos), text.c_str() + pos);
        // Skips the blank at the break. As blank was greater than floor, pos moves forward on each
        // round and the loop must end.
        pos = blank + 1;
        floor = pos;
        left = label_width;
    }
    fprintf(out, "%*s%s\n", left, "", text.c_str() + pos);

    // Checked after printing, so the error that reaches the limit is still shown: with the default
    // of 100, the hundredth error is printed and then ends the program.
    if (error_count >= max_errors) {
        fputs("too many errors; aborting\n", stderr);
        sev = es_fatal;
    }
    fflush(out);
    if (sev > es_apperror) end_program(abort_flag);
}
