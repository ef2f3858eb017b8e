// The ARM machine database: ARM EABI names of ELF flags and types, its special sections,
// the EABI version and the legacy ISA tokens of older tool chains.

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "elf_file.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_support.h"
#include "of_symbol.h"

#include <cstring>
#include <new>

namespace {

// One buffer for the whole database family: the next call overwrites it.
char eabi_name[32];

struct FLAG_NAME {
    uint32_t value;
    const char *name;
};

const FLAG_NAME e_flag_names[] = {{0x02, "EF_ARM_HASENTRY"},         {0x04, "EF_ARM_SYMSARESORTED"},
                                  {0x08, "EF_ARM_DYNSYMSUSESEGIDX"}, {0x10, "EF_ARM_MAPSYMSFIRST"},
                                  {0x00400000, "EF_ARM_LE8"},        {0x00800000, "EF_ARM_BE8"}};
const FLAG_NAME p_flag_names[] = {
    {0x10000000, "PF_ARM_SB"}, {0x20000000, "PF_ARM_PI"}, {0x80000000, "PF_ARM_ENTRY"}};
const FLAG_NAME sh_flag_names[] = {{0x10000000, "SHF_ENTRYSECT"}, {0x80000000, "SHF_COMDEF"}};

bool lookup(const FLAG_NAME *table, size_t n, uint32_t value, const char **out) {
    for (size_t i = 0; i < n; i++)
        if (table[i].value == value) {
            if (out) *out = table[i].name;
            return true;
        }
    if (out) *out = nullptr;
    return false;
}

ELF_FILE *elf_of(OBJECT_FILE *f) { return f && f->format() == OFF_ELF ? f->as_elf() : nullptr; }

} // namespace

int ARM_MACHINE_DB::update_section_indices(OF_SECTION_TABLE *table) {
    forget_mapping_symbols();
    ELF_SECTION_TABLE *et = table ? table->as_elf() : nullptr;
    if (!et) return 0;
    // The unwinding index names the code section it describes.
    for (uint32_t i = 0; i < et->get_count(); i++) {
        ELF_SECTION *s = et->elf_section(i);
        if (!s || s->sh_type() != SHT_ARM_EXIDX) continue;
        uint32_t to = table->current_index(s->sh_link());
        s->shdr()->sh_link = to == ELF_INDEX_GONE ? 0 : to;
    }
    return 0;
}

bool ARM_MACHINE_DB::supports_build_attributes(OBJECT_FILE *f, bool *out) {
    if (out) *out = f && f->format() == OFF_ELF;
    return true;
}

bool ARM_MACHINE_DB::get_osabi_name(OBJECT_FILE *, uint8_t value, uint8_t, const char **out) {
    if (value == 64) {
        if (out) *out = "ELFOSABI_ARM_AEABI";
        return true;
    }
    if (out) *out = nullptr;
    return false;
}

bool ARM_MACHINE_DB::map_section_name(OF_SECTION_TABLE *, const char *name, const char **out) {
    static const char *const pairs[][2] = {{".gnu.version", ".ARM_versym"},
                                           {".gnu.version_d", ".ARM_verdef"},
                                           {".gnu.version_r", ".ARM_verneed"},
                                           {".build.attributes", ".ARM.attributes"}};
    if (name)
        for (const auto &p : pairs)
            if (strcmp(name, p[0]) == 0) {
                if (out) *out = p[1];
                return true;
            }
    if (out) *out = nullptr;
    return false;
}

bool ARM_MACHINE_DB::supports_symbol_versioning(ELF_FILE *, bool *out) {
    if (out) *out = true;
    return true;
}

bool ARM_MACHINE_DB::set_processor_osabi(ELF_FILE *elf, bool value) {
    if (elf) elf->eh_set_osabi(value ? 64 : 0);
    return true;
}

bool ARM_MACHINE_DB::get_e_flag_name(OBJECT_FILE *f, uint32_t flag, uint8_t, const char **out) {
    if (flag & 0xFF000000u) {
        // The EABI version field is named once, at its lowest set bit.
        uint32_t version = get_eabi_version();
        uint32_t lowest = version & (~version + 1);
        if (version && flag == lowest << 24) {
            snprintf(eabi_name, sizeof eabi_name, "EF_ARM_EABI (0x%02x)", version);
            if (out) *out = eabi_name;
        } else if (out) {
            *out = "";
        }
        return true;
    }
    (void)f;
    return lookup(e_flag_names, sizeof e_flag_names / sizeof e_flag_names[0], flag, out);
}

bool ARM_MACHINE_DB::get_p_flag_name(ELF_SEGMENT *, uint32_t flag, const char **out) {
    return lookup(p_flag_names, sizeof p_flag_names / sizeof p_flag_names[0], flag, out);
}

