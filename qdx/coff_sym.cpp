// VQ-COFF symbols and their auxiliary entries: the symbol table, reading, writing, dumps.

#include "coff_sym.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "pfstdio.h"
#include "user_msg.h"
#include "xmlgen.h"
#include "zalloc.h"

#include <string>

namespace {
// clang-format off
enum {
    // The values index both sym_tags and the rows of init_xml_table(), so a new tag has to be
    // inserted at the same position in both lists. T_COUNT stays last because it sizes the two
    // arrays.
    T_SYMBOL, T_INDEX, T_NAME, T_KIND, T_SECTION, T_STORAGE_TYPE, T_STORAGE_CLASS, T_AUX_COUNT, T_VALUE,
    T_FILE_NAME, T_SIZE_IN_BITS, T_NEXT_SYMBOL, T_LINE, T_LINE_COUNT, T_REGISTER_MASK, T_FRAME_SIZE,
    T_START_SYMBOL, T_TAG_INDEX, T_SIZE_IN_ADDRS, T_LINE_PTR, T_DIMENSION, T_DIM_NUM, T_DIM_BOUND, T_LENGTH,
    T_RELOC_COUNT, T_SCN_LINE_COUNT, T_COUNT
};
// clang-format on
XMLTAG sym_tags[T_COUNT];
XMLTAG table_tags[1];
bool sym_tags_ready = false, table_tags_ready = false;
// Set while read_symbols() is loading. It is one flag for the whole program rather than one per
// table, so starting to load a second table in the middle of a load also ends in die().
bool read_symbols_guard = false;

// The comparison stops at the first mismatch, so a shorter name is not read past its end. The
// terminator is part of the test, which keeps a name such as ".bfx" from matching.
bool is_bf_name(const char *n) { return n[0] == '.' && n[1] == 'b' && n[2] == 'f' && n[3] == '\0'; }
} // namespace

// ---- COFF_SYMBOL ----

COFF_SYMBOL::COFF_SYMBOL() { init_xml_table(); }

// Every constructed symbol comes through here, so the flag reduces later calls to a single test.
// It is set before the rows are filled, which makes a nested call return at once.
void COFF_SYMBOL::init_xml_table() {
    if (sym_tags_ready) return;
    sym_tags_ready = true;
    struct ROW {
        int parent;
        const char *name, *desc;
    };
    // The first column is the index of the parent tag. The value -2 marks the root row, which is
    // hung below the symbol table's own tag. T_DIM_NUM and T_DIM_BOUND name T_DIMENSION, so they
    // nest one level deeper than the rest.
    static const ROW rows[T_COUNT] = {
        {-2, "symbol", "Symbol table entry"},
        {T_SYMBOL, "index", "Index of this symbol in the symbol table"},
        {T_SYMBOL, "name", "Name of this symbol"},
        {T_SYMBOL, "kind", "Kind of symbol (defined, undefined, absolute, symbolic debug)"},
        {T_SYMBOL, "section", "Section containing the definition of this symbol"},
        {T_SYMBOL, "storage_type", "Storage type of this symbol"},
        {T_SYMBOL, "storage_class", "Storage class of this symbol"},
        {T_SYMBOL, "aux_count", "Number of auxiliary entries for this symbol"},
        {T_SYMBOL, "value", "Value"},
        {T_SYMBOL, "file_name", "Name of source file"},
        {T_SYMBOL, "size_in_bits", "Size of symbol (bits)"},
        {T_SYMBOL, "next_symbol", "Index of next symbol after mutli-symbol entity"},
        {T_SYMBOL, "line", "First source line associated with this symbol"},
        {T_SYMBOL, "line_count", "Number of line number entries"},
        {T_SYMBOL, "register_mask", "Mask of saved SOE registers"},
        {T_SYMBOL, "frame_size", "Size of function frame"},
        {T_SYMBOL, "start_symbol", "First symbol in multi-symbol entity"},
        {T_SYMBOL, "tag_index", "Reference to user-defined type"},
        {T_SYMBOL, "size_in_addrs", "Number of machine-address-sized units in function"},
        {T_SYMBOL, "line_ptr", "File offset of line number entries"},
        {T_SYMBOL, "dimension", "Array dimension"},
        {T_DIMENSION, "dim_num", "Dimension number"},
        {T_DIMENSION, "dim_bound", "Dimension upper-bound"},
        {T_SYMBOL, "length", "Length of section"},
        {T_SYMBOL, "reloc_count", "Number of relocation entries"},
        {T_SYMBOL, "line_count", "Number of line number entries"},
    };
    // Parents are passed as addresses inside sym_tags, so the array must not move once the tags
    // are linked. Two rows share the text "line_count" and remain separate tags for the function
    // and the section form.
    for (int i = 0; i < T_COUNT; ++i)
        sym_tags[i].assign(rows[i].name, rows[i].desc,
                           rows[i].parent == -2 ? &COFF_SYMBOL_TABLE::table_tag()
                                                : &sym_tags[rows[i].parent]);
}

void COFF_SYMBOL::get_xml_tags(SLIST *list) {
    init_xml_table();
    for (auto &t : sym_tags) list->append(&t);
}

// A symbol belongs to no table until read() or new_symbol() sets cfile, so a bare search key like
// the one in find_sym() yields null here.
COFF_SYMBOL_TABLE *COFF_SYMBOL::symbol_table() const { return cfile ? cfile->symbol_table() : nullptr; }
MZONE *COFF_SYMBOL::memz() const { return cfile ? cfile->symbol_table()->zone() : nullptr; }

// The auxiliary record carries no mark of its own layout, so the layout is inferred from class and
// type. The order of the tests matters: the storage classes go first, then functions, then arrays,
// and type 0 is taken as a section only after those have been ruled out.
AUX_FORM COFF_SYMBOL::aux_form() const {
    int8_t c = symbol.n_sclass;
    if (c == C_BLOCK || c == C_FCN) return AUX_BLOCK;
    if (c == C_STRTAG || c == C_UNTAG || c == C_ENTAG) return AUX_TAG;
    if (c == C_EOS) return AUX_EOS;
    if (c == C_FILE) return AUX_FILE;
    if (is_cfunc_sym()) return AUX_FUNC;
    if ((symbol.n_type & N_CTMASK) == 0x30) return AUX_ARRAY;
    if (symbol.n_type == 0) return AUX_SCN;
    return AUX_SYM;
}

