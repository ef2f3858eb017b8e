// ARM VQ-COFF relocations through the relocation engine: one case per type of the ARM
// VQ-COFF table on a small file in memory, copies of relocatable objects, and the same
// objects relocated as VQ-COFF and as ELF.

#include "arm_reloc.h"
#include "elf/elf_file.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_symbol.h"
#include "test_support.h"
#include "vqcoff/vqcoff_file.h"

#include "COFF/coff_format.h"

#include <cstring>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Bytes are printed in memory order, so the little-endian word 0x00002004 becomes "04200000". The
// buffer holds two digits and the terminating NUL.
std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", p[i]), s += b;
    return s;
}

// The inverse of hex: each pair of digits gives one byte, and an odd last digit is dropped.
// std::stoi throws if a pair does not start with a hex digit.
std::string unhex(const char *h) {
    std::string s;
    for (; h[0] && h[1]; h += 2) s += static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16));
    return s;
}

// A little-endian ARM9E executable: .text at 0x1000 holds the places; the undefined symbol
// "_ext" (old value 0) resolves to "_def" in .far at 0x2000, which has a Thumb mark at 0x2010
// and an ARM mark at 0x2020.
class VqcoffRelocTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        VQCOFF_FILE::install();
        // The fixture owns this file through a raw pointer until TearDown. Sections and symbols
        // made below are reached through it and must not be used after that.
        f = OBJECT_FILE::create(OFF_VQCOFF, OFV_VQCOFF_2, OFM_ARM)->as_vqcoff();
        f->set_file_type(OFT_EXECUTABLE);
        f->set_endian(OF_ENDIAN_LITTLE);
        f->get_machine_db()->arm_db()->set_coff_isa_revision(4);
        // The order of these two calls matters: COFF numbers sections from 1, and the symbols
        // below use section number 2 to mean .far.
        text = section(".text", 0x1000);
        far = section(".far", 0x2000);
        ext = symbol("_ext", 0, N_UNDEF, C_EXT);
        def = symbol("_def", 0x2000, 2, C_EXT);
        symbol("$FUNC16", 0x2010, 2, C_LABEL);
        symbol("$FUNC32", 0x2020, 2, C_LABEL);
        // Relocations name _ext while their new value comes from _def. A test can therefore move
        // the target with def->set_value and leave the old value of _ext at 0.
        ext->set_resolution(def);
    }
    void TearDown() override { delete f; }

    // Makes a 64-byte code section filled with zeros, with equal run and load addresses. The tests
    // then overwrite only its first bytes.
    OF_SECTION *section(const char *name, uint32_t at) {
        OF_SECTION *s = f->get_section_table()->new_section(name);
        s->make_text();
        s->set_run_address(at);
        s->set_load_address(at);
        s->raw_data()->assign(std::string(64, '\0').data(), 64);
        return s;
    }
    VQCOFF_SYMBOL *symbol(const char *name, uint32_t value, int16_t scnum, uint8_t sclass) {
        auto *s = static_cast<VQCOFF_SYMBOL *>(f->get_symbol_table()->new_symbol());
        s->set_name(name);
        s->set_value(value);
        s->set_sclass(sclass);
        // The section number goes straight into the symbol's record as 16 bits: a number counted
        // from 1, or N_UNDEF. The cast keeps the bit pattern of a negative number.
        s->record().set16(vq::N_SCNUM, static_cast<uint16_t>(scnum));
        return s;
    }
    // Each call adds another relocation to .text, at its first byte. Older ones stay in the table
    // without effect, because the tests apply one relocation at a time through apply_reloc. A null
    // symbol makes the relocation internal, so that it follows the section's own move.
    OF_RELOC *reloc(uint32_t type, OF_SYMBOL *to) {
        OF_RELOC *r = text->new_reloc(false);
        r->set_type(f->find_reloc_type(type));
        // This is an address and not a section offset: .text starts at 0x1000.
        r->set_offset(0x1000);
        if (to)
            r->set_symbol_index(to->index());
        else
            r->make_internal();
        return r;
    }
    // Writes at the start of .text and leaves the bytes after the given ones as they were, so
    // field must be asked for the same length.
    void put(const std::string &bytes) {
        text->raw_data_map()->seek(0);
        text->raw_data_map()->write_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::string field(size_t n) { return hex(text->raw_data_map()->data(), n); }

    VQCOFF_FILE *f = nullptr;
    OF_SECTION *text = nullptr, *far = nullptr;
    VQCOFF_SYMBOL *ext = nullptr, *def = nullptr;
};

