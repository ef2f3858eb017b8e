// The decoder on words whose meaning is known: 32-bit forms, header packets and compact
// halfwords, control-register moves, handler variants, failures, special addresses, hooks
// and both byte orders.
#include "cload.h"
#include "hooks.h"
#include "sim_pred.h"
#include "test_dsp_decode_util.h"

#include <gtest/gtest.h>

using namespace dtest;
using ktest::run_child;

namespace {

// Fields are shifted in without masking, so an oversized argument would spill into its neighbour.
// Bit 7 (y) picks the side of the base register and bit 1 (s) the side of the data register.
// ldst(5, 4, 2, 1, 1, 0x64, 0) is therefore a load into A5 from base B4 with offset 2.
u32 ldst(u32 dst, u32 base, u32 off, u32 mode, u32 y, u32 opcode, u32 s) {
    return dst << 23 | base << 18 | off << 13 | mode << 9 | y << 7 | opcode | s << 1;
}
// The control register's number takes the src2 field at bit 18 and crhi the src1 field at bit 13.
// cond covers bits 31:28, whose lowest bit inverts the test, so 2 would be [B0] and 3 [!B0].
u32 mvc_read(u32 dst, u32 crlo, u32 crhi, u32 cond = 0) {
    return cond << 28 | dst << 23 | crlo << 18 | crhi << 13 | 0x3E2;
}
// A write swaps the roles: the control register's number moves to the destination field and the
// general register to bit 18.
u32 mvc_write(u32 src, u32 crlo, u32 crhi) { return crlo << 23 | src << 18 | crhi << 13 | 0x3A2; }

// The last word of the 32-byte fetch packet at CODE. A word here with 1110 in its top four bits is
// the packet's header and changes how the other seven words decode.
constexpr u32 HDR = CODE + 0x1C;

} // namespace

// One word, two meanings. Its top four bits are 0001, which names no condition register. DZV_B
// turns the whole word into a breakpoint without a unit, while DZV_A still decodes the add and
// marks the breakpoint through the predicate alone. The destination field is 19 and bit 1 selects
// side B, hence cell 32 + 19.
TEST(DspDecode, SoftwareBreakpointSlotWordByConfiguration) {
    image im = setup(DZV_B);
    action_t &b = decode_word(im, 0x1990B07A);
    EXPECT_EQ(b.sem_func, sem_func_swbp);
    EXPECT_EQ(b.inst_type, 561);
    EXPECT_EQ(b.pred, uncond);
    EXPECT_EQ(b.unit_bit, 0u);
    im = setup(DZV_A);
    action_t &a = decode_word(im, 0x1990B07A);
    EXPECT_EQ(a.sem_func, sem_func_add_L);
    EXPECT_EQ(a.inst_type, 5);
    EXPECT_EQ(a.pred, swbp); // the condition slot of the software breakpoint
    EXPECT_EQ(a.unit_bit, 16u);
    EXPECT_EQ(cell_of(a.dst), 32u + 19);
}

TEST(DspDecode, LoadsAndStoresWithBaseRegisters) {
    image im = setup(DZV_A);
    action_t &e = decode_word(im, ldst(5, 4, 2, 1, 1, 0x64, 0));
    EXPECT_EQ(e.sem_func, sem_func_ldw_D);
    EXPECT_EQ(e.mode_func, act_func_mode_pos_c_off);
    EXPECT_EQ(cell_of(e.src2), 36u); // B4
    EXPECT_EQ(cell_of(e.src1), 34u); // B2: the offset field as a cell
    EXPECT_EQ(cell_of(e.dst), 5u);
    // 0x40 is .D2, from the base being in the B file. 0x100 stands for the data side and becomes
    // 0x200 when s is 1, as the long-offset test shows.
    EXPECT_EQ(e.unit_bit, 0x140u);
    EXPECT_EQ(e.side, 1);
    // The loaded register is left out of the write mask. A mode that updates the base does set a
    // bit, so the post-increment below gives 0x10 for B4. The bit is the register number within
    // its file, the same for A4 and B4.
    EXPECT_EQ(e.write_mask, 0u);
    EXPECT_EQ(e.circ, 1);
    ASSERT_NE(e.mode_rec, nullptr);
    EXPECT_EQ(e.mode_rec->offset, 2u);

    action_t &inc = decode_word(im, ldst(5, 4, 2, 11, 1, 0x64, 0));
    EXPECT_EQ(inc.mode_func, act_func_mode_pst_c_inc);
    EXPECT_EQ(inc.write_mask, 0x10u);

    // These mode values have no addressing form, so the word must be rejected although the rest of
    // it is a valid load.
    for (u32 reserved : {2u, 3u, 6u, 7u})
        EXPECT_EQ(decode_word(im, ldst(5, 4, 2, reserved, 1, 0x64, 0)).inst_type, INST_SIM_ERROR) << reserved;

    // a non-aligned double word: bit 23 set selects the scaled form, into the even register
    im = setup(DZV_B);
    // Destination field 5 is 00101 in binary: the low bit is taken as the scaling flag and the
    // remaining bits name the pair by its even register, 4.
    action_t &nd = decode_word(im, ldst(5, 4, 2, 1, 0, 0x124, 0));
    EXPECT_EQ(nd.sem_func, sem_func_ldndw_sc_le_D);
    EXPECT_EQ(cell_of(nd.dst), 4u);
}

