// VQ-COFF sections: headers, lazily read raw data, relocations and line numbers, dumps.

#include "coff_scn.h"

#include "coff_fil.h"
#include "pfstdio.h"
#include "user_msg.h"
#include "zalloc.h"

#include <algorithm>
#include <string>

namespace {
// Set while a loader runs, to stop a load from re-entering itself. They are shared by all
// sections, so loading one section's raw data while another's is being loaded also counts as
// recursion.
bool raw_guard = false, reloc_guard = false, lnno_guard = false;

// Restores the input stream's position when a lazy load ends.
struct STREAM_POS {
    FILE *fp;
    long pos;
    explicit STREAM_POS(FILE *f) : fp(f), pos(pftell(f)) {}
    ~STREAM_POS() {
        // A negative position means it could not be determined, so the stream is left where it is.
        if (pos >= 0) pfseek(fp, pos, SEEK_SET);
    }
};
} // namespace

COFF_SECTION::COFF_SECTION(COFF_FILE *cf)
    : cfile(cf), lnno_funcs(new SHASH(SHASH::UINT32_hash, SHASH::UINT32_cmp, 521)),
      reloc_memz(new MZONE(10000)), lnno_memz(new MZONE(7000)) {
    // Relocations are sorted and searched by address.
    reloc_list_m.set_cmp_func(COFF_RELOC::cmp);
}

COFF_SECTION::~COFF_SECTION() {
    free(raw_data_image);
    free(scn_name);
    // The lists are emptied before the zones are deleted, because their entries live in those
    // zones.
    reloc_list_m.clear();
    lnno_list_m.clear();
    delete lnno_funcs;
    delete reloc_memz;
    delete lnno_memz;
}

std::string COFF_SECTION::label() const {
    return "section " + std::to_string(file_index) + " \"" + name() + "\"";
}

bool COFF_SECTION::is_big_e() const { return cfile && cfile->is_big_e(); }

// Keeps its own copy and turns null into an empty name. The old name is freed first, so n must not
// point into it.
void COFF_SECTION::set_name(const char *n) {
    free(scn_name);
    scn_name = STRDUP(n ? n : "");
}

void COFF_SECTION::read() {
    if (!cfile || !cfile->input_fp) get_umsg_obj()->die("COFF_SECTION::read_scn", "missing input file");
    read_scn_hdr();
    // Just the header has been read. Data, relocations and line numbers are fetched when first
    // asked for, from the offsets the header gave.
    loaded_raw_data = loaded_relocs = loaded_lnnos = false;
}

void COFF_SECTION::read_scn_hdr() {
    unsigned char b[SCNHSZ];
    if (pfread(b, SCNHSZ, 1, cfile->input_fp) != 1)
        get_umsg_obj()->fatal("failed to read section header; aborting");
    scnhdr h;
    decode_scnhdr(b, cfile->byte_swapped, h);
    // An empty section has no data to point at. With a zero offset read_raw_data() does not touch
    // the file.
    if (h.s_size == 0) h.s_scnptr = 0;
    if (h.s_zeroes != 0) {
        // A name of exactly eight characters fills the field without a terminator, hence the ninth
        // byte.
        char nm[9];
        memcpy(nm, h.s_name, 8);
        nm[8] = '\0';
        set_name(nm);
    } else {
        const char *str = cfile->string(static_cast<uint32_t>(h.s_offset));
        if (!str) {
            // A bad string offset does not stop the read: the section gets a placeholder name and
            // the error is counted.
            str = "unknown";
            ++cfile->read_errors;
        }
        set_name(str);
    }
    // Drops data left from an earlier read of this object.
    free(raw_data_image);
    raw_data_image = nullptr;
    sptr = 0;
    raw_data_bufsize = 0;
    octets_per_addr = coff_octets_per_unit(h.s_mwidth);
    // The header counts addressable units, the buffer bytes: 0x100 units of 2 octets make 0x200
    // bytes. The inner cast keeps a size with the top bit set from being sign-extended.
    raw_data_size = static_cast<size_t>(static_cast<uint32_t>(h.s_size)) * octets_per_addr;
    paddr = h.s_paddr;
    vaddr = h.s_vaddr;
    flags = h.s_flags;
    page = h.s_page;
    raw_data_file_offset = static_cast<uint32_t>(h.s_scnptr);
    reloc_file_offset = static_cast<uint32_t>(h.s_relptr);
    lazy_reloc_count = h.s_nreloc;
    lnno_file_offset = static_cast<uint32_t>(h.s_lnnoptr);
    lazy_lnno_count = h.s_nlnno;
    // The loaders zero the working offsets when they finish; these copies keep what the input
    // header said.
    input_scnptr = static_cast<uint32_t>(h.s_scnptr);
    input_relptr = static_cast<uint32_t>(h.s_relptr);
    input_lnnoptr = static_cast<uint32_t>(h.s_lnnoptr);
}

