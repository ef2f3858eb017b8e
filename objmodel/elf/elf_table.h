#ifndef OBJMODEL_ELF_TABLE_H
#define OBJMODEL_ELF_TABLE_H

// The one checked way into a table of fixed-size records that a file declares (section
// and program headers, symbols, relocations, hash words, group members, dynamic entries,
// symbol versions): the entry size, the size and the place are checked before any
// record is read, and a failure names the file, the table and the values.

#include <cstdint>
#include <string>

class DATA_MAP;
class OBJECT_FILE;

// What a kind of table asks of the entry size it declares.
struct ELF_TABLE_RULE {
    const char *record;    // what one entry is, for messages ("symbol")
    const char *field;     // the header field that declares the entry size
    uint32_t record_size;  // bytes of one record
    uint32_t zero_entsize; // entry size taken when the field is 0
    bool zero_is_empty;    // a field of 0 makes the table read as empty
};

// Where a checked table lies.
struct ELF_TABLE_EXTENT {
    uint32_t offset = 0;
    uint32_t entry_size = 0;
    uint32_t count = 0;
};

// The rule of the tables that sections of a type hold, or null for sections of bytes.
const ELF_TABLE_RULE *elf_section_table_rule(uint32_t sh_type);
extern const ELF_TABLE_RULE elf_section_header_rule, elf_program_header_rule;

// "section 7 \".symtab\"": how messages name a section.
std::string elf_section_label(uint32_t index, const char *name);

// Checks a table of `size` bytes at `offset` whose entries are `entsize` bytes apart: an
// entry size at least the record size (a larger one skips the extra bytes), a size that
// is a whole number of entries and, when `in_file`, bytes that lie inside the object.
// Gives the table, or records an OFE_CORRUPT error and gives false with an empty extent.
bool elf_check_table(OBJECT_FILE *file, const std::string &what, const ELF_TABLE_RULE &rule, uint32_t offset,
                     uint64_t size, uint32_t entsize, bool in_file, ELF_TABLE_EXTENT &out);

// Checks that `size` bytes at `offset` lie inside the object; records an error naming
// `what` and gives false when they do not.
bool elf_check_range(OBJECT_FILE *file, const std::string &what, uint32_t offset, uint64_t size);

// Reads a header table (`rule`: section or program headers) of `count` entries of
// `entsize` bytes at `offset` into `bytes`, in the file's byte order: 0, or -1 after a
// recorded error with nothing read.
int elf_read_header_table(OBJECT_FILE *file, const ELF_TABLE_RULE &rule, uint32_t offset, uint32_t entsize,
                          uint32_t count, DATA_MAP *bytes, ELF_TABLE_EXTENT &out);

#endif
