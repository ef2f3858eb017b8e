#ifndef OBJMODEL_VQCOFF_RECORDS_H
#define OBJMODEL_VQCOFF_RECORDS_H

// The on-disk records of VQ-COFF versions 0, 1 and 2. Each record is held as its disk bytes
// with the multi-byte fields in host order; decoding and encoding swap the fields of the
// record's swap list when the file's control data are in the other byte order.

#include "COFF/coff_layout.h"
#include "data_map.h"

#include <cstdint>
#include <cstring>

namespace vq {

constexpr uint32_t FILHSZ_0 = 20, FILHSZ_1 = 22, AOUTSZ = 28, SCNHSZ_0 = 40, SCNHSZ_2 = 48;
constexpr uint32_t RELSZ_0 = 10, RELSZ_1 = 12, LINESZ = 6, SYMESZ = 18, AUXESZ = 18;
constexpr uint16_t OPT_MAGIC = 0x108;

// Template flags that choose the form of a relocation entry.
constexpr uint32_t OFRF_FIELD = 0x100, OFRF_VALUE = 0x200, OFRF_SPC = 0x400, OFRF_DISP = 0x800;

// A record's bytes with host-order field access.
template <uint32_t N> struct RECORD {
    uint8_t b[N] = {};
    uint16_t u16(uint32_t at) const {
        uint16_t v;
        memcpy(&v, b + at, 2);
        return v;
    }
    uint32_t u32(uint32_t at) const {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
    void set16(uint32_t at, uint16_t v) { memcpy(b + at, &v, 2); }
    void set32(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    bool zero4() const { return u32(0) == 0; }
};

// One multi-byte field of a swap list.
struct FIELD {
    uint8_t at, width;
};

// Reverses the bytes of each listed field in place.
void swap_fields(uint8_t *bytes, const FIELD *fields, uint32_t n);
// Reads n bytes at the cursor; bytes past the end read as zeros (the region was checked
// when it was taken from the file).
void read_record(DATA_MAP &map, uint8_t *bytes, uint32_t n);
// Appends n bytes at the cursor, swapped copy first when asked.
void write_record(DATA_MAP &map, const uint8_t *bytes, uint32_t n, const FIELD *fields, uint32_t nf,
                  bool swap);

typedef RECORD<22> FILHDR; // version 0 uses the first 20 bytes
typedef RECORD<28> AOUTHDR;
typedef RECORD<48> SCNHDR; // versions 0 and 1 use the 40-byte O_SCNHDR layout
typedef RECORD<12> RELOC;  // version 0 uses the 10-byte RELOC_OLD layout
typedef RECORD<6> LINENO;
typedef RECORD<18> SYMENT;
typedef RECORD<18> AUXENT;

// Field offsets.
enum : uint32_t {
    F_MAGIC = 0,
    F_NSCNS = 2,
    F_TIMDAT = 4,
    F_SYMPTR = 8,
    F_NSYMS = 12,
    F_OPTHDR = 16,
    F_FLAGS = 18,
    F_TARGET = 20
};
enum : uint32_t {
    O_MAGIC = 0,
    O_VSTAMP = 2,
    O_TSIZE = 4,
    O_DSIZE = 8,
    O_BSIZE = 12,
    O_ENTRY = 16,
    O_TEXT = 20,
    O_DATA = 24
};
enum : uint32_t { S_PADDR = 8, S_VADDR = 12, S_SIZE = 16, S_SCNPTR = 20, S_RELPTR = 24, S_LNNOPTR = 28 };
// Version 0/1 counts and flags, then version 2.
enum : uint32_t { OS_NRELOC = 32, OS_NLNNO = 34, OS_FLAGS = 36, OS_RESERVED = 38, OS_PAGE = 39 };
enum : uint32_t {
    S2_NRELOC = 32,
    S2_NLNNO = 36,
    S2_FLAGS = 40,
    S2_MWIDTH = 44,
    S2_RESERVED = 45,
    S2_PAGE = 46
};
enum : uint32_t { N_VALUE = 8, N_SCNUM = 12, N_TYPE = 14, N_SCLASS = 16, N_NUMAUX = 17 };

// Auxiliary layouts (VQCOFF_AUX_KIND).
enum VQCOFF_AUX_KIND {
    AUX_NONE = 0,
    AUX_TAG = 1,
    AUX_EOS = 2,
    AUX_FUNC = 3,
    AUX_BLOCK = 4,
    AUX_ARRAY = 5,
    AUX_SYM = 6,
    AUX_FILE = 7,
    AUX_SCN = 8
};
enum : uint32_t {
    X_TAGNDX = 0,
    X_FSIZE = 4,
    X_LNNOPTR = 8,
    X_ENDNDX = 12,
    X_REGMASK = 0,
    X_LNNO = 4,
    X_LCNT = 6,
    X_FRAMESIZE = 8,
    X_DIMEN = 8,
    X_SCNLEN = 0,
    X_NRELOC = 4,
    X_NLINNO = 6
};

// Codecs; swap is OBJECT_FILE::is_byte_swapped of the owning file.
void decode_filhdr(DATA_MAP &m, FILHDR &h, uint32_t size, bool swap);
void encode_filhdr(DATA_MAP &m, const FILHDR &h, uint32_t size, bool swap);
void decode_aouthdr(DATA_MAP &m, AOUTHDR &h, bool swap);
void encode_aouthdr(DATA_MAP &m, const AOUTHDR &h, bool swap);
// v2: the 48-byte layout, else the 40-byte one.
void decode_scnhdr(DATA_MAP &m, SCNHDR &h, bool v2, bool swap);
void encode_scnhdr(DATA_MAP &m, const SCNHDR &h, bool v2, bool swap);
// The form of a relocation entry: symbol-relative, field operation, or neither.
struct RELOC_FORM {
    bool symbolic, field;
};
// r_type sits at byte 8 (version 0) or 10; it is swapped first so that its form is known.
uint16_t reloc_type(const uint8_t *bytes, bool v0, bool swap);
void decode_reloc(DATA_MAP &m, RELOC &r, bool v0, RELOC_FORM form, bool swap);
void encode_reloc(DATA_MAP &m, const RELOC &r, bool v0, RELOC_FORM form, bool swap);
void decode_lineno(DATA_MAP &m, LINENO &l, bool swap);
void encode_lineno(DATA_MAP &m, const LINENO &l, bool swap);
void decode_syment(DATA_MAP &m, SYMENT &s, bool swap);
void encode_syment(DATA_MAP &m, const SYMENT &s, bool swap);
void decode_auxent(DATA_MAP &m, AUXENT &a, VQCOFF_AUX_KIND kind, bool swap);
void encode_auxent(DATA_MAP &m, const AUXENT &a, VQCOFF_AUX_KIND kind, bool swap);

} // namespace vq

#endif
