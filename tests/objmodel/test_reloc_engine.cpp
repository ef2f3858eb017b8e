// The relocation engine on small in-memory ARM ELF files: formulas, overflow checks and
// their report, the ARM field encoders, interworking and undefined weak branches.

#include "arm_reloc.h"
#include "elf/elf_file.h"
#include "elf/elf_reloc.h"
#include "elf/elf_symbol.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gives each test a fresh little-endian ARM ELF object with 64 zero bytes of .text at address 0.
// Tests place an instruction with put32 or put16, attach an entry with reloc, then either patch
// the field directly through write or run the whole computation through apply_reloc, and read the
// same bytes back.
class ArmRelocTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        f->set_endian(OF_ENDIAN_LITTLE);
        text = section(".text", 0, 64);
    }
    void TearDown() override { delete f; }

    // The zero bytes give the section its size, which the bounds check in apply_reloc later
    // compares with an entry's offset.
    OF_SECTION *section(const char *name, uint32_t run, uint32_t size) {
        OF_SECTION *s = f->get_section_table()->new_section(name);
        s->set_run_address(run);
        std::string zeros(size, '\0');
        s->raw_data()->set_endian(OF_ENDIAN_LITTLE);
        s->raw_data()->write_bytes(zeros.data(), size);
        return s;
    }
    OF_SYMBOL *symbol(const char *name, uint32_t value, OF_SYMBOL_TYPE type = OFST_NONE,
                      OF_SECTION *in = nullptr, OF_SYMBOL_BINDING binding = OFSB_GLOBAL) {
        OF_SYMBOL *s = f->get_symbol_table()->new_symbol();
        s->set_name(name);
        s->set_value(value);
        if (in) s->set_section(in);
        s->as_elf()->set_type(type);
        s->as_elf()->set_binding(binding);
        return s;
    }
    // The symbol gets no section and is marked undefined after creation; together with the weak
    // binding this is what turns a branch to it into a NOP.
    OF_SYMBOL *weak_undefined(const char *name) {
        OF_SYMBOL *s = symbol(name, 0, OFST_FUNCTION, nullptr, OFSB_WEAK);
        s->set_kind(OFSK_UNDEFINED);
        return s;
    }
    // Each call adds another entry to the section, even at an offset already used. That is
    // harmless while a test applies one entry by hand, but relocate works on the section's entries
    // together. A null s gives symbol index 0, the null symbol of ELF. The addend is taken from
    // the section data, so the bytes must be in place before a value is computed.
    OF_RELOC *reloc(OF_SECTION *in, uint32_t offset, uint32_t type, OF_SYMBOL *s) {
        OF_RELOC *r = in->new_reloc(false);
        r->set_offset(offset);
        r->set_type(f->find_reloc_type(type));
        r->set_symbol_index(s ? s->index() : 0);
        return r;
    }
    void put32(OF_SECTION *s, uint32_t at, uint32_t v) {
        s->raw_data_map()->seek(at);
        s->raw_data_map()->UINT32_write(v);
    }
    uint32_t get32(OF_SECTION *s, uint32_t at) {
        s->raw_data_map()->seek(at);
        return s->raw_data_map()->UINT32_read();
    }
    // Writes the halfwords in instruction order, a at the lower address, as a 32-bit Thumb
    // instruction is stored. A single word write on this little-endian file would need them
    // swapped.
    void put16(OF_SECTION *s, uint32_t at, uint16_t a, uint16_t b) {
        s->raw_data_map()->seek(at);
        s->raw_data_map()->UINT16_write(a);
        s->raw_data_map()->UINT16_write(b);
    }
    // The first halfword goes into a local because each read moves the cursor on to the next.
    std::pair<uint32_t, uint32_t> get16(OF_SECTION *s, uint32_t at) {
        s->raw_data_map()->seek(at);
        uint32_t a = s->raw_data_map()->UINT16_read();
        return {a, s->raw_data_map()->UINT16_read()};
    }
    // Writes a computed value into the entry's field, as apply_reloc does.
    void write(OF_RELOC *r, int64_t v) {
        const OF_RELOC_TYPE *t = r->get_type();
        text->write_reloc_field(static_cast<uint64_t>(v), r, t->field_lsb(), t->field_size(),
                                t->container_size());
    }
    // Some types return a signed offset here, such as -20 for an LDR; others may return the bare
    // field bits, so callers pass those through sign_extend before comparing.
    int64_t read(OF_RELOC *r) {
        const OF_RELOC_TYPE *t = r->get_type();
        return static_cast<int64_t>(
            text->read_reloc_field(r, t->field_lsb(), t->field_size(), t->container_size()));
    }

    OBJECT_FILE *f = nullptr;
    OF_SECTION *text = nullptr;
};

