// Addressing-mode decoding and actions, the long-pair layout and the reserved-class handlers.
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

namespace {

// Cell numbers in global.regs where each register file begins. Adding a register number gives its
// cell, so B4 is cell 36, and the decode test takes any base from 32 up as the B side.
constexpr u32 A = 0, B = 32;

// Packed aligned mode code: base file, size code, offset field, base number, mode.
u32 code(u32 file, u32 size, u32 field, u32 base, u32 mode) {
    // Nothing is masked, so file must stay below 2, size below 4, and field and base below 32, or
    // a value spills into its neighbour. As an example, code(1, 2, 2, 4, 1) is 1 + 4 + 0x10 +
    // 0x400 + 0x2000 = 0x2415.
    return file | size << 1 | field << 3 | base << 8 | mode << 13;
}
// The scaled bit sits directly above the file bit and pushes every later field up by one. Code
// that unpacks fields must therefore know which layout it holds: the offset field starts at bit 4
// here but at bit 3 in the aligned form.
u32 na_code(u32 file, u32 scaled, u32 size, u32 field, u32 base, u32 mode) {
    return file | scaled << 1 | size << 2 | field << 4 | base << 9 | mode << 14;
}

// Linear addressing everywhere, as after reset.
void fresh() {
    // write_AMR comes last so that it works from the state just set. A test that then changes
    // global.amr has to call it again, as the effective-address test does.
    ktest::reset_state();
    global.blk_size[0] = global.blk_size[3] = 31;
    write_AMR();
}

} // namespace

