#ifndef QDX_COFF_FORMAT_H
#define QDX_COFF_FORMAT_H

// VQ-COFF version 2 on-disk records and constants. Records are decoded field by field
// from byte images; multi-byte header and entry fields are in the writing host's order.

#include "coff_layout.h"

#include <cstdint>
#include <cstring>

// Section numbers of symbols.
constexpr int16_t N_UNDEF = 0, N_ABS = -1, N_DEBUG = -2;

// Storage classes.
// clang-format off
enum : int8_t {
    C_NULL = 0, C_AUTO = 1, C_EXT = 2, C_STAT = 3, C_REG = 4, C_EXTREF = 5, C_LABEL = 6, C_ULABEL = 7,
    C_MOS = 8, C_ARG = 9, C_STRTAG = 10, C_MOU = 11, C_UNTAG = 12, C_TPDEF = 13, C_USTATIC = 14,
    C_ENTAG = 15, C_MOE = 16, C_REGPARM = 17, C_FIELD = 18, C_UEXT = 19, C_STATLAB = 20, C_EXTLAB = 21,
    C_VREG = 22, C_SYSTEM = 23, C_STATREG = 24, C_EXTREG = 25, C_EXTREFREG = 26, C_VARARG = 27,
    C_EXTDEF = 28, C_USTATREG = 29, C_BLOCK = 100, C_FCN = 101, C_EOS = 102, C_FILE = 103, C_LINE = 104,
    C_ALIAS = 105, C_PREF = 106, C_GRPTAG = 107, C_SMOG = 108, C_EMOG = 109, C_EOG = 110
};
// clang-format on

// Type word.
constexpr uint16_t N_BCTMASK = 0xF, N_CTMASK = 0x30;
constexpr uint16_t CT_VOID = 0, CT_INT = 4, CT_STRUCT = 8, CT_UNION = 9, CT_ENUM = 10;
constexpr uint16_t DCT_NON = 0, DCT_PTR = 1, DCT_FCN = 2, DCT_ARY = 3;

// Relocation types used by the model itself.
constexpr uint16_t R_RELLONG = 0x11;
constexpr uint16_t RE_ADD = 0x4000, RE_NOTB = 0x400C, RE_ULDFLD = 0x400D, RE_SLDFLD = 0x400E;
constexpr uint16_t RE_USTFLD = 0x400F, RE_SSTFLD = 0x4010, RE_PUSH = 0x4011, RE_PUSHSK = 0x4012;
constexpr uint16_t RE_PUSHUK = 0x4013, RE_PUSHPC = 0x4014, RE_DUP = 0x4015, RE_XSTFLD = 0x4016;
constexpr uint16_t RM_RANGE = 0x5000, RM_OBJ = 0x5001, RM_DWARF_LENGTH = 0x5002, RE_PUSHSV = 0xC011;
constexpr uint16_t RM_FIRST_MARKER = 0x5000, RM_LAST_MARKER = 0x5002, RM_ALL = 0xFFFF;

struct filehdr {
    uint16_t f_magic;
    uint16_t f_nscns;
    int32_t f_timdat;
    int32_t f_symptr;
    int32_t f_nsyms;
    uint16_t f_opthdr;
    uint16_t f_flags;
    uint16_t f_target_id;
};

struct AOUTHDR {
    int16_t magic;
    int16_t vstamp;
    int32_t tsize;
    int32_t dsize;
    int32_t bsize;
    int32_t entrypt;
    int32_t text_start;
    int32_t data_start;
};

struct scnhdr {
    char s_name[8]; // or s_zeroes (0) and s_offset, as read from bytes 0-7
    int32_t s_zeroes;
    int32_t s_offset;
    int32_t s_paddr;
    int32_t s_vaddr;
    int32_t s_size;
    int32_t s_scnptr;
    int32_t s_relptr;
    int32_t s_lnnoptr;
    uint32_t s_nreloc;
    uint32_t s_nlnno;
    uint32_t s_flags;
    uint8_t s_mwidth;
    uint8_t s_reserved;
    uint16_t s_page;
};

void decode_filehdr(const unsigned char *b, bool swap, filehdr &h);
void encode_filehdr(const filehdr &h, unsigned char *b);
void decode_aouthdr(const unsigned char *b, bool swap, AOUTHDR &h);
void encode_aouthdr(const AOUTHDR &h, unsigned char *b);
void decode_scnhdr(const unsigned char *b, bool swap, scnhdr &h);
void encode_scnhdr(const scnhdr &h, unsigned char *b);

// Bytes of raw data per addressable unit for an s_mwidth value: widths below 8 bits
// (0 included) count as 8-bit units.
inline uint32_t coff_octets_per_unit(uint8_t mwidth) { return mwidth < 8 ? 1u : mwidth / 8u; }

#endif