// Reads one entry, and its auxiliary record if there is one, from the current stream position. The
// caller seeks beforehand and advances idx by two slots when an auxiliary record was read. cfile
// is set first because memz() depends on it.
void COFF_SYMBOL::read(COFF_FILE *cf, COFF_SECTION **sections, SYM_INDEX idx) {
    cfile = cf;
    index_m = idx;
    unsigned char b[SYMESZ];
    if (pfread(b, SYMESZ, 1, cf->input_stream()) != 1) get_umsg_obj()->fatal("failed to read symbol table");
    const bool swap = cf->is_byte_swapped();
    memcpy(symbol.n_name, b, 8);
    // Four leading zero bytes mean that the other four hold a string table offset, a number that
    // needs swapping. An inline name is plain characters and must keep its byte order.
    if (symbol.n_zeroes() == 0 && swap) coff_swap32_at(reinterpret_cast<unsigned char *>(symbol.n_name) + 4);
    symbol.n_value = coff_get32(b + 8, swap);
    symbol.n_scnum = static_cast<int16_t>(coff_get16(b + 12, swap));
    symbol.n_type = coff_get16(b + 14, swap);
    symbol.n_sclass = static_cast<int8_t>(b[16]);
    symbol.n_numaux = static_cast<int8_t>(b[17]);

    // The special numbers are -1 for absolute and -2 for symbolic debug. Zero, lower negatives and
    // numbers beyond the section count all become undefined, so the array index below stays within
    // the headers.
    int scnum = symbol.n_scnum;
    scn_m = nullptr;
    if (scnum == -1)
        kind_m = SK_ABSOLUTE;
    else if (scnum == -2)
        kind_m = SK_SYMBOLIC_DEBUG;
    else if (scnum == 0 || scnum < -2 || scnum > cf->fh_nscns())
        kind_m = SK_UNDEFINED;
    else {
        kind_m = SK_DEFINED;
        // Section numbers count from 1 and the array from 0: number 3 in a file with 5 headers
        // selects sections[2].
        scn_m = sections[scnum - 1];
    }

    MZONE *z = memz();
    // A long name is copied out of the string table into the zone. An offset that yields no string
    // is counted in read_errors and gets a placeholder name, so loading continues and sym_name is
    // never left null.
    if (symbol.n_zeroes() == 0) {
        const char *s = cf->string(static_cast<uint32_t>(symbol.n_offset()));
        if (!s) {
            s = "unknown";
            ++cf->read_errors;
        }
        size_t len = strlen(s);
        sym_name = static_cast<char *>(z->alloc(static_cast<uint32_t>(len + 1)));
        memcpy(sym_name, s, len + 1);
    } else {
        // An inline name of eight characters has no terminator in the record. Nine bytes are
        // requested and eight copied, so the closing zero has to come from the zone's zeroed
        // memory.
        sym_name = static_cast<char *>(z->alloc(9));
        memcpy(sym_name, symbol.n_name, 8);
    }

    // A section number past the header table (a lowered section count) would make the
    // symbol undefined without a word. In a table already reported as passing the end of
    // the file the entries are no symbols, and are not reported one by one.
    const uint32_t declared = cf->fh_nsyms() > 0 ? static_cast<uint32_t>(cf->fh_nsyms()) : 0;
    if (scnum > cf->fh_nscns() &&
        cf->records_in_file(static_cast<uint32_t>(cf->fh_symptr()), declared, SYMESZ) == declared) {
        ++cf->read_errors;
        get_umsg_obj()->error("%s: symbol %ld \"%s\": section number %d is past the %d section headers",
                              cf->label(), static_cast<long>(idx), sym_name, scnum, cf->fh_nscns());
    }

    // The count is signed, so a stored byte of 0x80 or more is negative and reads nothing. One
    // record is read for a positive count, whatever its size.
    if (symbol.n_numaux > 0) {
        aux_entry = static_cast<unsigned char *>(z->alloc(20));
        if (pfread(aux_entry, AUXESZ, 1, cf->input_stream()) != 1)
            get_umsg_obj()->fatal("failed to read auxiliary entry");
        // The record is kept as raw bytes and later read by offset without swapping, so its fields
        // are put into host order once, here. The choice of fields depends on aux_form(), which
        // needs the class and type decoded above.
        if (swap) {
            unsigned char *a = aux_entry;
            switch (aux_form()) {
            case AUX_BLOCK:
                coff_swap16_at(a + 4);
                coff_swap32_at(a + 12);
                // The four compared bytes include the terminator. Block entries in general use
                // offsets 4 and 12; the line count at 6, register mask at 0 and frame size at 8
                // belong to ".bf" alone.
                if (memcmp(symbol.n_name, ".bf", 4) == 0) {
                    coff_swap16_at(a + 6);
                    coff_swap32_at(a);
                    coff_swap32_at(a + 8);
                }
                break;
            case AUX_TAG:
                coff_swap32_at(a + 4);
                coff_swap32_at(a + 12);
                break;
            case AUX_EOS:
                coff_swap32_at(a);
                coff_swap32_at(a + 4);
                break;
            case AUX_SYM:
                coff_swap32_at(a);
                coff_swap32_at(a + 4);
                // An array further down the type (a pointer to an array) keeps its bounds
                // where the array form has them, and the debug import reads them there.
                for (unsigned t = symbol.n_type >> 4; t; t >>= 2)
                    if ((t & 3) == 3) {
                        // Example: type 0xD4 shifted right by 4 gives binary 1101. The first pair
                        // is 01, a pointer, and the next is 11, an array, so the four bounds are
                        // swapped.
                        for (int i = 0; i < 4; ++i) coff_swap16_at(a + 8 + 2 * i);
                        // Stopping at the first array matters: a second array level would swap the
                        // same bounds again and restore the wrong order.
                        break;
                    }
                break;
            case AUX_FILE: break;
            case AUX_FUNC:
                // The four words are the tag index, function size, line number pointer and next
                // symbol index, at offsets 0, 4, 8 and 12.
                for (int i = 0; i < 4; ++i) coff_swap32_at(a + 4 * i);
                break;
            case AUX_ARRAY:
                coff_swap32_at(a);
                coff_swap32_at(a + 4);
                for (int i = 0; i < 4; ++i) coff_swap16_at(a + 8 + 2 * i);
                break;
            case AUX_SCN:
                coff_swap32_at(a);
                coff_swap16_at(a + 4);
                coff_swap16_at(a + 6);
                break;
            }
        }
    }
    // The line number entries are looked up by the index stored in the file. That works here
    // because index_m still holds it; update_indexes() may change it later.
    if (is_cfunc_sym() && scn_m) lnnos_m = scn_m->get_lnno(static_cast<unsigned long>(index_m));
}