// One relocation and its expected outcome. For an absolute type the result is A plus the move of
// the symbol: 4 + 0x2000 = 0x2004. A PC-relative type also subtracts the move of the place:
// -0x1000 + 0x2000 - 0x100 = 0xf00.
struct Case {
    const char *what;
    uint32_t type;
    // When set, no symbol is used and the move of the section is added instead: 0x1008 + 0x300 =
    // 0x1308.
    bool internal;
    const char *before; // the field at 0x1000, as the file holds it
    // Counted in bytes after decoding. In "fefbffeb" the low 24 bits are 0xfffbfe, which is -0x402
    // words, or -0x1008 bytes.
    int64_t addend;     // A, read from that field
    uint32_t target;    // the value of "_def"
    uint32_t moved_by;  // .text relocated this far
    const char *after;
    // Starts with the quote that closes the file name, since the test builds the part before it at
    // run time.
    const char *report; // the overflow report after the file name, or nullptr
};

// The old fields were computed with "_ext" at 0: a call at 0x1000 held -(0x1000 + 8).
const Case cases[] = {
    {"R_RELLONG", 17, false, "04000000", 4, 0x2000, 0x100, "04200000", nullptr},
    {"R_RELLONG to a Thumb mark: bit 0", 17, false, "00000000", 0, 0x2010, 0, "11200000", nullptr},
    {"R_RELLONG internal: follows the section", 17, true, "08100000", 0x1008, 0x2000, 0x300, "08130000",
     nullptr},
    {"R_RELWORD", 16, false, "0200", 2, 0x1234, 0, "3612", nullptr},
    {"R_RELWORD overflow, low bits written", 16, false, "0200", 2, 0x12345, 0, "4723",
     "'.  The 17-bit relocated address 0x12347 is too large to encode in the 16-bit field. (relocation "
     "operands: A = 0x2; S = 0x12345; DS = 0x12345; P = 0x1000; DP = 0x0)"},
    {"R_PCRLONG", 20, false, "00f0ffff", -0x1000, 0x2000, 0x100, "000f0000", nullptr},
    // The Thumb bit follows the target 0x2010, not the displacement.
    {"R_PCRLONG to a Thumb mark: bit 0", 20, false, "00f0ffff", -0x1000, 0x2010, 0x100, "110f0000", nullptr},
    {"R_PCR24W BL", 23, false, "fefbffeb", -0x1008, 0x2000, 0x100, "be0300eb", nullptr},
    {"R_PCR24W BL to Thumb code: BLX", 23, false, "fefbffeb", -0x1008, 0x2010, 0, "020400fa", nullptr},
    {"R_PCR24W B to Thumb code stays B", 23, false, "fefbffea", -0x1008, 0x2010, 0, "020400ea", nullptr},
    {"R_PCR24W overflow, low bits written", 23, false, "fefbffeb", -0x1008, 0x4000100, 0, "3efcffeb",
     "'.  The 25-bit relocated address 0xfffc3e is too large to encode in the 24-bit signed PC-Relative "
     "field. (relocation operands: A = 0xffffffffffffeff8; S = 0x4000100; DS = 0x4000100; P = 0x1000; DP "
     "= 0x0)"},
    {"R_PCR23H BL", 22, false, "fef7feff", -0x1004, 0x2000, 0x100, "00f07eff", nullptr},
    {"R_PCR23H BL to ARM code: BLX", 22, false, "fef7feff", -0x1004, 0x2020, 0, "01f00ee8", nullptr},
    {"R_T2_PCR24H B.W", 0xA2, false, "fef7febf", -0x1004, 0x2000, 0x100, "00f07ebf", nullptr},
    {"R_T2_PCR20H BEQ.W", 0xA3, false, "3ef4feaf", -0x1004, 0x2000, 0x100, "00f07e87", nullptr},
};