void COFF_SECTION::read_raw_data() {
    if (loaded_raw_data) return;
    if (raw_guard) get_umsg_obj()->die("COFF_SECTION::read_raw_data()", "infinite recursion detected");
    raw_guard = true;
    // A section without an offset or a size has nothing to read, but is still marked as loaded
    // below.
    if (raw_data_file_offset && raw_data_size) {
        FILE *fp = cfile->input_fp;
        // The caller may be partway through reading the same stream, so its position is restored
        // on leaving the block.
        STREAM_POS keep(fp);
        // Never allocate more than the file can hold; the rest is a short read.
        unsigned long start = static_cast<unsigned long>(cfile->fh_offset) + raw_data_file_offset;
        unsigned long flen = static_cast<unsigned long>(cfile->file_length);
        size_t avail = start < flen ? flen - start : 0;
        size_t want = raw_data_size;
        // With 100 bytes wanted at 960 in a file of 1000, have is 40. The error then reports 40 of
        // 100 and the section's size becomes 40.
        size_t have = std::min(want, avail);
        size_t got = 0;
        if (have) {
            raw_data_image = static_cast<unsigned char *>(ralloc(have));
            if (pfseek(fp, static_cast<long>(start), SEEK_SET) == 0)
                got = pfread(raw_data_image, 1, have, fp, true);
        }
        if (got < want) {
            get_umsg_obj()->apperror("pfread read %lu elements; %lu requested",
                                     static_cast<unsigned long>(got), static_cast<unsigned long>(want));
            cfile->report_past_end(("raw data of " + label()).c_str(), want, 1, raw_data_file_offset);
        }
        // The buffer's capacity and the amount of valid data are tracked apart; they differ when
        // the read itself falls short.
        raw_data_bufsize = have;
        raw_data_size = got;
        if (!got) {
            free(raw_data_image);
            raw_data_image = nullptr;
            raw_data_bufsize = 0;
        }
        sptr = 0;
    }
    // The input offset is used up. From here on the field is free to hold the output offset given
    // to set_scnptr().
    raw_data_file_offset = 0;
    loaded_raw_data = true;
    raw_guard = false;
}

namespace {
// One lazily read list of fixed-size records of a section (relocations, line numbers):
// where it lies in the file and the state its loader keeps.
struct LAZY_LIST {
    const char *what;      // the records, for messages ("relocations")
    const char *loader;    // the loader's name in internal errors
    const char *not_empty; // the error when the list already holds entries
    // References to the section's own members, so the loader updates the section although it
    // receives this struct by value.
    bool &loaded, &guard;
    SLIST &list;
    uint32_t &file_offset, &count;
    long record_size;
};

// Records of the list that the file holds: a count beyond the end is cut to what is
// there, reported as the short read it would have been, with the section named.
uint32_t records_in_file(const COFF_FILE *cf, const COFF_SECTION &s, const LAZY_LIST &l) {
    // A count that fits the file comes back unchanged, and nothing is reported.
    const uint32_t n = cf->records_in_file(l.file_offset, l.count, l.record_size);
    if (n == l.count) return n;
    get_umsg_obj()->apperror("pfread read %lu elements; %lu requested", static_cast<unsigned long>(n),
                             static_cast<unsigned long>(l.count));
    cf->report_past_end((std::string(l.what) + " of " + s.label()).c_str(), l.count, l.record_size,
                        l.file_offset);
    return n;
}

// Reads the list once, at its file offset, one record per call of read_one.
template <typename F> void load_lazy_list(COFF_FILE *cf, const COFF_SECTION &s, LAZY_LIST l, F read_one) {
    if (l.loaded) return;
    if (l.guard) get_umsg_obj()->die((std::string(l.loader) + "()").c_str(), "infinite recursion detected");
    l.guard = true;
    // Records are appended, so entries already present would end up mixed with those from the
    // file.
    if (!l.list.is_empty()) get_umsg_obj()->die(l.loader, "%s", l.not_empty);
    if (l.count) {
        FILE *fp = cf->input_stream();
        STREAM_POS keep(fp);
        // Offsets in the headers count from the file header, which need not be at the start of the
        // stream.
        pfseek(fp, cf->header_offset() + static_cast<long>(l.file_offset), SEEK_SET);
        const uint32_t n = records_in_file(cf, s, l);
        // Each call reads the next record from the current position, so read_one must consume
        // exactly one.
        for (uint32_t i = 0; i < n; ++i) read_one();
    }
    // The list now stands for the file's records, and the offset field can take an output
    // position.
    l.file_offset = 0;
    l.count = 0;
    l.loaded = true;
    l.guard = false;
}
} // namespace

