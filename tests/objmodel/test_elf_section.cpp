// The section header's setters and tests, and the symbol table's swap and visibility, on
// files made in memory.
#include "elf/elf_file.h"
#include "elf/elf_reloc.h"
#include "elf/elf_symbol.h"
#include "of_reloc.h"
#include "test_support.h"

namespace {

class ElfSectionTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        st = f->as_elf()->section_table();
    }
    void TearDown() override { delete f; }
    ELF_SECTION *make(const char *name) { return static_cast<ELF_SECTION *>(st->new_section(name)); }

    OBJECT_FILE *f = nullptr;
    ELF_SECTION_TABLE *st = nullptr;
};

// The setters change the header up to the locked state; past it they report the state and
// go ahead all the same.
TEST_F(ElfSectionTest, HeaderSettersWorkUpToTheLockedState) {
    ELF_SECTION *s = make(".text");
    s->set_sh_type(SHT_NOTE);
    s->set_sh_link(7);
    s->set_sh_info(9);
    s->sh_add_flags(SHF_WRITE | SHF_TLS);
    s->sh_del_flags(SHF_EXECINSTR | SHF_TLS);
    EXPECT_EQ(s->sh_type(), SHT_NOTE);
    EXPECT_EQ(s->sh_link(), 7u);
    EXPECT_EQ(s->sh_info(), 9u);
    EXPECT_EQ(s->sh_flags(), SHF_ALLOC | SHF_WRITE);
    s->set_sh_link(0);
    ASSERT_EQ(f->set_state(OFS_LOCKED), 0) << f->get_error_message();
    s->sh_add_flags(SHF_MERGE);
    s->set_sh_info(3);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    EXPECT_EQ(s->sh_flags(), SHF_ALLOC | SHF_WRITE | SHF_MERGE);
    ASSERT_EQ(f->set_state(OFS_FORMATTED), 0) << f->get_error_message();
    const struct {
        const char *what;
        std::function<void()> set;
    } late[] = {
        {"set_sh_type", [&] { s->set_sh_type(SHT_PROGBITS); }},
        {"set_sh_link", [&] { s->set_sh_link(2); }},
        {"set_sh_info", [&] { s->set_sh_info(4); }},
        {"sh_add_flags", [&] { s->sh_add_flags(SHF_STRINGS); }},
        {"sh_del_flags", [&] { s->sh_del_flags(SHF_MERGE); }},
    };
    for (const auto &c : late) {
        SCOPED_TRACE(c.what);
        f->clear_error();
        c.set();
        EXPECT_EQ(f->get_error(), OFE_ILLEGAL);
        EXPECT_NE(std::string(f->get_error_message()).find("in the formatted state"), std::string::npos)
            << f->get_error_message();
    }
    EXPECT_EQ(s->sh_type(), SHT_PROGBITS);
    EXPECT_EQ(s->sh_link(), 2u);
    EXPECT_EQ(s->sh_info(), 4u);
    EXPECT_EQ(s->sh_flags(), SHF_ALLOC | SHF_WRITE | SHF_STRINGS);
}

// A relocation section applies to the section its sh_info names: moving it, or changing
// its type, moves its table, also for sections that already collected theirs.
TEST_F(ElfSectionTest, RelocationTablesFollowSetters) {
    ELF_SECTION *text = make(".text"), *data = make(".data");
    ASSERT_NE(text->new_reloc(false), nullptr);
    ASSERT_EQ(text->get_reloc_table_count(), 1u);
    ASSERT_EQ(data->get_reloc_table_count(), 0u);
    auto *rel = static_cast<ELF_SECTION *>(st->find_section(".rel.text"));
    ASSERT_NE(rel, nullptr);
    rel->set_sh_info(data->index());
    EXPECT_EQ(text->get_reloc_table_count(), 0u);
    EXPECT_EQ(data->get_reloc_table_count(), 1u);
    rel->set_sh_type(SHT_PROGBITS);
    EXPECT_EQ(data->get_reloc_table_count(), 0u);
    rel->set_sh_type(SHT_RELA);
    ASSERT_EQ(data->get_reloc_table_count(), 1u);
    EXPECT_EQ(data->get_reloc_table(0), rel->reloc_table());
}