TEST_F(VqcoffRelocTest, EveryTypeOfTheArmTable) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An overflow case leaves its error set on the shared file, which would make the next case
        // fail its has_error check.
        f->clear_error();
        def->set_value(c.target);
        const std::string before = unhex(c.before);
        // The field has to be in place before operand_A is asked for, because the addend is
        // decoded from these bytes.
        put(before);
        OF_RELOC *r = reloc(c.type, c.internal ? nullptr : ext);
        ASSERT_NE(r->get_type()->tmpl, nullptr);
        // Checked before apply_reloc, which overwrites the field that holds the addend.
        EXPECT_EQ(r->operand_A(), c.addend);
        // Sets how far the place moves. Every case sets it again, so the value of the previous
        // case does not carry over.
        text->set_relocation_address(0x1000 + c.moved_by);
        text->apply_reloc(r);
        // Overflow cases are compared too, since the low bits are still written: 0x12345 + 2 =
        // 0x12347 leaves 0x2347 in a 16-bit field, stored as "4723".
        EXPECT_EQ(field(before.size()), c.after);
        if (c.report) {
            EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
            // The address in the report is the place at 0x1000. The file name is inserted at run
            // time because it is not known to the table.
            EXPECT_EQ(f->get_error_message(), std::string(r->type_name()) +
                                                  " relocation overflowed at address 0x00001000 in section "
                                                  "'.text' of input file '" +
                                                  f->get_file_name() + c.report);
        } else {
            EXPECT_FALSE(f->has_error()) << f->get_error_message();
        }
    }
}

TEST_F(VqcoffRelocTest, MarkersLeaveTheDataAndLongNamesCutTheReport) {
    put(unhex("11223344"));
    // These three types are expected to compute nothing, even with a resolved symbol attached: the
    // four bytes must survive and no error may be raised.
    for (uint32_t marker : {0x5000u, 0x5001u, 0x5002u}) text->apply_reloc(reloc(marker, ext));
    EXPECT_EQ(field(4), "11223344");
    EXPECT_FALSE(f->has_error()) << f->get_error_message();

    // A section name longer than the message: cut at the message's end, never past it.
    std::string long_name(6000, 'n');
    text->set_name(long_name.c_str());
    // With the addend 2 this needs 17 bits, so the 16-bit field overflows and a report naming the
    // long section is produced.
    def->set_value(0x12345);
    put(unhex("0200"));
    text->apply_reloc(reloc(16, ext));
    EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
    // Together with the terminating NUL that makes 4096 bytes, well short of the 6000-character
    // name alone.
    EXPECT_EQ(strlen(f->get_error_message()), 4095u);
    // rfind with position 0 can match only at the start, so this tests the prefix and shows that
    // the cut took the end of the message.
    EXPECT_EQ(std::string(f->get_error_message()).rfind("R_RELWORD relocation overflowed at address", 0), 0u);
}

// ---- relocatable objects converted from the linker fixtures ----

const char *const fixtures[] = {"arm_ops_le",        "arm_ops_be",        "thumb_ops_le",   "thumb_ops_be",
                                "interwork_v5te_le", "interwork_v5te_be", "interwork_t2_le"};