// The section number is derived again from the kind and the section's output id, because sections
// may be numbered differently in the output. The name field is written as it stands, so
// COFF_SYMBOL_TABLE::write() must have filled it beforehand.
void COFF_SYMBOL::write(FILE *f) {
    switch (kind_m) {
    case SK_SYMBOLIC_DEBUG: symbol.n_scnum = N_DEBUG; break;
    case SK_ABSOLUTE: symbol.n_scnum = N_ABS; break;
    case SK_UNDEFINED: symbol.n_scnum = N_UNDEF; break;
    case SK_DEFINED: symbol.n_scnum = static_cast<int16_t>(scn_m ? scn_m->output_id() : 0); break;
    default: get_umsg_obj()->die("COFF_SYMBOL::write", "unknown symbol kind");
    }
    unsigned char b[SYMESZ];
    memcpy(b, symbol.n_name, 8);
    coff_put32(b + 8, symbol.n_value);
    coff_put16(b + 12, static_cast<uint16_t>(symbol.n_scnum));
    coff_put16(b + 14, symbol.n_type);
    b[16] = static_cast<unsigned char>(symbol.n_sclass);
    // A positive count without a record in memory is written as 0. Otherwise a reader would take
    // the next symbol for the missing auxiliary entry.
    b[17] =
        static_cast<unsigned char>(aux_entry ? symbol.n_numaux : (symbol.n_numaux > 0 ? 0 : symbol.n_numaux));
    if (pfwrite(b, SYMESZ, 1, f) != 1) get_umsg_obj()->fatal("failed to write symbol table");
    if (has_aux() && pfwrite(aux_entry, AUXESZ, 1, f) != 1)
        get_umsg_obj()->fatal("failed to write auxiliary entry");
}

// The assignment shares pointers with the source, so the name and auxiliary bytes then get storage
// of their own from the same zone. The copy is not put in the symbol list; a caller that wants it
// in the table has to add it.
COFF_SYMBOL *COFF_SYMBOL::copy() {
    MZONE *z = memz();
    auto *s = new (z) COFF_SYMBOL;
    *s = *this;
    if (sym_name) {
        size_t len = strlen(sym_name);
        s->sym_name = static_cast<char *>(z->alloc(static_cast<uint32_t>(len + 1)));
        memcpy(s->sym_name, sym_name, len + 1);
    }
    if (aux_entry) {
        s->aux_entry = static_cast<unsigned char *>(z->alloc(20));
        memcpy(s->aux_entry, aux_entry, 20);
    }
    return s;
}

// The lookup goes by index, and a copy carries the same index as its source. The identity check
// makes sure that the node found really holds this object.
SLIST::NODE *COFF_SYMBOL::own_node() const {
    COFF_SYMBOL_TABLE *t = symbol_table();
    if (!t) return nullptr;
    SLIST::NODE *n = t->find_sym(index_m);
    return n && n->item == this ? n : nullptr;
}

// Scans forward from the symbol's own node for the first C_FCN entry with the same value, relying
// on .bf carrying the function's address. Called on a .bf symbol, it finds that symbol itself. A
// miss is reported with a dump and returns null.
COFF_SYMBOL *COFF_SYMBOL::func_bf_sym() {
    for (SLIST::NODE *n = own_node(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && s->sclass() == C_FCN && s->value() == value()) return s;
    }
    get_umsg_obj()->apperror(".bf symbol for this function symbol not found; check symbol values");
    dump(stderr);
    return nullptr;
}

uint16_t COFF_SYMBOL::func_lnno() {
    COFF_SYMBOL *bf = func_bf_sym();
    return bf && bf->has_aux() ? bf->aux16(4) : 0;
}

uint16_t COFF_SYMBOL::func_lcnt() {
    COFF_SYMBOL *bf = func_bf_sym();
    return bf && bf->has_aux() ? bf->aux16(6) : 0;
}

// The result 0 can mean an empty mask or a missing .bf record. The other func_ getters that read
// the .bf record share this ambiguity.
uint32_t COFF_SYMBOL::func_regmask() {
    COFF_SYMBOL *bf = func_bf_sym();
    return bf && bf->has_aux() ? bf->aux32(0) : 0;
}

uint32_t COFF_SYMBOL::func_framesize() {
    COFF_SYMBOL *bf = func_bf_sym();
    return bf && bf->has_aux() ? bf->aux32(8) : 0;
}

void COFF_SYMBOL::func_lnnos(SLIST *list) {
    if (!lnnos_m || !scn_m) return;
    // One entry more than the counted lines is requested, because the list starts with the entry
    // that names the function symbol. A function with 5 counted lines therefore yields up to 6
    // entries.
    scn_m->lnno_list(list, lnnos_m, static_cast<unsigned long>(func_lcnt()) + 1);
}

// Returns the node after the function's symbols, normally through the end link of its .bf. The
// walks over the table use it to step across a whole function.
SLIST::NODE *COFF_SYMBOL::func_skip() {
    COFF_SYMBOL *bf = func_bf_sym();
    if (bf && bf->endndx) {
        auto *e = static_cast<COFF_SYMBOL *>(bf->endndx->item);
        // Index 0 stands for "no link" in the file, but the lookup resolves it to the first
        // symbol. Such a link is therefore rejected and the search below is used.
        if (e && e->index() != 0) return bf->endndx;
    }
    get_umsg_obj()->error("failed to locate the .ef symbol for this function symbol:");
    dump(stderr);
    // Without a usable link, the next file, function or section symbol is taken as the end. Null
    // is returned when none follows, and callers must expect that.
    SLIST::NODE *own = own_node();
    for (SLIST::NODE *n = own ? own->next : nullptr; n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && (s->sclass() == C_FILE || s->is_cfunc_sym() || s->is_section_sym())) return n;
    }
    return nullptr;
}

// Orders symbols by index for the list's lookups. A null sorts before a symbol and two nulls are
// equal. Comparing instead of subtracting avoids overflow between distant indexes.
int COFF_SYMBOL::cmp_idx(const void *a, const void *b) {
    auto *x = static_cast<const COFF_SYMBOL *>(a), *y = static_cast<const COFF_SYMBOL *>(b);
    if (!x || !y) return x == y ? 0 : (x ? 1 : -1);
    return x->index_m < y->index_m ? -1 : (x->index_m > y->index_m ? 1 : 0);
}

