/*
 * Wraps the C stream calls so that a bad argument is reported and refused before the library sees
 * it, and a failed call is reported with its cause or its counts. Refusals return the value that
 * means failure for that call: null, 0 or -1. Reports go through the object from get_umsg_obj(),
 * and the result still comes back to the caller, who has to test it.
 */
#ifndef QDX_PFSTDIO_H
#define QDX_PFSTDIO_H

// Guarded stdio: the C stream calls with refused bad arguments and reported failures.
// Results are the C library's own, so callers test them as usual. The quiet flag
// silences failure reports (never refusals).

#include "user_msg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

inline FILE *pfopen(const char *name, const char *mode, bool quiet = false) {
    if (!name) {
        get_umsg_obj()->apperror("pfopen called with a NULL filename pointer");
        return nullptr;
    }
    if (!mode) {
        get_umsg_obj()->apperror("pfopen called with a NULL mode pointer");
        return nullptr;
    }
    FILE *f = fopen(name, mode);
    if (!f && !quiet) {
        // The reason is fetched before any reporting call, since that output could itself change
        // errno.
        const char *why = strerror(errno);
        // Only the first character of the mode selects the wording, so "r+" is reported as reading
        // although it also allows writing.
        if (mode[0] == 'r')
            get_umsg_obj()->error("cannot open %s%s:  %s", name, " for reading", why);
        else if (mode[0] == 'w')
            get_umsg_obj()->error("cannot open %s%s:  %s", name, " for writing", why);
        else if (mode[0] == 'a')
            get_umsg_obj()->error("cannot open %s%s:  %s", name, " for appending", why);
        else
            get_umsg_obj()->error("cannot open %s(mode string = \"%s\"):  %s", name, mode, why);
    }
    return f;
}

inline int pfclose(FILE *f, bool quiet = false) {
    if (!f) {
        get_umsg_obj()->apperror("pfclose called with a NULL FILE pointer");
        return -1;
    }
    // The stream is gone after fclose even when it fails, so the caller must not use or close it
    // again.
    int r = fclose(f);
    if (r != 0 && !quiet) get_umsg_obj()->apperror("call to pfclose failed:  %s", strerror(errno));
    return r;
}

inline size_t pfread(void *buf, size_t size, size_t count, FILE *f, bool quiet = false) {
    USER_MSG *u = get_umsg_obj();
    if (!buf) {
        u->apperror("pfread called with a NULL buffer pointer");
        return 0;
    }
    if (size == 0) {
        u->apperror("pfread called requesting zero-size elements");
        return 0;
    }
    // Callers with possibly empty data must test for that first: a count of zero is reported as an
    // error, yet the returned 0 equals the count requested.
    if (count == 0) {
        u->apperror("pfread called requesting zero elements");
        return 0;
    }
    if (!f) {
        u->apperror("pfread called with a NULL FILE pointer");
        return 0;
    }
    // The result counts whole elements: asking for one 18-byte element with 10 bytes left gives 0.
    // Reaching the end of the file is reported like an error, so code that probes for the end
    // should pass quiet.
    size_t n = fread(buf, size, count, f);
    if (n < count && !quiet)
        u->apperror("pfread read %lu elements; %lu requested", static_cast<unsigned long>(n),
                    static_cast<unsigned long>(count));
    return n;
}

inline size_t pfwrite(const void *buf, size_t size, size_t count, FILE *f, bool quiet = false) {
    USER_MSG *u = get_umsg_obj();
    if (!buf) {
        u->apperror("pfwrite called with a NULL buffer pointer");
        return 0;
    }
    if (size == 0) {
        u->apperror("pfwrite called requesting zero-size elements");
        return 0;
    }
    if (count == 0) {
        u->apperror("pfwrite called requesting zero elements");
        return 0;
    }
    if (!f) {
        u->apperror("pfwrite called with a NULL FILE pointer");
        return 0;
    }
    // A full count means the stream took the data, not that it reached the disk. Buffered output
    // can still fail later, so the result of pfclose matters too.
    size_t n = fwrite(buf, size, count, f);
    if (n < count && !quiet)
        u->apperror("pfwrite only wrote %lu elements; %lu were requested", static_cast<unsigned long>(n),
                    static_cast<unsigned long>(count));
    return n;
}

inline int pfseek(FILE *f, long offset, int origin, bool quiet = false) {
    if (!f) {
        get_umsg_obj()->apperror("pfseek called with a NULL FILE pointer");
        return -1;
    }
    // Only SEEK_SET rejects a negative offset; with SEEK_CUR or SEEK_END it is a normal step
    // backwards.
    if (origin == SEEK_SET && offset < 0) {
        get_umsg_obj()->apperror("pfseek called with SEEK_SET, but offset is negative");
        return -1;
    }
    int r = fseek(f, offset, origin);
    if (r == -1 && !quiet) get_umsg_obj()->apperror("call to pfseek failed:  %s", strerror(errno));
    return r;
}

inline long pftell(FILE *f, bool quiet = false) {
    if (!f) {
        get_umsg_obj()->apperror("pftell called with a NULL FILE pointer");
        return -1;
    }
    long r = ftell(f);
    if (r == -1 && !quiet) get_umsg_obj()->apperror("call to pftell failed:  %s", strerror(errno));
    return r;
}

#endif
