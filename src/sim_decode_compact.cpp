// Compact 16-bit forms of header packets: the row list, the register and pointer tables and
// the pointer load/store tables they use, the interpreter of the rows' operand columns and the
// code of the odd forms (refinements, pointer and B15 loads and stores, conditional branches).
#include "cload.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_pred.h"

#include <array>

// Decoding a 16-bit word starts in apply_compact_rows, which picks the register tables from the
// header and then runs through this table in order. Rows whose mask, value and header test fit are
// applied in turn, so a later row can overwrite what an earlier one put in the action. A full row
// picks a handler, has its columns interpreted and may end with a special recipe, while a
// refinement row changes a few fields or builds a pointer access. Row order in the .def file is
// therefore part of the decoding. The register tables are reached through two file-level pointers,
// which must be set before a row is applied.
const compact_row_t compact_rows[] = {
#define CFORM(n, m, v, hdr, kind, h0, h1, h2, h3, hv, unit, d, s1, s2, k, wm, lat, nop, cond, side, fl,      \
              code)                                                                                          \
    {n,   m,    v,    hdr, kind, {h0, h1, h2, h3}, {#h0, #h1, #h2, #h3}, hv, unit, d, s1, s2, k, wm, lat,    \
     nop, cond, side, fl,  code},
#include "sim_decode_forms.def"
};
const u32 compact_row_count = sizeof(compact_rows) / sizeof(compact_rows[0]);

// Entry f is the OR of unit[b] over the bits b set in f, so a unit bitmap turns into a mask with
// one lookup. With sp_units, f = 5 has bits 0 and 2 set and gives 1 | 8 = 9. Entries from n
// upwards stay zero, and n may not exceed 64.
static constexpr std::array<u32, 64> unit_mask_table(const u32 (&unit)[6], u32 n) {
    std::array<u32, 64> t{};
    for (u32 f = 0; f < n; ++f)
        for (u32 b = 0; b < 6; ++b)
            if (f >> b & 1) t[f] |= unit[b];
    return t;
}
// Each odd entry is the even one before it shifted left by four, the same side layout that
// apply_columns builds in unit_bit.
static constexpr u32 sp_units[6] = {1, 16, 8, 128, 4, 64};
// Only four bits select units here. The two zeros fill up the six-element parameter and are not
// reached with n = 16.
static constexpr u32 sp_units_h[6] = {4, 64, 2, 32, 0, 0};
static constexpr auto sp_all = unit_mask_table(sp_units, 64);
static constexpr auto sp_h = unit_mask_table(sp_units_h, 16);

// Spells out the elements one by one, because a plain array cannot be initialised from a
// std::array.
#define SP8(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define SP16(t, i) SP8(t, i), SP8(t, i + 8)
const u32 sp_unit_mask[64] = {SP16(sp_all, 0), SP16(sp_all, 16), SP16(sp_all, 32), SP16(sp_all, 48)};
// The first 16 entries of sp_all suffice, as an index below 16 leaves bits 4 and 5 clear.
const u32 sp_unit_mask_L[16] = {SP16(sp_all, 0)};
const u32 sp_unit_mask_H[16] = {SP16(sp_h, 0)};

// One row holds the cell numbers for side 0 and side 1, the second file starting at cell 32.
// CORE(3, 16) gives {19, 51}.
#define CORE(k, base)                                                                                        \
    { base + k, 32 + base + k }
const u32 low_core_registers[8][2] = {CORE(0, 0), CORE(1, 0), CORE(2, 0), CORE(3, 0),
                                      CORE(4, 0), CORE(5, 0), CORE(6, 0), CORE(7, 0)};
const u32 high_core_registers[8][2] = {CORE(0, 16), CORE(1, 16), CORE(2, 16), CORE(3, 16),
                                       CORE(4, 16), CORE(5, 16), CORE(6, 16), CORE(7, 16)};
// Pairs are named by their even register, so the number goes up in twos and the upper four rows
// repeat the lower four.
const u32 low_core_d_registers[8][2] = {CORE(0, 0), CORE(2, 0), CORE(4, 0), CORE(6, 0),
                                        CORE(0, 0), CORE(2, 0), CORE(4, 0), CORE(6, 0)};