TEST_F(ArmRelocTest, TypeTableGivesEveryKnownArmTypeItsTemplate) {
    struct Case {
        uint32_t number;
        const char *name, *tmpl;
        uint32_t template_id;
    } cases[] = {{R_ARM_ABS32, "R_ARM_ABS32", "OFR_RELLONG", OFR_RELLONG},
                 {R_ARM_REL32, "R_ARM_REL32", "OFR_PCRLONG", OFR_PCRLONG},
                 {R_ARM_ABS16, "R_ARM_ABS16", "OFR_RELWORD", OFR_RELWORD},
                 {R_ARM_CALL, "R_ARM_CALL", "OFR_ARM_CALL", OFR_ARM_CALL},
                 {81, "R_ARM_LDC_G0", "OFR_ARM_LDC_SB_G0", OFR_ARM_LDC_SB_G0},
                 {R_ARM_THM_JUMP8, "R_ARM_THM_JUMP8", "OFR_ARM_THM_JUMP8", OFR_ARM_THM_JUMP8},
                 {R_ARM_GOT_BREL, "R_ARM_GOT_BREL", nullptr, OFR_UNSUPPORTED},
                 {R_ARM_ME_TOO, "R_ARM_ME_TOO", nullptr, OFR_OBSOLETE}};
    // A type that cannot be applied still has its name, but a null template and an id that tells
    // unsupported from obsolete.
    for (const Case &c : cases) {
        OF_RELOC_TYPE *t = f->find_reloc_type(c.number);
        EXPECT_STREQ(t->name, c.name);
        EXPECT_EQ(t->template_id, c.template_id) << c.name;
        if (c.tmpl) {
            ASSERT_NE(t->tmpl, nullptr) << c.name;
            EXPECT_STREQ(t->tmpl->name, c.tmpl);
        } else {
            EXPECT_EQ(t->tmpl, nullptr) << c.name;
        }
    }
    // An unknown number yields a usable type whose name is built from the number in hex (91 is
    // 0x5b), not a null pointer.
    EXPECT_STREQ(f->find_reloc_type(91)->name, "R_0x5b") << "90 to 93 are absent";
    // The mask drops the two low bits, because a Thumb literal load counts from the word-aligned
    // PC.
    EXPECT_EQ(f->find_reloc_type(R_ARM_THM_PC8)->address_mask(), 0xFFFFFFFCu);
    EXPECT_FALSE(f->has_error());
}

TEST_F(ArmRelocTest, OverflowChecksByKind) {
    OF_SYMBOL *s = symbol("s", 0);
    OF_RELOC *half = reloc(text, 0, R_ARM_ABS16, s); // either kind, 16 bits
    struct Case {
        int64_t value;
        bool overflows;
    } cases[] = {{0xFFFF, false}, {-1, false}, {-0x8000, false}, {0x10000, true}, {-0x8001, true}};
    // A field of either kind accepts the union of the signed and unsigned ranges, here -0x8000 to
    // 0xFFFF, and the cases sit on both edges. The error stays set until cleared, so it is reset
    // before each check.
    for (const Case &c : cases) {
        f->clear_error();
        EXPECT_EQ(text->check_overflow(half, c.value, 16), c.overflows) << c.value;
        EXPECT_EQ(f->get_error(), c.overflows ? OFE_TRUNCATED : OFE_NONE) << c.value;
    }
}