const char *COFF_SYMBOL::sclass_name(char sclass) {
    static const char *const low[] = {nullptr,     "C_AUTO",      "C_EXT",     "C_STAT",   "C_REG",
                                      "C_EXTREF",  "C_LABEL",     "C_ULABEL",  "C_MOS",    "C_ARG",
                                      "C_STRTAG",  "C_MOU",       "C_UNTAG",   "C_TPDEF",  "C_USTATIC",
                                      "C_ENTAG",   "C_MOE",       "C_REGPARM", "C_FIELD",  "C_UEXT",
                                      "C_STATLAB", "C_EXTLAB",    "C_VREG",    "C_SYSTEM", "C_STATREG",
                                      "C_EXTREG",  "C_EXTREFREG", "C_VARARG",  "C_EXTDEF", "C_USTATREG"};
    static const char *const high[] = {"C_BLOCK", "C_FCN",    "C_EOS",  "C_FILE", "C_LINE", "C_ALIAS",
                                       "C_PREF",  "C_GRPTAG", "C_SMOG", "C_EMOG", "C_EOG"};
    // Going through signed char gives the same result whether plain char is signed or not. Class
    // 101 selects high[1], "C_FCN", while 0, 30 to 99 and the negative classes fall through to the
    // fixed text.
    int c = static_cast<signed char>(sclass);
    if (c >= 1 && c <= 29) return low[c];
    if (c >= 100 && c <= 110) return high[c - 100];
    return "INVALID STORAGE CLASS";
}

const char *COFF_SYMBOL::ref_name(SYM_INDEX i) {
    // The buffer is shared by all calls, so a result lasts until the next one. Two calls in one
    // fprintf would print the same text twice.
    static char buf[256];
    const char *target = nullptr;
    if (kind_m == SK_DEFINED && cfile && i <= cfile->fh_nsyms()) {
        if (COFF_SYMBOL_TABLE *t = symbol_table())
            if (SLIST::NODE *n = t->find_sym(i)) target = static_cast<COFF_SYMBOL *>(n->item)->name();
    }
    // Bounded: a long name from the file is cut, never written past the buffer.
    if (target)
        snprintf(buf, sizeof buf, "%ld (%s)", static_cast<long>(i), target);
    else
        snprintf(buf, sizeof buf, "%ld", static_cast<long>(i));
    return buf;
}

void COFF_SYMBOL::dump(FILE *f) {
    fprintf(f, " <%ld> \"%s\" :\n", static_cast<long>(index_m), name() ? name() : "");
    switch (kind_m) {
    case SK_SYMBOLIC_DEBUG: fprintf(f, "      SYMBOLIC DEBUG SYMBOL"); break;
    case SK_ABSOLUTE: fprintf(f, "      ABSOLUTE SYMBOL"); break;
    case SK_UNDEFINED: fprintf(f, "      UNDEFINED EXTERNAL SYMBOL"); break;
    case SK_DEFINED: fprintf(f, "      Defined in section \"%s\"", scn_m ? scn_m->name() : ""); break;
    default: get_umsg_obj()->die("COFF_SYMBOL::dump", "unknown symbol kind");
    }
    fprintf(f, ", Type = 0x%x, Class = %s\n", symbol.n_type, sclass_name(symbol.n_sclass));
    fprintf(f, "      Has %d aux entries, ", symbol.n_numaux);
    fprintf(f, "its value is 0x%lx.\n\n", static_cast<unsigned long>(symbol.n_value));
    if (has_aux()) dump_aux(f);
}

// Prints the record by raw offset, using the same layouts that read() swaps. A change to a layout
// has to be made here, in dump_aux_xml() and in read().
void COFF_SYMBOL::dump_aux(FILE *f) {
    const unsigned char *a = aux_entry;
    auto u32 = [&](int off) { return coff_get32(a + off); };
    auto u16 = [&](int off) { return coff_get16(a + off); };
    switch (aux_form()) {
    case AUX_BLOCK:
        fprintf(f, "      Line number       : %d\n", u16(4));
        // The second character separates beginnings such as .bb and .bf from the matching end
        // symbols, for which no next index is printed.
        if (symbol.n_name[1] == 'b')
            fprintf(f, "      Next symbol index : %s\n", ref_name(static_cast<SYM_INDEX>(u32(12))));
        if (memcmp(symbol.n_name, ".bf", 4) == 0) {
            fprintf(f, "      # line entries    : %d\n", u16(6));
            fprintf(f, "      Register save mask: %08lx\n", static_cast<unsigned long>(u32(0)));
            fprintf(f, "      Frame size        : %ld\n", static_cast<long>(static_cast<int32_t>(u32(8))));
        }
        break;
    case AUX_TAG:
        fprintf(f, "      Struct size       : %ld\n", static_cast<long>(static_cast<int32_t>(u32(4))));
        fprintf(f, "      Next symbol index : %s\n", ref_name(static_cast<SYM_INDEX>(u32(12))));
        break;
    case AUX_EOS:
        fprintf(f, "      Struct size : %ld\n", static_cast<long>(static_cast<int32_t>(u32(4))));
        if (has_tag_type()) fprintf(f, "      Tag index   : %s\n", ref_name(static_cast<SYM_INDEX>(u32(0))));
        break;
    case AUX_FILE: {
        const char *fn = reinterpret_cast<const char *>(a);
        // A file name may fill its field completely and then has no terminator, so the printed
        // length is limited to FILNMLEN.
        fprintf(f, "      File name : \"%.*s\"\n", static_cast<int>(strnlen(fn, FILNMLEN)), fn);
        break;
    }
    case AUX_FUNC:
        if (has_tag_type())
            fprintf(f, "      Tag index         : %s\n", ref_name(static_cast<SYM_INDEX>(u32(0))));
        fprintf(f, "      Function size     : %ld\n", static_cast<long>(static_cast<int32_t>(u32(4))));
        fprintf(f, "      Line number ptr   : 0x%lx\n", static_cast<unsigned long>(u32(8)));
        fprintf(f, "      Next symbol index : %s\n", ref_name(static_cast<SYM_INDEX>(u32(12))));
        break;
    case AUX_SCN:
        fprintf(f, "     Section length  : %ld\n", static_cast<long>(static_cast<int32_t>(u32(0))));
        fprintf(f, "     # reloc entries : %d\n", u16(4));
        fprintf(f, "     # line entries  : %d\n", u16(6));
        break;
    case AUX_SYM:
        fprintf(f, "      Symbol size : %ld\n", static_cast<long>(static_cast<int32_t>(u32(4))));
        if (has_tag_type()) fprintf(f, "      Tag index   : %s\n", ref_name(static_cast<SYM_INDEX>(u32(0))));
        break;
    case AUX_ARRAY:
        if (has_tag_type()) fprintf(f, "      Tag index   : %s\n", ref_name(static_cast<SYM_INDEX>(u32(0))));
        fprintf(f, "      Array size  : %ld\n", static_cast<long>(static_cast<int32_t>(u32(4))));
        fprintf(f, "      Dimensions  : ");
        for (int i = 0; i < 4; ++i) fprintf(f, "[%d]", u16(8 + 2 * i));
        fprintf(f, "\n\n");
        break;
    }
}

