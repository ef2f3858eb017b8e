// Call-frame entries: gcc's instructions, the later opcodes, hostile entries and the
// internal errors of the instruction reader.

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_info.h"
#include "test_dw_builder.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using ROW = DEBUG_FRAME::TABLE_ROW;

// Fixture that runs hand-built .debug_frame bytes through one DEBUG_FRAME. cf is declared first
// because text and df are both built from it, and .text is given 0x1000 bytes so that the low
// addresses in the entries fall inside a section.
struct Frames {
    COFF_FILE cf;
    COFF_SECTION *text;
    DEBUG_FRAME df{&cf, nullptr};
    std::string err;
    Frames() : text(cf.new_section(".text")) {
        std::vector<uint8_t> zeros(0x1000);
        text->write(zeros.data(), zeros.size());
    }
    // Parses the bytes with standard error captured, so err holds just what this read reported; an
    // empty err means it reported nothing. An error that exits the process never gets as far as
    // setting err.
    void read(const std::vector<uint8_t> &bytes) {
        USER_MSG::reset_for_tests();
        DW_CURSOR c(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        CaptureStderr();
        df.read(c);
        err = flat(GetCapturedStderr());
    }
};

// CFA and saved registers of a row, as "r13+8 14@2 11@1" (factored offsets).
std::string row_text(const ROW &r) {
    // std::to_string already writes the minus sign, so a plus is added just for zero and above: 4
    // gives "r11+4" and -4 gives "r11-4".
    std::string s =
        "r" + std::to_string(r.cfa_reg) + (r.cfa_offset < 0 ? "" : "+") + std::to_string(r.cfa_offset);
    // Registers are printed in the order the row stores them, so the expected strings depend on
    // that order as well as on the values.
    for (auto &g : r.saved_regs)
        s += " " + std::to_string(g.reg_id) + (g.save_loc == DEBUG_FRAME::SL_REGISTER ? "=r" : "@") +
             std::to_string(g.location);
    return s;
}

TEST(DwFrames, GccFunctionWithFramePointer) {
    // push {fp, lr}; add fp, sp, #4; ... as gcc describes it at -O0.
    FrameBuilder b;
    // Both CIEs have the same content, so only their offsets, kept as ID, can show which one the
    // FDE picked.
    uint32_t unused = b.cie({0x0c, 13, 0});
    uint32_t cie = b.cie({0x0c, 13, 0});
    // An advance closes the current row and then moves the address by its delta times the code
    // alignment factor. 0x42 is delta 2, so 2 * 2 = 4 bytes: rows close at 0x100 and 0x104. 0x48
    // closes the row at 0x108 and moves on to 0x118, where the restore of r14 and the return to
    // r13 have no advance after them.
    b.fde(cie, 0x100, 0x20, {0x42, 0x0e, 8, 0x8b, 2, 0x8e, 1, 0x42, 0x0c, 11, 4, 0x48, 0xc0 + 14, 0x0d, 13});
    Frames f;
    f.read(b.out);
    EXPECT_EQ(f.err, "");
    ASSERT_EQ(f.df.fdes().size(), 1u);
    const DEBUG_FRAME::FDE *fde = f.df.fdes()[0];
    EXPECT_EQ(fde->scn, f.text);
    EXPECT_EQ(fde->cie->ID, cie);
    EXPECT_EQ(fde->cie->code_alignment_factor, 2u);
    EXPECT_EQ(fde->cie->data_alignment_factor, -4);
    EXPECT_EQ(fde->cie->return_address_register, 14u);
    // Only the CIE an FDE names is read.
    ASSERT_EQ(f.df.cies().size(), 1u);
    EXPECT_NE(f.df.cies()[0]->ID, unused);
    // The state after the last advance is not a row.
    ASSERT_EQ(fde->table.size(), 3u);
    const char *want[] = {"r13+0", "r13+8 11@2 14@1", "r11+4 11@2 14@1"};
    uint32_t addrs[] = {0x100, 0x104, 0x108};
    size_t i = 0;
    for (const ROW &r : fde->table) {
        EXPECT_EQ(r.addr, addrs[i]);
        EXPECT_EQ(row_text(r), want[i]);
        EXPECT_EQ(r.fde, fde);
        ++i;
    }
    uint32_t size = 0;
    // The function covers 0x100 up to but not including 0x120, so 0x11f is its last address. The
    // rows have CFA offsets 0, 8 and 4; the answer is the largest, not the one in force at the
    // address.
    EXPECT_TRUE(f.df.max_stack_size(0x11f, f.text, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(f.df.max_stack_size(0x120, f.text, &size)) << "the end is outside the function";
}

TEST(DwFrames, AdvancesAndLaterOpcodes) {
    // Every advance form, set_loc as ULEB128, the signed forms and the expression forms,
    // whose operands are passed over.
    FrameBuilder b;
    uint32_t cie = b.cie({0x0c, 13, 0});
    // Deltas count granules of 2 bytes: 3 gives 0x206, 256 gives 0x406 and 1 gives 0x408. The
    // set_loc operand 0x90 0x08 decodes to 0x10 + (8 << 7) = 0x410 and is an address, not a delta.
    // The final 0x41 is there to close the row at 0x410, which carries everything set after
    // set_loc.
    b.fde(cie, 0x200, 0x400, {0x02, 3,                            // advance_loc1: 0x206
                              0x03, 0x00, 0x01,                   // advance_loc2 by 256 granules: 0x406
                              0x04, 0x01, 0x00, 0x00, 0x00,       // advance_loc4: 0x408
                              0x01, 0x90, 0x08,                   // set_loc 0x410
                              0x13, 0x78,                         // def_cfa_offset_sf -8
                              0x11, 4,    0x7e,                   // offset_extended_sf r4, -2
                              0x1c, 5,    0x7d,                   // soffset_extended r5, -3
                              0x0f, 2,    0x7d, 0x00,             // def_cfa_expression (2 bytes)
                              0x10, 6,    1,    0x50,             // expression r6
                              0x16, 7,    1,    0x50,             // val_expression r7
                              0x14, 8,    1,    0x15, 9,    0x7f, // val_offset, val_offset_sf
                              0x12, 11,   0x7c,                   // def_cfa_sf r11, -4
                              0x0a, 0x1d, 0x10, 0x0b,             // remember, def_cfa_soffset 16, restore
                              0x09, 14,   12,                     // register r14 in r12
                              0x41});
    Frames f;
    f.read(b.out);
    EXPECT_EQ(f.err, "");
    ASSERT_EQ(f.df.fdes().size(), 1u);
    // Copied to a vector so that single rows can be picked by index.
    const std::vector<ROW> t(f.df.fdes()[0]->table.begin(), f.df.fdes()[0]->table.end());
    ASSERT_EQ(t.size(), 5u);
    uint32_t addrs[] = {0x200, 0x206, 0x406, 0x408, 0x410};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(t[i].addr, addrs[i]);
    // The remembered state comes back; the address stays where it was.
    EXPECT_EQ(row_text(t[4]), "r11-4 4@-2 5@-3 14=r12");
}

TEST(DwFrames, UnknownOpcodeKeepsTheRowsBeforeIt) {
    FrameBuilder b;
    uint32_t cie = b.cie();
    // The entry holds three advances, but only the one ahead of 0x2a may give a row. The second
    // FDE shows that reading resumes at the next entry, which is found from the length and not
    // from the instructions.
    b.fde(cie, 0x100, 0x40, {0x0e, 8, 0x42, 0x2a, 0x42, 0x0e, 16, 0x42});
    b.fde(cie, 0x140, 0x10, {0x42});
    Frames f;
    f.read(b.out);
    // The default CIE takes 0x10 bytes and the FDE's fixed fields another 0x10, so instructions
    // start at 0x20 and 0x2a is the fourth byte, at 0x23.
    EXPECT_EQ(f.err,
              "application error: unknown call frame instruction 0x2a at offset 0x00000023 of .debug_frame; "
              "rest of the entry skipped\n");
    ASSERT_EQ(f.df.fdes().size(), 2u);
    ASSERT_EQ(f.df.fdes()[0]->table.size(), 1u);
    EXPECT_EQ(row_text(f.df.fdes()[0]->table.front()), "r13+8");
    EXPECT_EQ(f.df.fdes()[1]->table.size(), 1u);
}

TEST(DwFrames, CiePointersThatFindNoCie) {
    const std::string failed =
        "application error: failed to read CIE entry for the FDE entry located at offset ";
    const std::string none =
        "application error: attempting to read a DWARF CIE entry at an offset in the .debug_frame "
        "section that does not contain one (offset = ";
    struct Case {
        const char *name;
        // Zero is free to act as the marker because offset 0 holds the good CIE and could not
        // serve as a bad target.
        uint32_t cie; // replaced after building: 0 means the first FDE's own offset
    };
    for (const Case &c : {Case{"outside", 0x7ffffff0u}, Case{"at an FDE", 0}}) {
        SCOPED_TRACE(c.name);
        FrameBuilder b;
        uint32_t cie = b.cie();
        uint32_t bad = b.fde(cie, 0x100, 0x10, {0x42});
        uint32_t target = c.cie ? c.cie : bad;
        // The CIE pointer is the second word of the FDE, after the length, and is stored with its
        // low byte first.
        b.out[bad + 4] = static_cast<uint8_t>(target), b.out[bad + 5] = static_cast<uint8_t>(target >> 8);
        b.out[bad + 6] = static_cast<uint8_t>(target >> 16),
                    b.out[bad + 7] = static_cast<uint8_t>(target >> 24);
        b.fde(cie, 0x200, 0x10, {0x42});
        Frames f;
        f.read(b.out);
        char hex[2][16];
        std::snprintf(hex[0], sizeof hex[0], "0x%08x", target);
        std::snprintf(hex[1], sizeof hex[1], "0x%08x", bad);
        // The failed CIE lookup reports the target first, then the FDE reader reports its own
        // offset, so the order of the two lines matters.
        EXPECT_EQ(
            f.err,
            none + hex[0] + ")\n" + failed + hex[1] +
                " in the .debug_frame section; discarding FDE entry -- DWARF information in object file "
                "will be incomplete\n");
        ASSERT_EQ(f.df.fdes().size(), 1u);
        EXPECT_EQ(f.df.fdes()[0]->initial_location, 0x200u);
    }
}

TEST(DwFrames, EntryLengthsAndVersions) {
    // A version 4 CIE has two more bytes; a 64-bit length ends the section.
    FrameBuilder b;
    // If the two extra bytes were not passed over, the alignment factors and the return address
    // register would be read from the wrong places; the checks for 14 and r13+4 would then fail.
    uint32_t cie = b.cie({0x0c, 13, 4}, 4);
    b.fde(cie, 0x100, 0x10, {0x42});
    // 0xffffffff in the length field is DWARF's escape for the 64-bit format. The CIE takes 0x12
    // bytes and the FDE 0x11, which puts this word at 0x23.
    b.num(0xffffffffu);
    b.num(0);
    Frames f;
    f.read(b.out);
    EXPECT_EQ(
        f.err,
        "application error: 64-bit DWARF entry at offset 0x00000023 of .debug_frame is not supported\n");
    ASSERT_EQ(f.df.fdes().size(), 1u);
    EXPECT_EQ(f.df.fdes()[0]->cie->return_address_register, 14u);
    EXPECT_EQ(row_text(f.df.fdes()[0]->table.front()), "r13+4");

    // An FDE whose length passes the section's end stops at the end.
    FrameBuilder t;
    cie = t.cie();
    uint32_t last = t.fde(cie, 0x100, 0x10, {0x0e, 8, 0x42, 0x0e, 16, 0x42});
    // The true length is 18, so changing its low byte alone makes it 240, far past the end. Both
    // advances lie within the real bytes and still give their rows.
    t.out[last] = 0xf0;
    Frames g;
    g.read(t.out);
    ASSERT_EQ(g.df.fdes().size(), 1u);
    EXPECT_EQ(g.df.fdes()[0]->table.size(), 2u);
}

TEST(DwFrames, InstructionErrorsEndTheProgram) {
    struct Case {
        const char *name;
        std::vector<uint8_t> instrs;
        const char *message;
    };
    // 0x80 0x01 decodes to 0x80, below the start at 0x100. In the second case 0x42 moves to 0x104
    // and 0x84 0x02 decodes to 0x104 too: an equal address is refused like a lower one.
    for (const Case &c :
         {Case{"set_loc back", {0x01, 0x80, 0x01}, "address value cannot be decremented"},
          Case{"set_loc same", {0x42, 0x01, 0x84, 0x02}, "address value cannot be decremented"},
          Case{"restore_state", {0x0b}, "empty state stack"}}) {
        SCOPED_TRACE(c.name);
        FrameBuilder b;
        uint32_t cie = b.cie();
        b.fde(cie, 0x100, 0x10, {});
        b.out.insert(b.out.end(), c.instrs.begin(), c.instrs.end());
        // The FDE starts at 0x10 and its length counts from 0x14, after the length field. It was
        // built empty, so the length must be raised to take in the appended bytes; it stays below
        // 256, so one byte is enough.
        uint32_t len = static_cast<uint32_t>(b.out.size()) - 0x14;
        b.out[0x10] = static_cast<uint8_t>(len);
        // The statement runs in a child process. It calls df.read directly because Frames::read
        // captures standard error itself, which would get in the way of the text EXPECT_EXIT has
        // to match.
        EXPECT_EXIT(
            {
                Frames f;
                DW_CURSOR cur(b.out.data(), static_cast<uint32_t>(b.out.size()), false);
                f.df.read(cur);
            },
            testing::ExitedWithCode(1), std::string("DEBUG_FRAME::CFI_read: ") + c.message);
    }
}

} // namespace
