// The floating-point handlers against the host's IEEE arithmetic in all four rounding modes:
// for normal operands with a normal exact result, the result bits and the inexact and
// overflow flags must match. Built with -frounding-math -ffp-contract=off, operands volatile.
#include "dsp_fp_run.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace fptest;

namespace {

// Indexed by the target's mode number, so the order must stay nearest, zero, up, down.
constexpr int HOST_MODE[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

// Copying the bytes keeps the exact bit pattern without breaking the aliasing rules; the assertion
// rejects types of unequal size.
template <class To, class From> To bits_as(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// Filled by target() for the handler and by host() for the reference, then compared field by
// field.
struct answer {
    // Singles and integers are zero-extended, so the upper half is 0 for them.
    u64 bits = 0;
    bool inexact = false, overflow = false;
    // Only host() sets this, after an underflow or an invalid operation.
    bool skip = false; // outside what the host comparison covers
};

// The handler's answer: straight through the rings, without the whole stepper.
answer target(sem_func_t h, u64 src1, u64 src2, u32 mode, bool is_double) {
    // Built once with a placeholder handler. Later calls swap only sem_func and reuse the same
    // operand and destination cells.
    static action_t a = action(sem_func_nop_1_S);
    a.sem_func = h;
    // Adds and multiplies take their mode from different registers. Setting both spares this
    // function from knowing which unit the handler belongs to.
    global.fadcr_round_mode[0] = global.fmcr_round_mode[0] = mode;
    // A flag left over from the previous sample would otherwise be read as this one's.
    global.fadcr_inexact[0] = global.fadcr_overflow[0] = 0;
    global.fmcr_inexact[0] = global.fmcr_overflow[0] = 0;
    global.regs[SRC1] = static_cast<u32>(src1), global.regs[SRC1 + 1] = static_cast<u32>(src1 >> 32);
    global.regs[SRC2] = static_cast<u32>(src2), global.regs[SRC2 + 1] = static_cast<u32>(src2 >> 32);
    global.cur_action = &a;
    h();
    // Twelve slots carry the delayed stages and writes through to the registers, and the next
    // sample starts from there. Within a slot the writes land before the delayed functions run.
    for (int i = 0; i < 12; ++i) {
        apply_wb_slot();
        run_fn_ring();
    }
    answer r;
    r.bits = is_double ? fp::read_dp(&global.regs[DST]) : global.regs[DST];
    // Both registers were cleared above, so whichever is set belongs to this operation.
    r.inexact = global.fadcr_inexact[0] || global.fmcr_inexact[0];
    r.overflow = global.fadcr_overflow[0] || global.fmcr_overflow[0];
    return r;
}

// Runs `op` under the host mode and collects its exceptions; results with an underflow or a
// subnormal are not compared.
answer host(u32 mode, const std::function<u64()> &op) {
    // The mode must be in place before op runs, and old exceptions must be cleared after that, so
    // that the tests below see op's exceptions alone.
    std::fesetround(HOST_MODE[mode]);
    std::feclearexcept(FE_ALL_EXCEPT);
    answer r;
    r.bits = op();
    r.inexact = std::fetestexcept(FE_INEXACT);
    r.overflow = std::fetestexcept(FE_OVERFLOW);
    r.skip = std::fetestexcept(FE_UNDERFLOW | FE_INVALID);
    // The rounding mode outlives this function, so nearest is restored for the generators and the
    // test framework.
    std::fesetround(FE_TONEAREST);
    return r;
}

// All ones marks a subnormal result. It cannot be confused with a real one: as a double it is a
// NaN, which these operations do not produce from normal operands, and singles and integers fill
// only 32 bits.
u64 host_dp(double d) {
    if (std::fpclassify(d) == FP_SUBNORMAL) return ~u64{0};
    return bits_as<u64>(d);
}
u64 host_sp(float f) {
    if (std::fpclassify(f) == FP_SUBNORMAL) return ~u64{0};
    return bits_as<u32>(f);
}

// The name is also a key: pair_for(), normal_operands() and fits_int() choose their rules by it. A
// new entry needs a matching branch there, since an unknown name falls through to the operands for
// dpint.
struct operation {
    const char *name;
    sem_func_t handler;
    bool double_result;
    std::function<u64(u64, u64)> host; // ~0 when the result is subnormal
};

double as_d(u64 b) { return bits_as<double>(b); }
float as_f(u64 b) { return bits_as<float>(static_cast<u32>(b)); }

const std::vector<operation> &operations() {
    static const std::vector<operation> ops = {
        {"addsp", sem_func_addsp_L, false,
         [](u64 a, u64 b) {
             // Reading volatile operands forces the addition to happen at run time, after host()
             // has set the mode. A constant folded by the compiler would ignore the mode and raise
             // no exception. The other entries rely on the same thing.
             volatile float x = as_f(a), y = as_f(b);
             return host_sp(x + y);
         }},
        {"subsp", sem_func_subsp_L, false,
         [](u64 a, u64 b) {
             volatile float x = as_f(a), y = as_f(b);
             return host_sp(x - y);
         }},
        {"adddp", sem_func_adddp_L, true,
         [](u64 a, u64 b) {
             volatile double x = as_d(a), y = as_d(b);
             return host_dp(x + y);
         }},
        {"subdp", sem_func_subdp_L, true,
         [](u64 a, u64 b) {
             volatile double x = as_d(a), y = as_d(b);
             return host_dp(x - y);
         }},
        {"mpysp", sem_func_mpysp_M, false,
         [](u64 a, u64 b) {
             volatile float x = as_f(a), y = as_f(b);
             return host_sp(x * y);
         }},
        {"mpydp", sem_func_mpydp_e1_M, true,
         [](u64 a, u64 b) {
             volatile double x = as_d(a), y = as_d(b);
             return host_dp(x * y);
         }},
        {"intsp", sem_func_intsp_L, false,
         [](u64, u64 b) {
             volatile i32 v = static_cast<i32>(b);
             return host_sp(static_cast<float>(v));
         }},
        {"intspu", sem_func_intspu_L, false,
         [](u64, u64 b) {
             volatile u32 v = static_cast<u32>(b);
             return host_sp(static_cast<float>(v));
         }},
        {"dpsp", sem_func_dpsp_L, false,
         [](u64, u64 b) {
             volatile double x = as_d(b);
             return host_sp(static_cast<float>(x));
         }},
        {"spdp", sem_func_spdp_S, true,
         [](u64, u64 b) {
             volatile float x = as_f(b);
             return host_dp(static_cast<double>(x));
         }},
        {"dpint", sem_func_dpint_L, false,
         [](u64, u64 b) {
             // lrint follows the current rounding mode. Going through i32 and u32 keeps a negative
             // result to 32 bits: -3 becomes 0xFFFFFFFD, as the register holds it.
             volatile double x = as_d(b);
             return u64{static_cast<u32>(static_cast<i32>(std::lrint(x)))};
         }},
        {"dptrunc", sem_func_dptrunc_L, false,
         [](u64, u64 b) {
             // The cast truncates in every mode. It is undefined for values outside i32, so
             // fits_int() has to reject those first.
             volatile double x = as_d(b);
             return u64{static_cast<u32>(static_cast<i32>(x))};
         }},
    };
    return ops;
}

// Operand generators: normal values with chosen exponent ranges, and shapes that hit ties,
// carries into the exponent, cancellation and overflow.
struct gen {
    std::mt19937_64 rng;
    explicit gen(u64 seed) : rng(seed) {}
    u64 bits() { return rng(); }
    // Gives 0 to n - 1; n must not be 0.
    u32 below(u32 n) { return static_cast<u32>(rng() % n); }
    // The fraction is masked, so callers can pass raw random bits. The exponent is not, and must
    // stay within 2047 to keep clear of the sign.
    u64 dp(u32 exp, u64 frac, u32 sign) {
        return u64{sign} << 63 | u64{exp} << 52 | (frac & ((u64{1} << 52) - 1));
    }
    u64 sp(u32 exp, u64 frac, u32 sign) { return u64{sign} << 31 | u64{exp} << 23 | (frac & 0x7FFFFF); }
    // Both ends are included. The result is normal as long as lo is at least 1 and hi at most
    // 2046.
    u64 dp_normal(u32 lo, u32 hi) { return dp(lo + below(hi - lo + 1), bits(), below(2)); }
    u64 sp_normal(u32 lo, u32 hi) { return sp(lo + below(hi - lo + 1), bits(), below(2)); }

    // A pair for add or subtract in precision (frac bits F, max exponent field M).
    std::pair<u64, u64> add_pair(bool dbl) {
        const u32 F = dbl ? 52 : 23, M = dbl ? 2046 : 254;
        auto make = [&](u32 e, u64 f, u32 s) { return dbl ? dp(e, f, s) : sp(e, f, s); };
        const u64 all = (u64{1} << F) - 1;
        // Stays at least 100 from either end of the exponent range, which leaves room to lower the
        // second exponent: for singles ea runs from 100 to 153.
        u32 ea = 100 + below(M - 200);
        switch (below(6)) {
        case 0: { // near exponents, random
            u32 d = below(F + 12);
            // The gap runs from 0 to F + 11, so the smaller operand may lie wholly below the last
            // place. The min keeps its exponent field at 1 or more.
            return {make(ea, bits(), below(2)), make(ea - std::min(d, ea - 1), bits(), below(2))};
        }
        case 1: // an exact tie: half an ulp of a
            // An ulp of a is 2^F below its leading bit, so a lone bit F + 1 places down is half of
            // it. For a single 1.0 that is 2^-24.
            return {make(ea, bits(), 0), make(ea - F - 1, 0, 0)};
        case 2: // carry into the exponent
            // With a fraction of all ones, a is one ulp below the next power of two. The other
            // operand is at least half an ulp, enough to reach it when rounding to nearest.
            return {make(ea, all, 0), make(ea - below(F + 2), bits(), 0)};
        case 3: { // cancellation: b close to -a
            u64 a = make(ea, bits(), 0);
            // Moves the bit pattern by -2 to +2, which is as many ulps, so after the sign is set
            // below the sum is zero or a few ulps of a. This cancels for an add; a subtract turns
            // it into a doubling.
            u64 b = a + below(5) - 2;
            return {a, b | (dbl ? fp::DP_SIGN : u64{fp::SP_SIGN})};
        }
        case 4: // overflow
            return {make(M - below(2), all - below(4), 0), make(M - below(3), bits(), 0)};
        default: // far apart, beyond the alignment cap as well
            return {make(ea, bits(), below(2)), make(ea - F - below(60), bits(), below(2))};
        }
    }

    std::pair<u64, u64> mul_pair(bool dbl) {
        const u32 bias = dbl ? 1023 : 127;
        auto make = [&](u32 e, u64 f, u32 s) { return dbl ? dp(e, f, s) : sp(e, f, s); };
        switch (below(3)) {
        case 0: // anywhere with a normal product
            // For singles the fields run from 64 to 190. The product's field is their sum less
            // 127, so it runs from 1 to 253, or 254 after a carry, and stays normal.
            return {make(bias - bias / 2 + below(bias), bits(), below(2)),
                    make(bias - bias / 2 + below(bias), bits(), below(2))};
        case 1: // around overflow
            // For singles the fields are 190 to 199 and 180 to 191, so the product's field falls
            // between 243 and 263, on both sides of the limit at 255.
            return {make(bias + bias / 2 + below(10), bits(), below(2)),
                    make(bias + bias / 2 - 10 + below(12), bits(), below(2))};
        default: // fractions of all ones: carries in the rounding
            return {make(bias + below(5), ~u64{0} - below(3), 0),
                    make(bias - below(5), ~u64{0} - below(5), below(2))};
        }
    }

    // Conversions return 0 as the first value because their operand is source 2.
    std::pair<u64, u64> pair_for(const std::string &op) {
        if (op == "addsp" || op == "subsp") return add_pair(false);
        if (op == "adddp" || op == "subdp") return add_pair(true);
        if (op == "mpysp") return mul_pair(false);
        if (op == "mpydp") return mul_pair(true);
        if (op == "intsp" || op == "intspu") {
            // The random shift varies the length, so small integers turn up as often as large
            // ones.
            u32 v = static_cast<u32>(bits()) >> below(32);
            // Setting bit 24 makes the value too long for the 24 bits of a single. Clearing 0 to 7
            // low bits then leaves some values exact and some on a tie: with bit 24 on top, one
            // cleared bit is enough to be exact.
            if (below(4) == 0) v = (v | 1u << 24) & ~0u << below(8); // ties and exact values
            return {0, v};
        }
        if (op == "dpsp") {
            u64 d = dp_normal(1023 - 126, 1023 + 127);
            // A single keeps the upper 23 fraction bits. Clearing the lower 29 and setting the
            // highest of them, bit 28, leaves exactly half a single ulp.
            if (below(4) == 0) d = (d & ~u64{0x1FFFFFFF}) | u64{1} << 28; // a tie
            return {0, d};
        }
        if (op == "spdp") return {0, sp_normal(1, 254)};
        // dpint, dptrunc: magnitudes below 2^31, some of them ties
        u64 d = dp_normal(1023 - 3, 1023 + 30);
        if (below(3) == 0) { // k + 0.5
            const u32 k = below(31);
            // With exponent k, fraction bit 51 - k is worth one half. The mask keeps the integer
            // bits above it and clears the rest. For k = 1 the magnitude is 2.5 or 3.5.
            d = dp(1023 + k, (bits() & ~((u64{1} << (52 - k)) - 1)) | u64{1} << (51 - k), below(2));
        }
        return {0, d};
    }
};

// Rejects exponent fields of 0 and of all ones, that is zeros, denormals, infinities and NaNs,
// whose handling the table tests pin down.
bool normal_operands(const std::string &op, u64 a, u64 b) {
    auto dp_ok = [](u64 x) {
        u32 e = fp::dp_exp(x);
        return e != 0 && e != 2047;
    };
    auto sp_ok = [](u64 x) {
        u32 e = fp::sp_exp(static_cast<u32>(x));
        return e != 0 && e != 255;
    };
    if (op == "intsp" || op == "intspu") return true;
    if (op == "dpsp" || op == "dpint" || op == "dptrunc") return dp_ok(b);
    // Must come before the test on the last two letters: spdp also ends in dp, but its operand is
    // a single.
    if (op == "spdp") return sp_ok(b);
    if (op.back() == 'p' && op[op.size() - 2] == 'd') return dp_ok(a) && dp_ok(b);
    return sp_ok(a) && sp_ok(b);
}

// The integer conversions are compared only where the result fits.
bool fits_int(const std::string &op, u32 mode, u64 b) {
    if (op != "dpint" && op != "dptrunc") return true;
    // The range test needs the same mode as the conversion: 2^31 - 0.5 fits when rounded toward
    // zero but not to nearest. nearbyint follows that mode, while trunc does not depend on it.
    std::fesetround(HOST_MODE[mode]);
    volatile double x = as_d(b);
    double r = op == "dpint" ? std::nearbyint(x) : std::trunc(x);
    std::fesetround(FE_TONEAREST);
    return r >= -2147483648.0 && r <= 2147483647.0;
}

} // namespace

TEST(DspFpHost, MatchesHostArithmeticInAllModes) {
    const u64 seed = 0x6b657374;
    const int samples = 3000;
    // Done once for all samples; target() resets just the modes, flags and operands it uses.
    fresh();
    for (const operation &op : operations()) {
        // Mixing in the name gives each operation its own sequence, so adding or reordering
        // entries does not change the samples of the others.
        gen g(seed ^ std::hash<std::string>{}(op.name));
        // Counted across all four modes: after five failures the remaining samples of this
        // operation are skipped, in later modes too.
        int failures = 0, compared = 0;
        for (u32 mode = 0; mode < 4; ++mode)
            for (int i = 0; i < samples && failures < 5; ++i) {
                auto [a, b] = g.pair_for(op.name);
                // Runs before host(), so that no out-of-range value reaches the integer casts.
                if (!normal_operands(op.name, a, b) || !fits_int(op.name, mode, b)) continue;
                answer want = host(mode, [&] { return op.host(a, b); });
                if (want.skip || want.bits == ~u64{0}) continue;
                answer got = target(op.handler, a, b, mode, op.double_result);
                ++compared;
                if (got.bits != want.bits || got.inexact != want.inexact || got.overflow != want.overflow) {
                    ++failures;
                    ADD_FAILURE() << op.name << " seed " << std::hex << seed << " mode " << mode << " src1 "
                                  << a << " src2 " << b << ": got " << got.bits << " inexact " << got.inexact
                                  << " overflow " << got.overflow << ", host " << want.bits << " inexact "
                                  << want.inexact << " overflow " << want.overflow;
                }
            }
        // Of the 12000 samples drawn, more than 3000 must survive the filters. Otherwise an
        // operation could pass with hardly anything compared.
        EXPECT_GT(compared, samples) << op.name << " compared too few samples";
    }
}