const u32 high_core_d_registers[8][2] = {CORE(0, 16), CORE(2, 16), CORE(4, 16), CORE(6, 16),
                                         CORE(0, 16), CORE(2, 16), CORE(4, 16), CORE(6, 16)};
// Pointers stay in registers 4 to 7 whatever header bit 19 says. This has to agree with the base
// number that pointer() computes as 4 plus the two-bit field.
const u32 ptr_registers[8][2] = {CORE(4, 0), CORE(5, 0), CORE(6, 0), CORE(7, 0),
                                 CORE(4, 0), CORE(5, 0), CORE(6, 0), CORE(7, 0)};
#undef CORE

// Mutable state shared by all decoding here: apply_compact_rows sets both pointers on each call,
// and they keep the last choice afterwards.
const u32 (*core_registers)[2] = low_core_registers;
const u32 (*core_d_registers)[2] = low_core_d_registers;

// The values are row numbers of decode_ld_st_table_16, so both must keep the same order.
enum : u32 { T_B, T_BU, T_H, T_HU, T_W, T_NW, T_DW, T_NDW_SC, T_NDW };
// The row is the header's size field plus 8 when bit 4 is set, the column is bit 9. Size 4 with
// bit 4 set is row 12: T_NDW in column 0, T_W in column 1. Sizes 0 to 3 read the same with either
// value of bit 4.
const u32 decode_table_16[16][2] = {
    {T_W, T_BU}, {T_W, T_B}, {T_W, T_HU}, {T_W, T_H}, {T_DW, T_W},  {T_DW, T_B},  {T_DW, T_NW},  {T_DW, T_H},
    {T_W, T_BU}, {T_W, T_B}, {T_W, T_HU}, {T_W, T_H}, {T_NDW, T_W}, {T_NDW, T_B}, {T_NDW, T_NW}, {T_NDW, T_H},
};

