// VQ-COFF header codecs and the target labels.

#include "coff_format.h"

// Converts the COFF file, optional and section headers between packed file bytes and in-memory
// structs, and maps a target id to a printable label. The decoders pass a swap flag to the 16- and
// 32-bit getters for input in the other byte order; the encoders take no such flag. Each decoder
// and its encoder must agree on the byte offsets, since both spell them out by hand. No state is
// kept between calls, and the caller's buffer must hold the whole header.
const char *target_label(uint16_t id) {
    static const char *const labels[] = {"[PELNAR]", "[DOVRIC]",    "[DSP]",    "[JORVAN]", "[SELTRA]",
                                         "[KELBOR]", "[DOVRIC/16]", "[QL600]",  "[AVLEN]",  "[DZV]",
                                         "[LINVAR]", "[ERROR]",     "[AVLEN3]", "[RUVAK]",  "[ERROR]",
                                         "[ERROR]",  "[QUOKKA]",    "[GANNET]"};
    // The range test must come before the lookup, which is purely positional: MAGIC_MIN + 2 gives
    // "[DSP]". Gaps inside the range hold "[ERROR]" as well.
    if (id < MAGIC_MIN || id > MAGIC_MAX) return "[ERROR]";
    return labels[id - MAGIC_MIN];
}

void decode_filehdr(const unsigned char *b, bool swap, filehdr &h) {
    h.f_magic = coff_get16(b, swap);
    h.f_nscns = coff_get16(b + 2, swap);
    h.f_timdat = static_cast<int32_t>(coff_get32(b + 4, swap));
    h.f_symptr = static_cast<int32_t>(coff_get32(b + 8, swap));
    h.f_nsyms = static_cast<int32_t>(coff_get32(b + 12, swap));
    h.f_opthdr = coff_get16(b + 16, swap);
    h.f_flags = coff_get16(b + 18, swap);
    h.f_target_id = coff_get16(b + 20, swap);
}

void encode_filehdr(const filehdr &h, unsigned char *b) {
    coff_put16(b, h.f_magic);
    coff_put16(b + 2, h.f_nscns);
    coff_put32(b + 4, static_cast<uint32_t>(h.f_timdat));
    coff_put32(b + 8, static_cast<uint32_t>(h.f_symptr));
    coff_put32(b + 12, static_cast<uint32_t>(h.f_nsyms));
    coff_put16(b + 16, h.f_opthdr);
    coff_put16(b + 18, h.f_flags);
    coff_put16(b + 20, h.f_target_id);
}

void decode_aouthdr(const unsigned char *b, bool swap, AOUTHDR &h) {
    h.magic = static_cast<int16_t>(coff_get16(b, swap));
    h.vstamp = static_cast<int16_t>(coff_get16(b + 2, swap));
    int32_t *f[] = {&h.tsize, &h.dsize, &h.bsize, &h.entrypt, &h.text_start, &h.data_start};
    // The array order is the file order. The last field, i = 5, is read at 4 + 20 = 24.
    for (int i = 0; i < 6; ++i) *f[i] = static_cast<int32_t>(coff_get32(b + 4 + 4 * i, swap));
}

void encode_aouthdr(const AOUTHDR &h, unsigned char *b) {
    coff_put16(b, static_cast<uint16_t>(h.magic));
    coff_put16(b + 2, static_cast<uint16_t>(h.vstamp));
    // Must list the fields in the same order as decode_aouthdr.
    const int32_t f[] = {h.tsize, h.dsize, h.bsize, h.entrypt, h.text_start, h.data_start};
    for (int i = 0; i < 6; ++i) coff_put32(b + 4 + 4 * i, static_cast<uint32_t>(f[i]));
}

void decode_scnhdr(const unsigned char *b, bool swap, scnhdr &h) {
    memcpy(h.s_name, b, 8);
    // Read without swapping: it is tested against zero, which looks the same in both byte orders.
    h.s_zeroes = static_cast<int32_t>(coff_get32(b));
    // These four bytes are a string table offset if the first word is zero, otherwise characters 5
    // to 8 of the name, which must not be reordered.
    h.s_offset = static_cast<int32_t>(coff_get32(b + 4, swap && h.s_zeroes == 0));
    int32_t *f[] = {&h.s_paddr, &h.s_vaddr, &h.s_size, &h.s_scnptr, &h.s_relptr, &h.s_lnnoptr};
    for (int i = 0; i < 6; ++i) *f[i] = static_cast<int32_t>(coff_get32(b + 8 + 4 * i, swap));
    h.s_nreloc = coff_get32(b + 32, swap);
    h.s_nlnno = coff_get32(b + 36, swap);
    h.s_flags = coff_get32(b + 40, swap);
    h.s_mwidth = b[44];
    h.s_reserved = b[45];
    h.s_page = coff_get16(b + 46, swap);
}

void encode_scnhdr(const scnhdr &h, unsigned char *b) {
    memset(b, 0, SCNHSZ);
    // A zero first word marks the long-name form, the same test decode_scnhdr makes.
    if (h.s_zeroes == 0) {
        coff_put32(b, 0);
        coff_put32(b + 4, static_cast<uint32_t>(h.s_offset));
    } else {
        memcpy(b, h.s_name, 8);
    }
    const int32_t f[] = {h.s_paddr, h.s_vaddr, h.s_size, h.s_scnptr, h.s_relptr, h.s_lnnoptr};
    for (int i = 0; i < 6; ++i) coff_put32(b + 8 + 4 * i, static_cast<uint32_t>(f[i]));
    coff_put32(b + 32, h.s_nreloc);
    coff_put32(b + 36, h.s_nlnno);
    coff_put32(b + 40, h.s_flags);
    b[44] = h.s_mwidth;
    b[45] = h.s_reserved;
    coff_put16(b + 46, h.s_page);
}
