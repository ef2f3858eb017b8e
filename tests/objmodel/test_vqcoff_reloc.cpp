// ARM VQ-COFF relocations through the relocation engine: one case per type of the ARM
// VQ-COFF table on a small file in memory.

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

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) snprintf(b, sizeof b, "%02x", p[i]), s += b;
    return s;
}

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
        f = OBJECT_FILE::create(OFF_VQCOFF, OFV_VQCOFF_2, OFM_ARM)->as_vqcoff();
        f->set_file_type(OFT_EXECUTABLE);
        f->set_endian(OF_ENDIAN_LITTLE);
        f->get_machine_db()->arm_db()->set_coff_isa_revision(4);
        text = section(".text", 0x1000);
        far = section(".far", 0x2000);
        ext = symbol("_ext", 0, N_UNDEF, C_EXT);
        def = symbol("_def", 0x2000, 2, C_EXT);
        symbol("$FUNC16", 0x2010, 2, C_LABEL);
        symbol("$FUNC32", 0x2020, 2, C_LABEL);
        ext->set_resolution(def);
    }
    void TearDown() override { delete f; }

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
        s->record().set16(vq::N_SCNUM, static_cast<uint16_t>(scnum));
        return s;
    }
    OF_RELOC *reloc(uint32_t type, OF_SYMBOL *to) {
        OF_RELOC *r = text->new_reloc(false);
        r->set_type(f->find_reloc_type(type));
        r->set_offset(0x1000);
        if (to)
            r->set_symbol_index(to->index());
        else
            r->make_internal();
        return r;
    }
    void put(const std::string &bytes) {
        text->raw_data_map()->seek(0);
        text->raw_data_map()->write_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::string field(size_t n) { return hex(text->raw_data_map()->data(), n); }

    VQCOFF_FILE *f = nullptr;
    OF_SECTION *text = nullptr, *far = nullptr;
    VQCOFF_SYMBOL *ext = nullptr, *def = nullptr;
};

struct Case {
    const char *what;
    uint32_t type;
    bool internal;
    const char *before; // the field at 0x1000, as the file holds it
    int64_t addend;     // A, read from that field
    uint32_t target;    // the value of "_def"
    uint32_t moved_by;  // .text relocated this far
    const char *after;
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
        f->clear_error();
        def->set_value(c.target);
        const std::string before = unhex(c.before);
        put(before);
        OF_RELOC *r = reloc(c.type, c.internal ? nullptr : ext);
        ASSERT_NE(r->get_type()->tmpl, nullptr);
        EXPECT_EQ(r->operand_A(), c.addend);
        text->set_relocation_address(0x1000 + c.moved_by);
        text->apply_reloc(r);
        EXPECT_EQ(field(before.size()), c.after);
        if (c.report) {
            EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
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
    for (uint32_t marker : {0x5000u, 0x5001u, 0x5002u}) text->apply_reloc(reloc(marker, ext));
    EXPECT_EQ(field(4), "11223344");
    EXPECT_FALSE(f->has_error()) << f->get_error_message();

    // A section name longer than the message: cut at the message's end, never past it.
    std::string long_name(6000, 'n');
    text->set_name(long_name.c_str());
    def->set_value(0x12345);
    put(unhex("0200"));
    text->apply_reloc(reloc(16, ext));
    EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
    EXPECT_EQ(strlen(f->get_error_message()), 4095u);
    EXPECT_EQ(std::string(f->get_error_message()).rfind("R_RELWORD relocation overflowed at address", 0), 0u);
}

} // namespace