// The four slots follow the order of sel in pointer(): two for csr_en set, then two for it clear,
// the cached handler first in each pair. ONE repeats a pair where byte order makes no difference
// to the handler.
#define ONE(n)                                                                                               \
    { sem_func_##n##_cache_D, sem_func_##n##_D, sem_func_##n##_cache_D, sem_func_##n##_D }
#define END(n)                                                                                               \
    { sem_func_##n##_le_cache_D, sem_func_##n##_le_D, sem_func_##n##_be_cache_D, sem_func_##n##_be_D }
// The first number is the log2 of the access size in bytes, the second is 1 for aligned accesses.
// Signed and unsigned rows of one size differ only on the load side, as a store has no extension
// to choose.
const ld_st_16_t decode_ld_st_table_16[9] = {
    {0, 1, ONE(stb), ONE(ldb), 498, 439},     {0, 1, ONE(stb), ONE(ldbu), 498, 440},
    {1, 1, ONE(sth), ONE(ldh), 500, 442},     {1, 1, ONE(sth), ONE(ldhu), 500, 443},
    {2, 1, ONE(stw), ONE(ldw), 503, 446},     {2, 0, END(stnw), END(ldnw), 502, 445},
    {3, 1, END(stdw), END(lddw), 499, 441},   {3, 0, END(stndw_sc), END(ldndw_sc), 501, 444},
    {3, 0, END(stndw), END(ldndw), 501, 444},
};
#undef ONE
#undef END

namespace {

// Working state for one halfword, living only while a row is applied. It refers to the caller's
// action and context, so what its methods write lands there directly.
struct compact_t {
    action_t &e;
    decode_ctx_t &c;
    // s is bit 0 and x is bit 12. Some columns use x as the side of the data register instead of a
    // cross-path flag.
    u32 hw, s, x;

    u32 f(u32 hi, u32 lo) const { return bits(hw, hi, lo); }
    // Wraps the cell number into the register array, which relies on REG_CELLS being a power of
    // two.
    reg_t *regs(u32 cell) const { return &global.regs[cell & (REG_CELLS - 1)]; }
    // C(h:l) in the file of side s; CX(h:l) through the cross path.
    u32 core(u32 field, u32 file) const { return core_registers[field & 7][file & 1]; }
    // With x set the operand comes from the other file and its bit is put in the mask; with x
    // clear the mask is 0. For s = 0, x = 1 and field 3 in the low set, the cell is 35 and the
    // mask 1 << 3 = 8.
    void src2_cx(u32 field) {
        u32 c2 = core(field, s ^ x);
        e.src2 = regs(c2);
        e.xpath_mask = x << (c2 & 31);
    }
    u32 u5() const { return f(12, 11) << 3 | f(15, 13); } // u{12:11, 15:13}
    u32 hdr_bit(u32 n) const { return c.hdr >> n & 1; }
    u32 loadnop() const { return hdr_bit(20) ? 4 : 0; }
    void cond_entry(u32 n) { e.pred = std_pred_table()[n]; }
    // Reads e.imm, so the constants column must have been applied first. The target counts from
    // the 32-byte-aligned packet address: pc 0x1014 with imm 0x40 gives 0x1040. Without an
    // executable the mark is 0.
    void branch_target() {
        e.func_entry = global.exec_file ? static_cast<u8>(is_function_entry(
                                              global.exec_file, (c.pc & ~31u) + static_cast<u32>(e.imm)))
                                        : 0;
    }
    void pointer(u32 mode, u32 offset_kind);
    void stack(u32 size, u32 mode, bool load);
};

// Pointer loads and stores: the access kind from the header's data size and bits 4 and 9.
void compact_t::pointer(u32 mode, u32 offset_kind) {
    u32 row = decode_table_16[(bits(c.hdr, 18, 16) + 8 * bit(hw, 4)) & 15][bit(hw, 9)];
    const ld_st_16_t &t = decode_ld_st_table_16[row];
    bool load = bit(hw, 3);
    // Kind 0 is a constant from 0 to 15 (bit 11 set and 15:13 = 2 gives 10), kind 1 a register
    // number within its file, and kind 2 a step of 1 or 2.
    u32 off = offset_kind == 0   ? (bit(hw, 11) << 3 | f(15, 13))
              : offset_kind == 1 ? core(f(15, 13), s) & 31
                                 : bit(hw, 13) + 1;
    u32 base = 4 + f(8, 7);
    c.rec = addr_mode_t{};
    // Packs the operands into the key of the mode lookup: side in bit 0, size in 1 to 2, offset in
    // 3 to 7, base from 8, mode from 13. The non-aligned key has one more flag at bit 1, which
    // moves the later fields up by one.
    mode_func_t fn = t.aligned ? decode_mode(s | t.size_code << 1 | off << 3 | base << 8 | mode << 13, &c.rec)
                               : decode_na_mode(s | (row == T_NDW ? 0u : 1u) << 1 | t.size_code << 2 |
                                                    off << 4 | base << 9 | mode << 14,
                                                &c.rec);
    // Leaves before the action is touched, so a mode without a function does not mark the word as
    // recognized.
    if (!fn) return;
    hang_mode_record(e, c.rec, fn);
    u32 sel = global.csr_en ? (global.l1d_cache ? 0 : 1) : (global.l1d_cache ? 2 : 3);
    e.sem_func = load ? t.load[sel] : t.store[sel];
    e.inst_type = load ? t.load_kind : t.store_kind;
    u32 d = core(f(6, 4), bit(hw, 12));
    // A doubleword takes an even/odd pair, so an odd register number is rounded down: 5 becomes 4.
    if (t.size_code == 3) d &= ~1u;
    e.dst = regs(d);
    e.src2 = regs(ptr_registers[f(8, 7)][s]);
    if (offset_kind == 1) e.src1 = regs(core(f(15, 13), s));
    e.write_mask = c.rec.update_mask;
    e.side = static_cast<u8>(c.rec.base_side);
    // The address unit follows the base side s, while the 0x100 or 0x200 bit follows the side of
    // the data register, which bit 12 chooses on its own.
    e.unit_bit = (4u << (4 * s)) | (0x100u << bit(hw, 12));
    e.xpath_mask = 0;
    e.imm = static_cast<i32>(bank_mask_for(1u << t.size_code));
    e.nop_cycles = static_cast<u8>(load ? loadnop() : 0);
    e.pred = std_pred_table()[0];
    c.recognized = true;
}

// Stack forms: B15 with a one- or two-unit post-decrement (stores) or pre-increment (loads).
void compact_t::stack(u32 size, u32 mode, bool load) {
    u32 off = bit(hw, 13) + 1;
    c.rec = addr_mode_t{};
    // Same key layout as the aligned case of pointer(), with side 1 and base 15 fixed. The handler
    // is not chosen here, since apply_compact has already taken it from the row.
    mode_func_t fn = decode_mode(1 | size << 1 | off << 3 | 15u << 8 | mode << 13, &c.rec);
    if (!fn) return;
    hang_mode_record(e, c.rec, fn);
    u32 file = bit(hw, 12);
    // Doublewords have a three-bit field naming an even register, words a four-bit one. Field 3 of
    // a doubleword in file 1 is cell 32 + 6 = 38.
    e.dst = regs(file * 32 + (size == 3 ? 2 * f(10, 8) : f(10, 7)));
    e.src2 = regs(32 + 15);
    e.write_mask = c.rec.update_mask;
    e.side = 1;
    // No bank mask is given for these: that of the access, as for the other loads and stores.
    e.imm = static_cast<i32>(bank_mask_for(1u << size));
    e.nop_cycles = static_cast<u8>(load ? loadnop() : 0);
}

} // namespace

static bool header_test(hdr_test_t t, u32 hdr) {
    u32 sat = hdr >> 14 & 1, br = hdr >> 15 & 1;
    switch (t) {
    case H_ANY: return true;
    case H_SAT0: return !sat;
    case H_SAT1: return sat;
    case H_BR0: return !br;
    case H_BR1: return br;
    case H_BR0_SAT0: return !br && !sat;
    case H_BR0_SAT1: return !br && sat;
    }
    return false;
}

// The immediate and constant fields of a row's constants column.
static void compact_constants(compact_t &k, compact_const_t kind) {
    action_t &e = k.e;
    u32 hw = k.hw;
    u32 u5 = k.u5(), n = k.f(15, 13);
    switch (kind) {
    case CK_NONE: break;
    case CK_IMM_0: e.imm = 0; break;
    case CK_IMM_1: e.imm = 1; break;
    case CK_IMM_M1: e.imm = -1; break;
    case CK_CST_1: e.cst = 1; break;
    case CK_IMM_1TO8: {
        u32 m = n ? n : 8;
        // A zero field stands for 8, and bit 11 makes the value m - 8, or -8 when m is 8. With n =
        // 3 the results are 3 and 0xFFFFFFFB, which is -5.
        e.imm = static_cast<i32>(bit(hw, 11) ? m | 0xFFFFFFF8u : m);
        break;
    }
    case CK_IMM_U13: e.imm = static_cast<i32>(bit(hw, 13)); break;
    case CK_CST_U13: e.cst = bit(hw, 13); break;
    case CK_IMM_U1513: e.imm = static_cast<i32>(n); break;
    case CK_IMM_U5: e.imm = static_cast<i32>(u5); break;
    case CK_IMM_S5: e.imm = sext(u5, 5); break;
    case CK_CST_U5: e.cst = u5; break;
    case CK_IMM_U8: e.imm = static_cast<i32>(bit(hw, 10) << 7 | k.f(6, 5) << 5 | u5); break;
    // The two ends of the range are remapped: 0 means 16 and 7 means 8, while 1 to 6 stand for
    // themselves.
    case CK_CST_SHIFT3: e.cst = n == 0 ? 16 : n == 7 ? 8 : n; break;
    case CK_FIELD_U5: e.cst = e.cst2 = u5; break;
    case CK_FIELD_U5_31:
        e.cst = u5;
        e.cst2 = 31;
        break;
    case CK_FIELD_16: e.cst = e.cst2 = 16; break;
    case CK_FIELD_24: e.cst = e.cst2 = 24; break;
    case CK_IMM_S126_1: e.imm = scaled(sext(k.f(12, 6), 7), 1); break;
    case CK_IMM_U136_1: e.imm = static_cast<i32>(k.f(13, 6) << 1); break;
    case CK_IMM_S156_2: e.imm = scaled(sext(k.f(15, 6), 10), 2); break;
    case CK_BRMASK: e.cst2 = 0xFFFFFFFE; break;
    case CK_B15_WORD:
        // A five-bit word index turned into bytes: 9:7 = 3 and 14:13 = 1 give 13, hence 52.
        e.cst = (k.f(9, 7) << 2 | k.f(14, 13)) << 2;
        e.imm = static_cast<i32>(bank_mask_for(4));
        break;
    case CK_B15_U5:
        e.cst = 32 + 15;
        e.cst2 = u5 << 2;
        break;
    case CK_B15_U98_1513:
        e.cst = 32 + 15;
        e.cst2 = (k.f(9, 8) << 3 | n) << 2;
        break;
    // The field is stored less one, so 0 to 15 stand for 1 to 16.
    case CK_SPLOOP: e.cst = (bit(hw, 14) << 3 | k.f(9, 7)) + 1; break;
    case CK_SPKERNEL: e.cst = bit(hw, 0) << 5 | k.f(14, 13) << 3 | k.f(9, 7); break;
    case CK_SPMASK: e.cst = sp_unit_mask[k.f(15, 14) << 4 | k.f(9, 7) << 1 | bit(hw, 0)]; break;
    }
}

// The operand columns of a row, in the order the fields depend on one another: the write mask
// follows the destination, the cross-path mask the second source.
static void apply_columns(compact_t &k, const compact_row_t &r) {
    action_t &e = k.e;
    u32 s = k.s, hw = k.hw;
    // Indexed by the unit column itself, so the order must follow the enumerators. Side 1 uses the
    // same bits four places higher.
    static const u32 side_a[] = {0, 1, 8, 2, 4};
    switch (r.unit) {
    case CU_NONE: e.unit_bit = 0; break;
    case CU_L:
    case CU_S:
    case CU_M:
    case CU_D: e.unit_bit = side_a[r.unit] << (4 * s); break;
    case CU_BR: e.unit_bit = 0x400; break;
    case CU_SB: e.unit_bit = 128; break;
    case CU_DB: e.unit_bit = 64; break;
    case CU_D2P: e.unit_bit = 0x40 | (0x100u << k.x); break;
    case CU_PTR: break;
    }
    u32 d = 0;
    switch (r.d) {
    case CD_KEEP: break;
    case CD_NULL: e.dst = nullptr; break;
    case CD_C64: d = k.core(k.f(6, 4), s); break;
    case CD_C97: d = k.core(k.f(9, 7), s); break;
    case CD_C1513: d = k.core(k.f(15, 13), s); break;
    case CD_C64_X: d = k.core(k.f(6, 4), k.x); break;
    case CD_P4: d = s * 32 + bit(hw, 4); break;
    case CD_P11: d = s * 32 + bit(hw, 11); break;
    case CD_R0: d = s * 32; break;
    case CD_R3: d = s * 32 + 3; break;
    case CD_R1110: d = s * 32 + (k.f(11, 10) << 3 | k.f(15, 13)); break;
    case CD_PAIR: d = core_d_registers[k.f(11, 10)][s]; break;
    case CD_B15: d = 32 + 15; break;
    }
    // Relies on CD_KEEP and CD_NULL coming first in the enumeration; the columns after them have
    // set d.
    if (r.d > CD_NULL) e.dst = k.regs(d);
    if (r.s1 == CS1_C1513) e.src1 = k.regs(k.core(k.f(15, 13), s));
    e.xpath_mask = 0;
    switch (r.s2) {
    case CS2_KEEP: break;
    case CS2_C97: e.src2 = k.regs(k.core(k.f(9, 7), s)); break;
    case CS2_CX97: k.src2_cx(k.f(9, 7)); break;
    case CS2_C97_B: e.src2 = k.regs(k.core(k.f(9, 7), 1)); break;
    case CS2_B107: e.src2 = k.regs(32 + k.f(10, 7)); break;
    case CS2_X117:
        e.src2 = k.regs((s ^ k.x) * 32 + k.f(11, 7));
        e.xpath_mask = k.x << k.f(11, 7);
        break;
    case CS2_B15: e.src2 = k.regs(32 + 15); break;
    case CS2_B15_X:
        e.src2 = k.regs(32 + 15);
        if (s == 0) e.xpath_mask = 1u << 15;
        break;
    }
    compact_constants(k, r.k);
    // Needs a destination column that sets d. Otherwise d is still 0 and the mask would name
    // register 0.
    if (r.wm == CW_DST) e.write_mask = 1u << (d & 31);
    if (r.wm == CW_0) e.write_mask = 0;
    // Zero in the row means that the latency already in the action is kept.
    if (r.lat) e.write_latency = r.lat;
    switch (r.nop) {
    case CN_KEEP: break;
    case CN_0: e.nop_cycles = 0; break;
    case CN_5: e.nop_cycles = 5; break;
    case CN_1513: e.nop_cycles = static_cast<u8>(k.f(15, 13)); break;
    case CN_LOADNOP: e.nop_cycles = static_cast<u8>(k.loadnop()); break;
    }
    switch (r.cond) {
    case CC_KEEP: break;
    case CC_SLOT0: e.pred = std_pred_table()[0]; break;
    case CC_FALSE: e.pred = always_false; break;
    case CC_A0: e.pred = spl_is_a0_1; break;
    case CC_B0: e.pred = spl_is_b0_1; break;
    case CC_NONE: e.pred = none; break;
    case CC_SWBP: e.pred = swbp; break;
    }
    switch (r.side) {
    case CSD_KEEP: break;
    case CSD_S: e.side = static_cast<u8>(s); break;
    case CSD_A: e.side = 0; break;
    case CSD_B: e.side = 1; break;
    }
    if (r.flags & CF_NOLOOP) e.spl_record = 0;
    if (r.flags & CF_FE1) e.func_entry = 1;
}

static void apply_compact(action_t &e, decode_ctx_t &c, const compact_row_t &r, u32 hw) {
    compact_t k{e, c, hw, bit(hw, 0), bit(hw, 12)};
    switch (r.recipe) { // refinements of the row before: their own field only
    case R_PART: return;
    case R_NOP0: e.nop_cycles = 0; return;
    case R_COND12: k.cond_entry(12); return;
    case R_COND13: k.cond_entry(13); return;
    case R_COND2: k.cond_entry(2); return;
    case R_COND3: k.cond_entry(3); return;
    case R_PTR_C: k.pointer(1, 0); return;
    case R_PTR_R: k.pointer(5, 1); return;
    case R_PTR_INC: k.pointer(11, 2); return;
    case R_PTR_DEC: k.pointer(8, 2); return;
    default: break;
    }
    e.sem_func = pick_handler(r.h, r.hv, c.isa);
    e.inst_type = r.kind;
    c.recognized = true;
    // Must come before the recipes below, since R_BCOND needs e.imm and the stack forms replace
    // column results.
    apply_columns(k, r);
    switch (r.recipe) {
    case R_STK_W: k.stack(2, 10, false); break;
    case R_STK_LDW: k.stack(2, 9, true); break;
    case R_STK_DW: k.stack(3, 10, false); break;
    case R_STK_LDDW: k.stack(3, 9, true); break;
    case R_BCOND: // the condition from the side and bit 4, and the target's function mark
        // Side 0 uses entries 12 and 13, side 1 entries 2 and 3, with bit 4 choosing within the
        // pair.
        k.cond_entry((k.s ? 2 : 12) + bit(hw, 4));
        k.branch_target();
        e.cond_branch = 1;
        break;
    case R_NOP1:
        if (e.p_bit) {
            e.sem_func = r.h[2];
            e.inst_type = INST_C_NOP_PAD;
        }
        break;
    case R_SPKERNEL2: e.cst = 0x640064; break;
    default: break;
    }
}

void apply_compact_rows(action_t &e, decode_ctx_t &c, u32 hw) {
    bool high = c.hdr >> 19 & 1;
    core_registers = high ? high_core_registers : low_core_registers;
    core_d_registers = high ? high_core_d_registers : low_core_d_registers;
    for (u32 i = 0; i < compact_row_count; ++i) {
        const compact_row_t &r = compact_rows[i];
        // The scan goes on after a match, so that refinement rows further down get their turn. If
        // nothing matches, the action and c.recognized stay as the caller left them.
        if ((hw & r.mask) != r.value || !header_test(r.hdr, c.hdr)) continue;
        apply_compact(e, c, r, hw);
    }
}