void COFF_SYMBOL::dump_xml(XMLGEN &x) {
    x.tag_begin(sym_tags[T_SYMBOL]);
    x.tag_value(sym_tags[T_INDEX], static_cast<unsigned long>(static_cast<uint32_t>(index_m)));
    x.tag_value(sym_tags[T_NAME], name() ? name() : "");
    // The texts follow the numeric order of the SK_ kinds, since kind_m is the index. A kind
    // outside the range leaves out the tag, whereas dump() ends the program.
    static const char *const kinds[] = {"symbolic debug", "absolute", "undefined", "defined"};
    if (kind_m >= SK_SYMBOLIC_DEBUG && kind_m <= SK_DEFINED) x.tag_value(sym_tags[T_KIND], kinds[kind_m]);
    if (kind_m == SK_DEFINED && scn_m) x.tag_value(sym_tags[T_SECTION], scn_m->name());
    x.tag_value(sym_tags[T_STORAGE_TYPE], static_cast<unsigned long>(symbol.n_type));
    x.tag_value(sym_tags[T_STORAGE_CLASS], sclass_name(symbol.n_sclass));
    x.tag_value(sym_tags[T_AUX_COUNT], static_cast<unsigned long>(static_cast<uint32_t>(symbol.n_numaux)));
    x.tag_value(sym_tags[T_VALUE], static_cast<unsigned long>(symbol.n_value));
    if (has_aux()) dump_aux_xml(x);
    x.tag_end(sym_tags[T_SYMBOL]);
}

void COFF_SYMBOL::dump_aux_xml(XMLGEN &x) {
    // The two helpers pair a tag with a byte offset in the record, so each case below reads as a
    // list of fields. Offsets must agree with the layouts in read().
    auto v32 = [&](int t, int off) { x.tag_value(sym_tags[t], static_cast<unsigned long>(aux32(off))); };
    auto v16 = [&](int t, int off) { x.tag_value(sym_tags[t], static_cast<unsigned long>(aux16(off))); };
    const char *n = name() ? name() : "";
    switch (aux_form()) {
    case AUX_BLOCK:
        v16(T_LINE, 4);
        if (n[0] == '.' && n[1] == 'b') v32(T_NEXT_SYMBOL, 12);
        if (is_bf_name(n)) {
            v16(T_LINE_COUNT, 6);
            v32(T_REGISTER_MASK, 0);
            v32(T_FRAME_SIZE, 8);
        }
        break;
    case AUX_TAG:
        v32(T_SIZE_IN_BITS, 4);
        v32(T_NEXT_SYMBOL, 12);
        break;
    case AUX_EOS:
        v32(T_SIZE_IN_BITS, 4);
        if (has_tag_type()) v32(T_START_SYMBOL, 0);
        break;
    case AUX_FILE: {
        // The field may lack a terminator, so the name is copied with a bounded length to give the
        // XML writer a proper string.
        std::string fn(reinterpret_cast<const char *>(aux_entry),
                       strnlen(reinterpret_cast<const char *>(aux_entry), FILNMLEN));
        x.tag_value(sym_tags[T_FILE_NAME], fn.c_str());
        break;
    }
    case AUX_FUNC:
        if (has_tag_type()) v32(T_TAG_INDEX, 0);
        v32(T_SIZE_IN_ADDRS, 4);
        v32(T_LINE_PTR, 8);
        v32(T_NEXT_SYMBOL, 12);
        break;
    case AUX_SCN:
        v32(T_LENGTH, 0);
        v16(T_RELOC_COUNT, 4);
        v16(T_SCN_LINE_COUNT, 6);
        break;
    case AUX_SYM:
        v32(T_SIZE_IN_BITS, 4);
        if (has_tag_type()) v32(T_TAG_INDEX, 0);
        break;
    case AUX_ARRAY:
        if (has_tag_type()) v32(T_TAG_INDEX, 0);
        v32(T_SIZE_IN_BITS, 4);
        // All four bounds are written, including zero ones that stand for unused dimensions. The
        // numbers start at 1: i = 2 gives dimension 3 with its bound at offset 12.
        for (int i = 0; i < 4; ++i) {
            x.tag_begin(sym_tags[T_DIMENSION]);
            x.tag_value(sym_tags[T_DIM_NUM], static_cast<unsigned long>(i + 1));
            v16(T_DIM_BOUND, 8 + 2 * i);
            x.tag_end(sym_tags[T_DIMENSION]);
        }
        break;
    }
}

// ---- COFF_SYMBOL_TABLE ----

const XMLTAG &COFF_SYMBOL_TABLE::table_tag() {
    // The tag is prepared on demand, because the symbol tags ask for it as their parent and may be
    // set up before any table exists.
    init_xml_table();
    return table_tags[0];
}

void COFF_SYMBOL_TABLE::init_xml_table() {
    if (table_tags_ready) return;
    table_tags_ready = true;
    table_tags[0].assign("symbol_table", "Symbol table", &COFF_FILE::root_tag());
}

void COFF_SYMBOL_TABLE::get_xml_tags(SLIST *list) {
    init_xml_table();
    list->append(&table_tags[0]);
    COFF_SYMBOL::get_xml_tags(list);
}

// Symbols, names and auxiliary records are allocated from this zone and released together with it.
// The order function is set before any lookup. reset() marks the empty table as loaded, so it can
// be used without a file.
COFF_SYMBOL_TABLE::COFF_SYMBOL_TABLE() : memz(new MZONE(0x80000)) {
    sym_list.set_cmp_func(COFF_SYMBOL::cmp_idx);
    init_xml_table();
    reset(false);
}

COFF_SYMBOL_TABLE::~COFF_SYMBOL_TABLE() {
    // The list is emptied while the zone still exists, because its items live in that zone.
    reset(false);
    delete memz;
}

// Records where the table is and loads nothing; the first call that needs symbols triggers
// read_symbols(). The input stream must stay usable until then.
void COFF_SYMBOL_TABLE::read(COFF_FILE *cf, COFF_SECTION **sections) {
    cfile = cf;
    sym_table_file_offset = static_cast<uint32_t>(cf->fh_symptr());
    lazy_sym_count = cf->fh_nsyms() > 0 ? cf->fh_nsyms() : 0;
    lazy_sect_count = cf->fh_nscns();
    lazy_sect_id_table = nullptr;
    if (lazy_sect_count) {
        // The section pointers are copied into the zone, so the postponed load does not depend on
        // the caller's array still existing.
        lazy_sect_id_table = static_cast<COFF_SECTION **>(
            memz->alloc(static_cast<uint32_t>(sizeof(COFF_SECTION *) * lazy_sect_count)));
        memcpy(lazy_sect_id_table, sections, sizeof(COFF_SECTION *) * lazy_sect_count);
    }
    loaded_sym_table = false;
}