TEST(DspDecode, LongOffsetLoadsAndStores) {
    struct Case {
        u32 isa, s;
        i32 imm;
        u32 unit;
    };
    for (Case c : {Case{DZV_B, 0, 1, 0x140}, Case{DZV_A, 1, 3, 0x240}}) {
        image im = setup(c.isa);
        // The 15-bit offset at bit 8 counts words, so 0x1234 becomes the byte offset 0x1234 * 4 =
        // 0x48D0. There is no base field: bit 7 set selects B15.
        action_t &e = decode_word(im, 7u << 23 | 0x1234u << 8 | 1u << 7 | 0x6C | c.s << 1);
        EXPECT_EQ(e.sem_func, sem_func_ldw_i_D);
        EXPECT_EQ(e.cst, 0x48D0u);
        EXPECT_EQ(cell_of(e.src2), 47u); // B15
        EXPECT_EQ(e.side, 1);
        EXPECT_EQ(e.unit_bit, c.unit);
        EXPECT_EQ(e.imm, c.imm);
    }
}

TEST(DspDecode, BranchesAndCalls) {
    for (u32 isa : {DZV_A, VARZO}) {
        image im = setup(isa);
        // The displacement 5 counts words, giving 20 bytes. It is added to the start of the fetch
        // packet and not to the branch's own address 0x1004, so the target is 0x1014.
        action_t &b = decode_word(im, 5u << 7 | 0x10, 0x1004);
        EXPECT_EQ(b.sem_func, sem_func_b_S);
        EXPECT_EQ(b.imm, 20);
        EXPECT_EQ(b.unit_bit, isa == VARZO ? 0x400u : 8u);
        EXPECT_EQ(b.cond_branch, 0);
        EXPECT_EQ(b.write_mask, 0u);
        EXPECT_EQ(decode_word(im, 2u << 28 | 5u << 7 | 0x10 | 2).cond_branch, 1); // [B0] on .S2
        action_t &r = decode_word(im, 3u << 18 | 0x362);
        EXPECT_EQ(r.sem_func, sem_func_b_r_S);
        // cst2 is an address mask. Varzo has 16-bit instructions and clears bit 0 only; DZV_A
        // clears the two low bits to reach a word boundary.
        EXPECT_EQ(r.cst2, isa == VARZO ? 0xFFFFFFFEu : 0xFFFFFFFCu);
        action_t &irp = decode_word(im, 0x001800E2);
        EXPECT_EQ(irp.pred, isa == VARZO ? super_uncond : uncond);
    }
    // the entry test is made for the target counted from the fetch packet: 0x1000 + 20
    image im = setup(DZV_A);
    exec_function f{};
    // Displacement 5 lands on this entry. Displacement 6 gives 0x1018, which lies inside the
    // function but is not its entry, so it must not be marked.
    f.first = f.entry = 0x1014;
    f.last = 0x10FF;
    exec_file_t exec{};
    exec.function_list = &f;
    global.exec_file = &exec;
    EXPECT_EQ(decode_word(im, 5u << 7 | 0x10, 0x1004).func_entry, 1);
    EXPECT_EQ(decode_word(im, 6u << 7 | 0x10, 0x1004).func_entry, 0);
    // The list and its record are locals of this test, so the global pointer has to be dropped
    // before they go out of scope.
    global.exec_file = nullptr;

    im = setup(VARZO);
    // The call writes its return address to B3, hence cell 32 + 3 and write mask 1 << 3, and
    // carries its five delay cycles as nop_cycles. The displacement 9 gives 36 bytes. func_entry
    // is 1 although the test installs no function at that target.
    action_t &c = decode_word(im, 0x10000010 | 9u << 7 | 2);
    EXPECT_EQ(c.sem_func, sem_func_callp_S);
    EXPECT_EQ(cell_of(c.dst), 35u); // B3
    EXPECT_EQ(c.nop_cycles, 5);
    EXPECT_EQ(c.func_entry, 1);
    EXPECT_EQ(c.write_mask, 8u);
    EXPECT_EQ(c.pred, uncond);
    EXPECT_EQ(c.imm, 36);

    // bnop with an all-ones displacement: -4, or -2 inside a header packet
    action_t &bn = decode_word(im, 0x0FFF0000 | 3u << 13 | 0x120);
    EXPECT_EQ(bn.sem_func, sem_func_bnop_c_S);
    EXPECT_EQ(bn.imm, -4);
    EXPECT_EQ(bn.nop_cycles, 3);
    // The displacement is -1 in both cases. A header in the packet changes its unit from words to
    // halfwords, so the header must be in memory before the branch is decoded.
    im.put(HDR, 0xE0000000);
    EXPECT_EQ(decode_word(im, 0x0FFF0000 | 3u << 13 | 0x120).imm, -2);
}