// Three suffixes are used: ".o" for the ELF object, ".elf" for the linked program and ".vq.o" for
// the object converted to VQ-COFF.
std::string fixture(const char *name, const char *ext) {
    return std::string(TEST_BINARY_DIR) + "/fixtures/reloc/" + name + ext;
}

using ENTRY = std::tuple<std::string, uint32_t, std::string, std::string>; // section, offset, type, symbol

// Flattens the tables into one list in section, table and entry order, passing over null sections
// and entries. Comparing two lists therefore checks the order as well as the contents.
std::vector<ENTRY> relocations(OBJECT_FILE *f) {
    std::vector<ENTRY> out;
    OF_SECTION_TABLE *st = f->get_section_table();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        OF_SECTION *s = st->get_section(i);
        for (uint32_t k = 0; s && k < s->get_reloc_table_count(); k++) {
            OF_RELOC_TABLE *rt = s->get_reloc_table(k);
            for (uint32_t j = 0; j < rt->get_count(); j++)
                if (OF_RELOC *r = rt->get_reloc(j))
                    out.emplace_back(s->name(), r->get_offset(), r->type_name(), r->get_symbol_name());
        }
    }
    return out;
}

class VqcoffObjectTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        VQCOFF_FILE::install();
        // One fixture stands for the whole set: if it reads as empty, the test is skipped, as a
        // skip in SetUp keeps the body from running.
        if (read_file(fixture("arm_ops_le", ".vq.o")).empty())
            GTEST_SKIP() << "relocation fixtures not built (no cross tools)";
    }
};

// Every relocation the converter wrote has a type of the ARM table, so a copy keeps them
// all, in order, without a word.
TEST_F(VqcoffObjectTest, CopiesKeepEveryRelocationTemplated) {
    for (const char *name : fixtures) {
        SCOPED_TRACE(name);
        const std::string in = fixture(name, ".vq.o"), out = temp_path(name) + ".vq.o";
        std::unique_ptr<OBJECT_FILE> a(OBJECT_FILE::open(in.c_str()));
        ASSERT_TRUE(a && a->as_vqcoff());
        EXPECT_EQ(a->get_file_type(), OFT_RELOCATABLE);
        std::vector<ENTRY> before = relocations(a.get());
        // Without this, two empty lists would compare equal and the check of the copy would prove
        // nothing.
        EXPECT_FALSE(before.empty());
        // Standard error is merged into the output, so a single warning from the tool fails the
        // comparison with the empty string.
        EXPECT_EQ(
            command_output(std::string(TEST_BINARY_DIR) + "/tests/tools/ofcopy " + in + " " + out + " 2>&1"),
            "");
        std::unique_ptr<OBJECT_FILE> b(OBJECT_FILE::open(out.c_str()));
        ASSERT_TRUE(b);
        EXPECT_EQ(relocations(b.get()), before);
        for (uint32_t i = 0; i < a->get_section_table()->get_count(); i++) {
            OF_SECTION *s = a->get_section_table()->get_section(i);
            // Sections are paired by name, so this part does not depend on their order in the
            // copy.
            OF_SECTION *t = b->get_section_table()->find_section(s->name());
            ASSERT_NE(t, nullptr) << s->name();
            DATA_MAP *x = s->raw_data_map(), *y = t->raw_data_map();
            EXPECT_EQ(hex(y->data(), y->size()), hex(x->data(), x->size())) << s->name();
        }
        EXPECT_FALSE(b->has_error()) << b->get_error_message();
        unlink(out.c_str());
    }
}