// Each row packs a mode code, decodes it and compares both outputs: the record passed in and the
// circ mask, which the decoder leaves in the current action. That is why global.cur_action must
// point at an action before decoding.
TEST(DspCoreMode, DecodeFillsTheRecordAndMarksCircularCapableRegisters) {
    struct Case {
        const char *what;
        u32 code;
        bool na;
        mode_func_t action;
        u32 base, shift, elem, update, circ;
        int offset; // -1: unwritten
    } cases[] = {
        {"ldw *+B4[2]", code(1, 2, 2, 4, 1), false, act_func_mode_pos_c_off, B + 4, 2, 4, 0, 1, 2},
        {"ldb *-A3[5]", code(0, 0, 5, 3, 0), false, act_func_mode_neg_c_off, A + 3, 0, 1, 0, 0, 5},
        {"ldh *A3++[A5]", code(0, 1, 5, 3, 15), false, act_func_mode_pst_r_inc, A + 3, 1, 2, 1u << 3, 1, -1},
        {"lddw *--B15[1]", code(1, 3, 1, 15, 8), false, act_func_mode_pre_c_dec, B + 15, 3, 8, 1u << 15, 0,
         1},
        {"ldw *+A1[A8]", code(0, 2, 8, 1, 5), false, act_func_mode_pos_r_off, A + 1, 2, 4, 0, 0, -1},
        {"ldw *A2--[6] const", code(0, 2, 6, 2, 10), false, act_func_mode_pst_c_dec, A + 2, 2, 4, 1u << 2, 0,
         6},
        {"ldnw scaled", na_code(0, 1, 2, 3, 7, 9), true, act_func_mode_na_pre_c_inc, A + 7, 2, 4, 1u << 7, 1,
         3},
        {"ldndw unscaled", na_code(1, 0, 3, 3, 1, 1), true, act_func_mode_na_pos_c_off, B + 1, 0, 8, 0, 0, 3},
        {"ldnw reg", na_code(0, 1, 2, 6, 0, 12), true, act_func_mode_na_pre_r_dec, A + 0, 2, 4, 1, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        action_t act{};
        global.cur_action = &act;
        addr_mode_t rec{};
        // A marker no row expects as a real offset. Register-offset modes must leave it in place,
        // because their offset is known only when the action runs.
        rec.offset = 0xDEAD;
        mode_func_t f = c.na ? decode_na_mode(c.code, &rec) : decode_mode(c.code, &rec);
        EXPECT_EQ(f, c.action);
        EXPECT_EQ(rec.base, c.base);
        EXPECT_EQ(rec.base_side, c.base >= B ? 1 : 0);
        // The shift follows the element size except in unscaled non-aligned forms: the unscaled
        // double word has size 8 but shift 0, so its offset counts bytes.
        EXPECT_EQ(rec.shift, c.shift);
        EXPECT_EQ(rec.elem_size, c.elem);
        // The mask is indexed by register number within its file, not by cell: B15 gives bit 15,
        // not bit 47. Modes that leave the base alone give 0.
        EXPECT_EQ(rec.update_mask, c.update);
        // Bit 0 stands for the A file and bit 1 for the B file. An offset register can set it too:
        // *A3++[A5] gives 1 because of A5, although A3 alone would give 0.
        EXPECT_EQ(act.circ, c.circ);
        // The offset is kept unscaled: *+B4[2] records 2, not 8, and the shift is applied later.
        EXPECT_EQ(rec.offset, c.offset < 0 ? 0xDEADu : u32(c.offset));
    }
}

TEST(DspCoreMode, ReservedModesHaveNoAction) {
    // Both decoders report a reserved mode by returning null, so a caller has to test the result
    // before calling it.
    for (u32 mode : {2u, 3u, 6u, 7u}) {
        SCOPED_TRACE(mode);
        action_t act{};
        global.cur_action = &act;
        addr_mode_t rec{};
        EXPECT_EQ(decode_mode(code(0, 2, 1, 1, mode), &rec), nullptr);
        EXPECT_EQ(decode_na_mode(na_code(0, 1, 2, 1, 1, mode), &rec), nullptr);
    }
}

TEST(DspCoreMode, EffectiveAddressesAndBaseUpdates) {
    struct Case {
        const char *what;
        u32 code;
        bool na;
        u32 base_reg, base, offset_value;
        u32 amr;
        u32 eff, base_after;
        // Used by the non-aligned rows only; the defaults let aligned rows leave them out.
        u32 eff2 = 0, eff_off = 0;
    } cases[] = {
        {"register offset scaled by 4", code(0, 2, 1, 3, 5), false, 3, 0x1000, 3, 0, 0x100C, 0x1000},
        {"post-increment by register", code(0, 2, 1, 3, 15), false, 3, 0x1000, 3, 0, 0x1000, 0x100C},
        {"pre-decrement constant", code(0, 1, 2, 3, 8), false, 3, 0x1000, 0, 0, 0x0FFC, 0x0FFC},
        {"misaligned base aligned down", code(0, 2, 0, 3, 1), false, 3, 0x1002, 0, 0, 0x1000, 0x1002},
        // A4 circular in a 32-byte block: wraps back to the block start
        {"circular post-increment wraps", code(0, 2, 1, 4, 11), false, 4, 0x101C, 0, 0x00040001, 0x101C,
         0x1000},
        {"circular pre-increment wraps", code(0, 2, 1, 4, 9), false, 4, 0x201C, 0, 0x00040001, 0x2000,
         0x2000},
        {"circular decrement below the block", code(0, 2, 1, 4, 10), false, 4, 0x1000, 0, 0x00040001, 0x1000,
         0x101C},
        {"A3 linear whatever AMR holds", code(0, 2, 1, 3, 11), false, 3, 0x101C, 0, 0xFFFFFFFF, 0x101C,
         0x1020},
        {"non-aligned double word", na_code(0, 0, 3, 3, 3, 1), true, 3, 0x1000, 0, 0, 0x1000, 0x1000, 0x1008,
         3},
        {"non-aligned second unit wraps", na_code(0, 1, 2, 7, 4, 15), true, 4, 0x101E, 1, 0x00040001, 0x101C,
         0x1002, 0x1000, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        global.amr = c.amr;
        write_AMR();
        action_t act{};
        global.cur_action = &act;
        addr_mode_t rec{};
        // Recovers the offset field from the packed code. All rows use the A file, so the field
        // and base_reg serve directly as cell numbers.
        u32 offset_reg = (c.na ? c.code >> 4 : c.code >> 3) & 31;
        act.src2 = &global.regs[c.base_reg];
        act.src1 = &global.regs[offset_reg];
        global.regs[c.base_reg] = c.base;
        // The shift binds before the &, so this tests bit 2 of the mode, which is set in the
        // register-offset modes (5 and 15 here) and clear in constant ones such as 11. Then the
        // field is a register number and that register needs its value; the first condition keeps
        // the base from being overwritten.
        if (offset_reg != c.base_reg && (c.code >> (c.na ? 14 : 13) & 4))
            global.regs[offset_reg] = c.offset_value;
        mode_func_t f = c.na ? decode_na_mode(c.code, &rec) : decode_mode(c.code, &rec);
        ASSERT_NE(f, nullptr);
        f(&rec);
        // For the circular pre-increment, 0x201C + 4 = 0x2020 leaves the 32-byte block at 0x2000
        // and wraps to 0x2000.
        EXPECT_EQ(global.eff_addr, c.eff);
        EXPECT_EQ(global.regs[c.base_reg], c.base); // the update lands a cycle later
        // A non-aligned access touches two aligned units and a byte offset into the first. Base
        // 0x101E with word size gives unit 0x101C and offset 2; the next unit, 0x1020, wraps to
        // 0x1000.
        if (c.na) {
            EXPECT_EQ(global.eff_addr2, c.eff2);
            EXPECT_EQ(global.eff_offset, c.eff_off);
        }
        apply_wb_slot();
        EXPECT_EQ(global.regs[c.base_reg], c.base_after);
        EXPECT_EQ(global.stall_flags, 0u);
    }
}

// The last two rows share base A3 and field 5 and differ only in mode. As a constant, 5 must not
// stall; as register A5 it must.
TEST(DspCoreMode, AmrWriteStallsOnlyCircularCapableAccesses) {
    struct Case {
        const char *what;
        u32 code;
        u32 stall;
    } cases[] = {
        {"base A5", code(0, 2, 1, 5, 1), 0x80},
        {"base A3 constant offset", code(0, 2, 5, 3, 1), 0},
        {"base A3 offset register A5", code(0, 2, 5, 3, 5), 0x80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        action_t act{};
        act.src1 = &global.regs[5];
        act.src2 = &global.regs[(c.code >> 8) & 31];
        global.cur_action = &act;
        addr_mode_t rec{};
        mode_func_t f = decode_mode(c.code, &rec);
        f(&rec);
        EXPECT_EQ(global.stall_flags, 0u); // no AMR write just before
        // The same decoded record is run again, which shows that the stall is decided when the
        // action runs, not at decode.
        global.amr_written = 1;
        f(&rec);
        EXPECT_EQ(global.stall_flags, c.stall);
    }
}

TEST(DspCoreMode, LongPairsKeepOnlyEightGuardBits) {
    fresh();
    global.regs[4] = 0x12345678;
    global.regs[5] = 0xABCDEFFF; // upper bits of the odd cell are not part of the value
    EXPECT_EQ(read_long(&global.regs[4]), 0xFF12345678ull);
    // The extra bits lie above bit 39, so enter_long has to drop them: the odd cell receives only
    // 0xFF.
    enter_long(&global.regs[6], read_long(&global.regs[4]) | 0xAB00000000000ull, 1);
    apply_wb_slot();
    EXPECT_EQ(global.regs[6], 0x12345678u);
    EXPECT_EQ(global.regs[7], 0x000000FFu);
}

TEST(DspCoreMode, ReservedClassesStopEvenWhenAnnulled) {
    const sem_func_t classes[] = {sem_func_PRED, sem_func_LSB,  sem_func_LSLO, sem_func_SMK,
                                  sem_func_SFO,  sem_func_S2S,  sem_func_M2S,  sem_func_D2S,
                                  sem_func_EM2S, sem_func_EM2U, sem_func_L2U,  sem_func_L2S,
                                  sem_func_ED2S, sem_func_ES2S, sem_func_S2U,  sem_func_LPBUF};
    for (sem_func_t h : classes) {
        // The handler ends the process with status 1, so each class runs in a child. If it
        // returned, the extra line would break the comparison of the error text.
        ktest::child_result r = ktest::run_child([h] {
            fresh();
            static action_t act{};
            act.addr = 0x1000;
            // With a condition that never holds, a handler that consulted it first would return
            // instead of stopping.
            act.pred = always_false;
            global.cur_action = &act;
            h();
            std::fputs("ran on\n", stderr);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Illegal opcode at pc = 0x00001000\n");
    }
    sem_func_NULL(); // the compact software breakpoint: nothing at all
}