void COFF_SECTION::read_relocs() {
    load_lazy_list(cfile, *this,
                   {"relocations", "COFF_SECTION::read_relocs",
                    "relocation list should be empty at this point", loaded_relocs, reloc_guard, reloc_list_m,
                    reloc_file_offset, lazy_reloc_count, RELSZ},
                   [&] {
                       // Placed in the section's zone, so clear_relocs() and the destructor
                       // release the entries together, not one by one.
                       auto *r = new (reloc_memz) COFF_RELOC;
                       r->set_list(&reloc_list_m);
                       reloc_list_m.append(r);
                       r->read(cfile);
                   });
}

void COFF_SECTION::read_lnnos() {
    load_lazy_list(
        cfile, *this,
        {"line numbers", "COFF_SECTION::read_lnnos", "line number list should be empty at this point",
         loaded_lnnos, lnno_guard, lnno_list_m, lnno_file_offset, lazy_lnno_count, LINESZ},
        [&] {
            auto *l = new (lnno_memz) COFF_LNNO;
            SLIST::NODE *node = lnno_list_m.append(l);
            l->read(cfile);
            // Function entries are indexed by symbol index so that get_lnno() can find where a
            // function's lines start. This must happen while the raw index is still there, as
            // sym() resets it to -1. The cast through 32 bits gives the same key as in get_lnno()
            // and remove_sym_refs().
            if (l->line_number() == 0)
                lnno_funcs->add(static_cast<unsigned long>(static_cast<uint32_t>(l->lazy_sym_index())), node);
        });
}

void COFF_SECTION::resolve_sym_refs() {
    // Replaces stored indexes by symbol pointers. Lists that are not loaded yet are skipped rather
    // than read.
    if (loaded_relocs) EACH_OBJECT_IN_SLIST(&reloc_list_m, r, COFF_RELOC *) r->sym();
    if (loaded_lnnos) EACH_OBJECT_IN_SLIST(&lnno_list_m, l, COFF_LNNO *) l->sym();
}

// Enlarges the buffer and keeps its contents. It may move the buffer, so pointers taken from
// raw_data() are stale afterwards.
void COFF_SECTION::reserve(size_t capacity) {
    if (raw_data_image && capacity <= raw_data_bufsize) return;
    auto *grown = static_cast<unsigned char *>(ralloc(capacity));
    if (size_t n = held()) memcpy(grown, raw_data_image, n);
    free(raw_data_image);
    raw_data_image = grown;
    raw_data_bufsize = capacity;
}

// Prepares a write of size bytes at the cursor: afterwards the buffer and the recorded size both
// cover it. The cursor itself stays put, and callers must fetch raw_data_image again because it
// may have moved.
void COFF_SECTION::grow_raw_data(size_t size) {
    read_raw_data();
    size_t need = sptr + size;
    // The buffer always covers the item, wherever seek put the cursor.
    if (!raw_data_image || need > raw_data_bufsize) {
        // Grows by whole blocks, at least one: with a block of 4096, a write of 5000 bytes adds
        // 8192.
        size_t cap = raw_data_bufsize + block_size * (size / block_size + 1);
        // The cursor may lie so far past the buffer that the added blocks do not reach it.
        if (cap < need) cap = need + block_size;
        // The recorded size can exceed the buffer, so the new buffer is made to cover that too.
        if (cap < raw_data_size) cap = raw_data_size;
        reserve(cap);
    }
    // Overwriting in the middle leaves the size alone.
    if (raw_data_size < need) raw_data_size = need;
}

