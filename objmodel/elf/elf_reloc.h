/*
 * Gives a section's relocation records as objects that can be read and changed. A table takes its
 * format from the current sh_type of its section, and an entry asks its table for that format when
 * it answers, so one decoded Elf32_Rela record serves both kinds. If the section has neither type,
 * offset and symbol index read as 0. Once an entry is locked, write_through passes a change on to
 * write_entry; before that it leaves the change in memory.
 */
#ifndef OBJMODEL_ELF_RELOC_H
#define OBJMODEL_ELF_RELOC_H

// ELF relocation entries and the relocation table of one SHT_REL or SHT_RELA section.

#include "elf_file.h"
#include "of_reloc.h"

class ELF_SYMBOL_TABLE;

class ELF_RELOC_TABLE : public OF_RELOC_TABLE {
public:
    explicit ELF_RELOC_TABLE(ELF_SECTION *section);

    int enter_state(OF_STATE s) override;
    OF_SECTION *get_section() override;
    uint32_t get_entry_size() override { return entry_size; }
    OF_RELOC *alloc_reloc(uint32_t index) override;
    OF_RELOC *load_reloc(uint32_t index) override;
    void load_all() override;
    void remap_symbol_indices(OF_PTR_ARRAY<uint32_t> &map) override;
    const char *holder_name() override { return section_->name(); }
    ELF_RELOC_TABLE *as_elf() override { return this; }

    ELF_SECTION *elf_section() const { return section_; }
    ELF_SYMBOL_TABLE *symbol_table();
    bool is_rela() const { return section_->sh_type() == SHT_RELA; }
    bool is_rel() const { return section_->sh_type() == SHT_REL; }
    int dump_xml(XMLGEN &xml);
    int lock();

private:
    // The linked symbol table, looked up at the first load of a run of loads.
    struct LOAD_LINKS {
        // Kept apart from symbols so that a lookup that ended in null can be told from one not yet
        // made.
        bool found = false;
        ELF_SYMBOL_TABLE *symbols = nullptr;
    };
    OF_RELOC *load_reloc(uint32_t index, LOAD_LINKS &links);

    ELF_SECTION *section_;
    uint32_t entry_size;
};

class ELF_RELOC : public OF_RELOC {
public:
    ELF_RELOC(OF_RELOC_TABLE *table, uint32_t index) : OF_RELOC(table, index) {}

    const OF_RELOC_TYPE *get_type() override;
    void set_type(const OF_RELOC_TYPE *t) override;
    // The symbol index sits above the type bits: with the standard ELF32 split, r_info 0x502 gives
    // symbol 5 and drops type 2.
    uint32_t get_symbol_index() override { return neither() ? 0 : rec.r_info >> R_SYM_SHIFT; }
    void set_symbol_index(uint32_t index) override;
    OF_SYMBOL *get_symbol() override;
    const char *get_symbol_name() override;
    uint32_t get_offset() override { return neither() ? 0 : rec.r_offset; }
    void set_offset(uint32_t v) override;
    bool has_absolute_offset() override;
    uint32_t get_section_offset() override;
    void set_section_offset(uint32_t v) override;
    // A REL record has no addend field, so r_addend means nothing there and reads as 0.
    int32_t get_addend() override { return elf_table()->is_rela() ? rec.r_addend : 0; }
    void set_addend(int32_t v) override;
    bool is_internal() override { return false; }
    void make_internal() override;
    int64_t operand_A() override;
    void write_entry() override;

    void read();
    void encode();
    int dump_xml(XMLGEN &xml);
    Elf32_Rela &record() { return rec; }

private:
    // The cast is unchecked: an entry must be built with an ELF_RELOC_TABLE, although the
    // constructor takes the base type.
    ELF_RELOC_TABLE *elf_table() { return static_cast<ELF_RELOC_TABLE *>(table); }
    bool neither() { return !elf_table()->is_rel() && !elf_table()->is_rela(); }
    void write_through() {
        if (state() == OFS_LOCKED) write_entry();
    }
    Elf32_Rela rec{};
};

#endif