TEST(DspDecode, FormsWithoutAUnit) {
    image im = setup(VARZO);
    struct Case {
        u32 word;
        sem_func_t handler;
        u16 kind;
        u32 cst;
        pred_func_t pred;
    };
    // In the loop words the field 6 at bit 23 is stored plus one, so cst is 7. With no condition
    // the predicate is always_false; with [B0] it is the spl_ form, which tests the lagged
    // snapshot and not the live register. The mask field 0x81 has bits 0 and 7 set, which stand
    // for units 1 and 0x20, together 0x21.
    for (Case c :
         {Case{0x00000000, sem_func_nop_1_S, 227, 0, none}, Case{0x00000001, sem_func_nop_1_P, 228, 0, none},
          Case{0x0000A000, sem_func_nop_n, 227, 0, none},
          Case{6u << 23 | 0x00038000, sem_func_sploop, 297, 7, always_false},
          Case{2u << 28 | 6u << 23 | 0x00038000, sem_func_sploop, 297, 7, spl_is_b0_1},
          Case{0x81u << 18 | 0x00030000, sem_func_spmask, 300, 0x21, none}}) {
        action_t &e = decode_word(im, c.word);
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(e.sem_func, c.handler);
        EXPECT_EQ(e.inst_type, c.kind);
        EXPECT_EQ(e.unit_bit, 0u);
        EXPECT_EQ(e.spl_record, 0);
        EXPECT_EQ(e.pred, c.pred);
        // A zero in the table means that cst is not checked for that row.
        if (c.cst) {
            EXPECT_EQ(e.cst, c.cst);
        }
    }
    // The count field at bit 13 holds 5 and is stored unchanged. nop_cycles counts the idle cycles
    // after the one in which the NOP issues, so this NOP takes six cycles.
    EXPECT_EQ(decode_word(im, 0x0000A000).nop_cycles, 5);
}

