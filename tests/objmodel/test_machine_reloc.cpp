#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/xmlgen.h"
#include "fake_format.h"
#include "test_support.h"
#include "text_table.h"

#include <cstring>

namespace {

class MachineRelocTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        // The fake format has to be installed before any file is created, since make() casts
        // whatever OBJECT_FILE::create() returns to FAKE_FILE.
        FAKE_FILE::install();
    }
    // Any format other than ELF is paired with the VQ-COFF 2 version. The caller owns the file and
    // deletes it.
    static FAKE_FILE *make(OF_FORMAT format, OF_MACHINE m) {
        return static_cast<FAKE_FILE *>(
            OBJECT_FILE::create(format, format == OFF_ELF ? OFV_ELF_1 : OFV_VQCOFF_2, m));
    }
};

TEST_F(MachineRelocTest, EachMachineGetsItsDatabase) {
    // The value 42 is no known machine: it must still get a database, with machine OFM_UNKNOWN,
    // both ids 0 and 8 bits per unit. ARM is the one case here with a nonzero ELF number.
    struct Case {
        OF_MACHINE machine;
        unsigned coff_id, elf, bits;
    } cases[] = {{OFM_ARM, 0x97, 40, 8},      {OFM_QUOKKA, 0xA0, 0, 8},
                 {OFM_ZINTH, 0x9D, 0, 16},    {OFM_PIKA, 0x98, 0, 16},
                 {OFM_PIKA2, 0x9C, 0, 8},     {OFM_DZVX, 0x99, 0, 8},
                 {OFM_PIKA2_R35, 0xA1, 0, 8}, {42, 0, 0, 8}};
    for (const Case &c : cases) {
        FAKE_FILE *f = make(OFF_VQCOFF, c.machine);
        OF_MACHINE_DB *db = f->get_machine_db();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->get_machine(), c.machine == 42 ? OFM_UNKNOWN : c.machine);
        EXPECT_EQ(db->get_coff_target_id(), c.coff_id);
        EXPECT_EQ(db->get_elf_machine(), c.elf);
        EXPECT_EQ(db->get_bits_per_unit(), c.bits);
        EXPECT_EQ(db->arm_db() != nullptr, c.machine == OFM_ARM);
        EXPECT_EQ(db->zinth_db() != nullptr, c.machine == OFM_ZINTH);
        // Only the ARM database knows processor-specific section types.
        const char *name = "x";
        // The name starts as "x" so that the null check below proves a failed lookup overwrites
        // it, rather than leaving the caller's old value.
        EXPECT_EQ(db->get_sh_type_name(nullptr, 0x70000001, &name), c.machine == OFM_ARM);
        if (c.machine == OFM_ARM)
            EXPECT_STREQ(name, "SHT_ARM_EXIDX");
        else
            EXPECT_EQ(name, nullptr);
        EXPECT_FALSE(f->supports_build_attributes());
        delete f;
    }
    FAKE_FILE *p = make(OFF_VQCOFF, OFM_PIKA2);
    // The setter on the machine's own database changes what the general interface reports, from
    // the default 8 to 24.
    p->get_machine_db()->pika2_db()->set_bits_per_unit(24);
    EXPECT_EQ(p->get_machine_db()->get_bits_per_unit(), 24u);
    delete p;
}

TEST_F(MachineRelocTest, GenericVqcoffTypesAreRegisteredOncePerMachineAndFormat) {
    FAKE_FILE *f = make(OFF_VQCOFF, OFM_ZINTH);
    // Counted after the file is created but before any lookup, because it is the first lookup that
    // adds the registry entry.
    int before = of_reloc_registry_count();
    OF_RELOC_TYPE *t = f->find_reloc_type(17);
    EXPECT_EQ(of_reloc_registry_count(), before + 1);
    EXPECT_STREQ(t->name, "R_RELLONG");
    ASSERT_NE(t->tmpl, nullptr);
    EXPECT_STREQ(t->tmpl->name, "OFR_RELLONG");
    EXPECT_EQ(t->field_size(), 32u);
    EXPECT_TRUE(t->is_sym_rel());
    EXPECT_FALSE(t->is_pcrel());
    // The mask clears the low five bits, so an address such as 0x1234 becomes 0x1220.
    EXPECT_EQ(f->find_reloc_type(82)->address_mask(), 0xFFFFFFE0u);
    EXPECT_STREQ(f->find_reloc_type(0xC011)->name, "RE_PUSHSV");
    // Number 143 is shared: the first registered wins.
    EXPECT_STREQ(f->find_reloc_type(143)->name, "R_AVL3_L16");
    EXPECT_STREQ(f->find_reloc_type_by_name("R_DZVLO16")->name, "R_DZVLO16");
    // A name that is not found gives the address of R_INVALID, not null, so callers must compare
    // against that object.
    EXPECT_EQ(f->find_reloc_type_by_name("R_NOPE"), &R_INVALID);
    // Lookups by template number or name return the relocation type, hence R_RELLONG here and not
    // the template's own OFR_RELLONG.
    EXPECT_STREQ(f->find_reloc_template(286)->name, "R_RELLONG");
    EXPECT_STREQ(f->find_reloc_template_by_name("OFR_PCR24")->name, "R_PCR24");
    FAKE_FILE *g = make(OFF_VQCOFF, OFM_ZINTH);
    // The same pointer comes back for another file of this machine and format, so a type must be
    // treated as shared and not changed for one file.
    EXPECT_EQ(g->find_reloc_type(17), t);
    EXPECT_EQ(of_reloc_registry_count(), before + 1) << "a second file reuses the registry";
    EXPECT_FALSE(f->has_error());
    delete g;
    delete f;
}