int ARM_MACHINE_DB::canonicalize_section_names(OF_SECTION_TABLE *table) {
    static const char *const prefixes[] = {".rel.ARM.exidx",  ".rela.ARM.exidx", ".rel.ARM.extab",
                                           ".rela.ARM.extab", ".ARM.exidx",      ".ARM.extab"};
    for (uint32_t i = 0; i < table->get_count(); i++) {
        OF_SECTION *s = table->get_section(i);
        if (!s) continue;
        for (const char *p : prefixes)
            if (strncmp(s->name(), p, strlen(p)) == 0) {
                if (strcmp(s->name(), p) != 0) s->set_name(p);
                break;
            }
    }
    return 0;
}

bool ARM_MACHINE_DB::get_sh_type_name(OF_SECTION *, uint32_t type, const char **out) {
    const char *n = nullptr;
    switch (type) {
    case SHT_ARM_EXIDX: n = "SHT_ARM_EXIDX"; break;
    case SHT_ARM_PREEMPTMAP: n = "SHT_ARM_PREEMPTMAP"; break;
    case SHT_ARM_ATTRIBUTES: n = "SHT_ARM_ATTRIBUTES"; break;
    // Every ARM ELF file uses symbol versioning under this database.
    case SHT_GNU_VERSYM: n = "SHT_ARM_versym"; break;
    case SHT_GNU_VERDEF: n = "SHT_ARM_verdef"; break;
    case SHT_GNU_VERNEED: n = "SHT_ARM_verneed"; break;
    default: break;
    }
    if (out) *out = n;
    return n != nullptr;
}

bool ARM_MACHINE_DB::get_sh_flag_name(OF_SECTION *, uint32_t flag, const char **out) {
    return lookup(sh_flag_names, sizeof sh_flag_names / sizeof sh_flag_names[0], flag, out);
}

int ARM_MACHINE_DB::register_special_sections(OF_SECTION_TABLE *table) {
    ELF_SECTION_TABLE *et = table ? table->as_elf() : nullptr;
    if (!et) return 0;
    et->add_special_section(".ARM.exidx", SHT_ARM_EXIDX, 8, SHF_ALLOC | SHF_LINK_ORDER);
    et->add_special_section(".ARM.extab", SHT_PROGBITS, 0, SHF_ALLOC);
    et->add_special_section(".ARM.preemptmap", SHT_PROGBITS, 0, SHF_ALLOC);
    return 0;
}

uint8_t ARM_MACHINE_DB::get_eabi_version() {
    ELF_FILE *e = elf_of(file);
    return e ? static_cast<uint8_t>(e->eh_flags() >> 24) : 0;
}

void ARM_MACHINE_DB::set_eabi_version(uint8_t version) {
    ELF_FILE *e = elf_of(file);
    if (!e) return;
    e->eh_del_flags(0xFF000000u);
    e->eh_add_flags(static_cast<uint32_t>(version) << 24);
}

bool ARM_MACHINE_DB::has_legacy_isa_token(const char *token) {
    if (!elf_of(file) || !token) return false;
    if (!tokens_looked_up) {
        tokens_looked_up = true;
        OF_SYMBOL_TABLE *st = file->get_symbol_table();
        const char *found = nullptr;
        const uint32_t n = st ? st->get_count() : 0;
        for (uint32_t i = 0; i < n && !found; i = st->next_index(i) > i ? st->next_index(i) : i + 1)
            if (OF_SYMBOL *s = st->get_symbol(i))
                if (strncmp(s->name(), "BuildAttributes$", 16) == 0) found = s->name();
        if (found) {
            legacy_tokens = new (mzone()) SHASH(mzone(), SHASH::str_hash, SHASH::str_cmp, 521);
            for (const char *p = strchr(found, '$'); p; p = strchr(p + 1, '$')) {
                const char *end = strchr(p + 1, '$');
                size_t len = end ? static_cast<size_t>(end - (p + 1)) : strlen(p + 1);
                char *piece = static_cast<char *>(of_zalloc(mzone(), len + 1));
                memcpy(piece, p + 1, len);
                legacy_tokens->add(static_cast<const void *>(piece), piece);
            }
        }
    }
    return legacy_tokens && legacy_tokens->find(static_cast<const void *>(token)) != nullptr;
}

int ARM_MACHINE_DB::get_cpu_arch() {
    if (!elf_of(file)) return 0;
    // Build attributes are read only through their own section model; without it the
    // legacy tokens decide.
    if (has_legacy_isa_token("ARM_ISAv5") || has_legacy_isa_token("THUMB_ISAv2")) return 3;
    if (has_legacy_isa_token("ARM_ISAv6") || has_legacy_isa_token("THUMB_ISAv3")) return 6;
    return 0;
}