TEST(DspDecode, ControlRegisterMoves) {
    struct Case {
        u32 isa, word;
        sem_func_t handler; // null: an illegal opcode
        u32 cst, write_mask;
    };
    // The register number alone does not settle the handler: number 2 reads IFR but writes ISR,
    // and number 14 differs between configurations. Under DZV_A and DZV_B a read marks the general
    // register, 1 << 5, and a write marks the control register's number, 1 << 2 or 1 << 14. The
    // Varzo reads leave the mask at 0.
    const Case cases[] = {
        {DZV_A, mvc_read(5, 2, 0), sem_func_mvc_ifr2r_S, 0, 0x20},
        {DZV_A, mvc_write(5, 2, 0), sem_func_mvc_r2isr_S, 0, 1u << 2},
        {DZV_A, mvc_read(5, 3, 0), nullptr, 0, 0},
        {DZV_A, mvc_read(5, 14, 0), sem_func_mvc_strm_hold2r_S, 0, 0x20},
        {DZV_B, mvc_read(5, 14, 0), sem_func_mvc_hwbp2r_S, 0, 0x20},
        {DZV_B, mvc_write(5, 14, 0), sem_func_mvc_r2hwbp_S, 0, 1u << 14},
        {VARZO, mvc_read(5, 14, 0), sem_func_mvc_rilc2r_S, 0, 0},
        {VARZO, mvc_read(5, 10, 5), sem_func_mvc_tscl2r_S, 0, 0},
        {VARZO, mvc_read(5, 30, 31), sem_func_mvc_tcrr2r_S, 2, 0},
        {VARZO, mvc_read(5, 9, 31), nullptr, 0, 0},
        {VARZO, mvc_read(5, 6, 31), sem_func_mvc_hwbp2r_S, 2, 0},
        {DZV_A, mvc_read(5, 0, 3), sem_func_mvc_amr2r_S, 0, 0x20}, // crhi ignored
        {DZV_A | ISA_BASE_NEW, mvc_read(5, 0, 3), nullptr, 0, 0},
        {DZV_A, mvc_read(5, 8, 0), sem_func_mvc_in2r_S, 0, 0x20},
        {VARZO, mvc_read(5, 8, 0), nullptr, 0, 0},
        {VARZO, mvc_read(5, 17, 0), sem_func_mvc_dnum2r_S, 0, 0},
        {VARZO, mvc_write(5, 17, 0), nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // The combined value in the table is a marker for this row: the decoder is set up with
        // ISA_BASE_NEW alone. There a nonzero crhi makes the word illegal, where DZV_A ignores it.
        u32 isa = c.isa == (DZV_A | ISA_BASE_NEW) ? ISA_BASE_NEW : c.isa;
        image im = setup(isa);
        action_t &e = decode_word(im, c.word);
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " isa " << isa);
        if (!c.handler) {
            EXPECT_EQ(e.inst_type, INST_SIM_ERROR);
            continue;
        }
        EXPECT_EQ(e.sem_func, c.handler);
        EXPECT_EQ(e.cst, c.cst);
        EXPECT_EQ(e.unit_bit, 128u);
        EXPECT_EQ(e.side, 1);
        EXPECT_EQ(e.write_mask, c.write_mask);
    }
    image im = setup(VARZO);
    // Under Varzo an unconditional read of control register 4 gets super_uncond, as the return
    // branch does in BranchesAndCalls, while register 0 keeps the plain predicate.
    EXPECT_EQ(decode_word(im, mvc_read(5, 4, 0)).pred, super_uncond);
    EXPECT_EQ(decode_word(im, mvc_read(5, 0, 0)).pred, uncond);
}

