/*
 * Declares one process-wide reporter that issues messages graded by severity. Callers reach it
 * through get_umsg_obj and use either a printf-style method for one grade or a message overload
 * that takes the severity as an argument. The thresholds and the error count live in the object,
 * while the previous message's severity is static.
 */
#ifndef QDX_USER_MSG_H
#define QDX_USER_MSG_H

// Process-wide diagnostics: severities, labels, 78-column wrapping, an error limit, and
// the end of the program for fatal and internal errors.

#include <cstdarg>

#if defined(__GNUC__)
// The indices count the implicit this as argument 1, so debug(fmt, ...) passes 2, 3 and
// warning(level, fmt, ...) passes 3, 4.
#define QDX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define QDX_PRINTF(f, a)
#endif

class USER_MSG {
public:
    enum ERROR_SEVERITY {
        es_debug = 0,
        es_continue = 1,
        es_remark = 16,
        es_warning_1 = 32,
        es_warning_2 = 33,
        es_warning_3 = 34,
        es_warning_4 = 35,
        es_warning_5 = 36,
        es_warning_6 = 37,
        // Shares 37 with es_warning_6 and es_last_warning, so one switch cannot give them separate
        // cases.
        es_supress_warnings = 37,
        es_last_warning = 37,
        es_error = 48,
        es_usage = 64,
        es_apperror = 79,
        es_fatal = 80,
        es_internal = 96,
        es_last_sev = 96
    };

    static USER_MSG *get_umsg_obj();

    virtual void set_sev_level(ERROR_SEVERITY s);
    virtual void set_warning_level(unsigned level);
    virtual void set_max_errors(int n);
    virtual int get_error_count();
    virtual ERROR_SEVERITY get_sev_level();
    virtual void debug(const char *fmt, ...) QDX_PRINTF(2, 3);
    virtual void cont(const char *fmt, ...) QDX_PRINTF(2, 3);
    virtual void remark(const char *fmt, ...) QDX_PRINTF(2, 3);
    virtual void warning(unsigned level, const char *fmt, ...) QDX_PRINTF(3, 4);
    virtual void error(const char *fmt, ...) QDX_PRINTF(2, 3);
    virtual void apperror(const char *fmt, ...) QDX_PRINTF(2, 3);
    [[noreturn]] virtual void fatal(const char *fmt, ...) QDX_PRINTF(2, 3);
    virtual void usage(const char *fmt, ...) QDX_PRINTF(2, 3);
    [[noreturn]] virtual void die(const char *place, const char *fmt, ...) QDX_PRINTF(3, 4);
    // Without QDX_PRINTF here, the compiler does not check fmt against the collected args.
    virtual void message(ERROR_SEVERITY s, va_list args, const char *fmt, bool abort_flag);
    virtual void message(ERROR_SEVERITY s, const char *fmt, ...) QDX_PRINTF(3, 4);

    // Test hook: forget the errors counted so far and the previous message's severity.
    static void reset_for_tests();

protected:
    // With the default threshold of 16, es_debug (0) and es_continue (1) rank below it.
    explicit USER_MSG(ERROR_SEVERITY min = es_remark, int max_err = 100);

    ERROR_SEVERITY min_sev_level;
    int max_errors;
    int error_count;

private:
    static USER_MSG *singleton;
    static ERROR_SEVERITY last_esev;
};

inline USER_MSG *get_umsg_obj() { return USER_MSG::get_umsg_obj(); }

#endif