TEST_F(MachineRelocTest, UnknownTypesAreMadeUpOnce) {
    FAKE_FILE *elf = make(OFF_ELF, OFM_QUOKKA);
    OF_RELOC_TYPE *t = elf->find_reloc_type(0x2A);
    // A made-up ELF name uses plain hex digits, while the VQ-COFF one below is padded to four, so
    // 0x0B becomes R_0x000b. Such a type has template number 0 and no template.
    EXPECT_STREQ(t->name, "R_0x2a");
    EXPECT_EQ(t->template_id, 0u);
    EXPECT_EQ(t->tmpl, nullptr);
    // The second lookup must find the type made by the first, so that types can be compared by
    // pointer.
    EXPECT_EQ(elf->find_reloc_type(0x2A), t);
    EXPECT_STREQ(elf->find_reloc_type(0xFFFFFFFE)->name, "R_0xfffffffe");
    FAKE_FILE *coff = make(OFF_VQCOFF, OFM_QUOKKA);
    EXPECT_STREQ(coff->find_reloc_type(0x0B)->name, "R_0x000b");
    // Templates are not made up: an unknown number gives R_INVALID and a warning.
    EXPECT_EQ(coff->find_reloc_template(12345), &R_INVALID);
    EXPECT_EQ(coff->get_error(), OFE_WARNING);
    EXPECT_STREQ(coff->get_error_message(), "relocation template 12345 not found; returning OFR_INVALID");
    delete coff;
    delete elf;
}

TEST_F(MachineRelocTest, MissingTemplateWarnsOnceAndStillRegisters) {
    // Template 9999 does not exist, which forces the warning. The entry with a null name and
    // number 0xFFFFFFFF ends the table.
    static const OF_RELOC_TYPE table[] = {{"R_TEST_GAP", 900, 9999, nullptr},
                                          {nullptr, 0xFFFFFFFF, 0, nullptr}};
    FAKE_FILE *f = make(OFF_ELF, OFM_DZVX);
    SHASH map(SHASH::UINT32_hash, SHASH::UINT32_cmp, 521);
    f->get_machine_db()->register_reloc_types(&map, table);
    EXPECT_EQ(f->get_error(), OFE_WARNING);
    EXPECT_STREQ(f->get_error_message(),
                 "cannot find relocation template 9999 for VQ DZVx relocation type R_TEST_GAP (900)");
    // The type is looked up through the file. It keeps its name but has no template, so code using
    // a type has to allow for a null tmpl.
    OF_RELOC_TYPE *t = f->find_reloc_type(900);
    EXPECT_STREQ(t->name, "R_TEST_GAP");
    EXPECT_EQ(t->tmpl, nullptr);
    delete f;
}