TEST(DspDecode, PairsEncodingsAndHandlerVariants) {
    image im = setup(DZV_A);
    // A pair is named by its even register: field 4 means A5:A4 and marks both, 0x30, while field
    // 5 is rejected.
    u32 add_l = 0x478 | 1u << 13 | 2u << 18;
    EXPECT_EQ(decode_word(im, add_l | 5u << 23).inst_type, INST_SIM_ERROR); // odd pair register
    EXPECT_EQ(decode_word(im, add_l | 4u << 23).write_mask, 0x30u);
    // the pair forms that admit an odd destination keep their encodings (into A5: one bit)
    struct Odd {
        u32 isa, word;
        sem_func_t handler;
    };
    for (Odd c : {Odd{DZV_A, 0x7F8, sem_func_subu_xl_L}, Odd{VARZO, 0x100006D8, sem_func_shfl3_L},
                  Odd{VARZO, 0xEF0, sem_func_dmv_S}, Odd{VARZO, 0x10000EF0, sem_func_rpack2_S},
                  Odd{VARZO, 0x0001EF20, sem_func_efrdw_S}}) {
        im = setup(c.isa);
        action_t &e = decode_word(im, c.word | 5u << 23);
        EXPECT_EQ(e.sem_func, c.handler) << std::hex << c.word;
        EXPECT_EQ(cell_of(e.dst), 5u);
        EXPECT_EQ(e.write_mask, 0x20u);
    }
    // the linked loads and stores carry the bank mask of a word access
    im = setup(VARZO);
    // The mask is computed at decode time, so the width must be set before the words are decoded.
    // With banks of 2 bytes a 4-byte word spans two of them, which gives binary 11.
    global.bank_width_log2 = 1;
    for (u32 w : {0x740u, 0x640u, 0x6C0u}) EXPECT_EQ(decode_word(im, w).imm, 3) << std::hex << w;

    // The same word is a valid instruction of kind 372 under DZV_F and illegal with the two newer
    // instruction-set flags.
    for (bool fresh : {false, true}) {
        im = setup(fresh ? (ISA_BASE_NEW | ISA_FP_NEW) : DZV_F);
        action_t &d = decode_word(im, 0x118 | 3u << 13 | 6u << 18);
        EXPECT_EQ(d.inst_type, fresh ? INST_SIM_ERROR : 372) << fresh;
    }

    // Byte order (en = 1 is little-endian) and the presence of a data cache are resolved when the
    // word is decoded, not when it runs. An entry decoded before either changes would keep its old
    // handler, so each row sets both first and then decodes.
    struct Variant {
        u32 en;
        bool l1d;
        sem_func_t handler;
    };
    u32 lddw = ldst(4, 4, 1, 1, 0, 0x164, 0);
    for (Variant v :
         {Variant{1, false, sem_func_lddw_le_D}, Variant{0, false, sem_func_lddw_be_D},
          Variant{1, true, sem_func_lddw_le_cache_D}, Variant{0, true, sem_func_lddw_be_cache_D}}) {
        im = setup(DZV_B);
        global.csr_en = v.en;
        cache_st dummy{};
        global.l1d_cache = v.l1d ? &dummy : nullptr;
        EXPECT_EQ(decode_word(im, lddw).sem_func, v.handler) << v.en << v.l1d;
        // The dummy cache ends with this iteration, so the pointer must not survive into the next
        // setup.
        global.l1d_cache = nullptr;
    }
    im = setup(DZV_A);
    cache_st dummy{};
    global.l1p_cache = &dummy;
    EXPECT_EQ(decode_word(im, 0x10).sem_func, sem_func_b_cache_S);
    global.l1p_cache = nullptr;
}