TEST_F(ArmRelocTest, OverflowReportWordForWord) {
    OF_SYMBOL *s = symbol("s", 0x40);
    OF_RELOC *call = reloc(text, 8, R_ARM_CALL, s);
    put32(text, 8, 0xEBFFFFFE); // bl . (addend -8)
    // The value is in field units, here words, and a signed 24-bit field ends at 0x7FFFFF.
    // 0x1000000 needs 25 bits plus a sign bit, hence the 26-bit address in the report. The
    // operands are in bytes: A is the -8 held in the instruction as -2 words, S the symbol's 0x40
    // and P the entry's offset 8.
    EXPECT_TRUE(text->check_overflow(call, 0x1000000, 24));
    std::string expected =
        std::string("R_ARM_CALL relocation overflowed at address 0x00000008 in section '.text' of "
                    "input file '") +
        f->get_file_name() +
        "'.  The 26-bit relocated address 0x1000000 is too large to encode in the 24-bit signed "
        "PC-Relative field. (relocation operands: A = 0xfffffffffffffff8; S = 0x40; DS = 0x0; "
        "P = 0x8; DP = 0x0)";
    EXPECT_EQ(f->get_error_message(), expected);

    // An unsigned field receiving -1: a 1-bit address, printed in one hex digit.
    f->clear_error();
    OF_RELOC *movt = reloc(text, 12, R_ARM_MOVT_ABS, s);
    EXPECT_TRUE(text->check_overflow(movt, -1, 16));
    EXPECT_NE(
        std::string(f->get_error_message())
            .find("The 1-bit relocated address 0xf is too large to encode in the 16-bit unsigned field. "),
        std::string::npos)
        << f->get_error_message();

    // A section name longer than the message buffer: the report is cut, not overrun.
    f->clear_error();
    std::string long_name(6000, 'n');
    text->set_name(long_name.c_str());
    EXPECT_TRUE(text->check_overflow(call, 0x1000000, 24));
    // 4095 characters and the closing zero fill 4096 bytes; the cut falls at the end, so the type
    // name at the front survives.
    EXPECT_EQ(strlen(f->get_error_message()), 4095u);
    EXPECT_EQ(std::string(f->get_error_message()).rfind("R_ARM_CALL relocation overflowed", 0), 0u);
}

TEST_F(ArmRelocTest, FieldsOutsideTheDataAreRefused) {
    OF_SYMBOL *s = symbol("s", 0x1234);
    // The field starts inside the data but ends outside it: 62 + 4 is 66, past the 64 bytes. The
    // second entry lies wholly outside.
    OF_RELOC *abs = reloc(text, 62, R_ARM_ABS32, s);
    OF_RELOC *call = reloc(text, 0x7FFFFFF0, R_ARM_CALL, s);
    text->apply_reloc(abs);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_NE(std::string(f->get_error_message()).find("lies outside the section's 64 bytes of data"),
              std::string::npos);
    f->clear_error();
    text->apply_reloc(call);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_EQ(text->raw_data_map()->size(), 64u) << "the data never grows";
}

