// VQ-COFF relocation entries: their three record forms, reading, writing and dumps.

#include "coff_fil.h"
#include "coff_scn.h"
#include "pfstdio.h"
#include "user_msg.h"

// Converts relocation and line-number entries between fixed-size file records and objects, and
// finds the symbol an entry refers to. Reading stores just the symbol's index and the table to
// search; sym() does the lookup on first use and caches the pointer. Writing goes back through
// sym(), so the index put in the file is the one the symbol has at that moment.
void COFF_RELOC::read(COFF_FILE *cf) {
    symbol_table_m = cf->symbol_table();
    // Zeroed so that bytes the read does not fill decode as zero.
    unsigned char rec[RELSZ] = {};
    pfread(rec, RELSZ, 1, cf->input_stream());
    import_coff2(rec, cf->is_byte_swapped());
}

// Swaps bytes inside the caller's buffer, so importing the same buffer twice with swap set would
// undo the swap.
void COFF_RELOC::import_coff2(unsigned char *rec, bool swap) {
    // The type and the address sit at the same place in all three forms. The bytes between them
    // wait until the type is known, because the field form keeps single bytes there that must not
    // be swapped.
    if (swap) {
        coff_swap16_at(rec + 10);
        coff_swap32_at(rec);
    }
    rtype_m = coff_get16(rec + 10);
    vaddr_m = static_cast<int32_t>(coff_get32(rec));
    if (is_sym_rel()) {
        if (swap) {
            coff_swap32_at(rec + 4);
            coff_swap16_at(rec + 8);
        }
        // Forgets a symbol cached earlier, so that sym() looks up the index just read.
        sym_m = nullptr;
        lazy_sym_idx_m = static_cast<int32_t>(coff_get32(rec + 4));
        disp_m = coff_get16(rec + 8);
    } else if (is_fld_rel()) {
        offset_m = rec[4];
        fieldsz_m = rec[5];
        wordsz_m = rec[6];
    } else {
        if (swap) coff_swap32_at(rec + 4);
        value_m = coff_get32(rec + 4);
    }
}

void COFF_RELOC::export_coff2(unsigned char *rec) {
    // Clears the bytes a form leaves unused, such as 7 to 9 in the field form.
    memset(rec, 0, RELSZ);
    coff_put16(rec + 10, rtype_m);
    coff_put32(rec, static_cast<uint32_t>(vaddr_m));
    if (is_sym_rel()) {
        COFF_SYMBOL *s = sym();
        // A missing symbol is written as -1, which sym() takes as "no symbol" when the record is
        // read back.
        coff_put32(rec + 4, static_cast<uint32_t>(s ? s->index() : -1));
        coff_put16(rec + 8, disp_m);
    } else if (is_fld_rel()) {
        rec[4] = offset_m;
        rec[5] = fieldsz_m;
        rec[6] = wordsz_m;
    } else {
        coff_put32(rec + 4, value_m);
    }
}

void COFF_RELOC::write(FILE *f) {
    unsigned char rec[RELSZ];
    export_coff2(rec);
    pfwrite(rec, RELSZ, 1, f);
}

void COFF_RELOC::copy(const COFF_RELOC *rhs) {
    // Membership of a list belongs to this entry, not to its contents, so it survives the
    // assignment.
    SLIST *keep = mylist;
    *this = *rhs;
    mylist = keep;
}

// Returns the cached symbol or resolves the stored index once. Entries of the other two forms have
// no symbol and give null.
COFF_SYMBOL *COFF_RELOC::sym() {
    if (!is_sym_rel()) return nullptr;
    if (sym_m) return sym_m;
    if (lazy_sym_idx_m == -1) return nullptr;
    SLIST::NODE *n = symbol_table_m ? symbol_table_m->find_sym(lazy_sym_idx_m) : nullptr;
    sym_m = SLIST_ITEM(n, COFF_SYMBOL *);
    if (!sym_m)
        get_umsg_obj()->apperror("Couldn't find symbol index %u in symbol table",
                                 static_cast<unsigned>(lazy_sym_idx_m));
    // Cleared after a failed lookup too, so the error is reported once and later calls quietly
    // return null.
    lazy_sym_idx_m = -1;
    return sym_m;
}

void COFF_RELOC::set_vaddr(int32_t x) {
    vaddr_m = x;
    // The address is the key that cmp() orders by, so the owning list is told of the change. An
    // entry outside a list has nobody to tell.
    if (mylist) mylist->set_node_modified();
}

void COFF_RELOC::set_sym(COFF_SYMBOL *x) {
    if (!is_sym_rel()) return;
    sym_m = x;
    // Without this, setting a null symbol would not last: sym() would look up the old index again.
    lazy_sym_idx_m = -1;
}