// Methods that need the entries call this first, and after the first load it returns at once. It
// reads the entries in file order and then turns the stored indexes into node links.
void COFF_SYMBOL_TABLE::read_symbols() {
    if (loaded_sym_table) return;
    if (read_symbols_guard)
        get_umsg_obj()->die("COFF_SYMBOL_TABLE::read_symbols()", "infinite recursion detected");
    read_symbols_guard = true;
    FILE *fp = cfile->input_stream();
    // The load can be triggered while a caller is reading something else from the same stream, so
    // the position is saved here and restored at the end.
    long here = pftell(fp);
    long count = lazy_sym_count;
    // A count beyond the file's end is named; the first short read then ends the program
    // with the specified message.
    if (count > 0 && cfile->records_in_file(static_cast<uint32_t>(sym_table_file_offset),
                                            static_cast<uint32_t>(count), SYMESZ) < count)
        get_umsg_obj()->error(
            "%s: %ld symbol table entries of %d bytes at offset 0x%lx pass the end of the file "
            "(%ld bytes)",
            cfile->label(), count, SYMESZ,
            static_cast<unsigned long>(cfile->header_offset() + sym_table_file_offset), cfile->file_len());
    if (count > 0 && pfseek(fp, cfile->header_offset() + sym_table_file_offset, SEEK_SET) == 0) {
        for (long i = 0; i < count;) {
            auto *s = new (memz) COFF_SYMBOL;
            sym_list.append(s);
            s->read(cfile, lazy_sect_id_table, static_cast<SYM_INDEX>(i));
            // An auxiliary record takes up a slot of its own in the numbering. If only the first
            // of three symbols has one, their indexes are 0, 2 and 3.
            i += s->has_aux() ? 2 : 1;
        }
    }
    // This must be set before the links are resolved: find_sym() calls read_symbols() again, and
    // an unset flag would start a second load.
    loaded_sym_table = true;
    lazy_sym_count = 0;
    lazy_sect_id_table = nullptr;
    sym_table_file_offset = 0;
    read_symbols_guard = false;
    resolve_input_ndxs();
    if (here >= 0) pfseek(fp, here, SEEK_SET);
}

// Replaces index references with node pointers, which stay valid when symbols are renumbered.
// Forward references are common, so this runs after the whole table has been read.
void COFF_SYMBOL_TABLE::resolve_input_ndxs() {
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (!s->has_aux()) continue;
        const unsigned char *a = s->aux_entry;
        switch (s->aux_form()) {
        case AUX_BLOCK:
        case AUX_TAG: s->endndx = find_sym(static_cast<int32_t>(coff_get32(a + 12))); break;
        case AUX_EOS:
        case AUX_ARRAY:
        case AUX_SYM: s->tagndx = find_sym(static_cast<int32_t>(coff_get32(a))); break;
        case AUX_FUNC:
            s->tagndx = find_sym(static_cast<int32_t>(coff_get32(a)));
            s->endndx = find_sym(static_cast<int32_t>(coff_get32(a + 12)));
            break;
        case AUX_FILE:
        case AUX_SCN: break;
        }
    }
}

// Renumbers the symbols in list order and returns the number of slots, auxiliary entries included.
// Three symbols of which the first and third have a record get 0, 2 and 3, and the result is 5. An
// unloaded table answers from the header count.
long COFF_SYMBOL_TABLE::update_indexes() {
    if (!loaded_sym_table) return lazy_sym_count;
    long idx = 0;
    bool changed = false;
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (s->index_m != idx) {
            s->index_m = static_cast<SYM_INDEX>(idx);
            changed = true;
        }
        idx += s->has_aux() ? 2 : 1;
    }
    if (changed) sym_list.set_node_modified(); // the index order changed: rebuild before the next lookup
    return idx;
}

// The reverse of resolve_input_ndxs(): renumbers first, then stores the current index of each
// linked node. The offsets in the two switches must match.
void COFF_SYMBOL_TABLE::resolve_output_ndxs() {
    update_indexes();
    auto idx_of = [](SLIST::NODE *n) -> uint32_t {
        auto *s = SLIST_ITEM(n, COFF_SYMBOL *);
        // A missing link is stored as index 0, the value that func_skip() treats as no link.
        return s ? static_cast<uint32_t>(s->index()) : 0u;
    };
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (!s->has_aux()) continue;
        unsigned char *a = s->aux_entry;
        switch (s->aux_form()) {
        case AUX_BLOCK:
        case AUX_TAG: coff_put32(a + 12, idx_of(s->endndx)); break;
        case AUX_EOS:
        case AUX_ARRAY:
        case AUX_SYM: coff_put32(a, idx_of(s->tagndx)); break;
        case AUX_FUNC:
            coff_put32(a, idx_of(s->tagndx));
            coff_put32(a + 12, idx_of(s->endndx));
            break;
        case AUX_FILE:
        case AUX_SCN: break;
        }
    }
}

// Brings the stored indexes and the functions' line number pointers up to date. The file offsets
// of the line number entries must be settled before this runs.
void COFF_SYMBOL_TABLE::fix_aux_entries() {
    read_symbols();
    resolve_output_ndxs();
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (!s->is_cfunc_sym() || !s->has_aux() || !s->scn()) continue;
        uint32_t off = 0;
        // The link is used only while its node still holds an entry of the section.
        SLIST::NODE *n = s->lnnos_m;
        if (n && n->item && n->mylist() == s->scn()->lnno_entries())
            off = static_cast<COFF_LNNO *>(n->item)->file_offset();
        // A function without a usable line number entry gets 0, which replaces the pointer left
        // over from the input file.
        coff_put32(s->aux_entry + 8, off);
    }
}

void COFF_SYMBOL_TABLE::write(FILE *f) {
    read_symbols();
    // Links are fixed before the first entry goes out, because an entry may refer to a symbol that
    // comes later in the list.
    fix_aux_entries();
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        const char *n = s->name() ? s->name() : "";
        size_t len = strlen(n);
        // Clearing the field pads short names and leaves the first four bytes zero, the mark of a
        // long name. Eight characters still fit inline without a terminator; nine go to the string
        // table. Strings are added during this loop, so the string table must be written
        // afterwards.
        memset(s->symbol.n_name, 0, 8);
        if (len > 8)
            coff_put32(reinterpret_cast<unsigned char *>(s->symbol.n_name) + 4,
                       static_cast<uint32_t>(cfile->add_string(n)));
        else
            memcpy(s->symbol.n_name, n, len);
        s->write(f);
    }
}

