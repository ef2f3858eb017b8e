// Byte layouts and swap lists of the VQ-COFF records.

#include "vqcoff_records.h"

namespace vq {

namespace {

// Each pair is the offset and width of a number that changes with byte order; names and single
// bytes need no entry. F_TARGET has to stay last, because the shorter version 0 header uses just
// the first 7 of the 8.
constexpr FIELD filhdr_fields[] = {{F_MAGIC, 2}, {F_NSCNS, 2},  {F_TIMDAT, 4}, {F_SYMPTR, 4},
                                   {F_NSYMS, 4}, {F_OPTHDR, 2}, {F_FLAGS, 2},  {F_TARGET, 2}};
constexpr FIELD aout_fields[] = {{O_MAGIC, 2}, {O_VSTAMP, 2}, {O_TSIZE, 4}, {O_DSIZE, 4},
                                 {O_BSIZE, 4}, {O_ENTRY, 4},  {O_TEXT, 4},  {O_DATA, 4}};
constexpr FIELD scn0_fields[] = {{S_PADDR, 4},   {S_VADDR, 4},   {S_SIZE, 4},   {S_SCNPTR, 4}, {S_RELPTR, 4},
                                 {S_LNNOPTR, 4}, {OS_NRELOC, 2}, {OS_NLNNO, 2}, {OS_FLAGS, 2}};
// The relocation and line counts take 4 bytes here against 2 in the older layout, which cannot
// hold a count above 65535.
constexpr FIELD scn2_fields[] = {{S_PADDR, 4},   {S_VADDR, 4},   {S_SIZE, 4},   {S_SCNPTR, 4}, {S_RELPTR, 4},
                                 {S_LNNOPTR, 4}, {S2_NRELOC, 4}, {S2_NLNNO, 4}, {S2_FLAGS, 4}, {S2_PAGE, 2}};
// Bytes 4 to 7 of a name are a number only when the name lives in the string table. They are kept
// apart from the other lists because swapping them in a name stored in place would scramble its
// letters.
constexpr FIELD name_offset[] = {{4, 4}};
constexpr FIELD lineno_fields[] = {{0, 4}, {4, 2}};
constexpr FIELD syment_fields[] = {{N_VALUE, 4}, {N_SCNUM, 2}, {N_TYPE, 2}};

struct SWAP_LIST {
    const FIELD *fields;
    uint32_t n;
};

constexpr FIELD aux_tag[] = {{X_FSIZE, 4}, {X_ENDNDX, 4}};
constexpr FIELD aux_eos[] = {{X_TAGNDX, 4}, {X_FSIZE, 4}};
constexpr FIELD aux_func[] = {{X_TAGNDX, 4}, {X_FSIZE, 4}, {X_LNNOPTR, 4}, {X_ENDNDX, 4}};
constexpr FIELD aux_block[] = {{X_REGMASK, 4}, {X_LNNO, 2}, {X_LCNT, 2}, {X_FRAMESIZE, 4}, {X_ENDNDX, 4}};
constexpr FIELD aux_array[] = {{X_TAGNDX, 4}, {X_FSIZE, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2}};
constexpr FIELD aux_scn[] = {{X_SCNLEN, 4}, {X_NRELOC, 2}, {X_NLINNO, 2}};

// An auxiliary entry does not say which layout it has, so the caller supplies the kind. A kind not
// listed gets an empty list and its bytes pass through unswapped. The counts are written by hand
// and must match the arrays above.
SWAP_LIST aux_list(VQCOFF_AUX_KIND kind) {
    switch (kind) {
    case AUX_TAG: return {aux_tag, 2};
    case AUX_EOS:
    case AUX_SYM: return {aux_eos, 2};
    case AUX_FUNC: return {aux_func, 4};
    case AUX_BLOCK: return {aux_block, 5};
    case AUX_ARRAY: return {aux_array, 6};
    case AUX_SCN: return {aux_scn, 3};
    default: return {nullptr, 0};
    }
}

// The swap list of a relocation entry by its form; at most four fields.
uint32_t reloc_list(FIELD *out, bool v0, RELOC_FORM form) {
    uint32_t n = 0;
    out[n++] = {0, 4};
    if (v0) {
        out[n++] = {8, 2};
        // In the symbolic form bytes 4 to 7 are two separate 16-bit numbers; swapped as one 32-bit
        // number, the halves would also change places.
        if (form.symbolic) {
            out[n++] = {4, 2};
            out[n++] = {6, 2};
        } else if (!form.field) {
            out[n++] = {4, 4};
        }
    } else {
        out[n++] = {10, 2};
        out[n++] = {8, 2};
        // In the field form bytes 4 to 7 are not treated as one number and keep the order they
        // have in the file.
        if (!form.field) out[n++] = {4, 4};
    }
    return n;
}

void decode(DATA_MAP &m, uint8_t *b, uint32_t n, const FIELD *f, uint32_t nf, bool swap) {
    read_record(m, b, n);
    if (swap) swap_fields(b, f, nf);
}

} // namespace

// Reverses the listed fields in place: 11 22 33 44 becomes 44 33 22 11. Doing it twice restores
// the record, so one list serves both reading and writing.
void swap_fields(uint8_t *b, const FIELD *f, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        uint8_t *p = b + f[i].at;
        if (f[i].width == 2) {
            uint8_t t = p[0];
            p[0] = p[1], p[1] = t;
        } else if (f[i].width == 4) {
            uint8_t t0 = p[0], t1 = p[1];
            p[0] = p[3], p[1] = p[2], p[2] = t1, p[3] = t0;
        }
    }
}

