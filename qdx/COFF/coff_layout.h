#ifndef QDX_COFF_LAYOUT_H
#define QDX_COFF_LAYOUT_H

// The VQ-COFF names that a reader of the file layout needs: magic numbers, record sizes,
// file and section flags, target identifiers, and the one byte-order helper. Readers
// that only load programs include this alone; coff_format.h adds the rest.

#include <cstdint>
#include <cstring>

constexpr uint16_t COFF_MAGIC_0 = 0x00C0;
constexpr uint16_t COFF_MAGIC_1 = 0x00C1;
constexpr uint16_t COFF_MAGIC_2 = 0x00C2;
constexpr int16_t AOUT1MAGIC = 0x0108;

constexpr int FILHSZ = 22;
constexpr int AOUTSZ = 28;
constexpr int SCNHSZ = 48;
constexpr int RELSZ = 12;
constexpr int LINESZ = 6;
constexpr int SYMESZ = 18;
constexpr int AUXESZ = 18;
constexpr int SYMNMLEN = 8;
constexpr int FILNMLEN = 14;
constexpr int DIMNUM = 4;

// File flags.
constexpr uint16_t F_RELFLG = 0x0001, F_EXEC = 0x0002, F_LNNO = 0x0004, F_LSYMS = 0x0008;
constexpr uint16_t F_VERSION = 0x00F0, F_LITTLE = 0x0100, F_BIG = 0x0200, F_BYTE_ORDER = 0x0300;
constexpr uint16_t F_SYMMERGE = 0x1000, F_ICODE = 0x2000;
constexpr uint16_t F_ARM9ABI = 0x10, F_ARCH4 = 0x20, F_ARCH5E = 0x40, F_ARCH6 = 0x60, F_DMODE = 0x80;
constexpr uint16_t F_VERS0 = 0x00, F_VERS1 = 0x10, F_VERS2 = 0x20, F_VERS3 = 0x40, F_VERS4 = 0x80;

// Target identifiers.
// clang-format off
constexpr uint16_t MAGIC_MIN = 0x90, MAGIC_MAX = 0xA1;
constexpr uint16_t MAGIC_PELNAR = 0x90, MAGIC_DOVRIC = 0x91, MAGIC_DSP = 0x92, MAGIC_JORVAN = 0x93;
constexpr uint16_t MAGIC_SELTRA = 0x94, MAGIC_KELBOR = 0x95, MAGIC_DOVRIC16 = 0x96, MAGIC_ARM = 0x97;
constexpr uint16_t MAGIC_AVLEN = 0x98, MAGIC_DZV = 0x99, MAGIC_LINVAR = 0x9A, MAGIC_unused1 = 0x9B;
constexpr uint16_t MAGIC_AVLEN3 = 0x9C, MAGIC_RUVAK = 0x9D, MAGIC_unused = 0x9E, MAGIC_HALDOR = 0x9F;
constexpr uint16_t MAGIC_QUOKKA = 0xA0, MAGIC_AVLEN3_R35 = 0xA1;
// clang-format on
const char *target_label(uint16_t id); // "[QL600]" etc., "[ERROR]" outside the range

// Section flags.
constexpr uint32_t STYP_REG = 0x0, STYP_DSECT = 0x1, STYP_NOLOAD = 0x2, STYP_XXX1 = 0x4, STYP_XXX2 = 0x8;
constexpr uint32_t STYP_COPY = 0x10, STYP_TEXT = 0x20, STYP_DATA = 0x40, STYP_BSS = 0x80;
constexpr uint32_t ALIGN_MASK = 0xF00, STYP_BLOCK = 0x1000, STYP_PASS = 0x2000, STYP_CLINK = 0x4000;
constexpr uint32_t STYP_VECTOR = 0x8000, STYP_PADDED = 0x10000, STYP_ICODE = 0x20000, STYP_LGT = 0x40000;
constexpr uint32_t STYP_COMMON = 0x80000, STYP_BASIC_MASK = 0xFF, STYP_VQEXT_MASK = 0xFF000;
inline uint32_t ALIGN_GET(uint32_t flags) { return (flags & ALIGN_MASK) >> 8; }
inline uint32_t ALIGN_SIZE(uint32_t flags) { return 1u << ALIGN_GET(flags); }

// Byte-level access in host order, with an optional swap.
inline uint16_t coff_bswap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t coff_bswap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint16_t coff_get16(const unsigned char *p, bool swap = false) {
    uint16_t v;
    memcpy(&v, p, 2);
    return swap ? coff_bswap16(v) : v;
}
inline uint32_t coff_get32(const unsigned char *p, bool swap = false) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swap ? coff_bswap32(v) : v;
}
inline void coff_put16(unsigned char *p, uint16_t v) { memcpy(p, &v, 2); }
inline void coff_put32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }
inline void coff_swap16_at(unsigned char *p) { coff_put16(p, coff_bswap16(coff_get16(p))); }
inline void coff_swap32_at(unsigned char *p) { coff_put32(p, coff_bswap32(coff_get32(p))); }

#endif