// Each kind test answers for its own sh_type only, each flag test for its own bit.
TEST_F(ElfSectionTest, KindAndFlagTests) {
    ELF_SECTION *s = make("x");
    using KIND = bool (ELF_SECTION::*)() const;
    const struct {
        uint32_t type;
        KIND test;
    } kinds[] = {
        {SHT_NULL, &ELF_SECTION::is_null},
        {SHT_PROGBITS, &ELF_SECTION::is_progbits},
        {SHT_SYMTAB, &ELF_SECTION::is_symtab},
        {SHT_STRTAB, &ELF_SECTION::is_strtab},
        {SHT_RELA, &ELF_SECTION::is_rela},
        {SHT_HASH, &ELF_SECTION::is_hash},
        {SHT_DYNAMIC, &ELF_SECTION::is_dynamic},
        {SHT_NOTE, &ELF_SECTION::is_note},
        {SHT_NOBITS, &ELF_SECTION::is_nobits},
        {SHT_REL, &ELF_SECTION::is_rel},
        {SHT_SHLIB, &ELF_SECTION::is_shlib},
        {SHT_DYNSYM, &ELF_SECTION::is_dynsym},
        {SHT_INIT_ARRAY, &ELF_SECTION::is_init_array},
        {SHT_FINI_ARRAY, &ELF_SECTION::is_fini_array},
        {SHT_PREINIT_ARRAY, &ELF_SECTION::is_preinit_array},
        {SHT_GROUP, &ELF_SECTION::is_group},
        {SHT_SYMTAB_SHNDX, &ELF_SECTION::is_symtab_shndx},
    };
    for (const auto &k : kinds) {
        s->set_sh_type(k.type);
        for (const auto &other : kinds)
            EXPECT_EQ((s->*other.test)(), other.type == k.type)
                << "sh_type " << k.type << ", test of " << other.type;
        EXPECT_EQ(s->is_reloc(), k.type == SHT_REL || k.type == SHT_RELA) << k.type;
        EXPECT_EQ(s->is_symbol_table(), k.type == SHT_SYMTAB || k.type == SHT_DYNSYM) << k.type;
    }
    // The version kinds count only where the file uses versioning.
    const bool versions = f->as_elf()->uses_versioning();
    s->set_sh_type(SHT_GNU_VERSYM);
    EXPECT_EQ(s->is_versym(), versions);
    EXPECT_FALSE(s->is_verdef());
    s->set_sh_type(SHT_GNU_VERDEF);
    EXPECT_EQ(s->is_verdef(), versions);
    s->set_sh_type(SHT_GNU_VERNEED);
    EXPECT_EQ(s->is_verneed(), versions);
    s->set_sh_type(SHT_ARM_ATTRIBUTES);
    EXPECT_EQ(s->is_build_attributes(), f->supports_build_attributes());

    const struct {
        uint32_t bit;
        KIND test;
    } flags[] = {
        {SHF_WRITE, &ELF_SECTION::is_write},
        {SHF_ALLOC, &ELF_SECTION::is_alloc},
        {SHF_EXECINSTR, &ELF_SECTION::is_execinstr},
        {SHF_MERGE, &ELF_SECTION::is_merge},
        {SHF_STRINGS, &ELF_SECTION::is_strings},
        {SHF_INFO_LINK, &ELF_SECTION::is_info_link},
        {SHF_LINK_ORDER, &ELF_SECTION::is_link_order},
        {SHF_OS_NONCONFORMING, &ELF_SECTION::is_os_nonconforming},
        {SHF_GROUP, &ELF_SECTION::in_group},
        {SHF_TLS, &ELF_SECTION::is_tls},
    };
    for (const auto &k : flags) {
        s->sh_del_flags(~0u);
        s->sh_add_flags(k.bit);
        for (const auto &other : flags)
            EXPECT_EQ((s->*other.test)(), other.bit == k.bit)
                << "flag " << k.bit << ", test of " << other.bit;
    }
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

// swap_symbols exchanges the symbols, their indexes and their deletion marks; the index
// map follows, so a relocation that named one names it again after the update.
TEST_F(ElfSectionTest, SwapSymbolsCarriesIndexesMarksAndReferences) {
    ELF_SECTION *text = make(".text");
    OF_SYMBOL_TABLE *t = f->get_symbol_table();
    ELF_SYMBOL_TABLE *symbols = t->as_elf();
    OF_SYMBOL *a = t->new_symbol(), *b = t->new_symbol(), *c = t->new_symbol();
    a->set_name("a"), b->set_name("b"), c->set_name("c");
    ASSERT_EQ(c->index(), 3u);
    OF_RELOC *r = text->new_reloc(false);
    r->set_symbol_index(3);
    t->delete_symbol(2);
    symbols->swap_symbols(2, 3);
    EXPECT_EQ(t->get_symbol(2), c);
    EXPECT_EQ(t->get_symbol(3), b);
    EXPECT_EQ(c->index(), 2u);
    EXPECT_EQ(b->index(), 3u);
    EXPECT_EQ(t->current_index(3), 2u);
    EXPECT_EQ(t->current_index(2), 3u);
    EXPECT_EQ(t->current_index(1), 1u);
    symbols->update_index_references();
    EXPECT_EQ(r->get_symbol_index(), 2u);
    // The mark went with b: compacting drops b, not c.
    t->compact();
    ASSERT_EQ(t->get_count(), 3u);
    EXPECT_EQ(t->get_symbol(2), c);
    EXPECT_EQ(r->get_symbol_index(), 2u);
    // Out of range or the same index: nothing moves.
    symbols->swap_symbols(1, 9);
    symbols->swap_symbols(1, 1);
    EXPECT_EQ(t->get_symbol(1), a);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

// set_visibility replaces the low two bits of st_other only, and writes the record through
// once the table is locked.
TEST_F(ElfSectionTest, SetVisibility) {
    make(".text");
    OF_SYMBOL_TABLE *t = f->get_symbol_table();
    auto *s = static_cast<ELF_SYMBOL *>(t->new_symbol());
    s->set_name("v");
    s->record().st_other = 0xF0;
    s->set_visibility(6);
    EXPECT_EQ(s->record().st_other, 0xF2);
    EXPECT_EQ(s->get_visibility(), 2u);
    ASSERT_EQ(f->set_state(OFS_LOCKED), 0) << f->get_error_message();
    s->set_visibility(3);
    EXPECT_EQ(s->record().st_other, 0xF3);
    DATA_MAP *d = t->as_elf()->data();
    ASSERT_GE(d->size(), (s->index() + 1) * ELF32_SYM_SIZE);
    d->seek(s->index() * ELF32_SYM_SIZE + 13);
    EXPECT_EQ(d->UINT8_read(), 0xF3) << "the locked table holds the new st_other";
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
}

} // namespace
