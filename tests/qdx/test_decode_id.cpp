// The demangler interface: buffer contract, decode_id fallback, the fatal selector and the
// run-time demangling entry.
#include "test_decode_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <cxxabi.h>

namespace {

TEST(DecodeInterface, BufferOneByteShortOverflowsAndExactSizeSucceeds) {
    const struct {
        int scheme;
        const char *name;
    } cases[] = {{0, "f__1AFi"},   {0, "f__tm__2_i__FZ1Z_v"}, {1, "_ZNK1A1fEv"},
                 {1, "_ZNSsC1Ev"}, {0, "plain_name"},         {1, "plain_name"}};
    for (auto c : cases) {
        for (bool decorated : {false, true}) {
            Decoded full = decode_with(c.scheme, c.name, decorated);
            ASSERT_EQ(full.err, 0) << c.name;
            size_t need = full.text.size() + 1;
            ASSERT_EQ(full.required, need);
            for (size_t size = 0; size < need; size++) {
                Decoded d = decode_with(c.scheme, c.name, decorated, size);
                EXPECT_NE(d.overflow, 0) << c.name << " size " << size;
                EXPECT_NE(d.err, 0) << c.name << " size " << size;
                EXPECT_EQ(d.required, need) << c.name << " size " << size;
                if (size) {
                    EXPECT_EQ(d.text, full.text.substr(0, size - 1)) << c.name;
                }
            }
            Decoded exact = decode_with(c.scheme, c.name, decorated, need);
            EXPECT_EQ(exact.overflow, 0);
            EXPECT_EQ(exact.err, 0);
            EXPECT_EQ(exact.text, full.text);
        }
    }
}

TEST(DecodeInterface, UnmangledNamesComeBackUnchanged) {
    for (int scheme : {0, 1})
        for (const char *name : {"main", "_start", "x_y", "", "__Qfoo"})
            for (bool decorated : {false, true}) {
                Decoded d = decode_with(scheme, name, decorated);
                EXPECT_EQ(d.err, 0) << name;
                EXPECT_EQ(d.text, name);
            }
}

TEST(DecodeInterface, DecodeIdFallsBackToTheName) {
    decode_mangle_scheme = 0;
    EXPECT_STREQ(decode_id("f__1AFi", 1), "A::f(int)");
    EXPECT_STREQ(decode_id("f__1AFi", 0), "f");
    // A constructor has an empty plain form, so the mangled name comes back.
    EXPECT_STREQ(decode_id("__ct__1AFv", 0), "__ct__1AFv");
    EXPECT_STREQ(decode_id("__ct__1AFv", 1), "A::A()");
    EXPECT_STREQ(decode_id("__dt__1AFv", 0), "__dt__1AFv");
    EXPECT_STREQ(decode_id("__dt__1AFv", 1), "A::~A()");
    EXPECT_STREQ(decode_id("f__FiT2", 1), "f__FiT2"); // bad name
    EXPECT_STREQ(decode_id("main", 1), "main");
}

TEST(DecodeInterface, DecodeIdGrowsItsBuffer) {
    decode_mangle_scheme = 1;
    // Text longer than the first 512 bytes: decode_id retries with the size it needs.
    std::string name = "_Z1f";
    std::string expect = "f(";
    for (int i = 0; i < 40; i++) {
        name += "23abcdefghijklmnopqrstuvw";
        expect += std::string(i ? ", " : "") + "abcdefghijklmnopqrstuvw";
    }
    expect += ")";
    EXPECT_STREQ(decode_id(name.c_str(), 1), expect.c_str());
    // An unmangled name longer than the buffer is copied back whole.
    std::string longname(3000, 'x');
    EXPECT_STREQ(decode_id(longname.c_str(), 1), longname.c_str());
    // Its length plus terminator is exactly what is kept after that.
    std::string exact(2999, 'y');
    EXPECT_STREQ(decode_id(exact.c_str(), 0), exact.c_str());
    decode_mangle_scheme = 0;
}

TEST(DecodeInterfaceDeathTest, NameAsLongAsTheFirstBufferIsCopiedWhole) {
    // In a fresh process the result buffer has its first 512 bytes: a name of that length
    // needs one more for its terminator.
    auto run = [] {
        std::string name(512, 'n');
        const char *r = decode_id(name.c_str(), 1);
        std::exit(name == r ? 0 : 3);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(DecodeInterfaceDeathTest, InvalidSchemeIsFatal) {
    auto bad_scheme = [] {
        decode_mangle_scheme = 2;
        char buf[16];
        int err, ovf;
        size_t req;
        decode_to_origid("f__1AFi", buf, sizeof buf, &err, &ovf, &req);
    };
    EXPECT_EXIT(bad_scheme(), testing::ExitedWithCode(1),
                "^DECODE>> internal error: Invalid mangling scheme selected\n$");
}

TEST(CxaDemangle, StatusesAndBufferOwnership) {
    int status = 99;
    char *r = qdx_cxa_demangle("_ZN1AC2Ev", nullptr, nullptr, &status);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(r, "A::A() [subobject]");
    std::free(r);

    EXPECT_EQ(qdx_cxa_demangle("_ZN1A", nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, -2);
    char *own = static_cast<char *>(std::malloc(8));
    EXPECT_EQ(qdx_cxa_demangle("_Z1fv", own, nullptr, &status), nullptr);
    EXPECT_EQ(status, -3);
    EXPECT_EQ(qdx_cxa_demangle("_Z1fDx", nullptr, nullptr, nullptr), nullptr); // no status

    // A caller's 4-byte buffer is replaced and released; the size pointer gets the new size.
    size_t size = 4;
    char *res = qdx_cxa_demangle("_ZNK1A1fEv", own, &size, &status);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(res, "A::f() const");
    EXPECT_EQ(size, std::strlen("A::f() const") + 1);
    // A buffer that fits is used as it is.
    size_t big = 64;
    char *same = qdx_cxa_demangle("_Z1fv", res, &big, &status);
    EXPECT_EQ(same, res);
    EXPECT_STREQ(same, "f()");
    EXPECT_EQ(big, 64u);
    // A failure leaves the caller's buffer with the caller.
    EXPECT_EQ(qdx_cxa_demangle("_Z1fDn", same, &big, &status), nullptr);
    EXPECT_EQ(status, -2);
    std::free(same);

    // The scheme selector does not matter.
    decode_mangle_scheme = 0;
    r = qdx_cxa_demangle("_Z1fPKc", nullptr, nullptr, &status);
    EXPECT_STREQ(r, "f(const char *)");
    std::free(r);
    // Results longer than the first 256 bytes come back whole.
    std::string name = "_Z1f";
    for (int i = 0; i < 30; i++) name += "20abcdefghijklmnopqrst";
    r = qdx_cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::strlen(r), 2 + 30 * 20 + 29 * 2 + 1u);
    std::free(r);
}

TEST(CxaDemangle, RuntimeDemanglerIsNotReplaced) {
    // Our entry has its own name: the C++ runtime's demangler keeps its own text.
    int status;
    char *r = abi::__cxa_demangle("_ZN1AC2Ev", nullptr, nullptr, &status);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "A::A()");
    std::free(r);
}

} // namespace
