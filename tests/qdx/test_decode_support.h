/*
 * Decodes names into a caller's buffer and compares the outcome with expected strings.
 * check_golden runs each row twice through decode_with, plain and then decorated, and decode_with
 * gathers the text and the three output values in a Decoded. The scheme is a global that the
 * decoder shares, so decode_with sets it for one call and then restores it.
 */
#ifndef TEST_DECODE_SUPPORT_H
#define TEST_DECODE_SUPPORT_H

#include "decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One decoding through the buffer interface.
struct Decoded {
    std::string text;
    int err = 0;
    int overflow = 0;
    size_t required = 0;
};

inline Decoded decode_with(int scheme, const char *name, bool decorated, size_t size = 4096) {
    int saved = decode_mangle_scheme;
    decode_mangle_scheme = scheme;
    // With size 0 the call gets nullptr instead of this byte. The nonzero fill means that the text
    // ends only where the decoder wrote a terminator.
    std::vector<char> buf(size ? size : 1, '\x7f');
    Decoded d;
    if (decorated)
        decode_to_decorid(name, size ? buf.data() : nullptr, size, &d.err, &d.overflow, &d.required);
    else
        decode_to_origid(name, size ? buf.data() : nullptr, size, &d.err, &d.overflow, &d.required);
    if (size) d.text = buf.data();
    decode_mangle_scheme = saved;
    return d;
}

// A golden row: mangled name, plain form, decorated form; nullptr for a bad name.
struct Golden {
    const char *mangled;
    const char *plain;
    const char *decorated;
};

inline void check_golden(int scheme, const Golden &g) {
    Decoded p = decode_with(scheme, g.mangled, false);
    Decoded d = decode_with(scheme, g.mangled, true);
    if (g.plain) {
        EXPECT_EQ(p.err, 0) << g.mangled;
        EXPECT_EQ(p.text, g.plain) << g.mangled;
        // The required size includes the terminator, so "ab" needs 3.
        EXPECT_EQ(p.required, p.text.size() + 1) << g.mangled;
    } else {
        EXPECT_NE(p.err, 0) << g.mangled << " plain gave \"" << p.text << "\"";
    }
    if (g.decorated) {
        EXPECT_EQ(d.err, 0) << g.mangled;
        EXPECT_EQ(d.text, g.decorated) << g.mangled;
        EXPECT_EQ(d.required, d.text.size() + 1) << g.mangled;
    } else {
        EXPECT_NE(d.err, 0) << g.mangled << " decorated gave \"" << d.text << "\"";
    }
}

#endif