// Where the two formats part: the ELF types the converter leaves out, because VQ-COFF has no
// type that computes the same. Every entry must still occur.
struct LEFT_OUT {
    const char *type;
    const char *reason;
};
// These names seed the counters in RelocatesLikeTheSameObjectInElf, where they both filter the ELF
// entries and have to be met at least once.
const LEFT_OUT left_out[] = {
    {"R_ARM_PREL31", "a 31-bit place-relative word: no ARM VQ-COFF type"},
    {"R_ARM_MOVW_ABS_NC", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_MOVT_ABS", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_MOVW_PREL_NC", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_MOVT_PREL", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_THM_MOVW_ABS_NC", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_THM_MOVT_ABS", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_THM_MOVW_PREL_NC", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_THM_MOVT_PREL", "MOVW/MOVT immediates: no ARM VQ-COFF type"},
    {"R_ARM_ALU_PC_G0_NC", "group relocations: no ARM VQ-COFF type"},
    {"R_ARM_ALU_PC_G1_NC", "group relocations: no ARM VQ-COFF type"},
    {"R_ARM_ALU_PC_G0", "group relocations: no ARM VQ-COFF type"},
    {"R_ARM_LDR_PC_G2", "group relocations: no ARM VQ-COFF type"},
    {"R_ARM_LDR_PC_G0", "literal loads: no ARM VQ-COFF type"},
    {"R_ARM_LDRS_PC_G0", "literal loads: no ARM VQ-COFF type"},
    {"R_ARM_LDC_PC_G0", "literal loads: no ARM VQ-COFF type"},
    {"R_ARM_THM_JUMP11", "narrow Thumb branches: no ARM VQ-COFF type"},
    {"R_ARM_THM_JUMP8", "narrow Thumb branches: no ARM VQ-COFF type"},
    {"R_ARM_NONE", "nothing to compute"},
};

// Where the formats carry the same type but not the same information. Every entry must
// still diverge.
struct DIVERGENCE {
    // The type is compared exactly; only the other two are patterns.
    const char *fixture, *type, *symbol; // globs over fixture and symbol names
    const char *reason;
};
const DIVERGENCE diverging[] = {
    {"arm_ops_*", "R_PCR24W", "_thumb_odd",
     "an ARM call to a Thumb function two bytes past a word: the object's BL holds its displacement in "
     "words, so the halfword is gone before the relocation runs and the BLX gets H = 0; in ELF the "
     "symbol keeps it"},
    {"thumb_ops_*", "R_PCR24W", "_thumb_fn",
     "a BLX already in the object: R_PCR24W turns only BL into BLX, so the H bit stays as the object "
     "had it, and the word displacement lost the halfword; ELF's R_ARM_CALL sets H again"},
};

// Returns the first matching entry, or nullptr. The pointer goes into the diverging array itself,
// which lets the caller turn it into an index by subtraction.
const DIVERGENCE *known_divergence(const char *fixture, const char *type, const char *symbol) {
    for (const DIVERGENCE &d : diverging)
        if (!fnmatch(d.fixture, fixture, 0) && !strcmp(d.type, type) && !fnmatch(d.symbol, symbol, 0))
            return &d;
    return nullptr;
}

// One object relocated twice at the linked addresses: as ELF (the object's bytes in the
// linked sections, as the linker comparison does) and as the converted VQ-COFF object, whose
// symbols resolve to the linked program's. Each VQ-COFF relocation must give the ELF bytes.
TEST_F(VqcoffObjectTest, RelocatesLikeTheSameObjectInElf) {
    std::map<std::string, int> missing;
    // Seeded with zero so that a type that never turns up is still listed, and fails the check
    // after the loop.
    for (const LEFT_OUT &l : left_out) missing[l.type] = 0;
    size_t checked = 0, equal = 0, known_count = 0, not_carried = 0;
    // One flag per entry of diverging, set when some relocation matches it in any fixture.
    std::vector<bool> used(sizeof diverging / sizeof diverging[0], false);
    for (const char *name : fixtures) {
        SCOPED_TRACE(name);
        std::unique_ptr<OBJECT_FILE> obj(OBJECT_FILE::open(fixture(name, ".o").c_str()));
        std::unique_ptr<OBJECT_FILE> exe(OBJECT_FILE::open(fixture(name, ".elf").c_str()));
        std::unique_ptr<OBJECT_FILE> vq(OBJECT_FILE::open(fixture(name, ".vq.o").c_str()));
        ASSERT_TRUE(obj && exe && vq && vq->as_vqcoff());

        // ELF: the object's bytes relocated at the linked addresses.
        std::multimap<std::pair<std::string, uint32_t>, std::string> elf_type;
        OF_SECTION_TABLE *est = exe->get_section_table();
        for (uint32_t i = 0; i < est->get_count(); i++) {
            OF_SECTION *s = est->get_section(i);
            OF_SECTION *in = s ? obj->get_section_table()->find_section(s->name()) : nullptr;
            // Only sections that the object also has, and that carry relocations in the linked
            // program, take part.
            if (!in || s->get_reloc_table_count() == 0) continue;
            DATA_MAP *src = in->raw_data_map();
            ASSERT_LE(src->size(), s->raw_data_map()->size());
            s->raw_data_map()->seek(0);
            // The linked bytes already hold relocated values. Putting the object's bytes back
            // makes the relocations start from the same fields as on the VQ-COFF side.
            s->raw_data_map()->write_bytes(src->data(), src->size());
            // The section stays at its linked address, so the place does not move and only the
            // fields are computed.
            s->set_relocation_address(s->get_run_address());
            for (uint32_t k = 0; k < s->get_reloc_table_count(); k++) {
                OF_RELOC_TABLE *rt = s->get_reloc_table(k);
                for (uint32_t j = 0; j < rt->get_count(); j++) {
                    OF_RELOC *r = rt->get_reloc(j);
                    // The linked section may be longer than the object's; an entry beyond the
                    // copied bytes has no counterpart in the object.
                    if (r->get_section_offset() >= src->size()) continue;
                    s->apply_reloc(r);
                    // Recorded by section name and offset, the key under which the VQ-COFF side
                    // looks it up. A multimap is needed because several relocations can share one
                    // place.
                    elf_type.insert({{s->name(), r->get_section_offset()}, r->type_name()});
                }
            }
        }
        // The ELF side is judged by its bytes alone, so errors kept from applying its relocations
        // are dropped.
        exe->clear_error();

        // VQ-COFF: names back to the program's (the C names' '_' off), sections by name.
        OF_SYMBOL_TABLE *vst = vq->get_symbol_table(), *est_syms = exe->get_symbol_table();
        // The maximum guarantees progress by at least one entry, even if next_index does not
        // advance.
        for (uint32_t i = 0; i < vst->get_count(); i = std::max(vst->next_index(i), i + 1)) {
            OF_SYMBOL *s = vst->get_symbol(i);
            if (!s) continue;
            OF_SYMBOL *to = nullptr;
            // ELF section symbols usually have no name of their own, so the match goes through the
            // section each one belongs to.
            if (s->get_type() == OFST_SECTION) {
                for (uint32_t k = 0; !to && k < est_syms->get_count(); k++) {
                    OF_SYMBOL *e = est_syms->get_symbol(k);
                    if (e && e->get_type() == OFST_SECTION && e->has_section() &&
                        !strcmp(e->get_section()->name(), s->name()))
                        to = e;
                }
            } else if (strncmp(s->name(), "$CODE", 5) == 0) {
                continue; // code-state marks; no relocation names them
            } else {
                const char *n = s->name();
                // "_main" is looked up as "main", while a name that contains '$' is looked up
                // unchanged, with its underscore if it has one.
                to = est_syms->find_symbol(n[0] == '_' && !strchr(n, '$') ? n + 1 : n);
            }
            EXPECT_NE(to, nullptr) << s->name();
            // Has to be done for the symbols before any section is relocated, since relocate takes
            // the new values from these resolutions.
            s->set_resolution(to);
        }
        OF_SECTION_TABLE *vst_sec = vq->get_section_table();
        for (uint32_t i = 0; i < vst_sec->get_count(); i++) {
            OF_SECTION *s = vst_sec->get_section(i);
            if (!s || s->get_reloc_table_count() == 0) continue;
            OF_SECTION *linked = est->find_section(s->name());
            ASSERT_NE(linked, nullptr) << s->name();
            // Moves the converted section to the address the linker chose and applies its
            // relocations, so that both sides describe the same placement.
            s->relocate(linked->get_run_address());
            EXPECT_FALSE(vq->has_error()) << vq->get_error_message();
            OF_RELOC_TABLE *rt = s->get_reloc_table(0);
            for (uint32_t j = 0; j < rt->get_count(); j++) {
                OF_RELOC *r = rt->get_reloc(j);
                // The container size is in bits: 32 gives the 4 bytes to compare.
                const uint32_t at = r->get_section_offset(), n = r->get_type()->container_size() / 8;
                // The ELF entry at that place that VQ-COFF carries (an R_ARM_NONE may share it).
                auto e = elf_type.lower_bound({s->name(), at});
                // Entries at the same place whose type is in left_out are passed over, which
                // leaves the one that VQ-COFF is able to express.
                while (e != elf_type.end() && e->first == std::make_pair(std::string(s->name()), at) &&
                       missing.count(e->second))
                    ++e;
                ASSERT_TRUE(e != elf_type.end() && e->first.second == at) << s->name() << "+" << at;
                ASSERT_LE(at + n, linked->raw_data_map()->size());
                // The same offset is valid on both sides, because the object's bytes were copied
                // to the start of the linked section.
                const std::string got = hex(s->raw_data_map()->data() + at, n),
                                  want = hex(linked->raw_data_map()->data() + at, n);
                const DIVERGENCE *d = known_divergence(name, r->type_name(), r->get_symbol_name());
                if (d) used[static_cast<size_t>(d - diverging)] = true;
                // A listed divergence that has become equal fails as well, so the list cannot keep
                // outdated entries.
                if (got == want) {
                    EXPECT_EQ(d, nullptr) << s->name() << "+0x" << std::hex << at << " no longer diverges";
                    equal++;
                } else {
                    // Counts only differences that are listed; an unlisted one fails the next
                    // check with both byte strings in the message.
                    known_count += d != nullptr;
                    EXPECT_NE(d, nullptr)
                        << s->name() << "+0x" << std::hex << at << " " << r->type_name() << " (" << e->second
                        << ") " << r->get_symbol_name() << ": VQ-COFF " << got << ", ELF " << want;
                }
                // What remains in the map after all sections are the ELF relocations without a
                // VQ-COFF partner. The iterator is invalid from here on, so this follows the last
                // use of e.
                elf_type.erase(e);
                checked++;
            }
        }
        // What VQ-COFF does not carry.
        for (const auto &rest : elf_type) {
            auto m = missing.find(rest.second);
            // A leftover of a type that is not in left_out means the converter dropped a
            // relocation it should have carried.
            EXPECT_NE(m, missing.end()) << rest.first.first << "+0x" << std::hex << rest.first.second << " "
                                        << rest.second << " has no VQ-COFF counterpart";
            if (m != missing.end()) m->second++, not_carried++;
        }
    }
    // Checked after all fixtures, since a single one need not contain every type that is left out.
    for (const auto &m : missing) EXPECT_GT(m.second, 0) << m.first << " no longer left out";
    for (size_t i = 0; i < used.size(); i++)
        EXPECT_TRUE(used[i]) << "matches nothing: " << diverging[i].reason;
    // A summary for the log and not a check. When the test passes, the checked count equals the
    // equal ones plus the known divergences.
    printf("VQ-COFF relocations checked against ELF %zu, equal %zu, known divergences %zu; ELF relocations "
           "VQ-COFF does not carry %zu\n",
           checked, equal, known_count, not_carried);
}

} // namespace