int COFF_RELOC::cmp(const void *a, const void *b) {
    int32_t x = static_cast<const COFF_RELOC *>(a)->vaddr_m, y = static_cast<const COFF_RELOC *>(b)->vaddr_m;
    // Compares instead of subtracting, since a difference of two 32-bit values can overflow. The
    // order is signed: address 0x80000000 sorts before 0.
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Searches the table from the top and falls back to the number in decimal.
const char *COFF_RELOC::type_name(int rtype) {
    struct NAME {
        int v;
        const char *n;
    };
    static const NAME names[] = {
        {0x00, "R_ABS"},
        {0x01, "R_DIR16"},
        {0x02, "R_REL16"},
        {0x04, "R_DIR24"},
        {0x05, "R_REL24"},
        {0x06, "R_DIR32"},
        {0x0E, "R_RRRELREG"},
        {0x0F, "R_RELBYTE"},
        {0x10, "R_RELWORD"},
        {0x11, "R_RELLONG"},
        {0x12, "R_PCRBYTE"},
        {0x13, "R_PCRWORD"},
        {0x14, "R_PCRLONG"},
        {0x15, "R_PCR24"},
        {0x16, "R_PCR23H"},
        {0x17, "R_PCR24W"},
        {0x18, "R_OCRLONG"},
        {0x19, "R_PELNARPCR16"},
        {0x1A, "R_PELNAROPR32"},
        {0x1B, "R_PELNARPCA16"},
        {0x1C, "R_OCBD32"},
        {0x1D, "R_RRNREG"},
        {0x20, "R_PARTLS16"},
        {0x21, "R_PARTMS8"},
        {0x28, "R_PARTLS7"},
        {0x29, "R_PARTMS9"},
        {0x2A, "R_REL13"},
        {0x2B, "R_REL23"},
        {0x2C, "R_RELXPC"},
        {0x2D, "R_HIEXT"},
        {0x30, "R_SUBSCRIPT <DEPRECATED>"},
        {0x31, "R_HIWORD"},
        {0x32, "R_LABCOD"},
        {0x34, "R_PPBASE"},
        {0x35, "R_PPLBASE"},
        {0x38, "R_PP15"},
        {0x39, "R_PP15W"},
        {0x3A, "R_PP15H"},
        {0x3B, "R_PP16B"},
        {0x3C, "R_PPL15"},
        {0x3D, "R_PPL15W"},
        {0x3E, "R_PPL15H"},
        {0x3F, "R_PPL16B"},
        {0x40, "R_PPN15"},
        {0x41, "R_PPN15W"},
        {0x42, "R_PPN15H"},
        {0x43, "R_PPN16B"},
        {0x44, "R_PPLN15"},
        {0x45, "R_PPLN15W"},
        {0x46, "R_PPLN15H"},
        {0x47, "R_PPLN16B"},
        {0x4F, "R_MPPCR"},
        {0x50, "R_DZVBASE"},
        {0x51, "R_DZVDIR15"},
        {0x52, "R_DZVPCR21"},
        {0x53, "R_DZVPCR10"},
        {0x54, "R_DZVLO16"},
        {0x55, "R_DZVHI16"},
        {0x56, "R_DZVSECT"},
        {0x57, "R_DZVS16"},
        {0x58, "R_LINVARHIBYTE"},
        {0x59, "R_LINVARMIDBYTE"},
        {0x5A, "R_LINVARVECADR"},
        {0x5B, "R_LINVARADR24"},
        {0x5D, "R_PARTLS6"},
        {0x5E, "R_PARTMID10"},
        {0x5F, "R_REL22"},
        {0x60, "R_PARTMS6"},
        {0x61, "R_PARTMS16"},
        {0x62, "R_RUVAKPCR16"},
        {0x63, "R_RUVAKPCR8"},
        {0x64, "R_RUVAKPTR"},
        {0x65, "R_RUVAKHI16"},
        {0x66, "R_RUVAKLOPTR"},
        {0x67, "R_RUVAKNWORD"},
        {0x68, "R_RUVAKNBYTE"},
        {0x70, "R_DZVPCR7"},
        {0x71, "R_DZVPCR12"},
        {0x72, "R_DZVPCR12H"},
        {0x73, "R_DZVPCR7J"},
        {0x74, "R_DZVPCR8J"},
        {0x75, "R_DZVPCR10J"},
        {0x76, "R_DZVALIGN"},
        {0x77, "R_DZVFPHEAD"},
        {0x78, "R_AVL3_DMA"},
        {0x7A, "R_AVL3_MDP"},
        {0x7B, "R_AVL3_PDP"},
        {0x7C, "R_AVL3_REL23"},
        {0x80, "R_HALDORBASE"},
        {0x81, "R_HALDORDIR12"},
        {0x82, "R_HALDORLO16"},
        {0x83, "R_HALDORHI16"},
        {0x84, "R_HALDORSECT"},
        {0x88, "R_AVL3_k8"},
        {0x89, "R_AVL3_k16"},
        {0x8A, "R_AVL3_K8"},
        {0x8B, "R_AVL3_K16"},
        {0x8C, "R_AVL3_l8"},
        {0x8D, "R_AVL3_l16"},
        {0x8E, "R_AVL3_L8"},
        {0x8F, "R_AVL3_L16"},
        {0x90, "R_AVL3_k4"},
        {0x91, "R_AVL3_k5"},
        {0x92, "R_AVL3_K5"},
        {0x93, "R_AVL3_k6"},
        {0x94, "R_AVL3_k12"},
        {0x95, "R_AVL3_ABS16"},
        {0x96, "R_NONE"},
        {0xA4, "R_AVL3_ABS24"},
        {0xA5, "R_AVL3_SP_K9"},
        {0x100, "R_DZVNOCMP"},
        {0x4000, "RE_ADD"},
        {0x4001, "RE_SUB"},
        {0x4002, "RE_NEG"},
        {0x4003, "RE_MPY"},
        {0x4004, "RE_DIV"},
        {0x4005, "RE_MOD"},
        {0x4006, "RE_SR"},
        {0x4007, "RE_ASR"},
        {0x4008, "RE_SL"},
        {0x4009, "RE_AND"},
        {0x400A, "RE_OR"},
        {0x400B, "RE_XOR"},
        {0x400C, "RE_NOTB"},
        {0x400D, "RE_ULDFLD"},
        {0x400E, "RE_SLDFLD"},
        {0x400F, "RE_USTFLD"},
        {0x4010, "RE_SSTFLD"},
        {0x4011, "RE_PUSH"},
        {0x4012, "RE_PUSHSK"},
        {0x4013, "RE_PUSHUK"},
        {0x4014, "RE_PUSHPC"},
        {0x4015, "RE_DUP"},
        {0x4016, "RE_XSTFLD"},
        {0x5000, "RM_RANGE"},
        {0x5001, "RM_OBJ"},
        {0x5002, "RM_DWARF_LENGTH"},
        {0xC011, "RE_PUSHSV"},
    };
    for (const NAME &n : names)
        if (n.v == rtype) return n.n;
    // Shared by all calls: the next unknown type overwrites the text, so a caller that needs two
    // such names at once must copy the first. Twenty bytes hold any 32-bit number with its sign
    // and terminator.
    static char buf[20];
    snprintf(buf, sizeof buf, "%d", rtype);
    return buf;
}

// ---- line numbers ----

void COFF_LNNO::read(COFF_FILE *cf) {
    symbol_table_m = cf->symbol_table();
    // LINESZ must not exceed these 8 bytes, here and in write().
    unsigned char rec[8] = {};
    pfread(rec, LINESZ, 1, cf->input_stream());
    import_coff2(rec, cf->is_byte_swapped());
}

void COFF_LNNO::import_coff2(unsigned char *rec, bool swap) {
    if (swap) {
        coff_swap16_at(rec + 4);
        coff_swap32_at(rec);
    }
    uint16_t ln = coff_get16(rec + 4);
    if (ln != 0) {
        line_number_m = ln;
        paddr_m = coff_get32(rec);
    } else {
        lazy_sym_idx_m = static_cast<int32_t>(coff_get32(rec));
    }
}

void COFF_LNNO::export_coff2(unsigned char *rec) {
    memset(rec, 0, 8);
    // Having a symbol is what selects the function form here, so this call may trigger the lookup.
    if (COFF_SYMBOL *s = sym()) {
        coff_put16(rec + 4, 0);
        coff_put32(rec, static_cast<uint32_t>(s->index()));
    } else {
        coff_put16(rec + 4, line_number_m);
        coff_put32(rec, paddr_m);
    }
}

void COFF_LNNO::write(FILE *f) {
    // Taken before the write, so it is the offset where this record starts.
    output_file_offset = static_cast<uint32_t>(pftell(f));
    unsigned char rec[8];
    export_coff2(rec);
    pfwrite(rec, LINESZ, 1, f);
}

void COFF_LNNO::copy(const COFF_LNNO *rhs) {
    // The offset tells where this object was written, so it is not taken from the source.
    uint32_t keep = output_file_offset;
    *this = *rhs;
    output_file_offset = keep;
}

COFF_SYMBOL *COFF_LNNO::sym() {
    if (sym_m) return sym_m;
    if (lazy_sym_idx_m == -1) return nullptr;
    SLIST::NODE *n = symbol_table_m ? symbol_table_m->find_sym(lazy_sym_idx_m) : nullptr;
    sym_m = SLIST_ITEM(n, COFF_SYMBOL *);
    // A failed lookup is not repeated, and unlike COFF_RELOC::sym() it is not reported.
    lazy_sym_idx_m = -1;
    return sym_m;
}

// Reports the index without resolving it, so the object stays unchanged. A stored index below 1
// comes back as -1.
int32_t COFF_LNNO::sym_index() const {
    if (sym_m) return sym_m->index();
    return lazy_sym_idx_m >= 1 ? lazy_sym_idx_m : -1;
}
