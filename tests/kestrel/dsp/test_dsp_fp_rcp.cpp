// Reciprocal and reciprocal-square-root seeds.
#include "dsp_fp_check.h"

#include <gtest/gtest.h>

using namespace fptest;

namespace {
// Checks the 8-bit reciprocal and reciprocal-square-root seeds, single and double, against literal
// bit patterns. A shared checker runs each row and compares the result, the flags and the cycles:
// flags and the low word at 1, a double's high word at 2.
struct seed_case {
    const char *what;
    sem_func_t handler;
    u64 src, result;
    const char *flags;
};
constexpr checker<seed_case> check{};
} // namespace

TEST(DspFpRcp, Seeds) {
    // 1/3 is 1.333 * 2^-2 and the fraction keeps 8 bits, 85/256, which gives 0x3EAA8000. A
    // denormal counts as zero, so its reciprocal is infinite; under the root, -0 and -denormal
    // give minus infinity while -3 is invalid. The reciprocal of 2^126 is the smallest normal, so
    // one ulp more underflows to 0. A NaN result drops the source's sign.
    const std::vector<seed_case> singles = {
        {"1/1", sem_func_rcpsp_S, S_ONE, 0x3F800000, ""},
        {"1/3", sem_func_rcpsp_S, 0x40400000, 0x3EAA8000, "FAUCR inexact@1"},
        {"1/-3", sem_func_rcpsp_S, 0xC0400000, 0xBEAA8000, "FAUCR inexact@1"},
        {"1/0.5", sem_func_rcpsp_S, 0x3F000000, 0x40000000, ""},
        {"1/-0", sem_func_rcpsp_S, S_NEG, 0xFF800000, "FAUCR div0@1 inf@1"},
        {"1/denormal", sem_func_rcpsp_S, 1, S_INF, "FAUCR div0@1 inexact@1 overflow@1 inf@1 s2denorm@1"},
        {"1/2^126", sem_func_rcpsp_S, 0x7E800000, 0x00800000, ""},
        {"1/(2^126 + ulp)", sem_func_rcpsp_S, 0x7E800001, 0, "FAUCR underflow@1 inexact@1"},
        {"1/-inf", sem_func_rcpsp_S, S_INF | S_NEG, S_NEG, ""},
        {"1/quiet", sem_func_rcpsp_S, S_QNAN | S_NEG, fp::SP_NAN, "FAUCR s2nan@1"},
        {"1/sqrt(4)", sem_func_rsqrsp_S, 0x40800000, 0x3F000000, ""},
        {"1/sqrt(2)", sem_func_rsqrsp_S, 0x40000000, 0x3F350000, "FAUCR inexact@1"},
        {"1/sqrt(3)", sem_func_rsqrsp_S, 0x40400000, 0x3F140000, "FAUCR inexact@1"},
        {"1/sqrt(-0)", sem_func_rsqrsp_S, S_NEG, 0xFF800000, "FAUCR div0@1 inf@1"},
        {"1/sqrt(-denormal)", sem_func_rsqrsp_S, S_NEG | 1, 0xFF800000,
         "FAUCR div0@1 inexact@1 inf@1 s2denorm@1"},
        {"1/sqrt(-3)", sem_func_rsqrsp_S, 0xC0400000, fp::SP_NAN, "FAUCR invalid@1"},
        {"1/sqrt(inf)", sem_func_rsqrsp_S, S_INF, 0, ""},
        {"1/sqrt(-inf)", sem_func_rsqrsp_S, S_INF | S_NEG, fp::SP_NAN, "FAUCR invalid@1"},
        {"1/sqrt(signalling)", sem_func_rsqrsp_S, S_SNAN, fp::SP_NAN, "FAUCR invalid@1 s2nan@1"},
    };
    check(singles, false, 1, -1);
    // The fraction has 8 bits here too, so 1/3 again carries 85/256. The last row sets just the
    // lowest bit of the low word, which must still push the result under the normal range.
    const std::vector<seed_case> doubles = {
        {"1/3", sem_func_rcpdp_S, 0x4008000000000000ull, 0x3FD5500000000000ull, "FAUCR inexact@1"},
        {"1/sqrt(2)", sem_func_rsqrdp_S, D_TWO, 0x3FE6A00000000000ull, "FAUCR inexact@1"},
        {"1/sqrt(4)", sem_func_rsqrdp_S, 0x4010000000000000ull, 0x3FE0000000000000ull, ""},
        {"1/inf", sem_func_rcpdp_S, D_INF, 0, ""},
        {"1/-inf", sem_func_rcpdp_S, D_INF | D_NEG, D_NEG, ""},
        {"1/negative signalling", sem_func_rcpdp_S, D_SNAN | D_NEG, fp::DP_NAN, "FAUCR invalid@1 s2nan@1"},
        {"1/sqrt(quiet)", sem_func_rsqrdp_S, D_QNAN | D_NEG, fp::DP_NAN, "FAUCR s2nan@1"},
        {"1/(2^1022 + ulp in the low word)", sem_func_rcpdp_S, 0x7FD0000000000001ull, 0,
         "FAUCR underflow@1 inexact@1"},
    };
    check(doubles, true, 1, 2);
}