// Fills the part of a record beyond the end of the map with zeros instead of failing. At position
// 40 of a 50-byte map, an 18-byte record gets 10 bytes of data and 8 zeros.
void read_record(DATA_MAP &m, uint8_t *b, uint32_t n) {
    memset(b, 0, n);
    const uint32_t at = m.tell();
    // The test comes before the subtraction, which would wrap to a huge length for a position past
    // the end.
    const uint32_t have = at < m.size() ? m.size() - at : 0;
    const uint32_t take = have < n ? have : n;
    if (take) m.read_bytes(b, take);
    // Moves on by the full record even after a short read, so that the next one starts at its
    // proper place.
    m.seek(at + n);
}

void write_record(DATA_MAP &m, const uint8_t *b, uint32_t n, const FIELD *f, uint32_t nf, bool swap) {
    // Swapping is done on a copy, so the caller's record keeps the host's order. A record must fit
    // in these 48 bytes.
    uint8_t copy[48];
    memcpy(copy, b, n);
    if (swap) swap_fields(copy, f, nf);
    m.write_bytes(copy, n);
}

void decode_filhdr(DATA_MAP &m, FILHDR &h, uint32_t size, bool swap) {
    // Cleared in full first, because a version 0 header fills less of the record and the rest must
    // read as 0.
    h = FILHDR{};
    decode(m, h.b, size, filhdr_fields, size == FILHSZ_0 ? 7 : 8, swap);
}

void encode_filhdr(DATA_MAP &m, const FILHDR &h, uint32_t size, bool swap) {
    write_record(m, h.b, size, filhdr_fields, size == FILHSZ_0 ? 7 : 8, swap);
}

void decode_aouthdr(DATA_MAP &m, AOUTHDR &h, bool swap) { decode(m, h.b, AOUTSZ, aout_fields, 8, swap); }
void encode_aouthdr(DATA_MAP &m, const AOUTHDR &h, bool swap) {
    write_record(m, h.b, AOUTSZ, aout_fields, 8, swap);
}

void decode_scnhdr(DATA_MAP &m, SCNHDR &h, bool v2, bool swap) {
    h = SCNHDR{};
    if (!v2) return decode(m, h.b, SCNHSZ_0, scn0_fields, 9, swap);
    decode(m, h.b, SCNHSZ_2, scn2_fields, 10, swap);
    // The test works before the swap, since four zero bytes look the same in either order.
    if (swap && h.zero4()) swap_fields(h.b, name_offset, 1);
}

void encode_scnhdr(DATA_MAP &m, const SCNHDR &h, bool v2, bool swap) {
    if (!v2) return write_record(m, h.b, SCNHSZ_0, scn0_fields, 9, swap);
    // The name offset is not in the field list, so it is swapped in a copy here and write_record()
    // does the other fields.
    SCNHDR c = h;
    if (swap && c.zero4()) swap_fields(c.b, name_offset, 1);
    write_record(m, c.b, SCNHSZ_2, scn2_fields, 10, swap);
}

// Takes the type from an entry that is still in file order. Its place depends on the version but
// not on the form, so it can be read before the form needed by decode_reloc() is known.
uint16_t reloc_type(const uint8_t *b, bool v0, bool swap) {
    const uint8_t *p = b + (v0 ? 8 : 10);
    uint16_t v;
    uint8_t t[2] = {p[swap ? 1 : 0], p[swap ? 0 : 1]};
    memcpy(&v, t, 2);
    return v;
}

void decode_reloc(DATA_MAP &m, RELOC &r, bool v0, RELOC_FORM form, bool swap) {
    r = RELOC{};
    FIELD f[4];
    uint32_t n = reloc_list(f, v0, form);
    decode(m, r.b, v0 ? RELSZ_0 : RELSZ_1, f, n, swap);
}

// The form must be the one used for decoding; another would swap different bytes and spoil the
// entry.
void encode_reloc(DATA_MAP &m, const RELOC &r, bool v0, RELOC_FORM form, bool swap) {
    FIELD f[4];
    uint32_t n = reloc_list(f, v0, form);
    write_record(m, r.b, v0 ? RELSZ_0 : RELSZ_1, f, n, swap);
}

void decode_lineno(DATA_MAP &m, LINENO &l, bool swap) { decode(m, l.b, LINESZ, lineno_fields, 2, swap); }
void encode_lineno(DATA_MAP &m, const LINENO &l, bool swap) {
    write_record(m, l.b, LINESZ, lineno_fields, 2, swap);
}

void decode_syment(DATA_MAP &m, SYMENT &s, bool swap) {
    decode(m, s.b, SYMESZ, syment_fields, 3, swap);
    if (swap && s.zero4()) swap_fields(s.b, name_offset, 1);
}

// Works like encode_scnhdr(): a name held in the string table has its offset swapped in a copy,
// and a name of up to 8 characters stored in place is written as it is.
void encode_syment(DATA_MAP &m, const SYMENT &s, bool swap) {
    SYMENT c = s;
    if (swap && c.zero4()) swap_fields(c.b, name_offset, 1);
    write_record(m, c.b, SYMESZ, syment_fields, 3, swap);
}

// The kind has to be worked out before the call, from the symbol that owns the entry, and
// encode_auxent() needs the same one to restore the file's bytes.
void decode_auxent(DATA_MAP &m, AUXENT &a, VQCOFF_AUX_KIND kind, bool swap) {
    SWAP_LIST l = aux_list(kind);
    decode(m, a.b, AUXESZ, l.fields, l.n, swap);
}

void encode_auxent(DATA_MAP &m, const AUXENT &a, VQCOFF_AUX_KIND kind, bool swap) {
    SWAP_LIST l = aux_list(kind);
    write_record(m, a.b, AUXESZ, l.fields, l.n, swap);
}

} // namespace vq