// Stores the offsets and counts as they stand, so they must be set before the header is written.
void COFF_SECTION::write_scn_hdr(FILE *f) {
    scnhdr h{};
    const char *n = name();
    size_t len = strlen(n);
    // Eight characters still fit inline, without a terminator; nine go to the string table.
    if (len > 8) {
        h.s_zeroes = 0;
        h.s_offset = static_cast<int32_t>(cfile->add_string(n));
    } else {
        memcpy(h.s_name, n, len);
        // Mirrors the first four name bytes, because encode_scnhdr() picks the inline form by this
        // field being nonzero.
        h.s_zeroes = static_cast<int32_t>(coff_get32(reinterpret_cast<unsigned char *>(h.s_name)));
    }
    h.s_paddr = paddr;
    h.s_vaddr = vaddr;
    h.s_size = static_cast<int32_t>(size_in_words());
    h.s_scnptr = static_cast<int32_t>(raw_data_file_offset);
    h.s_relptr = static_cast<int32_t>(reloc_file_offset);
    h.s_lnnoptr = static_cast<int32_t>(lnno_file_offset);
    h.s_nreloc = sh_nreloc();
    h.s_nlnno = sh_nlnno();
    h.s_flags = flags;
    // One octet per unit is stored as 0 and two as 16, while DWARF sections are stored as 8
    // whatever their unit.
    h.s_mwidth = is_dwarf() ? 8 : (octets_per_addr == 1 ? 0 : static_cast<uint8_t>(octets_per_addr * 8));
    h.s_page = page;
    unsigned char b[SCNHSZ];
    encode_scnhdr(h, b);
    pfwrite(b, SCNHSZ, 1, f);
}

void COFF_SECTION::write_raw_data(FILE *f) {
    read_raw_data();
    if (size_in_words() == 0 || !has_raw_data()) return;
    long pos = pftell(f);
    // Nothing is seeked here: the caller must already be at the offset recorded in the header, or
    // the file would not match it.
    if (pos != static_cast<long>(raw_data_file_offset))
        get_umsg_obj()->die(
            "COFF_SECTION::write_raw_data",
            "%s:  raw data pointer in section (0x%08x) doesn't match actual file offset (0x%08x)", name(),
            raw_data_file_offset, static_cast<uint32_t>(pos));
    size_t n = held();
    if (n) pfwrite(raw_data_image, 1, n, f);
    if (n < raw_data_size) { // data recorded but never stored: zeros
        static const unsigned char zeros[4096] = {};
        // Goes out in chunks of the static block: 10000 missing bytes are written as 4096, 4096
        // and 1808.
        for (size_t left = raw_data_size - n; left;) {
            size_t k = std::min(left, sizeof zeros);
            pfwrite(zeros, 1, k, f);
            left -= k;
        }
    }
}

void COFF_SECTION::write_relocs(FILE *f) {
    read_relocs();
    // Entries are written in address order, whatever order they were read or added in.
    reloc_list_m.sort(false);
    EACH_OBJECT_IN_SLIST(&reloc_list_m, r, COFF_RELOC *) r->write(f);
}

void COFF_SECTION::write_lnnos(FILE *f) {
    read_lnnos();
    // Not sorted, since a function entry must stay ahead of the lines that belong to it.
    EACH_OBJECT_IN_SLIST(&lnno_list_m, l, COFF_LNNO *) l->write(f);
}