TEST_F(ArmRelocTest, EntriesWithoutValueLeaveTheData) {
    OF_SYMBOL *s = symbol("s", 0x1234);
    put32(text, 0, 0xE12FFF10); // bx r0
    put32(text, 4, 0x11111111);
    put32(text, 8, 0x22222222);
    // These two types succeed without a symbol and without an error, unlike the types in the table
    // below, which also leave the data alone but report OFE_ILLEGAL.
    text->apply_reloc(reloc(text, 0, R_ARM_V4BX, nullptr));
    text->apply_reloc(reloc(text, 0, R_ARM_NONE, nullptr));
    EXPECT_FALSE(f->has_error());
    EXPECT_EQ(get32(text, 0), 0xE12FFF10u);

    struct Case {
        uint32_t type;
        const char *ending;
    } cases[] = {{R_ARM_GOT_BREL, "' is not supported"},
                 {13, "' is obsolete, and no longer supported"},
                 {R_ARM_ME_TOO, "' is obsolete, and no longer supported"}};
    for (const Case &c : cases) {
        f->clear_error();
        OF_RELOC *r = reloc(text, 4, c.type, s);
        text->apply_reloc(r);
        EXPECT_EQ(f->get_error(), OFE_ILLEGAL);
        std::string m = f->get_error_message();
        EXPECT_EQ(m.rfind(std::string("relocation type ") + r->type_name() + " (" + std::to_string(c.type) +
                              ") in file \"",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find("at offset 0x00000004 in section '.text"), std::string::npos) << m;
        // The reason must close the message, so only its tail is compared; the start and the
        // offset are checked separately because the file name between them varies.
        EXPECT_EQ(m.substr(m.size() - strlen(c.ending)), c.ending) << m;
        EXPECT_EQ(get32(text, 4), 0x11111111u);
    }
}

TEST_F(ArmRelocTest, OtherMachinesComputeNothing) {
    // This second file is not the fixture's, so the test deletes it itself. The checks are EXPECT
    // and not ASSERT, which would return early and skip the delete.
    OBJECT_FILE *g = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ELF_BASE + 3);
    OF_SECTION *s = g->get_section_table()->new_section(".text");
    s->raw_data()->write_bytes("abcd", 4);
    OF_RELOC *r = s->new_reloc(false);
    r->set_type(g->find_reloc_type(1));
    s->apply_reloc(r);
    EXPECT_EQ(g->get_error(), OFE_ILLEGAL);
    EXPECT_NE(std::string(g->get_error_message()).find("relocation type R_0x01 (1)"), std::string::npos);
    EXPECT_NE(std::string(g->get_error_message()).find("is not supported"), std::string::npos);
    delete g;
}

TEST_F(ArmRelocTest, ValuesByFormula) {
    OF_SECTION *data = section(".data", 0x1000, 32);
    // .text sits at 0 and .data at 0x1000, so S and P differ clearly. The mapping symbols split
    // .text into ARM code from 0, Thumb from 8 and ARM again from 0x30: label at 0x10 is Thumb by
    // range alone, while thumb_fn is Thumb by bit 0 of its value 0x21.
    OF_SYMBOL *thumb = symbol("thumb_fn", 0x21, OFST_FUNCTION, text);
    OF_SYMBOL *arm = symbol("arm_fn", 0x40, OFST_FUNCTION, text);
    OF_SYMBOL *label = symbol("label", 0x10, OFST_NONE, text, OFSB_LOCAL);
    symbol("$a", 0, OFST_NONE, text, OFSB_LOCAL);
    symbol("$t.x", 0x8, OFST_NONE, text, OFSB_LOCAL);
    symbol("$a", 0x30, OFST_NONE, text, OFSB_LOCAL);
    OF_SYMBOL *null = f->get_symbol_table()->get_symbol(0);
    ASSERT_TRUE(null && null->as_elf()->is_null());
    // These words are the addends of the entries at the same offsets.
    put32(data, 0, 4);
    put32(data, 4, 0);
    put32(data, 8, 0);
    put32(data, 12, 0x100);
    OF_RELOC *abs = reloc(data, 0, R_ARM_ABS32, thumb);
    OF_RELOC *rel = reloc(data, 4, R_ARM_REL32, label);
    OF_RELOC *rel_arm = reloc(data, 8, R_ARM_REL32, arm);
    OF_RELOC *base = reloc(data, 12, R_ARM_BASE_ABS, null);
    // A Thumb function keeps bit 0 in an address, not in the target of a call.
    EXPECT_EQ(data->compute_reloc_value(abs), 0x20 + 4 + 1);
    uint32_t a = 0;
    f->get_machine_db()->get_symbol_address(thumb, &a);
    EXPECT_EQ(a, 0x20u);
    // A label that is no function, in a Thumb range: bit 0 follows S + A, not S + A - P.
    EXPECT_EQ(data->compute_reloc_value(rel), (0x10 - 0x1004) | 1);
    // arm_fn is even and lies in the last ARM range, so no bit 0 is added: 0x40 - 0x1008.
    EXPECT_EQ(data->compute_reloc_value(rel_arm), 0x40 - 0x1008);
    // The null symbol needs no static base.
    EXPECT_EQ(data->compute_reloc_value(base), 0x100);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();

    // Relocating at X moves P by X.
    data->relocate(0x5000);
    EXPECT_EQ(get32(data, 4), static_cast<uint32_t>((0x10 - 0x5004) | 1));
    EXPECT_EQ(get32(data, 0), 0x25u);
    // Added after relocate, so it was not applied with the others, yet its P already uses the new
    // address: 0x5000 + 16. The result is in words, the unit of the field.
    OF_RELOC *pc8 = reloc(data, 16, R_ARM_THM_PC8, arm);
    EXPECT_EQ(pc8->operand_P(), 0x5010);
    EXPECT_EQ(data->compute_reloc_value(pc8), (0x40 - 0x5010) >> 2);
}

