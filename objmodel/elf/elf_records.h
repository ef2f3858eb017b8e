/*
 * Defines the fixed-size ELF32 structures that code fills from a file's bytes, edits in memory and
 * writes back. Each record is copied as one block, so field order and widths are the file format
 * itself and must not be rearranged. For each type a macro declares a swap function and a read and
 * write pair, told apart by overloading. The caller positions the map first and says whether the
 * file's byte order differs from the host's.
 */
#ifndef OBJMODEL_ELF_RECORDS_H
#define OBJMODEL_ELF_RECORDS_H

// The ELF32 records, held in host byte order in memory, and their codec: read from or
// write to a DATA_MAP at its cursor, swapping the multi-byte fields when asked.

#include "data_map.h"
#include "elf_format.h"

#include <cstdint>

struct Elf32_Ehdr {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint32_t e_entry;
    uint32_t e_phoff;
    uint32_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct Elf32_Phdr {
    uint32_t p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};

struct Elf32_Shdr {
    uint32_t sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign,
        sh_entsize;
};

// The two single-byte fields fill the space before st_shndx, so the record comes to 12 + 2 + 2 =
// 16 bytes without padding.
struct Elf32_Sym {
    uint32_t st_name;
    uint32_t st_value;
    uint32_t st_size;
    uint8_t st_info;
    uint8_t st_other;
    uint16_t st_shndx;
};

// r_info packs the symbol index above an 8-bit type: symbol 5 with type 2 is 0x502.
struct Elf32_Rel {
    uint32_t r_offset, r_info;
};

struct Elf32_Rela {
    uint32_t r_offset, r_info;
    int32_t r_addend;
};

struct Elf32_Dyn {
    int32_t d_tag;
    uint32_t d_un;
};

// vd_aux and vd_next are byte distances from the start of this record, not file offsets.
struct Elf32_Verdef {
    uint16_t vd_version, vd_flags, vd_ndx, vd_cnt;
    uint32_t vd_hash, vd_aux, vd_next;
};

struct Elf32_Verdaux {
    uint32_t vda_name, vda_next;
};

struct Elf32_Verneed {
    uint16_t vn_version, vn_cnt;
    uint32_t vn_file, vn_aux, vn_next;
};

struct Elf32_Vernaux {
    uint32_t vna_hash;
    uint16_t vna_flags, vna_other;
    uint32_t vna_name, vna_next;
};

// Padding added by a compiler would shift every later field, so the sizes are checked at build
// time. The file header, for example, is 16 + 2 * 2 + 5 * 4 + 6 * 2 = 52 bytes.
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Shdr) == 40 &&
                  sizeof(Elf32_Sym) == 16 && sizeof(Elf32_Rel) == 8 && sizeof(Elf32_Rela) == 12 &&
                  sizeof(Elf32_Dyn) == 8 && sizeof(Elf32_Verdef) == 20 && sizeof(Elf32_Verdaux) == 8 &&
                  sizeof(Elf32_Verneed) == 16 && sizeof(Elf32_Vernaux) == 16,
              "ELF32 records have their published sizes");

// A new record type needs its struct, a size check above, a line below, and its swap function and
// codec line in the source file.
#define ELF_RECORD_CODEC(T)                                                                                  \
    int elf_swap(T &r);                                                                                      \
    int elf_read(DATA_MAP &map, T &r, bool swap);                                                            \
    int elf_write(DATA_MAP &map, const T &r, bool swap);

ELF_RECORD_CODEC(Elf32_Ehdr)
ELF_RECORD_CODEC(Elf32_Phdr)
ELF_RECORD_CODEC(Elf32_Shdr)
ELF_RECORD_CODEC(Elf32_Sym)
ELF_RECORD_CODEC(Elf32_Rel)
ELF_RECORD_CODEC(Elf32_Rela)
ELF_RECORD_CODEC(Elf32_Dyn)
ELF_RECORD_CODEC(Elf32_Verdef)
ELF_RECORD_CODEC(Elf32_Verdaux)
ELF_RECORD_CODEC(Elf32_Verneed)
ELF_RECORD_CODEC(Elf32_Vernaux)

#undef ELF_RECORD_CODEC

#endif