// Finds the symbol that stands for this section, or has the table create one, and caches it.
COFF_SYMBOL *COFF_SECTION::sym() {
    if (sym_m) return sym_m;
    COFF_SYMBOL_TABLE *t = cfile->symbol_table();
    for (SLIST::NODE *n = t->first_sym(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        // Other section symbols may refer to this section, so the value must also equal its start
        // address.
        if (s && s->is_section_sym() && s->scn() == this && s->value() == static_cast<uint32_t>(vaddr)) {
            sym_m = s;
            return sym_m;
        }
    }
    sym_m = t->add_section_symbol(this);
    return sym_m;
}

void COFF_SECTION::lnno_list(SLIST *lnnos, SLIST::NODE *start, unsigned long lncnt) {
    unsigned long k = 0;
    // Appends up to lncnt entries beginning at start; a count of 0 means to the end of the list.
    // The entries are shared, not copied, and what lnnos already holds stays.
    for (SLIST::NODE *n = start; n && (lncnt == 0 || k < lncnt); n = n->next, ++k) lnnos->append(n->item);
}

// Returns the list node of the function's entry, from which its lines can be walked.
SLIST::NODE *COFF_SECTION::get_lnno(unsigned long sym_index) {
    read_lnnos();
    return SHASH_ITEM(lnno_funcs->find(static_cast<unsigned long>(static_cast<uint32_t>(sym_index))),
                      SLIST::NODE *);
}

unsigned char *COFF_SECTION::raw_data() {
    read_raw_data();
    return raw_data_image;
}

void COFF_SECTION::set_scnptr(uint32_t off) {
    // The load must come first: it uses raw_data_file_offset as the input position and then zeroes
    // it. Set earlier, the new offset would be read from and lost. set_relptr() and set_lnnoptr()
    // keep the same order.
    read_raw_data();
    raw_data_file_offset = off;
}

void COFF_SECTION::set_relptr(uint32_t off) {
    read_relocs();
    reloc_file_offset = off;
}

void COFF_SECTION::set_lnnoptr(uint32_t off) {
    read_lnnos();
    lnno_file_offset = off;
}

void COFF_SECTION::remove_sym_refs() {
    read_lnnos();
    read_relocs();
    bool dropped = false;
    SLIST::NODE *n = lnno_list_m.begin();
    while (n) {
        auto *l = static_cast<COFF_LNNO *>(n->item);
        COFF_SYMBOL *s = l ? l->sym() : nullptr;
        if (s && s->marked_for_deletion()) {
            // The index is removed while the symbol can still be reached through the entry.
            lnno_funcs->erase(static_cast<unsigned long>(static_cast<uint32_t>(s->index())));
            n->item = nullptr;
            dropped = true;
            // The lines up to the next function entry belong to the dropped function. If F1 is
            // deleted, the list F1, 1, 2, F2, 3 becomes F2, 3.
            for (n = n->next; n; n = n->next) {
                auto *k = static_cast<COFF_LNNO *>(n->item);
                if (k && k->is_func()) break;
                n->item = nullptr;
            }
            // Resumes at the function that ended the inner loop without stepping past it, since it
            // may be marked as well.
            continue;
        }
        n = n->next;
    }
    // Entries are just nulled during the walk and taken out here, so the walk never stands on a
    // removed node.
    if (dropped) lnno_list_m.purge();
    dropped = false;
    n = reloc_list_m.begin();
    while (n) {
        auto *r = static_cast<COFF_RELOC *>(n->item);
        COFF_SYMBOL *s = r ? r->sym() : nullptr;
        if (s && s->marked_for_deletion()) {
            n->item = nullptr;
            dropped = true;
            // Relocations without a symbol that follow a dropped one go with it, up to the next
            // one that has a symbol.
            for (n = n->next; n; n = n->next) {
                auto *k = static_cast<COFF_RELOC *>(n->item);
                if (k && k->sym()) break;
                n->item = nullptr;
            }
            continue;
        }
        n = n->next;
    }
    if (dropped) reloc_list_m.purge();
}

void COFF_SECTION::clear_raw_data(bool raw_data_only) {
    // Must be computed before the size is zeroed. Contents written anew are likely to be as large
    // as the old ones, so the first growth makes room for them.
    block_size = std::max<size_t>(size_in_octets(), 0x80000);
    free(raw_data_image);
    raw_data_image = nullptr;
    sptr = 0;
    raw_data_bufsize = 0;
    raw_data_size = 0;
    raw_data_file_offset = 0;
    // Marked as loaded although nothing was read, so that the input's data does not come back on
    // the next access.
    loaded_raw_data = true;
    if (!raw_data_only) {
        clear_lnnos();
        clear_relocs();
    }
}

// ---- cursor ----

void COFF_SECTION::seek(size_t offset) {
    read_raw_data();
    // A far jump enlarges the buffer and the recorded size at once. A nearer one just moves the
    // cursor, and grow_raw_data() catches up on the next write.
    if (offset > raw_data_bufsize + 1) {
        reserve(offset + block_size);
        raw_data_size = std::max(raw_data_size, offset);
    }
    sptr = offset;
}

size_t COFF_SECTION::tell() {
    read_raw_data();
    return sptr;
}

bool COFF_SECTION::eos() {
    read_raw_data();
    // The cursor can be past the end, not just at it, because the fixed-size reads advance
    // regardless.
    return sptr >= raw_data_size;
}

// Collects seven bits per byte, lowest group first: E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 <<
// 14) = 624485.
uint32_t COFF_SECTION::ULEB128_read() {
    read_raw_data();
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = byte_at(sptr);
        if (sptr < held())
            ++sptr;
        else
            b = 0; // no final byte: stop at the end of the data
        // Groups beyond 32 bits are dropped but still consumed, so the cursor ends up after the
        // whole number. The test also avoids an undefined shift.
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
    } while (b & 0x80);
    return v;
}