TEST_F(MachineRelocTest, RelocationTablesFindSortAndCompact) {
    FAKE_FILE *f = make(OFF_VQCOFF, OFM_ZINTH);
    OF_SECTION *text = f->sections->new_section(".text");
    FAKE_RELOC_TABLE rt(f, text);
    // A search in an empty table finds nothing and does not mark it as sorted.
    EXPECT_EQ(rt.find_reloc(0), nullptr);
    EXPECT_FALSE(rt.is_sorted());
    const OF_RELOC_TYPE *rellong = f->find_reloc_type(17), *relword = f->find_reloc_type(16);
    // Sorted by offset, the entries created as 0 to 3 come out in the order 3, 1, 0, 2. The two at
    // offset 8 keep their creation order, so the R_RELLONG entry lands at index 2 and the other at
    // index 3.
    uint32_t offsets[] = {8, 4, 8, 0};
    const OF_RELOC_TYPE *types[] = {rellong, rellong, relword, rellong};
    for (int i = 0; i < 4; i++) {
        auto *r = static_cast<FAKE_RELOC *>(rt.new_reloc());
        r->offset = offsets[i];
        r->set_type(types[i]);
    }
    // The search sorts the table as a side effect, so an index taken before it may no longer name
    // the same entry.
    OF_RELOC *at8 = rt.find_reloc(8);
    ASSERT_NE(at8, nullptr);
    EXPECT_TRUE(rt.is_sorted());
    EXPECT_EQ(at8->get_index(), 2u);
    EXPECT_EQ(at8->get_type(), rellong) << "the lower-index entry of two at one offset";
    // Passing a type narrows the search among entries that share an offset; a matching offset with
    // another type counts as not found.
    OF_RELOC *word = rt.find_reloc(8, relword);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->get_index(), 3u);
    EXPECT_EQ(rt.find_reloc(4, relword), nullptr);
    EXPECT_EQ(rt.find_reloc(5), nullptr);

    // Index 1 is the entry at offset 4. After compaction at8 moves from index 2 to 1, while the
    // pointer to it stays good.
    rt.delete_reloc(1);
    rt.compact();
    EXPECT_EQ(rt.get_count(), 3u);
    EXPECT_EQ(rt.get_reloc(1), at8);
    EXPECT_EQ(at8->get_index(), 1u);
    EXPECT_STREQ(at8->kind_text(), "Symbol-Relative Relocation");

    OF_SYMBOL *s = f->symbols->new_symbol();
    s->set_name("target");
    s->set_section(text);
    // Symbol 0 is "target", defined in .text; through it the table refers to that section.
    static_cast<FAKE_RELOC *>(at8)->sym = 0;
    EXPECT_TRUE(rt.refers_to_section(text));
    EXPECT_TRUE(text->refers_to_section(text) == false) << "the section holds no table of its own here";
    delete f;
}

TEST_F(MachineRelocTest, SignExtensionFollowsTheFieldSize) {
    FAKE_FILE *f = make(OFF_VQCOFF, OFM_ZINTH);
    FAKE_RELOC_TABLE rt(f, f->sections->new_section(".t"));
    auto *r = static_cast<FAKE_RELOC *>(rt.new_reloc());
    r->set_type(f->find_reloc_type(5)); // R_REL24: 24-bit field
    // Bit 23 is the sign of a 24-bit field: 0xFFFFFE has it set and becomes 0xFFFFFE - 0x1000000 =
    // -2, while 0x7FFFFE has it clear and is unchanged.
    EXPECT_EQ(r->sign_extend(0xFFFFFE), -2);
    EXPECT_EQ(r->sign_extend(0x7FFFFE), 0x7FFFFE);
    r->set_type(f->find_reloc_type(17));
    // The value has 33 bits. Only the low 32 count for this type, and 0xFFFFFFFF read as signed is
    // -1.
    EXPECT_EQ(r->sign_extend(0x1FFFFFFFFll), -1);
    r->set_type(f->find_reloc_type(0));
    EXPECT_EQ(r->sign_extend(0x1FFFFFFFFll), 0x1FFFFFFFFll) << "a field size of 0 leaves the value";
    delete f;
}

TEST_F(MachineRelocTest, XmlTagVocabulary) {
    EXPECT_STREQ(OBJECT_FILE::xml_tag(23).tag_name(), "vq_coff");
    EXPECT_STREQ(OBJECT_FILE::xml_tag(139).tag_name(), "e_entry");
    // An unused number inside the range and one far beyond it both give the "invalid" tag, so the
    // lookup can return a reference.
    EXPECT_STREQ(OBJECT_FILE::xml_tag(138).tag_name(), "invalid");
    EXPECT_STREQ(OBJECT_FILE::xml_tag(356).tag_name(), "operand_2");
    EXPECT_STREQ(OBJECT_FILE::xml_tag(9999).tag_name(), "invalid");
    const XMLTAG &mag0 = OBJECT_FILE::xml_tag(127);
    EXPECT_STREQ(mag0.tag_name(), "ei_mag0");
    ASSERT_NE(mag0.parent(), nullptr);
    // The parents lead from ei_mag0 to elf32_ehdr to elf, whose null parent ends the chain.
    EXPECT_STREQ(mag0.parent()->tag_name(), "elf32_ehdr");
    EXPECT_STREQ(mag0.parent()->parent()->tag_name(), "elf");
    EXPECT_EQ(mag0.parent()->parent()->parent(), nullptr);
    EXPECT_STREQ(OBJECT_FILE::xml_tag(124).description(), "ELF file");
    EXPECT_STREQ(OBJECT_FILE::xml_tag(241).tag_name(), "dwarf");
    EXPECT_STREQ(OBJECT_FILE::xml_tag(1).tag_name(), "build_attributes");
    std::string docs = print_to_string([&](FILE *fp) { mag0.dump_docs(fp); });
    EXPECT_NE(docs.find("ei_mag0"), std::string::npos);
    EXPECT_NE(docs.find("elf32_ehdr"), std::string::npos);
}

} // namespace

