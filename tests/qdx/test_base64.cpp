#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Encodes a whole string the way the XML writer does: one call per group of three bytes
// with the number of bytes left.
std::string encode_all(const std::string &s) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size(); i += 3) out += base64_encode(p + i, static_cast<int>(s.size() - i));
    return out;
}

TEST(Base64, Rfc4648Vectors) {
    // clang-format off
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // clang-format on
    for (auto [in, out] : cases) EXPECT_EQ(encode_all(in), out) << "input \"" << in << "\"";
}

TEST(Base64, CountAboveThreeEncodesThreeBytes) {
    const unsigned char b[] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB};
    EXPECT_STREQ(base64_encode(b, 5), "/+7d");
    EXPECT_STREQ(base64_encode(b, 0), "AA==");
}

TEST(Base64, ValueFormPadsByBitCount) {
    EXPECT_STREQ(base64_encode(0xFFFFFFu, 24), "////");
    EXPECT_STREQ(base64_encode(0xFFFFFFu, 16), "///=");
    EXPECT_STREQ(base64_encode(0xFFFFFFu, 8), "//==");
}

} // namespace