TEST_F(ArmRelocTest, GroupAndLoadOffsetEncodings) {
    OF_SYMBOL *s = symbol("s", 0);
    // An ARM group takes the top 8-bit chunk at an even shift. For 0x12345, G0 takes 0x48 << 10 =
    // 0x12000 and leaves 0x345; G1 takes 0xD1 << 2 = 0x344 and leaves 1. The checked G0 type
    // writes the same bits as its NC form but reports the remainder. A load of group 1 encodes
    // what is left after one chunk, 0x345. Negative values are stored as magnitudes: ADD becomes
    // SUB, and loads clear the U bit, bit 23, which a positive value sets again.
    struct Case {
        uint32_t type, insn;
        int64_t value;
        uint32_t expected;
        bool overflow;
    } cases[] = {
        {R_ARM_ALU_PC_G0_NC, 0xE28F0000, 0x12345, 0xE28F0B48, false}, // add r0, pc, #0x12000
        {R_ARM_ALU_PC_G1_NC, 0xE2800000, 0x12345, 0xE2800FD1, false}, // add r0, r0, #0x344
        {R_ARM_ALU_PC_G0, 0xE28F0000, 0x12345, 0xE28F0B48, true},
        {R_ARM_ALU_PC_G0_NC, 0xE28F0000, -0x10, 0xE24F0010, false}, // sub r0, pc, #16
        {R_ARM_LDR_PC_G0, 0xE59F0000, -20, 0xE51F0014, false},
        {R_ARM_LDR_PC_G0, 0xE51F0000, 0x800, 0xE59F0800, false},
        {R_ARM_LDRS_PC_G0, 0xE1CF40D0, -0x23, 0xE14F42D3, false},
        {R_ARM_LDC_PC_G0, 0xED9F5E00, -3, 0xED1F5E03, false},
        {R_ARM_LDR_PC_G1, 0xE5900000, 0x12345, 0xE5900345, false},
    };
    for (const Case &c : cases) {
        f->clear_error();
        OF_RELOC *r = reloc(text, 0, c.type, s);
        // The old instruction must be restored each time, since write changes only the field and
        // the add or subtract bits and keeps the rest, such as registers.
        put32(text, 0, c.insn);
        write(r, c.value);
        EXPECT_EQ(get32(text, 0), c.expected) << r->type_name() << " " << c.value;
        EXPECT_EQ(f->get_error() == OFE_TRUNCATED, c.overflow)
            << r->type_name() << ": " << f->get_error_message();
        if (c.overflow) {
            EXPECT_NE(std::string(f->get_error_message()).find("to encode in the 8-bit "), std::string::npos);
        }
    }
    // Reading gives the signed offsets back.
    put32(text, 0, 0xE51F0014);
    EXPECT_EQ(read(reloc(text, 0, R_ARM_LDR_PC_G0, s)), -20);
    put32(text, 0, 0xE24F0010);
    EXPECT_EQ(read(reloc(text, 0, R_ARM_ALU_PC_G0_NC, s)), -16);
    put32(text, 0, 0xE14F42D3);
    EXPECT_EQ(read(reloc(text, 0, R_ARM_LDRS_PC_G0, s)), -0x23);
    // The shift is the smallest multiple of the second argument that leaves at most 8 bits.
    // 0x12345 >> 9 is 0x91 and fits, while >> 8 is 0x123 and does not; in steps of 2 the next
    // choice is 10. A value that already fits needs 0.
    EXPECT_EQ(ARM_MACHINE_DB::chunk_shift(0x12345, 2), 10u);
    EXPECT_EQ(ARM_MACHINE_DB::chunk_shift(0x12345, 1), 9u);
    EXPECT_EQ(ARM_MACHINE_DB::chunk_shift(0x7F, 2), 0u);
}