int32_t COFF_SECTION::SLEB128_read() {
    read_raw_data();
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = byte_at(sptr);
        if (sptr < held())
            ++sptr;
        else
            b = 0;
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
    } while (b & 0x80);
    // Bit 6 of the last byte is the sign: a single 7F leaves shift at 7, and filling the bits
    // above gives -1. Once shift reaches 35 the value is full and needs no filling.
    if (shift < 32 && (b & 0x40)) v |= ~0u << shift;
    return static_cast<int32_t>(v);
}

uint32_t COFF_SECTION::UINT32_read() {
    read_raw_data();
    unsigned char b[4] = {byte_at(sptr), byte_at(sptr + 1), byte_at(sptr + 2), byte_at(sptr + 3)};
    // Advances by four even if fewer bytes remain, after which eos() is true.
    sptr += 4;
    uint32_t v;
    UINT32_read(b, &v, is_big_e());
    return v;
}

uint16_t COFF_SECTION::UINT16_read() {
    read_raw_data();
    unsigned char b[2] = {byte_at(sptr), byte_at(sptr + 1)};
    sptr += 2;
    uint16_t v;
    UINT16_read(b, &v, is_big_e());
    return v;
}

uint8_t COFF_SECTION::UINT8_read() {
    read_raw_data();
    return byte_at(sptr++);
}

// Returns a new buffer that the caller owns.
char *COFF_SECTION::string_read() {
    read_raw_data();
    size_t end = sptr;
    const size_t lim = held();
    while (end < lim && raw_data_image[end]) ++end;
    size_t len = end > sptr ? end - sptr : 0;
    char *s = static_cast<char *>(ralloc(len + 1));
    if (len) memcpy(s, raw_data_image + sptr, len);
    // Steps over the terminator. For a string cut off by the end of the data, the cursor lands one
    // past that end.
    sptr = end + 1;
    return s;
}

// Counts the strings from the cursor up to an empty one, without moving the cursor: "ab", "c", ""
// gives 2.
unsigned long COFF_SECTION::string_count() {
    read_raw_data();
    unsigned long n = 0;
    size_t p = sptr;
    const size_t lim = held();
    while (p < lim && raw_data_image[p]) {
        while (p < lim && raw_data_image[p]) ++p;
        if (p >= lim) break; // the data ended inside the string
        ++n;
        ++p;
    }
    return n;
}

size_t COFF_SECTION::read(unsigned char *buf, size_t length) {
    read_raw_data();
    // Near the end fewer bytes are copied, and at or past it none; the return value tells how
    // many.
    size_t n = sptr < held() ? std::min(length, held() - sptr) : 0;
    if (n) memcpy(buf, raw_data_image + sptr, n);
    sptr += n;
    return n;
}

void COFF_SECTION::ULEB128_write(uint32_t val) {
    // The encoded length is worked out first so that the buffer is large enough before the encoder
    // writes into it.
    grow_raw_data(static_cast<size_t>(ULEB128_size(val)));
    sptr = static_cast<size_t>(ULEB128_write(raw_data_image + sptr, val) - raw_data_image);
}

void COFF_SECTION::SLEB128_write(int32_t val) {
    grow_raw_data(static_cast<size_t>(SLEB128_size(val)));
    sptr = static_cast<size_t>(SLEB128_write(raw_data_image + sptr, val) - raw_data_image);
}

void COFF_SECTION::UINT32_write(uint32_t val) {
    grow_raw_data(4);
    UINT32_write(raw_data_image + sptr, val, is_big_e());
    sptr += 4;
}

void COFF_SECTION::UINT16_write(uint16_t val) {
    grow_raw_data(2);
    UINT16_write(raw_data_image + sptr, val, is_big_e());
    sptr += 2;
}

void COFF_SECTION::UINT8_write(uint8_t val) {
    grow_raw_data(1);
    raw_data_image[sptr++] = val;
}