TEST(DspDecode, HeaderPacketsAndCompactHalfwords) {
    image im = setup(VARZO);
    im.put(HDR, 0xE0000000);
    // Decoding the header's own address gives an entry too. Its parallel bit reads 1 although bit
    // 0 of the word is clear.
    action_t &h = decode_word(im, 0xE0000000, HDR);
    EXPECT_EQ(h.sem_func, sem_func_compact_hdr_32);
    EXPECT_EQ(h.inst_type, INST_COMPACT_HEADER);
    EXPECT_EQ(h.p_bit, 1);
    im.put(HDR, 0xE0038000); // its low bits also make a loop-buffer word with condition 1110
    EXPECT_EQ(decode_word(im, 0xE0038000, HDR).inst_type, INST_COMPACT_HEADER);

    struct Case {
        u32 header, hw;
        sem_func_t handler;
        u32 d, s1, s2, wm, xpath;
    };
    // Header bit 21 makes word 0 a pair of halfwords. Bit 19 selects the upper registers, so 3, 1
    // and 2 become 19, 17 and 18 and the write mask 1 << 19. Bit 14 selects the saturating add.
    // Bit 12 of the halfword takes src2 over the cross path: B2 is cell 34, and xpath_mask is 1 <<
    // 2.
    for (Case c : {Case{0xE0200000, 0x2130, sem_func_add_L, 3, 1, 2, 8, 0},
                   Case{0xE0280000, 0x2130, sem_func_add_L, 19, 17, 18, 0x80000, 0},
                   Case{0xE0200000, 0x3130, sem_func_add_L, 3, 1, 34, 8, 4},
                   Case{0xE0204000, 0x2130, sem_func_sadd_L, 3, 1, 2, 8, 0}}) {
        im.put(HDR, c.header);
        // The ones in the upper half belong to the next halfword and must not leak into the
        // decoding of the lower one.
        action_t &e = decode_word(im, 0xFFFF0000 | c.hw);
        SCOPED_TRACE(testing::Message() << std::hex << c.header << " " << c.hw);
        EXPECT_EQ(e.sem_func, c.handler);
        EXPECT_EQ(cell_of(e.dst), c.d);
        EXPECT_EQ(cell_of(e.src1), c.s1);
        EXPECT_EQ(cell_of(e.src2), c.s2);
        EXPECT_EQ(e.write_mask, c.wm);
        EXPECT_EQ(e.xpath_mask, c.xpath);
        EXPECT_EQ(e.unit_bit, 1u);
        EXPECT_EQ(e.size, 2);
    }
    EXPECT_EQ(decode_word(im, 0xFFFF0000 | 0x2130).inst_type, 475);

    // nop halfwords: the pad when the header marks the halfword parallel
    im.put(HDR, 0xE0200002); // halfword 1 parallel
    // The nop sits in the upper half of the word, which CODE + 2 selects, and bit 1 of the header
    // is that halfword's parallel bit. Halfword 0 below has its header bit clear and decodes as a
    // plain nop.
    action_t &pad = decode_word(im, 0x0C6E0000, CODE + 2);
    EXPECT_EQ(pad.sem_func, sem_func_nop_1_P);
    EXPECT_EQ(pad.inst_type, INST_C_NOP_PAD);
    EXPECT_EQ(pad.p_bit, 1);
    action_t &plain = decode_word(im, 0x00000C6E, CODE);
    EXPECT_EQ(plain.sem_func, sem_func_nop_1_S);
    EXPECT_EQ(plain.inst_type, INST_C_NOP);
    action_t &n3 = decode_word(im, 0x00006C6E, CODE);
    EXPECT_EQ(n3.sem_func, sem_func_nop_n);
    EXPECT_EQ(n3.nop_cycles, 3);

    // form 4: 8 for a zero count, negative with bit 11
    struct Imm {
        u32 hw;
        i32 imm;
    };
    // The count is in bits 15:13. With bit 11 set the value is the count minus 8: 0xAC00 has count
    // 5, so the immediate is -3, and count 0 gives -8.
    for (Imm c : {Imm{0x0400, 8}, Imm{0x0C00, -8}, Imm{0xAC00, -3}})
        EXPECT_EQ(decode_word(im, c.hw).imm, c.imm) << std::hex << c.hw;
    // pointer loads by data size and bit 9: row w, then row bu
    EXPECT_EQ(decode_word(im, 0x000C).sem_func, sem_func_ldw_D);
    // decode_word leaves the decoded entry in global.cur_action, so this checks the halfword of
    // the line above.
    EXPECT_EQ(global.cur_action->inst_type, 446);
    EXPECT_EQ(decode_word(im, 0x020C).inst_type, 440);
    // the stack store: B15 post-decremented by one word
    action_t &st = decode_word(im, 0x0077);
    EXPECT_EQ(st.sem_func, sem_func_stw_D);
    EXPECT_EQ(st.write_mask, 0x8000u);
    EXPECT_EQ(st.mode_func, act_func_mode_pst_c_dec);
    // spmask: the unit field u{15:14, 9:7, 0} through the unit table (here .L2 and .D1)
    EXPECT_EQ(decode_word(im, 0x2C66 | 1u << 14 | 1u << 7).cst, 16u | 4u);
    // With every index bit set, an entry is the sum of its units' bits. The compact form indexes
    // six units through one table; the _H table holds the four units of an upper field.
    EXPECT_EQ(sp_unit_mask[0x3F], 1u + 16 + 8 + 128 + 4 + 64);
    EXPECT_EQ(sp_unit_mask_H[0xF], 4u + 64 + 2 + 32);
    // a conditional compact branch on side B, [!B0]
    im.put(HDR, 0xE0208000);
    // Header bit 15 is set for the branch form, and bit 0 of the halfword selects side B, so the
    // condition register is B0 and not A0.
    action_t &br = decode_word(im, 0x003B);
    EXPECT_EQ(br.sem_func, sem_func_bnop_c_S);
    EXPECT_EQ(br.pred, is_b0_0);
    EXPECT_EQ(br.cond_branch, 1);
}