TEST_F(ArmRelocTest, MovwMovtAndThumbFields) {
    OF_SYMBOL *s = symbol("s", 0);
    put32(text, 0, 0xE3000000); // movw r0, #0
    OF_RELOC *movw = reloc(text, 0, R_ARM_MOVW_ABS_NC, s);
    // The top four bits go to bits 16-19 and the rest to bits 0-11, so 0x5678 splits into 5 and
    // 0x678.
    write(movw, 0x5678);
    EXPECT_EQ(get32(text, 0), 0xE3050678u);
    EXPECT_EQ(read(movw), 0x5678);

    // Thumb scatters a 16-bit immediate over four fields: 0xFEDC puts F in the low bits of the
    // first halfword, 1 in its bit 10, 6 in bits 12-14 of the second and DC in its low byte. The
    // PC-relative ALU and load forms hold a magnitude and switch to SUB or clear the U bit when
    // negative; the branch holds two's complement.
    struct Case {
        uint32_t type;
        uint16_t h1, h2;
        int64_t value;
        uint16_t e1, e2;
    } cases[] = {
        {R_ARM_THM_MOVW_ABS_NC, 0xF240, 0x0000, 0x5678, 0xF245, 0x6078},
        {R_ARM_THM_MOVT_ABS, 0xF2C0, 0x0000, 0xFEDC, 0xF6CF, 0x60DC},
        {R_ARM_THM_JUMP19, 0xF000, 0x8000, 0x10, 0xF000, 0x8010},
        {R_ARM_THM_JUMP19, 0xF000, 0x8000, -2, 0xF43F, 0xAFFE},
        {R_ARM_THM_ALU_PREL_11_0, 0xF20F, 0x0000, 0x123, 0xF20F, 0x1023},  // addw r0, pc, #0x123
        {R_ARM_THM_ALU_PREL_11_0, 0xF20F, 0x0000, -0x804, 0xF6AF, 0x0004}, // subw r0, pc, #0x804
        {R_ARM_THM_PC12, 0xF8DF, 0x1000, -8, 0xF85F, 0x1008},
    };
    for (const Case &c : cases) {
        OF_RELOC *r = reloc(text, 4, c.type, s);
        put16(text, 4, c.h1, c.h2);
        write(r, c.value);
        EXPECT_EQ(get16(text, 4), (std::pair<uint32_t, uint32_t>(c.e1, c.e2)))
            << r->type_name() << " " << c.value;
        int64_t back = read(r);
        // Both sides are extended because a signed field may come back as bare bits, while the
        // unsigned MOVW and MOVT values must survive the same step.
        EXPECT_EQ(r->sign_extend(back), r->sign_extend(c.value)) << r->type_name();
    }
    // cbz r0: bit 9 and bits 3-7.
    OF_RELOC *cbz = reloc(text, 8, 52, s);
    put16(text, 8, 0xB100, 0);
    // 0x21 has bits 5 and 0 set: bit 5 goes to instruction bit 9 and bit 0 to bit 3, adding 0x208
    // to 0xB100.
    write(cbz, 0x21);
    EXPECT_EQ(get16(text, 8).first, 0xB308u);
    EXPECT_EQ(read(cbz), 0x21);
}

TEST_F(ArmRelocTest, ThumbModifiedImmediatesRoundTrip) {
    for (uint32_t v : {0x000000ABu, 0x00AB00ABu, 0xAB00AB00u, 0xABABABABu, 0x0003FC00u, 0x80000000u, 0x0u}) {
        // fits starts as the opposite of the expected answer, here and below, so an encoder that
        // never sets it fails the test.
        bool fits = false;
        // The values cover the encodable shapes: one byte, a byte repeated in three patterns, and
        // eight bits shifted to another place, such as 0xFF << 10. 0x12345 below spans 17 bits and
        // matches none of them.
        uint32_t imm12 = ARM_MACHINE_DB::thumb_encode_imm(v, &fits);
        EXPECT_TRUE(fits) << std::hex << v;
        EXPECT_EQ(ARM_MACHINE_DB::thumb_expand_imm(imm12), v) << std::hex << v << " " << imm12;
    }
    bool fits = true;
    ARM_MACHINE_DB::thumb_encode_imm(0x12345, &fits);
    EXPECT_FALSE(fits);
}

