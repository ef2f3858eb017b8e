#ifndef OBJMODEL_ELF_FORMAT_H
#define OBJMODEL_ELF_FORMAT_H

// Named values of the ELF32 format and of the ARM processor supplement that the model
// compares, switches on or writes. Each value is written here once.

#include <cstdint>

// e_ident bytes.
constexpr int EI_MAG0 = 0, EI_MAG1 = 1, EI_MAG2 = 2, EI_MAG3 = 3, EI_CLASS = 4, EI_DATA = 5;
constexpr int EI_VERSION = 6, EI_OSABI = 7, EI_ABIVERSION = 8, EI_NIDENT = 16;
constexpr uint8_t ELFMAG0 = 0x7F, ELFMAG1 = 'E', ELFMAG2 = 'L', ELFMAG3 = 'F';
constexpr uint8_t ELFCLASSNONE = 0, ELFCLASS32 = 1, ELFCLASS64 = 2;
constexpr uint8_t ELFDATANONE = 0, ELFDATA2LSB = 1, ELFDATA2MSB = 2;
constexpr uint8_t EV_CURRENT = 1;

// e_type, e_machine.
constexpr uint16_t ET_NONE = 0, ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;
constexpr uint16_t EM_NONE = 0, EM_386 = 3, EM_ARM = 40, EM_X86_64 = 62, EM_ST200 = 100, EM_QUOKKA = 105;
constexpr uint16_t EM_VQ_UNUSED01 = 140, EM_VQ_UNUSED20 = 159;

// Special section indexes.
constexpr uint32_t SHN_UNDEF = 0, SHN_LORESERVE = 0xFF00, SHN_ABS = 0xFFF1, SHN_COMMON = 0xFFF2;
constexpr uint32_t SHN_XINDEX = 0xFFFF;
// The largest index that e_shnum, e_shstrndx and st_shndx hold directly.
constexpr uint32_t SHN_MAX_DIRECT = 0xFEFF;

// sh_type.
constexpr uint32_t SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4;
constexpr uint32_t SHT_HASH = 5, SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9;
constexpr uint32_t SHT_SHLIB = 10, SHT_DYNSYM = 11, SHT_INIT_ARRAY = 14, SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16, SHT_GROUP = 17, SHT_SYMTAB_SHNDX = 18;
constexpr uint32_t SHT_GNU_HASH = 0x6FFFFFF6;
constexpr uint32_t SHT_GNU_VERDEF = 0x6FFFFFFD, SHT_GNU_VERNEED = 0x6FFFFFFE, SHT_GNU_VERSYM = 0x6FFFFFFF;
constexpr uint32_t SHT_ARM_EXIDX = 0x70000001, SHT_ARM_PREEMPTMAP = 0x70000002;
constexpr uint32_t SHT_ARM_ATTRIBUTES = 0x70000003;

// sh_flags.
constexpr uint32_t SHF_WRITE = 0x1, SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_MERGE = 0x10;
constexpr uint32_t SHF_STRINGS = 0x20, SHF_INFO_LINK = 0x40, SHF_LINK_ORDER = 0x80;
constexpr uint32_t SHF_OS_NONCONFORMING = 0x100, SHF_GROUP = 0x200, SHF_TLS = 0x400;

// p_type, p_flags.
constexpr uint32_t PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_SHLIB = 5;
constexpr uint32_t PT_PHDR = 6, PT_TLS = 7;
constexpr uint32_t PF_X = 0x1, PF_W = 0x2, PF_R = 0x4;

// Symbols: st_info halves and the symbol that every table starts with.
constexpr uint8_t STT_MASK = 0xF;
constexpr int STB_SHIFT = 4;
constexpr uint32_t STN_UNDEF = 0;

// r_info halves: the symbol index above the 8-bit relocation type.
constexpr uint32_t R_TYPE_MASK = 0xFF;
constexpr int R_SYM_SHIFT = 8;

// e_flags: the ARM EABI version field.
constexpr uint32_t EF_ARM_EABIMASK = 0xFF000000u;

// Symbol version indexes: reserved values and the hidden bit.
constexpr uint16_t VER_NDX_LOCAL = 0, VER_NDX_GLOBAL = 1, VER_NDX_LORESERVE = 0xFF00,
                   VER_NDX_ELIMINATE = 0xFF01;
constexpr uint16_t VERSYM_HIDDEN = 0x8000;

// Group flags.
constexpr uint32_t GRP_COMDAT = 0x1;

// Record sizes of the tables.
constexpr uint32_t ELF32_EHDR_SIZE = 52, ELF32_PHDR_SIZE = 32, ELF32_SHDR_SIZE = 40, ELF32_SYM_SIZE = 16;
constexpr uint32_t ELF32_REL_SIZE = 8, ELF32_RELA_SIZE = 12, ELF32_DYN_SIZE = 8, ELF32_WORD_SIZE = 4;
constexpr uint32_t ELF32_VERSYM_SIZE = 2;

// An index map's mark for an entry that is gone.
constexpr uint32_t ELF_INDEX_GONE = 0xFFFFFFFFu;

#endif