void COFF_SECTION::string_write(const char *s) {
    size_t len = strlen(s) + 1;
    grow_raw_data(len);
    memcpy(raw_data_image + sptr, s, len);
    sptr += len;
}

void COFF_SECTION::string_write(const std::string &s) { string_write(s.c_str()); }

void COFF_SECTION::write(const unsigned char *buf, size_t length) {
    if (!length) return;
    grow_raw_data(length);
    memcpy(raw_data_image + sptr, buf, length);
    sptr += length;
}

size_t COFF_SECTION::write(FILE *f, size_t length) {
    if (!length) return 0;
    // tell() also loads the input's data, so the new bytes are added to it.
    size_t start = tell();
    grow_raw_data(length);
    size_t got = pfread(raw_data_image + start, 1, length, f);
    // After a short read the cursor stops behind the bytes that arrived.
    sptr = start + got;
    return got;
}

// Decodes from plain memory with no end limit, so p must point at a complete number. A null val
// just skips it.
const unsigned char *COFF_SECTION::ULEB128_read(const unsigned char *p, uint32_t *val) {
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = *p++;
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
    } while (b & 0x80);
    if (val) *val = v;
    return p;
}

// Same contract as the unsigned form: no end limit, and val may be null.
const unsigned char *COFF_SECTION::SLEB128_read(const unsigned char *p, int32_t *val) {
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = *p++;
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
        shift += 7;
    } while (b & 0x80);
    if (shift < 32 && (b & 0x40)) v |= ~0u << shift;
    if (val) *val = static_cast<int32_t>(v);
    return p;
}

// Assembles the value byte by byte, so neither p's alignment nor the host's byte order matters.
// Bytes 12 34 56 78 give 0x12345678 big-endian and 0x78563412 little-endian.
const unsigned char *COFF_SECTION::UINT32_read(const unsigned char *p, uint32_t *val, bool big_e) {
    *val = big_e ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                 : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    return p + 4;
}