TEST_F(ArmRelocTest, ThumbCallFields) {
    OF_SYMBOL *s = symbol("far", 0, OFST_FUNCTION, text);
    OF_RELOC *call = reloc(text, 0, R_ARM_THM_CALL, s);
    // Values inside 22 bits: J1 = J2 = 1 unless the sign says otherwise; read inverts write.
    for (int64_t v : {int64_t(0), int64_t(0x123), int64_t(-2), int64_t(0x1FFFFF), int64_t(-0x200000)}) {
        put16(text, 0, 0xF000, 0xF800);
        // Values count halfwords; the last two in the list are the limits of a signed 22-bit
        // field. The mask 0x2800 checked below is J1 and J2, bits 13 and 11 of the second
        // halfword.
        write(call, v);
        EXPECT_EQ(call->sign_extend(read(call)), v);
        EXPECT_EQ(get16(text, 0).second & 0x2800u, 0x2800u) << v;
    }
    // Beyond 22 bits on an architecture before Thumb-2: reported, and J1 and J2 both set.
    put16(text, 0, 0xF000, 0xF800);
    // One bit above the field: the low 22 bits are all zero, so the offset written is 0 and only
    // the error shows the loss.
    write(call, 0x400000);
    EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
    EXPECT_EQ(get16(text, 0), std::make_pair(0xF000u, 0xF800u));
}