SLIST::NODE *COFF_SYMBOL_TABLE::first_sym() {
    read_symbols();
    return sym_list.begin();
}

// Searches with a temporary symbol that carries just the index, which is all cmp_idx() looks at.
// After additions or removals, indexes are up to date only once update_indexes() has run.
SLIST::NODE *COFF_SYMBOL_TABLE::find_sym(long index) {
    read_symbols();
    COFF_SYMBOL key;
    key.index_m = static_cast<SYM_INDEX>(index);
    return sym_list.find(&key);
}

// With a null section it collects absolute, debug and undefined symbols of that value instead of
// defined ones. Matches are appended, so whatever is already in out remains.
void COFF_SYMBOL_TABLE::find_sym_by_addr(uint32_t addr, COFF_SECTION *scn, SLIST *out) {
    read_symbols();
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (s->value() == addr && s->scn_m == scn &&
            (scn ? s->kind_m == SK_DEFINED : s->kind_m != SK_DEFINED))
            out->append(s);
    }
}

SLIST::NODE *COFF_SYMBOL_TABLE::find_func_sym(uint32_t addr) {
    read_symbols();
    SLIST::NODE *n = sym_list.begin();
    while (n) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && s->is_cfunc_sym()) {
            // The range includes the start and excludes the end, so a function of size 0 matches
            // nothing. The 64-bit sum avoids wrapping: 0xFFFFFFF0 plus 0x20 gives 0x100000010
            // instead of 0x10.
            if (s->value() <= addr && static_cast<uint64_t>(addr) < uint64_t{s->value()} + s->func_size())
                return n;
            SLIST::NODE *skip = s->func_skip();
            // The node after the function's symbols is examined itself, so a function
            // that follows directly is not passed over.
            // A malformed end link that points back would make the walk circle.
            auto *k = SLIST_ITEM(skip, COFF_SYMBOL *);
            if (!skip || !k || k->index() <= s->index())
                n = n->next;
            else
                n = skip;
            continue;
        }
        n = n->next;
    }
    return nullptr;
}

// A file symbol precedes the symbols of its source file, so the walk goes backwards to the nearest
// C_FILE entry. The result is null for a null symbol or when no such entry comes before it.
const char *COFF_SYMBOL_TABLE::find_source_file(COFF_SYMBOL *sym) {
    read_symbols();
    for (SLIST::NODE *n = sym ? sym->own_node() : nullptr; n; n = n->prev) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && s->sclass() == C_FILE) return s->name();
    }
    return nullptr;
}

// Counts slots rather than symbols, and renumbers a loaded table as a side effect.
long COFF_SYMBOL_TABLE::sym_count() { return update_indexes(); }

COFF_SYMBOL *COFF_SYMBOL_TABLE::new_symbol() {
    // The file's symbols are loaded first, so the new one lands behind them and takes an index
    // none of them uses.
    read_symbols();
    auto *s = new (memz) COFF_SYMBOL;
    s->cfile = cfile;
    // The next free index, so that no lookup mistakes it for an existing symbol.
    long next = 0;
    if (SLIST::NODE *last = sym_list.end()) {
        auto *l = static_cast<COFF_SYMBOL *>(last->item);
        // If the last symbol has index 7 and an auxiliary record, slot 8 is taken and the new
        // symbol gets 9.
        next = l->index() + (l->has_aux() ? 2 : 1);
    }
    s->index_m = static_cast<SYM_INDEX>(next);
    sym_list.append(s);
    return s;
}

COFF_SYMBOL *COFF_SYMBOL_TABLE::add_section_symbol(COFF_SECTION *scn) {
    COFF_SYMBOL *s = new_symbol();
    const char *n = scn->name();
    size_t len = strlen(n);
    s->sym_name = static_cast<char *>(memz->alloc(static_cast<uint32_t>(len + 1)));
    memcpy(s->sym_name, n, len + 1);
    s->set_scn(scn);
    s->symbol.n_value = static_cast<uint32_t>(scn->sh_vaddr());
    // Type 0 is what makes aux_form() choose the section layout for this symbol, so it must not be
    // given another type.
    s->symbol.n_type = 0;
    s->symbol.n_sclass = C_STAT;
    s->symbol.n_numaux = 1;
    // The record has to exist before the three setters below, which store the length and the two
    // counts in it.
    s->aux_entry = static_cast<unsigned char *>(memz->alloc(20));
    s->scn_set_size(static_cast<uint32_t>(scn->size_in_words()));
    s->scn_set_reloc_count(scn->sh_nreloc());
    s->scn_set_lnno_count(scn->sh_nlnno());
    return s;
}

// Copies the section's current name, address, size and counts into its symbol. The section must
// already have one, since the pointer is used unchecked. The former name stays in the zone until
// the table is destroyed.
void COFF_SYMBOL_TABLE::update_section_symbol(COFF_SECTION *scn) {
    COFF_SYMBOL *s = scn->sym();
    const char *n = scn->name();
    size_t len = strlen(n);
    s->sym_name = static_cast<char *>(memz->alloc(static_cast<uint32_t>(len + 1)));
    memcpy(s->sym_name, n, len + 1);
    s->symbol.n_value = static_cast<uint32_t>(scn->sh_vaddr());
    if (!s->aux_entry) {
        s->aux_entry = static_cast<unsigned char *>(memz->alloc(20));
        s->symbol.n_numaux = 1;
    }
    s->scn_set_size(static_cast<uint32_t>(scn->size_in_words()));
    s->scn_set_reloc_count(scn->sh_nreloc());
    s->scn_set_lnno_count(scn->sh_nlnno());
}

void COFF_SYMBOL_TABLE::bind_section_refs() {
    // Relocations and line numbers still holding stored indexes are bound to their
    // symbols first, so renumbering after the pruning cannot rebind them.
    if (!cfile) return;
    SLIST all;
    cfile->get_sections(&all);
    EACH_OBJECT_IN_SLIST(&all, s, COFF_SECTION *) {
        s->read_relocs();
        s->read_lnnos();
        s->resolve_sym_refs();
    }
}

// Removes the marked symbols. References held by the file are dropped first, while the symbols are
// still in the list. Links between symbols are not handled here: callers repair them before or
// clear them after.
void COFF_SYMBOL_TABLE::purge() {
    if (cfile) cfile->remove_sym_refs();
    EACH_ITEM_IN_SLIST(&sym_list, n) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && s->deleted_m) n->item = nullptr;
    }
    sym_list.purge();
}