const unsigned char *COFF_SECTION::UINT16_read(const unsigned char *p, uint16_t *val, bool big_e) {
    *val = static_cast<uint16_t>(big_e ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    return p + 2;
}

const unsigned char *COFF_SECTION::UINT8_read(const unsigned char *p, uint8_t *val) {
    *val = *p;
    return p + 1;
}

unsigned char *COFF_SECTION::ULEB128_write(unsigned char *p, uint32_t val) {
    // The test comes last so that zero still produces one byte. 300 becomes AC 02.
    do {
        uint8_t b = val & 0x7F;
        val >>= 7;
        if (val) b |= 0x80;
        *p++ = b;
    } while (val);
    return p;
}

unsigned char *COFF_SECTION::SLEB128_write(unsigned char *p, int32_t val) {
    int64_t v = val;
    for (;;) {
        uint8_t b = static_cast<uint8_t>(v & 0x7F);
        v >>= 7; // arithmetic on a 64-bit value: no implementation-defined shift of negatives
        // Done when what remains is pure sign and bit 6 of this byte agrees with it. -64 fits in
        // the single byte 40, while 64 needs C0 00, as 40 alone would read back as -64.
        bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
        if (!done) b |= 0x80;
        *p++ = b;
        if (done) return p;
    }
}

unsigned char *COFF_SECTION::UINT32_write(unsigned char *p, uint32_t val, bool big_e) {
    // For i = 0 the shift is 24 in big-endian order, the top byte first, and 0 in little-endian
    // order.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(val >> (big_e ? 24 - 8 * i : 8 * i));
    return p + 4;
}

unsigned char *COFF_SECTION::UINT16_write(unsigned char *p, uint16_t val, bool big_e) {
    p[0] = static_cast<uint8_t>(big_e ? val >> 8 : val);
    p[1] = static_cast<uint8_t>(big_e ? val : val >> 8);
    return p + 2;
}

unsigned char *COFF_SECTION::UINT8_write(unsigned char *p, uint8_t val) {
    *p = val;
    return p + 1;
}

int COFF_SECTION::ULEB128_size(uint32_t val) {
    // One byte per started group of seven bits: 127 takes 1, 128 takes 2.
    int n = 1;
    while (val >>= 7) ++n;
    return n;
}

int COFF_SECTION::SLEB128_size(int32_t val) {
    // Encodes into a scratch buffer, so the size cannot disagree with the writer. A 32-bit value
    // needs at most 5 bytes.
    unsigned char b[8];
    return static_cast<int>(SLEB128_write(b, val) - b);
}

// ---- relocations and line numbers ----

COFF_RELOC *COFF_SECTION::find_one_reloc(uint32_t addr, uint16_t rtype) {
    read_relocs();
    COFF_RELOC key;
    key.vaddr_m = static_cast<int32_t>(addr);
    // Entries with equal addresses lie next to each other, so the scan ends at the first different
    // address.
    for (SLIST::NODE *n = reloc_list_m.find_first(&key); n; n = n->next) {
        auto *r = static_cast<COFF_RELOC *>(n->item);
        if (r->vaddr_m != key.vaddr_m) break;
        // Type 0 matches any relocation, so R_ABS cannot be asked for specifically.
        if (rtype == 0 || r->rtype_m == rtype) return r;
    }
    return nullptr;
}

void COFF_SECTION::find_relocs(SLIST *rlist, uint32_t addr) {
    read_relocs();
    rlist->clear();
    COFF_RELOC key;
    key.vaddr_m = static_cast<int32_t>(addr);
    for (SLIST::NODE *n = reloc_list_m.find_first(&key); n; n = n->next) {
        auto *r = static_cast<COFF_RELOC *>(n->item);
        if (r->vaddr_m != key.vaddr_m) break;
        // The result shares the section's entries, so changes made through it affect the section.
        rlist->append(r);
    }
    if (!rlist->is_empty()) rlist->set_cmp_func(COFF_RELOC::cmp);
}

void COFF_SECTION::get_relocs(SLIST *rlist) {
    read_relocs();
    rlist->clear();
    rlist->merge(&reloc_list_m);
    rlist->set_cmp_func(COFF_RELOC::cmp);
}

COFF_RELOC *COFF_SECTION::new_reloc() {
    // The input must be loaded before anything is appended, because the loader stops with an error
    // on a list that is not empty.
    read_relocs();
    auto *r = new (reloc_memz) COFF_RELOC;
    // Lets set_vaddr() notify this list when the new entry gets its address.
    r->set_list(&reloc_list_m);
    r->set_symbol_table(cfile->symbol_table());
    reloc_list_m.append(r);
    return r;
}

COFF_LNNO *COFF_SECTION::new_lnno() {
    read_lnnos();
    auto *l = new (lnno_memz) COFF_LNNO;
    l->symbol_table_m = cfile->symbol_table();
    // The entry is not entered in lnno_funcs here, so this call does not make it findable through
    // get_lnno().
    lnno_list_m.append(l);
    return l;
}

void COFF_SECTION::remove_reloc(COFF_RELOC *r) {
    // By identity: the list's own erase may take any entry at the same address.
    read_relocs();
    for (SLIST::NODE *n = reloc_list_m.begin(); n; n = n->next) {
        if (n->item == r) {
            reloc_list_m.erase(n);
            // Leaves at once, since the erased node can no longer be followed.
            return;
        }
    }
}

void COFF_SECTION::clear_relocs() {
    reloc_list_m.clear();
    // Releases the entries themselves, so relocation pointers obtained earlier become invalid.
    reloc_memz->reset();
    reloc_file_offset = 0;
    lazy_reloc_count = 0;
    // Keeps a later access from reading the input's relocations back in.
    loaded_relocs = true;
}

void COFF_SECTION::clear_lnnos() {
    lnno_list_m.clear();
    lnno_memz->reset();
    lnno_file_offset = 0;
    lazy_lnno_count = 0;
    loaded_lnnos = true;
    // The index holds nodes of the list just emptied, so it must be emptied with it.
    lnno_funcs->clear();
}

// Drops the relocations whose symbol lies in scn. Unlike remove_sym_refs(), it leaves the entries
// that follow them, and those without a symbol stay.
void COFF_SECTION::delete_symrel_relocs(COFF_SECTION *scn) {
    read_relocs();
    bool dropped = false;
    EACH_ITEM_IN_SLIST(&reloc_list_m, n) {
        auto *r = static_cast<COFF_RELOC *>(n->item);
        COFF_SYMBOL *s = r ? r->sym() : nullptr;
        if (s && s->scn() == scn) {
            n->item = nullptr;
            dropped = true;
        }
    }
    if (dropped) reloc_list_m.purge();
}