TEST(DspDecode, LoadNopsInHeaderPackets) {
    image im = setup(VARZO);
    im.put(HDR, 0xE0100000); // hdr_loadnop, no compact words
    // Header bit 20 adds the four delay cycles of a load to the load itself, so no separate NOP is
    // needed. The store that follows gets none, and the long-offset load is treated like the short
    // one. Once the header word is cleared, the same load decodes with 0.
    EXPECT_EQ(decode_word(im, ldst(5, 4, 2, 1, 1, 0x64, 0)).nop_cycles, 4);
    EXPECT_EQ(decode_word(im, ldst(5, 4, 2, 1, 1, 0x74, 0)).nop_cycles, 0);
    EXPECT_EQ(decode_word(im, 7u << 23 | 1u << 8 | 0x6C).nop_cycles, 4);
    im.put(HDR, 0);
    EXPECT_EQ(decode_word(im, ldst(5, 4, 2, 1, 1, 0x64, 0)).nop_cycles, 0);
}

TEST(DspDecode, IllegalWordsStopTheRun) {
    struct Case {
        u32 isa, word;
    };
    for (Case c :
         {Case{DZV_A, 0xE0000078}, Case{DZV_B, 0xE0000078}, Case{DZV_A, 0xF0000078}, Case{VARZO, 0xF0000078},
          Case{VARZO, 0xE0038000}, Case{VARZO, 0xE003A000}, Case{VARZO, 0xE003E000}}) {
        image im = setup(c.isa);
        // The last three words would be headers at HDR. Here they stand at CODE, where the
        // position rules that out and the reserved condition 1110 makes them illegal.
        im.put(CODE, c.word);
        // With a second argument of 1 a failed decode ends the process with status 1, so it has to
        // run in a child. The word is stored beforehand so that the child finds it in memory.
        ktest::child_result r = run_child([] { decode(CODE, 1); });
        EXPECT_EQ(r.status, 1) << std::hex << c.word;
        char want[80];
        std::snprintf(want, sizeof want, "Illegal opcode (%08x) at pc = 0x%08x\n", c.word, CODE);
        EXPECT_EQ(r.err, want);
        // not fatal: the decode-error entry with the word
        action_t &e = decode_word(im, c.word);
        EXPECT_EQ(e.sem_func, sem_func_decode_error);
        EXPECT_EQ(e.cst, c.word);
    }
    image im = setup(VARZO); // 1110 is a condition under Varzo
    EXPECT_EQ(decode_word(im, 0xE0000078).sem_func, sem_func_add_L);
}

