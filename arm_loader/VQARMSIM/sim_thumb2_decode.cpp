// Decoder of the 32-bit Thumb-2 instructions. The two halfwords are tested separately and
// every field is cut from one of them; rows apply in order, the last matching one decides.
#include "sim_thumb_decode.h"

#include <initializer_list>

namespace {

using namespace thumb_decode;

enum Gate { NONE, T2, MEDIA };

struct Dec32 {
    tid_t *e;
    uint32_t h1, h2;
    bool t2, media;
    int kind;

    static uint32_t f(uint32_t h, int hi, int lo) { return (h >> lo) & ((1u << (hi - lo + 1)) - 1); }
    uint32_t a(int hi, int lo) const { return f(h1, hi, lo); }
    uint32_t b(int hi, int lo) const { return f(h2, hi, lo); }

    bool test(uint32_t m1, uint32_t v1, uint32_t m2, uint32_t v2) const {
        return (h1 & m1) == v1 && (h2 & m2) == v2;
    }
    bool gate(Gate g) const { return g == NONE || (g == T2 ? t2 : media); }
};

// Rows 1 to 51 are kinds 204 to 254, rows 52 to 59 are 258 to 265.
constexpr int kind_of(int row) { return row <= 51 ? 203 + row : 206 + row; }
constexpr int kHintKind = 266;
static_assert(kHintKind < inst_NOP, "the A32 kinds lie above the Thumb and Thumb-2 ones");

struct Op {
    act_func_t (*decoder)(uint32_t, action_struct *);
    uint32_t word;
};

// One row: on a match with its gate, the decoders run first (any zero result: no match),
// then the handler, the actions and the fields are installed.
bool apply(Dec32 &d, int row, Gate g, sem_func_t fn, const uint32_t *fields, size_t n,
           std::initializer_list<Op> ops = {}) {
    bool on = d.gate(g);
    action_struct recs[3]{};
    act_func_t fns[3]{};
    if (on) {
        int i = 0;
        for (const Op &op : ops) {
            fns[i] = op.decoder(op.word, &recs[i]);
            if (!fns[i]) return false;
            ++i;
        }
    }
    d.e->size = 4;
    if (on) {
        d.e->sem_func = fn;
        int i = 0;
        for (size_t k = 0; k < ops.size(); ++k, ++i) tid_set_action(d.e, i, fns[i], recs[i]);
        uint32_t *slots[7] = {&d.e->_utmp0, &d.e->_utmp1, &d.e->_utmp2, &d.e->_utmp3,
                              &d.e->_utmp4, &d.e->_utmp5, &d.e->_utmp6};
        for (size_t k = 0; k < n && k < 7; ++k) *slots[k] = fields[k];
    }
    d.kind = row == 0 ? kHintKind : kind_of(row);
    return true;
}
template <size_t N>
bool apply(Dec32 &d, int row, Gate g, sem_func_t fn, const uint32_t (&fields)[N],
           std::initializer_list<Op> ops = {}) {
    return apply(d, row, g, fn, fields, N, ops);
}

// The rows with no operand decoder: the halfword tests, the row number, the gate, the
// handler and the fields, by name, that fill _utmp0 on.
enum Field : uint8_t { RN, I, IMM3, IMM8, RD, S, RM, RT, FIELD_COUNT };
struct Row {
    uint16_t m1, v1, m2, v2;
    uint8_t row;
    Gate gate;
    sem_func_t fn;
    uint8_t n;
    Field fields[6];
};
constexpr Field RA = RT; // the accumulator of the multiplies

template <size_t R> void apply_rows(Dec32 &d, const Row (&rows)[R], const uint32_t (&value)[FIELD_COUNT]) {
    for (const Row &r : rows) {
        if (!d.test(r.m1, r.v1, r.m2, r.v2)) continue;
        uint32_t fields[6];
        for (int k = 0; k < r.n; ++k) fields[k] = value[r.fields[k]];
        apply(d, r.row, r.gate, r.fn, fields, r.n);
    }
}

// Data processing with a modified immediate (rows 1 to 10), plain 12- and 16-bit immediates
// (rows 11 to 14).
const Row kImmediateRows[] = {
    {0xFBE0, 0xF140, 0x8000, 0, 1, T2, sem_func_ADCS_T2_0, 6, {RN, I, IMM3, IMM8, RD, S}},
    {0xFBE0, 0xF100, 0x8000, 0, 2, T2, sem_func_ADDS_T2_0, 6, {RD, RN, I, IMM3, IMM8, S}},
    {0xFBE0, 0xF1C0, 0x8000, 0, 3, T2, sem_func_RSBS_T2_0, 6, {RN, I, IMM3, IMM8, S, RD}},
    {0xFBE0, 0xF160, 0x8000, 0, 4, T2, sem_func_SBCS_T2_0, 6, {RN, I, IMM3, IMM8, S, RD}},
    {0xFBE0, 0xF1A0, 0x8000, 0, 5, T2, sem_func_SUBS_T2_0, 6, {RD, RN, I, IMM3, IMM8, S}},
    {0xFBE0, 0xF000, 0x8000, 0, 6, T2, sem_func_ANDS_T2_0, 6, {I, IMM3, IMM8, RN, RD, S}},
    {0xFBE0, 0xF020, 0x8000, 0, 7, T2, sem_func_BICS_T2_0, 6, {I, IMM3, IMM8, RD, RN, S}},
    {0xFBE0, 0xF080, 0x8000, 0, 8, T2, sem_func_EORS_T2_0, 6, {I, IMM3, IMM8, RD, RN, S}},
    {0xFBE0, 0xF040, 0x8000, 0, 9, T2, sem_func_ORRS_T2_0, 6, {I, IMM3, IMM8, RN, RD, S}},
    {0xFBE0, 0xF060, 0x8000, 0, 10, T2, sem_func_ORNS_T2_0, 6, {I, IMM3, IMM8, RN, RD, S}},
    {0xFBF0, 0xF200, 0x8000, 0, 11, T2, sem_func_ADDW_T2_0, 5, {RN, I, IMM3, IMM8, RD}},
    {0xFBF0, 0xF2A0, 0x8000, 0, 12, T2, sem_func_SUBW_T2_0, 5, {RN, I, IMM3, IMM8, RD}},
    {0xFBF0, 0xF240, 0x8000, 0, 13, T2, sem_func_MOVW_T2_0, 5, {RN, I, IMM3, IMM8, RD}},
    {0xFBF0, 0xF2C0, 0x8000, 0, 14, T2, sem_func_MOVT_T2_0, 5, {RN, I, IMM3, IMM8, RD}},
};

// Multiply-accumulate and -subtract (rows 39, 40).
const Row kMultiplyRows[] = {
    {0xFFF0, 0xFB00, 0x00F0, 0x0000, 39, T2, sem_func_MULACC_F0_T2_0, 4, {RN, RM, RA, RD}},
    {0xFFF0, 0xFB00, 0x00F0, 0x0010, 40, T2, sem_func_MULSUB_F0_T2_0, 4, {RN, RM, RD, RA}},
};

// Status register access (rows 49 to 51), divides and long multiplies (rows 52 to 58).
const Row kRegisterRows[] = {
    {0xFFF0, 0xF390, 0xF0FF, 0x8000, 50, NONE, sem_func_MSR_RS_T2, 2, {RN, RD}},
    {0xFFF0, 0xF380, 0xF0FF, 0x8000, 51, NONE, sem_func_MSR_RC_T2, 1, {RN}},
    {0xFFF0, 0xFB90, 0xF0F0, 0xF0F0, 52, T2, sem_func_SDIV_T2_0, 3, {RN, RM, RD}},
    {0xFFF0, 0xFBB0, 0xF0F0, 0xF0F0, 53, T2, sem_func_UDIV_T2_0, 3, {RN, RM, RD}},
    {0xFFF0, 0xFB80, 0x00F0, 0x0000, 54, T2, sem_func_SMULL_T2_0, 4, {RN, RM, RT, RD}},
    {0xFFF0, 0xFBA0, 0x00F0, 0x0000, 55, T2, sem_func_UMULL_T2_0, 4, {RN, RM, RT, RD}},
    {0xFFF0, 0xFBC0, 0x00F0, 0x0000, 56, T2, sem_func_SMLAL_T2_0, 4, {RM, RN, RD, RT}},
    {0xFFF0, 0xFBE0, 0x00F0, 0x0000, 57, T2, sem_func_UMLAL_T2_0, 4, {RN, RM, RD, RT}},
    {0xFFF0, 0xFBE0, 0x00F0, 0x0060, 58, MEDIA, sem_func_UMAAL_T2_0, 4, {RM, RN, RT, RD}},
};

} // namespace