TEST_F(ArmRelocTest, BranchesToUndefinedWeakSymbolsBecomeNops) {
    OF_SYMBOL *weak = weak_undefined("maybe");
    struct Case {
        uint32_t type;
        uint32_t insn;
        uint32_t expected;
    } cases[] = {{R_ARM_CALL, 0xEBFFFFFE, 0xE1A00000},
                 {R_ARM_JUMP24, 0xEAFFFFFE, 0xE1A00000},
                 {R_ARM_THM_CALL, 0xF800F7FF, 0x46C046C0},
                 {R_ARM_THM_JUMP24, 0xBFFEF7FF, 0x46C046C0},
                 {R_ARM_THM_JUMP19, 0xAFFEF43F, 0x46C046C0}};
    // The words are little-endian, so a Thumb instruction's first halfword is the low half:
    // 0xF800F7FF is F7FF, F800. ARM code gets MOV r0, r0; a 32-bit Thumb branch gets two 16-bit
    // NOPs, 0x46C0, to fill its length.
    for (const Case &c : cases) {
        OF_RELOC *r = reloc(text, 0, c.type, weak);
        put32(text, 0, c.insn);
        text->apply_reloc(r);
        EXPECT_EQ(get32(text, 0), c.expected) << r->type_name();
    }
    // This branch is a single halfword, so only the low half may change and its neighbour must
    // stay 0xE7FE.
    put32(text, 0, 0xE7FEE7FE);
    text->apply_reloc(reloc(text, 0, R_ARM_THM_JUMP11, weak));
    EXPECT_EQ(get32(text, 0), 0xE7FE46C0u);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

// Interworking in an executable: BL becomes BLX by the target's state when the file's
// architecture has BLX.
class ArmBlxTest : public ArmRelocTest {
protected:
    // Must run before the symbol members are used, as they are null until then. In an executable,
    // entry offsets and symbol values are addresses, hence 0x8000 and up. The build attribute
    // symbol is how the file shows an architecture with BLX. thumb_label is even and no function,
    // so only the $t range from 0x8020 marks it as Thumb.
    void prepare(bool with_blx) {
        f->set_file_type(OFT_EXECUTABLE);
        text->set_run_address(0x8000);
        if (with_blx) symbol("BuildAttributes$ARM_ISAv5", 0, OFST_NONE, text);
        symbol("$a", 0x8000, OFST_NONE, text, OFSB_LOCAL);
        symbol("$t", 0x8020, OFST_NONE, text, OFSB_LOCAL);
        thumb4 = symbol("thumb4", 0x8021, OFST_FUNCTION, text);
        thumb2 = symbol("thumb2", 0x8023, OFST_FUNCTION, text);
        thumb_label = symbol("thumb_label", 0x8028, OFST_NONE, text);
        arm = symbol("arm_fn", 0x8010, OFST_FUNCTION, text);
    }
    uint32_t apply_arm(uint32_t type, uint32_t insn, OF_SYMBOL *to) {
        // The entry's offset is the address 0x8000, while put32 and get32 take offset 0 in the
        // data; both mean the same word.
        OF_RELOC *r = reloc(text, 0x8000, type, to);
        put32(text, 0, insn);
        text->apply_reloc(r);
        return get32(text, 0);
    }

public:
    // Public because the test bodies are derived classes that form &ArmBlxTest::thumb4, which
    // protected access would not allow.
    OF_SYMBOL *thumb4 = nullptr, *thumb2 = nullptr, *thumb_label = nullptr, *arm = nullptr;
};

TEST_F(ArmBlxTest, ArmCallsToThumbCode) {
    prepare(true);
    // An immediate BLX uses the condition bits as opcode, so a conditional BL cannot become one,
    // and a plain B has no link to keep. H, bit 24, adds the halfword that a word offset cannot
    // express: 0x8022 is 0x8008 + 24 + 2.
    struct Case {
        uint32_t type, insn;
        OF_SYMBOL *ArmBlxTest::*to;
        uint32_t expected;
    } cases[] = {
        {R_ARM_CALL, 0xEBFFFFFE, &ArmBlxTest::thumb4, 0xFA000006},      // 0x8020 = 0x8008 + 24
        {R_ARM_CALL, 0xEBFFFFFE, &ArmBlxTest::thumb2, 0xFB000006},      // H set: 0x8022
        {R_ARM_CALL, 0xEBFFFFFE, &ArmBlxTest::thumb_label, 0xFA000008}, // by mapping symbols
        {R_ARM_CALL, 0xEBFFFFFE, &ArmBlxTest::arm, 0xEB000002},
        {R_ARM_PC24, 0xEBFFFFFE, &ArmBlxTest::thumb4, 0xFA000006},
        {R_ARM_PC24, 0x0BFFFFFE, &ArmBlxTest::thumb4, 0x0B000006}, // conditional BL stays
        {R_ARM_JUMP24, 0xEAFFFFFE, &ArmBlxTest::thumb4, 0xEA000006},
    };
    for (const Case &c : cases) {
        // The table holds pointers to members, resolved here against the running fixture.
        uint32_t got = apply_arm(c.type, c.insn, this->*c.to);
        EXPECT_EQ(got, c.expected) << std::hex << c.type << " to " << (this->*c.to)->name();
    }
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

TEST_F(ArmBlxTest, WithoutBlxTheCallStaysBl) {
    prepare(false);
    // The offset is the same 6 words as with BLX; only the opcode differs.
    EXPECT_EQ(apply_arm(R_ARM_CALL, 0xEBFFFFFE, thumb4), 0xEB000006u);
}

TEST_F(ArmBlxTest, ThumbCallsToArmCode) {
    prepare(true);
    // At 0x8022 (not word aligned) a BLX counts from the aligned PC: the offset is made even.
    OF_RELOC *r = reloc(text, 0x8022, R_ARM_THM_CALL, arm);
    put16(text, 0x22, 0xF7FF, 0xFFFE);
    text->apply_reloc(r);
    // 0x8010 - Align(0x8026, 4) = -0x14: halfword offset -10.
    EXPECT_EQ(get16(text, 0x22), std::make_pair(0xF7FFu, 0xEFF6u));
    OF_RELOC *t = reloc(text, 0x8024, R_ARM_THM_CALL, thumb4);
    put16(text, 0x24, 0xF7FF, 0xFFFE);
    // The target is 0x8020 and the PC 0x8028, so the offset is -8 bytes, or -4 halfwords, which
    // gives the low bits 0x7FC.
    text->apply_reloc(t);
    EXPECT_EQ(get16(text, 0x24), std::make_pair(0xF7FFu, 0xFFFCu)) << "Thumb to Thumb stays BL";
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

} // namespace