// Must run before the nodes are purged, because it follows links through the marked symbols. Links
// of symbols that are themselves marked are left alone.
void COFF_SYMBOL_TABLE::relink_around_marked() {
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (s->deleted_m) continue;
        if (s->endndx && s->endndx->item && static_cast<COFF_SYMBOL *>(s->endndx->item)->deleted_m) {
            // The end link moves forward to the next surviving symbol. If it named C, and C and D
            // are marked, it ends at E; with no survivor it becomes null.
            SLIST::NODE *n = s->endndx;
            while (n && (!n->item || static_cast<COFF_SYMBOL *>(n->item)->deleted_m)) n = n->next;
            s->endndx = n;
        }
        if (s->tagndx && s->tagndx->item && static_cast<COFF_SYMBOL *>(s->tagndx->item)->deleted_m) {
            // A removed type definition has no substitute, so the symbol falls back to a plain
            // integer type. Type 0 is kept, since it selects the section layout.
            if (s->symbol.n_type) s->symbol.n_type = CT_INT;
            s->tagndx = nullptr;
        }
    }
}

// Marks tag definitions, function blocks and typedefs, purges them, and then strips type
// information from what remains. References from sections are bound first, while the stored
// indexes still fit.
void COFF_SYMBOL_TABLE::remove_debug_symbols() {
    read_symbols();
    bind_section_refs();
    SLIST::NODE *n = sym_list.begin();
    // Marks from the first node up to but not including stop, and returns the node where it ended.
    // A null stop marks everything to the end of the list.
    auto mark_until = [](SLIST::NODE *from, SLIST::NODE *stop) {
        SLIST::NODE *k = from;
        for (; k && k != stop; k = k->next) static_cast<COFF_SYMBOL *>(k->item)->deleted_m = true;
        return k;
    };
    while (n) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        int8_t c = s->sclass();
        if (c == C_STRTAG || c == C_UNTAG || c == C_ENTAG) {
            SLIST::NODE *stop = s->tag_skip();
            SLIST::NODE *k = mark_until(n, stop);
            // When stop equals the start, nothing was marked and the walk has not moved, so it
            // steps on by one node to avoid looping forever.
            n = (k == n) ? n->next : k;
        } else if (c == C_FCN) {
            SLIST::NODE *stop = s->func_skip();
            SLIST::NODE *k = mark_until(n, stop);
            n = (k == n) ? n->next : k;
        } else {
            if (c == C_TPDEF) s->deleted_m = true;
            n = n->next;
        }
    }
    purge();
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (s->symbol.n_type) s->symbol.n_type = CT_INT;
        // Section symbols keep their record because it holds the length and counts. The others
        // lose theirs, and with it the type and end references.
        if (!s->is_section_sym()) {
            s->symbol.n_numaux = 0;
            s->aux_entry = nullptr;
        }
        // The purge may have removed the nodes these links named, so they are cleared for all the
        // survivors.
        s->endndx = s->tagndx = nullptr;
    }
}

void COFF_SYMBOL_TABLE::remove_null_symbols() {
    read_symbols();
    bind_section_refs();
    SLIST::NODE *n = sym_list.begin();
    while (n) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        // The name is checked as well as the class, because other function marks share C_FCN. A
        // .bf without a section belongs to a function without code here, and its whole range is
        // marked.
        if (s->kind_m == SK_UNDEFINED && s->sclass() == C_FCN && strcmp(s->name(), ".bf") == 0) {
            SLIST::NODE *stop = s->func_skip();
            SLIST::NODE *k = n;
            for (; k && k != stop; k = k->next) static_cast<COFF_SYMBOL *>(k->item)->deleted_m = true;
            n = (k == n) ? n->next : k;
        } else {
            n = n->next;
        }
    }
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        // The type bits 0x20 denote a function, so a function symbol without a section is removed
        // along with entries of class C_NULL.
        if (s->sclass() == C_NULL || ((s->stype() & N_CTMASK) == 0x20 && !s->scn())) s->deleted_m = true;
    }
    relink_around_marked();
    purge();
}

// Removes the symbols defined in the section. A null argument would match every symbol that has no
// section. Unlike purge(), it does not call remove_sym_refs(), so references held by the file are
// left to the caller.
void COFF_SYMBOL_TABLE::delete_syms_that_ref(COFF_SECTION *scn) {
    read_symbols();
    bind_section_refs();
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) {
        if (s->scn() == scn) s->deleted_m = true;
    }
    // The links of the symbols that stay must not name the removed ones.
    relink_around_marked();
    EACH_ITEM_IN_SLIST(&sym_list, n) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (s && s->deleted_m) n->item = nullptr;
    }
    sym_list.purge();
}

// Empties the table, or with keep_cio keeps just the three named I/O and exit symbols. The table
// then counts as loaded, so pending entries of the input file are not read later. Zone memory is
// not released here.
void COFF_SYMBOL_TABLE::reset(bool keep_cio) {
    if (keep_cio) {
        read_symbols();
        bind_section_refs();
        EACH_ITEM_IN_SLIST(&sym_list, n) {
            auto *s = static_cast<COFF_SYMBOL *>(n->item);
            const char *nm = s && s->name() ? s->name() : "";
            // strcmp() returns nonzero for a difference, so an item is dropped when it differs
            // from all three names.
            if (strcmp(nm, "__CIOBUF_") && strcmp(nm, "C$$IO$$") && strcmp(nm, "C$$EXIT")) n->item = nullptr;
        }
        sym_list.purge();
    } else {
        sym_list.clear();
    }
    loaded_sym_table = true;
    lazy_sym_count = 0;
    lazy_sect_id_table = nullptr;
    sym_table_file_offset = 0;
}

void COFF_SYMBOL_TABLE::dump(FILE *f) {
    // For an unloaded table the count comes from the header, so an empty one returns without
    // touching the file. For a loaded table the call also renumbers, and the printed indexes are
    // current.
    if (sym_count() == 0) return;
    read_symbols();
    fprintf(f, "\n\n DUMP OF SYMBOL TABLE \n");
    fprintf(f, " --------------------\n\n");
    fflush(f);
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) s->dump(f);
}

void COFF_SYMBOL_TABLE::dump_xml(XMLGEN &x) {
    // Returning before the opening tag means that an empty table produces no element at all.
    if (sym_count() == 0) return;
    read_symbols();
    x.tag_begin(table_tags[0]);
    EACH_OBJECT_IN_SLIST(&sym_list, s, COFF_SYMBOL *) s->dump_xml(x);
    x.tag_end(table_tags[0]);
}