inst_type_t thumb2_mode_decode(uint32_t pc) {
    tid_t *e = global.iptr;
    tid_begin_decode(pc);
    Dec32 d{e, 0, 0, isFeature(archv6_t2_FEATURE), isFeature(media_FEATURE), inst_default_inst_t2};
    d.h1 = fetch16(pc);
    d.h2 = fetch16(pc + 2); // its own lookup: H1 may end a segment
    preset(e, 4, sem_func_default_inst_t2);

    const uint32_t rn = d.a(3, 0), i = d.a(10, 10), s = d.a(4, 4), imm3 = d.b(14, 12), imm8 = d.b(7, 0);
    const uint32_t rd = d.b(11, 8), rm = d.b(3, 0), rt = d.b(15, 12);
    const uint32_t value[FIELD_COUNT] = {rn, i, imm3, imm8, rd, s, rm, rt};

    apply_rows(d, kImmediateRows, value);

    // Shifted-register data processing (rows 15 to 24).
    const uint32_t ft0 = (rm << 7) | (d.b(5, 4) << 5) | (imm3 << 2) | d.b(7, 6);
    struct Dp {
        uint32_t match;
        sem_func_t fn;
        int layout; // 0: Rn, Rd, S   1: Rn, S, Rd   2: Rd, Rn, S
    };
    static const Dp dp[] = {
        {0xEB40, sem_func_ADCS_3REG_T2_0, 0}, {0xEB00, sem_func_ADDS_3REG_T2_0, 1},
        {0xEBC0, sem_func_RSBS_3REG_T2_0, 1}, {0xEB60, sem_func_SBCS_3REG_T2_0, 1},
        {0xEBA0, sem_func_SUBS_3REG_T2_0, 2}, {0xEA00, sem_func_ANDS_3REG_T2_0, 0},
        {0xEA20, sem_func_BICS_3REG_T2_0, 0}, {0xEA80, sem_func_EORS_3REG_T2_0, 0},
        {0xEA40, sem_func_ORRS_3REG_T2_0, 0}, {0xEA60, sem_func_ORNS_3REG_T2_0, 0},
    };
    for (int k = 0; k < 10; ++k) {
        if (!d.test(0xFFE0, dp[k].match, 0x8000, 0)) continue;
        const uint32_t l0[] = {rn, rd, s}, l1[] = {rn, s, rd}, l2[] = {rd, rn, s};
        const uint32_t(&fl)[3] = dp[k].layout == 0 ? l0 : dp[k].layout == 1 ? l1 : l2;
        apply(d, 15 + k, T2, dp[k].fn, fl, {{decode_modeT2FT0, ft0}});
    }

    // Shifts by a register (rows 25 to 28).
    struct Sh {
        uint32_t match;
        sem_func_t fn;
        uint32_t type;
    };
    static const Sh sh[] = {{0xFA40, sem_func_ASRS_T2_0, 2},
                            {0xFA20, sem_func_LSRS_T2_0, 1},
                            {0xFA00, sem_func_LSLS_T2_0, 0},
                            {0xFA60, sem_func_RORS_T2_0, 3}};
    for (int k = 0; k < 4; ++k) {
        if (!d.test(0xFFE0, sh[k].match, 0xF0F0, 0xF000)) continue;
        const uint32_t word = (rn << 6) | (sh[k].type << 4) | rm;
        apply(d, 25 + k, T2, sh[k].fn, {rm, rd, s}, {{decode_modeT2FT01, word}});
    }

    // Extend and extend-and-add (rows 29 to 38); row 59 takes them all over on media cores.
    const uint32_t ft0x = (rm << 7) | (3u << 5) | (d.b(5, 4) << 3);
    struct Ex {
        uint32_t mask, match;
        sem_func_t fn;
        int layout; // 0: Rd, Rn   1: Rd   2: Rn, Rd
    };
    static const Ex ex[] = {
        {0xFFF0, 0xFA00, sem_func_SADD16TO32_T2_0, 0}, {0xFFFF, 0xFA0F, sem_func_SUNPK16TO32_T2_0, 1},
        {0xFFF0, 0xFA10, sem_func_UADD16TO32_T2_0, 0}, {0xFFFF, 0xFA1F, sem_func_UUNPK16TO32_T2_0, 1},
        {0xFFF0, 0xFA20, sem_func_SADD8TO16_T2_0, 2},  {0xFFFF, 0xFA2F, sem_func_SUNPK8TO16_T2_0, 1},
        {0xFFF0, 0xFA30, sem_func_UADD8TO16_T2_0, 2},  {0xFFFF, 0xFA3F, sem_func_UUNPK8TO16_T2_0, 1},
        {0xFFF0, 0xFA50, sem_func_UADD8TO32_T2_0, 0},  {0xFFFF, 0xFA5F, sem_func_SADD8TO32_T2_0, 1},
    };
    for (int k = 0; k < 10; ++k) {
        if (!d.test(ex[k].mask, ex[k].match, 0xF0C0, 0xF080)) continue;
        if (ex[k].layout == 1)
            apply(d, 29 + k, T2, ex[k].fn, {rd}, {{decode_modeT2FT0, ft0x}});
        else if (ex[k].layout == 0)
            apply(d, 29 + k, T2, ex[k].fn, {rd, rn}, {{decode_modeT2FT0, ft0x}});
        else
            apply(d, 29 + k, T2, ex[k].fn, {rn, rd}, {{decode_modeT2FT0, ft0x}});
    }

    // Multiplies (rows 39 to 41).
    const uint32_t ra = rt;
    apply_rows(d, kMultiplyRows, value);
    if (d.test(0xFFF0, 0xFB10, 0x00F0, 0x0000)) {
        const uint32_t smul = (rd << 11) | (rn << 7) | (rm << 3) | 6u;
        const uint32_t smla = (rd << 15) | (ra << 11) | (rn << 7) | (rm << 3) | 6u;
        apply(d, 41, T2, sem_func_SMULBBACC_F0_T2_0, {ra}, {{decode_smulsub, smul}, {decode_smlasub, smla}});
    }

    // Single loads and stores (rows 42 to 45).
    const uint32_t sg = d.a(8, 8), ld = d.a(4, 4), sz = d.a(6, 5);
    if (d.test(0xFE80, 0xF880, 0, 0))
        apply(d, 42, T2, sem_func_load_format1_0, {rn, d.b(11, 0), rt, sg, ld, sz});
    if (d.test(0xFE1F, 0xF81F, 0, 0))
        apply(d, 43, T2, sem_func_load_format0_0, {d.a(7, 7), d.b(11, 0), rt, sg, sz});
    if (d.test(0xFE80, 0xF800, 0x0800, 0x0800))
        apply(d, 44, T2, sem_func_load_format2_0, {rt, sg, ld, sz},
              {{decode_modeT2F2PW, (d.b(10, 8) << 12) | (rn << 8) | imm8}});
    if (d.test(0xFE80, 0xF800, 0x0FC0, 0x0000))
        apply(d, 45, T2, sem_func_load_format3_0, {rt, sg, ld, sz},
              {{decode_modeT2F3ind, (rn << 6) | (rm << 2) | d.b(5, 4)}});

    // Load and store multiple (rows 46, 47).
    const uint32_t ldm_base = (d.a(5, 5) << 20) | (d.a(7, 7) << 19) | (rn << 15);
    if (d.test(0xFE50, 0xE810, 0x2000, 0x0000))
        apply(d, 46, T2, sem_func_ldm_t2_0, {d.b(15, 15), d.b(14, 14), d.b(12, 0)},
              {{decode_modeT2ldm, ldm_base | (d.b(15, 14) << 13) | d.b(12, 0)},
               {decode_setstate, d.b(15, 15)},
               {decode_ldmtiming, d.b(15, 15)}});
    if (d.test(0xFE50, 0xE800, 0xA000, 0x0000))
        apply(
            d, 47, T2, sem_func_stm_t2_0, {d.b(14, 14), d.b(12, 0), rn},
            {{decode_modeT2ldm, ldm_base | (d.b(14, 14) << 13) | d.b(12, 0)}, {decode_stmtiming, d.a(7, 7)}});

    // Branches (row 48). The conditional form with H1[9:7] = 111 is not a branch: that space
    // holds MSR, MRS, the hints and the barriers.
    if (d.test(0xF800, 0xF000, 0x8000, 0x8000)) {
        const bool conditional = d.b(14, 14) == 0 && d.b(12, 12) == 0;
        if (!conditional || d.a(9, 7) != 7) {
            if (conditional) {
                e->cond = cond_func[d.a(9, 6)];
                e->insn_ccode = d.a(9, 6);
            }
            apply(d, 48, T2, sem_func_branch_link_t2_0,
                  {d.b(14, 14), d.b(12, 12), d.b(13, 13), d.a(10, 10), d.b(11, 11), d.b(10, 0), d.a(9, 0)});
        }
    }

    // Status register access (rows 49 to 51; MRS takes its R bit from H1), divides and long
    // multiplies (rows 52 to 58).
    if (d.test(0xFFEF, 0xF3EF, 0xF0FF, 0x8000)) apply(d, 49, NONE, sem_func_MRS_T2, {d.a(4, 4), rd});
    apply_rows(d, kRegisterRows, value);

    // The combined extend and extend-and-add row (59).
    if (d.test(0xFF80, 0xFA00, 0xF0C0, 0xF080))
        apply(d, 59, MEDIA, sem_func_SZE_ADD_T2_0, {rm, rn, d.b(5, 4), rd, d.a(6, 4)});

    // Hints (NOP.W, YIELD, WFE, WFI, SEV) and the barriers DSB, DMB, ISB: no-ops under the
    // IT condition.
    if (d.test(0xFFFF, 0xF3AF, 0xD700, 0x8000)) apply(d, 0, T2, sem_func_HINT_T2, {0u});
    if (d.test(0xFFFF, 0xF3BF, 0xFF00, 0x8F00) && d.b(7, 4) >= 4 && d.b(7, 4) <= 6)
        apply(d, 0, T2, sem_func_HINT_T2, {0u});

    clearAltInsStack();
    return inst_type_t(d.kind);
}
