// Checks of the tables and regions that an ELF file declares, with messages that name
// the file, the table and the values.

#include "elf_table.h"

#include "data_map.h"
#include "elf_format.h"
#include "object_file.h"

#include <cstdio>

// Turns the offset, size and entry size that a file declares into a checked stride and entry
// count. Each rule describes one kind of record; elf_section_table_rule picks one by section type,
// and elf_check_table applies it and fills an ELF_TABLE_EXTENT. elf_read_header_table runs that
// same check before it loads a header table, while elf_check_range serves regions that have no
// records. A failed check sets OFE_CORRUPT on the file and shows in the return value.
const ELF_TABLE_RULE elf_section_header_rule = {"section header", "e_shentsize", ELF32_SHDR_SIZE, 0, false};
const ELF_TABLE_RULE elf_program_header_rule = {"program header", "e_phentsize", ELF32_PHDR_SIZE, 0, false};

namespace {
// The fourth value is the stride used when the file declares an entry size of 0, so such a symbol
// table is walked in steps of ELF32_SYM_SIZE. The two header rules hold 0 there, which makes a
// declared 0 fail.
const ELF_TABLE_RULE symbol_rule = {"symbol", "sh_entsize", ELF32_SYM_SIZE, ELF32_SYM_SIZE, false};
const ELF_TABLE_RULE rel_rule = {"relocation", "sh_entsize", ELF32_REL_SIZE, ELF32_REL_SIZE, false};
const ELF_TABLE_RULE rela_rule = {"relocation", "sh_entsize", ELF32_RELA_SIZE, ELF32_RELA_SIZE, false};
const ELF_TABLE_RULE word_rule = {"word", "sh_entsize", ELF32_WORD_SIZE, ELF32_WORD_SIZE, false};
// A dynamic section that declares no entry size reads as an empty table.
const ELF_TABLE_RULE dynamic_rule = {"dynamic entry", "sh_entsize", ELF32_DYN_SIZE, 0, true};
const ELF_TABLE_RULE versym_rule = {"version index", "sh_entsize", ELF32_VERSYM_SIZE, ELF32_VERSYM_SIZE,
                                    false};
} // namespace

// Returns null for a section type without a rule, so test the result before dereferencing it for
// elf_check_table.
const ELF_TABLE_RULE *elf_section_table_rule(uint32_t sh_type) {
    switch (sh_type) {
    case SHT_SYMTAB:
    case SHT_DYNSYM: return &symbol_rule;
    case SHT_REL: return &rel_rule;
    case SHT_RELA: return &rela_rule;
    case SHT_HASH:
    case SHT_GROUP:
    case SHT_SYMTAB_SHNDX: return &word_rule;
    case SHT_DYNAMIC: return &dynamic_rule;
    case SHT_GNU_VERSYM: return &versym_rule;
    default: return nullptr;
    }
}

std::string elf_section_label(uint32_t index, const char *name) {
    return "section " + std::to_string(index) + " \"" + (name ? name : "") + "\"";
}

namespace {
// The range check of both entry points; `amount` says how much runs past the end.
bool range_ok(OBJECT_FILE *file, const std::string &what, uint32_t offset, uint64_t size,
              const std::string &amount) {
    const uint64_t end = file->object_size();
    if (offset > end) {
        file->set_error(OFE_CORRUPT,
                        "\"%s\": %s starts at offset 0x%08x, past the end of the file (0x%x bytes)",
                        file->get_file_name(), what.c_str(), offset, file->object_size());
        return false;
    }
    // The sum is taken in 64 bits. In a file of 0x1000 bytes, offset 0x800 with size 0xFFFFF900
    // gives 0x100000100 and fails; cut to 32 bits it would be 0x100 and pass.
    if (offset + size > end) {
        file->set_error(OFE_CORRUPT,
                        "\"%s\": %s of %s at offset 0x%08x runs past the end of the file (0x%x bytes)",
                        file->get_file_name(), what.c_str(), amount.c_str(), offset, file->object_size());
        return false;
    }
    return true;
}

std::string hex(uint64_t v) {
    char b[24];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}
} // namespace

bool elf_check_range(OBJECT_FILE *file, const std::string &what, uint32_t offset, uint64_t size) {
    return range_ok(file, what, offset, size, hex(size) + " bytes");
}

bool elf_check_table(OBJECT_FILE *file, const std::string &what, const ELF_TABLE_RULE &rule, uint32_t offset,
                     uint64_t size, uint32_t entsize, bool in_file, ELF_TABLE_EXTENT &out) {
    // Set before the first return, so an empty or rejected table leaves a count of 0.
    out = ELF_TABLE_EXTENT{offset, 0, 0};
    if (size == 0 || (entsize == 0 && rule.zero_is_empty)) return true;
    const uint32_t step = entsize ? entsize : rule.zero_entsize;
    // A stride larger than the record is accepted, and entries are then spaced by it. This test
    // also stops a stride of 0 before the modulo and division below.
    if (step < rule.record_size) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s has invalid %s %u (a %s is %u bytes)", file->get_file_name(),
                        what.c_str(), rule.field, entsize, rule.record, rule.record_size);
        return false;
    }
    if (size % step != 0) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s has size 0x%llx, which is not a multiple of %s %u",
                        file->get_file_name(), what.c_str(), static_cast<unsigned long long>(size),
                        entsize ? rule.field : "the entry size", step);
        return false;
    }
    const uint64_t count = size / step;
    // With in_file false, the extent is not compared with the file size.
    if (in_file && !range_ok(file, what, offset, size, std::to_string(count) + " entries")) return false;
    if (count > 0xFFFFFFFFu) {
        file->set_error(OFE_CORRUPT, "\"%s\": %s has too many entries (%llu)", file->get_file_name(),
                        what.c_str(), static_cast<unsigned long long>(count));
        return false;
    }
    out.entry_size = step;
    out.count = static_cast<uint32_t>(count);
    return true;
}

int elf_read_header_table(OBJECT_FILE *file, const ELF_TABLE_RULE &rule, uint32_t offset, uint32_t entsize,
                          uint32_t count, DATA_MAP *bytes, ELF_TABLE_EXTENT &out) {
    out = ELF_TABLE_EXTENT{};
    // An empty table succeeds with the bytes map left untouched.
    if (count == 0) return 0;
    const std::string what = std::string("the ") + rule.record + " table";
    // A declared entry size of 0 is checked as such, not taken as an empty table.
    const uint64_t size = uint64_t(count) * (entsize ? entsize : rule.record_size);
    // The declared entsize goes in unchanged, while size is already nonzero, so an entsize of 0
    // reaches the stride test instead of the empty-table return.
    if (!elf_check_table(file, what, rule, offset, size, entsize, true, out)) return -1;
    // The product equals the size just checked against the end of the file.
    file->get_file_data(bytes, offset, out.entry_size * out.count);
    bytes->set_endian(file->get_endian());
    return 0;
}