namespace {

class OperandTest : public MachineRelocTest {};

TEST_F(OperandTest, OperandsOfSymbolRelativeEntries) {
    FAKE_FILE *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_VQCOFF, OFV_VQCOFF_2, OFM_ZINTH));
    auto *text = static_cast<FAKE_SECTION *>(f->sections->new_section(".text"));
    text->run = 0x1000;
    text->size = 16;
    DATA_MAP *raw = text->raw_data();
    // The byte order is set before the write, so the field is stored in the order it will be read.
    raw->set_endian(OF_ENDIAN_LITTLE);
    raw->seek(4);
    raw->UINT32_write(0x00FFFFFE); // a 24-bit field holding -2
    FAKE_RELOC_TABLE rt(f, text);
    auto *target = static_cast<FAKE_SYMBOL *>(f->symbols->new_symbol());
    target->value = 0x2000;
    target->set_section(text);
    auto *weak = static_cast<FAKE_SYMBOL *>(f->symbols->new_symbol());
    weak->kind = OFSK_UNDEFINED;
    weak->binding = OFSB_WEAK;

    auto *r = static_cast<FAKE_RELOC *>(rt.new_reloc());
    r->set_type(f->find_reloc_type(5)); // R_REL24
    r->offset = 4;
    r->sym = 0;
    EXPECT_EQ(r->operand_S(), 0x2000);
    // P is the section's run address plus the entry's offset, 0x1000 + 4. A is read from the
    // section data at that same offset and sign-extended to -2.
    EXPECT_EQ(r->operand_P(), 0x1004);
    EXPECT_EQ(r->operand_A(), -2);
    // The relocation address takes the place of the run address in P, giving 0x5000 + 4. DP is the
    // distance moved, 0x5000 - 0x1000 = 0x4000.
    text->set_relocation_address(0x5000);
    EXPECT_EQ(r->operand_P(), 0x5004);
    EXPECT_EQ(r->operand_DP(), 0x4000);
    EXPECT_EQ(r->target_section(), text);

    // An undefined weak symbol of a PC-relative type: S equals P.
    auto *pc = static_cast<FAKE_RELOC *>(rt.new_reloc());
    pc->set_type(f->find_reloc_type(20)); // R_PCRLONG
    pc->offset = 8;
    pc->sym = 1;
    EXPECT_TRUE(pc->has_undefined_weak_symbol());
    // With S equal to P the PC-relative distance is zero, and the missing definition raises no
    // error.
    EXPECT_EQ(pc->operand_S() - pc->operand_P(), 0);
    EXPECT_FALSE(f->has_error());

    // No static base symbol yet.
    EXPECT_EQ(r->operand_B(), 0);
    EXPECT_EQ(f->get_error(), OFE_ILLEGAL);
    EXPECT_NE(
        strstr(f->get_error_message(), "cannot be performed without first setting the static base symbol"),
        nullptr);
    f->clear_error();
    // B is the value of the section's static base symbol. Until one is set the operand is 0 and an
    // error is recorded, so a 0 alone does not tell the cases apart.
    text->set_static_base_symbol(target);
    EXPECT_EQ(r->operand_B(), 0x2000);

    // A type that is not symbol relative has no S.
    auto *marker = static_cast<FAKE_RELOC *>(rt.new_reloc());
    marker->set_type(f->find_reloc_type(0x4000)); // RE_ADD
    EXPECT_EQ(marker->operand_S(), 0);
    EXPECT_STREQ(f->get_error_message(),
                 "relocation type \"RE_ADD\" is not symbol relative, and does not have an \"S\" operand");
    EXPECT_STREQ(marker->kind_text(), "Relocation Expression Operator");
    f->clear_error();
    // Only symbols 0 and 1 exist, so index 77 is reported as corrupt and S falls back to 0.
    r->sym = 77;
    EXPECT_EQ(r->operand_S(), 0);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    delete f;
}

TEST_F(OperandTest, FieldsMustFitTheAddressUnit) {
    FAKE_FILE *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_VQCOFF, OFV_VQCOFF_2, OFM_ZINTH));
    auto *s = static_cast<FAKE_SECTION *>(f->sections->new_section(".data"));
    // With 16-bit address units an 8-bit container is half a unit, so the addend cannot be read
    // and comes back as 0 with an error.
    s->set_address_unit_size(16);
    FAKE_RELOC_TABLE rt(f, s);
    auto *r = static_cast<FAKE_RELOC *>(rt.new_reloc());
    r->set_type(f->find_reloc_type(15)); // R_RELBYTE: an 8-bit container
    EXPECT_EQ(r->operand_A(), 0);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_NE(strstr(f->get_error_message(), "has a data size of 8 which is not a multiple of 16"), nullptr);
    delete f;
}

} // namespace