TEST(DspDecode, UnmappedAddresses) {
    setup(DZV_A);
    global.lowest_pc = 0x2000;
    // With a second argument of 0 the failure is returned and an error entry is left behind,
    // holding the exact address asked for. The fatal form below reports 0x9000, the address
    // rounded down.
    EXPECT_EQ(decode(0x9004, 0), INST_SIM_ERROR);
    EXPECT_EQ(global.cur_action->sem_func, sem_func_decode_error);
    EXPECT_EQ(global.cur_action->addr, 0x9004u);
    EXPECT_EQ(global.lowest_pc, 0x2000u);
    // Quiet, so the end of the run adds no report to the warning.
    ktest::child_result r = run_child([] {
        global.quiet = 1;
        decode(0x9004, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.out,
        "Warning: Accessed instruction address outside text at pc = 00009000\n-- Terminating simulation\n\n");
}

TEST(DspDecode, HeaderParallelBitsOnAWholeWordWarn) {
    for (u32 isa : {VARZO, VARZO | ISA_SISKIN, VARZO | ISA_PLOVER, VARZO | ISA_HERON}) {
        image im = setup(isa);
        // Bits 0 and 1 are the parallel bits of the two halfwords of word 0, but bit 21 is clear,
        // so that word is a single 32-bit instruction and the two bits do not apply to it.
        im.put(HDR, 0xE0000003);
        im.put(CODE, 0x00000078);
        ktest::child_result r = run_child([] {
            decode(CODE, 1);
            // The exit status carries the parallel bit back to the parent. The expected 0 shows
            // that it comes from bit 0 of the instruction word and not from the header, whose bits
            // are set.
            std::exit(global.cur_action->p_bit);
        });
        bool warns = !(isa & (ISA_PLOVER | ISA_HERON));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err,
                  warns
                      ? "Warning: Fetch packet header (e0000003) [PC = 0000101c 00000000] has non-zero pbit "
                        "for 32-bit instruction\n"
                      : "")
            << isa;
    }
}

TEST(DspDecode, SpecialAddressesHooksAndFunctionMarks) {
    image im = setup(DZV_A);
    global.cio_addr = CODE;
    EXPECT_EQ(decode_word(im, 0).sem_func, sem_func_cio_func);
    EXPECT_EQ(global.cur_action->inst_type, INST_CIO_FUNC);
    EXPECT_EQ(decode_word(im, 0xE0000000).sem_func, sem_func_decode_error); // it must decode itself
    // Moves the special address away from the code, so that the next check matches the exit
    // address alone.
    global.cio_addr = 0xFFFFFFF0;
    global.exit_addr = CODE + 4;
    EXPECT_EQ(decode_word(im, 0, CODE + 4).sem_func, sem_func_sim_exit);

    // two records of one list: the last installed runs first
    global.exit_addr = 0xFFFFFFF0;
    global.exit_hooks.rec[0].addr = CODE + 8;
    global.exit_hooks.rec[1].addr = CODE + 8;
    global.exit_hooks.count = 2;
    // Record 0 is installed first and saves the nop handler. Record 1 then finds exit_func with
    // hook 0 in the entry and saves those, leaving hook at 1. Following the saved values back
    // leads from record 1 to record 0 and then to the instruction itself.
    action_t &e = decode_word(im, 0, CODE + 8);
    EXPECT_EQ(e.sem_func, exit_func);
    EXPECT_EQ(e.hook, 1u);
    EXPECT_EQ(global.exit_hooks.rec[1].saved_func, exit_func);
    EXPECT_EQ(global.exit_hooks.rec[1].saved_hook, 0u);
    EXPECT_EQ(global.exit_hooks.rec[0].saved_func, sem_func_nop_1_S);

    hook_rec_t site{};
    site.addr = CODE + 12;
    // The list holds the address of a local record, so it is emptied again at the end of the test.
    // A listed address sets the entry mark and leaves the instruction's handler in place.
    global.call_site_list = site_list_t{&site, 1, 1};
    global.func_profiling = 1;
    action_t &f = decode_word(im, 0, CODE + 12);
    EXPECT_EQ(f.func_entry, 1);
    EXPECT_EQ(f.sem_func, sem_func_nop_1_S);
    global.call_site_list = site_list_t{};
}

TEST(DspDecode, BothByteOrdersDecodeAlike) {
    const u32 packet[8] = {0x0C6E2130, ldst(5, 4, 2, 1, 1, 0x64, 0) | 1,
                           0x00770C26, 0x00000000,
                           0x0000A000, 5u << 7 | 0x10,
                           0x00000001, 0xE0A00013};
    std::vector<action_t> seen[2];
    for (bool cross : {false, true}) {
        image im = setup(VARZO, cross);
        for (u32 i = 0; i < 8; ++i) im.put(CODE + 4 * i, packet[i]);
        // Steps by halfwords, so the second halves of 32-bit words are decoded as well. Index i
        // corresponds to CODE + 2 * i, which puts the header at index 14.
        for (u32 pc = CODE; pc < CODE + 32; pc += 2) {
            decode(pc, 0);
            // Stored by value, because the comparison runs after the second setup and further
            // decodes.
            seen[cross].push_back(*global.cur_action);
        }
    }
    for (std::size_t i = 0; i < seen[0].size(); ++i) {
        const action_t &a = seen[0][i], &b = seen[1][i];
        SCOPED_TRACE(testing::Message() << "pc " << std::hex << CODE + 2 * i);
        EXPECT_EQ(a.inst_type, b.inst_type);
        // Entries of kinds 441 and 499 may have different handlers in the two byte orders; their
        // remaining fields must still agree.
        EXPECT_EQ(a.sem_func == b.sem_func || a.inst_type == 441 || a.inst_type == 499, true);
        EXPECT_EQ(a.dst, b.dst);
        EXPECT_EQ(a.src1, b.src1);
        EXPECT_EQ(a.src2, b.src2);
        EXPECT_EQ(a.imm, b.imm);
        EXPECT_EQ(a.cst, b.cst);
        EXPECT_EQ(a.p_bit, b.p_bit);
        EXPECT_EQ(a.size, b.size);
        EXPECT_NE(a.inst_type, INST_SIM_ERROR);
    }
    EXPECT_EQ(seen[0][0].sem_func, sem_func_add_L);
    EXPECT_EQ(seen[0][1].sem_func, sem_func_nop_1_P);
    EXPECT_EQ(seen[0][14].inst_type, INST_COMPACT_HEADER);
}
