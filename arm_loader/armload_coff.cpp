// armload's own COFF reader: headers in either byte order, sections downloaded at their
// header addresses in 512-byte chunks, .bss fills and the .cinit records.
#include "armload_obj.h"

#include "breaks.h"
#include "cio.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "target.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace armload {

// Loads a COFF program into target memory: load_obj opens the file, then cload reads headers,
// symbols and section data in that order, and a stage that returns 0 ends the load. The readers
// share the object behind curr_obj, so its file handle and length must be set before the first
// read. The magic number settles the byte order before other fields are decoded, and the string
// table comes before the section headers, whose long names lie in it. The .cinit records go last,
// so that a .bss fill cannot overwrite the values they set.
Object *curr_obj = nullptr;
// Cleared at the start of load_obj and set after a load whose optional header has the size AOUTSZ.
// profile_run refuses to start while it is 0.
int valid_entry_point = 0;
uint32_t last_entry_point = 0;

namespace {

Object the_obj;

// Fields are stored in the writing host's order: read them natively, then swap.
uint16_t get16(const unsigned char *p) {
    // The copy keeps the read valid for any alignment of p, such as a field inside a raw record
    // buffer.
    uint16_t v;
    memcpy(&v, p, 2);
    return curr_obj->byte_swapped ? coff_bswap16(v) : v;
}
uint32_t get32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return curr_obj->byte_swapped ? coff_bswap32(v) : v;
}
// Converts a field in place, so that AuxEnt::w and AuxEnt::h can later read it with a plain copy.
void swap16_at(unsigned char *p) {
    coff_put16(p, get16(p));
}
void swap32_at(unsigned char *p) {
    coff_put32(p, get32(p));
}

bool read_at(uint64_t offset, void *buf, size_t n) {
    // Subtracting from the file length avoids a sum that could wrap. With a length of 100 and
    // offset 96, a request for 8 bytes fails because only 4 remain.
    if (offset > curr_obj->file_len || n > curr_obj->file_len - offset) return false;
    if (fseek(curr_obj->fin, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return fread(buf, 1, n, curr_obj->fin) == n;
}

bool name_is(const SectHdr &s, const char *n) {
    return s.name == n;
}

// The sections cload_data writes (or fills) into target memory.
bool section_loads(const SectHdr &s) {
    // A section without raw data counts only when it is .bss and clearing or filling was asked
    // for.
    if (s.s_scnptr == 0 && !((clear_bss || fill_bss) && name_is(s, ".bss"))) return false;
    // STYP_COPY is refused here, so a .cinit with that flag is left to the second pass of
    // cload_data.
    return s.s_size != 0 && !(s.s_flags & (STYP_DSECT | STYP_NOLOAD | STYP_COPY));
}

int fail(int err) {
    load_err = err;
    return 0;
}

int cload_strings() {
    Object &o = *curr_obj;
    o.has_strtab = false;
    o.str_text.clear();
    if (o.file_hdr.f_nsyms == 0) return 1;
    // The string table directly follows the symbols. Unsigned casts and 64-bit arithmetic keep a
    // large symbol count from turning negative or wrapping.
    uint64_t at = uint64_t{static_cast<uint32_t>(o.file_hdr.f_symptr)} +
                  uint64_t{SYMESZ} * static_cast<uint32_t>(o.file_hdr.f_nsyms);
    unsigned char w[4];
    if (!read_at(at, w, 4)) return 1; // no string table
    uint32_t size = get32(w);
    // The size word counts its own 4 bytes: a size of 20 leaves 16 bytes of text. A size below 4
    // is taken as an empty table.
    uint64_t text = size >= 4 ? size - 4u : 0;
    // Tested before the resize, so that a corrupt size cannot demand a huge allocation.
    if (text > o.file_len) return fail(E_FILE);
    o.str_text.resize(static_cast<size_t>(text));
    if (text && !read_at(at + 4, o.str_text.data(), static_cast<size_t>(text))) return fail(E_FILE);
    // An unterminated tail is no name.
    size_t end = o.str_text.rfind('\0');
    // Cutting after the last NUL means that an offset below size() reaches a terminator. Five
    // bytes "ab", NUL, "cd" shrink to three.
    o.str_text.resize(end == std::string::npos ? 0 : end + 1);
    o.has_strtab = true;
    if (debugging)
        load_msg("   %ld symbols.  String table size=%ld\n", static_cast<long>(o.file_hdr.f_nsyms),
                 static_cast<long>(o.str_text.size()));
    return 1;
}

int set_reloc_amount() {
    Object &o = *curr_obj;
    // This flag gives the byte order of the target's data. It is independent of byte_swapped,
    // which concerns the fields of the file's own records.
    const bool big = (o.file_hdr.f_flags & F_BIG) != 0;
    init_options = big ? (init_options & ~1u) : (init_options | 1u);
    big_e_config = big ? 1 : 0;
    TargetImage img;
    img.format = TargetImage::coff;
    img.f_flags = o.file_hdr.f_flags;
    img.big_endian = big;
    for (const SectHdr &s : o.sect_hdrs) {
        TargetSection t;
        t.s_vaddr = s.s_vaddr;
        t.s_paddr = s.s_paddr;
        t.size = s.s_size;
        t.page = s.s_page;
        t.has_raw = s.s_scnptr != 0;
        t.is_bss = (s.s_flags & STYP_BSS) != 0;
        t.is_text = (s.s_flags & STYP_TEXT) != 0;
        t.loads = section_loads(s);
        img.sections.push_back(t);
    }
    // The target receives the complete section layout here, before cload_data writes anything to
    // it.
    target_init(img);
    // The compare stops at 8 because a full-length raw name has no NUL. The first match wins, and
    // without one the arguments_ address, page and size keep their previous values.
    for (const SectHdr &s : o.sect_hdrs)
        if (strncmp(s.raw_name, ".args", 8) == 0) {
            arguments_address = s.s_paddr;
            arguments_page = s.s_page;
            arguments_size = s.s_size;
            break;
        }
    arguments_pointer_size = 32;
    return 1;
}

int cload_headers() {
    Object &o = *curr_obj;
    // get16 consults this flag, so it must be false for the magic number to be read natively
    // first.
    o.byte_swapped = false;
    unsigned char h[FILHSZ];
    if (!read_at(0, h, FILHSZ)) return fail(E_FILE);
    uint16_t magic = get16(h);
    if (magic != COFF_MAGIC_2) {
        // A magic that matches only after swapping shows that the file was written in the other
        // order; from then on get16 and get32 swap.
        if (coff_bswap16(magic) != COFF_MAGIC_2) return fail(E_MAGIC);
        o.byte_swapped = true;
    }
    FileHdr &f = o.file_hdr;
    f.f_magic = get16(h);
    f.f_nscns = get16(h + 2);
    f.f_timdat = static_cast<int32_t>(get32(h + 4));
    f.f_symptr = static_cast<int32_t>(get32(h + 8));
    f.f_nsyms = static_cast<int32_t>(get32(h + 12));
    f.f_opthdr = get16(h + 16);
    f.f_flags = get16(h + 18);
    f.f_target_id = get16(h + 20);
    o.big_e_target = (f.f_flags & F_BIG) != 0;
    if (f.f_target_id != MAGIC_ARM) return fail(E_MAGIC);
    o.coff_version = f.f_magic;
    // An optional header of another size is skipped, which leaves entry_point at 0 and the program
    // without a valid entry point.
    if (f.f_opthdr == AOUTSZ) {
        unsigned char a[AOUTSZ];
        if (!read_at(FILHSZ, a, AOUTSZ)) return fail(E_FILE);
        AoutHdr &x = o.o_filehdr;
        x.magic = static_cast<int16_t>(get16(a));
        x.vstamp = static_cast<int16_t>(get16(a + 2));
        int32_t *fields[] = {&x.tsize, &x.dsize, &x.bsize, &x.entrypt, &x.text_start, &x.data_start};
        for (size_t k = 0; k < 6; ++k) *fields[k] = static_cast<int32_t>(get32(a + 4 + 4 * k));
        o.entry_point = static_cast<uint32_t>(x.entrypt);
    }
    if (!cload_strings()) return 0;

    const uint64_t table = uint64_t{f.f_nscns} * SCNHSZ;
    // The section count is a 16-bit field, which bounds this allocation before the file length is
    // checked.
    std::vector<unsigned char> raw(static_cast<size_t>(table));
    // Adding f_opthdr skips the optional header whatever its size, even when its contents were not
    // read.
    if (table && !read_at(uint64_t{f.f_opthdr} + FILHSZ, raw.data(), raw.size())) return fail(E_FILE);
    o.sect_hdrs.assign(f.f_nscns, SectHdr{});
    for (size_t k = 0; k < f.f_nscns; ++k) {
        const unsigned char *p = raw.data() + k * SCNHSZ;
        SectHdr &s = o.sect_hdrs[k];
        memcpy(s.raw_name, p, 8);
        uint32_t *w[] = {&s.s_paddr, &s.s_vaddr, &s.s_size, &s.s_scnptr, &s.s_relptr,
                         &s.s_lnnoptr, &s.s_nreloc, &s.s_nlnno, &s.s_flags};
        // The nine words fill bytes 8 to 43 of the record, so the single-byte fields start at 44.
        for (size_t j = 0; j < 9; ++j) *w[j] = get32(p + 8 + 4 * j);
        s.s_mwidth = p[44];
        s.s_reserved = p[45];
        s.s_page = get16(p + 46);
        uint32_t zero;
        memcpy(&zero, p, 4);
        // A zero first word means that the second word is a string-table offset. Zero reads the
        // same in both byte orders, so this test needs no swap.
        if (zero == 0) {
            uint32_t off = get32(p + 4);
            if (!o.has_strtab) {
                fprintf(stderr, "Error reading COFF file - corrupted section header\n");
                exit(255);
            }
            // Offsets count from the size word, so offset 4 is the first character of str_text and
            // smaller values would point into the size itself.
            if (off < 4 || off - 4u >= o.str_text.size()) {
                fprintf(stderr, "Error reading COFF file - ");
                fprintf(stderr, "illegal string table offset in section header\n");
                exit(255);
            }
            s.name = o.str_text.c_str() + (off - 4u);
        } else {
            s.name.assign(s.raw_name, strnlen(s.raw_name, 8));
        }
    }
    // Needs the finished section list, since it builds the target image from it.
    set_reloc_amount();
    if (debugging)
        load_msg("   %d sections, %s format, %s data\n   %s\n", static_cast<int>(f.f_nscns),
                 o.byte_swapped ? "swapped" : "unswapped", o.big_e_target ? "big-E" : "little-E",
                 "No relocation");
    return 1;
}

// The .cinit record in progress; it carries over between chunks.
struct CinitRecord {
    // active holds from a record's header until its last data byte is written; ended is set by a
    // zero size word.
    bool active = false, ended = false;
    // addr is where the next data byte goes and left is how many are still due.
    uint32_t addr = 0, left = 0;
    int page = 0;
} cinit;

// Walks one chunk; *length becomes the bytes consumed (the rest is the carry).
int cload_cinit(unsigned char *buf, uint32_t *length, uint32_t *carry) {
    // The loop alternates between a header of two words, size and address, and that many data
    // bytes. A header cut by the chunk end is handed back as carry, and the caller puts it in
    // front of the next chunk.
    const uint32_t len = *length;
    uint32_t off = 0;
    *carry = 0;
    while (off < len) {
        if (!cinit.active) {
            // Rounds up to the next header: 10 becomes 12. Counting from the buffer start works
            // because every chunk but the last consumes a multiple of 4. The result may pass len,
            // hence the min at the end.
            off = (off + INIT_ALIGN - 1) & ~(INIT_ALIGN - 1);
            if (off >= len) break;
            if (len - off < 4) {
                *carry = len - off;
                *length = off;
                return 1;
            }
            uint32_t size = unpack(buf + off, 32, 32, 0);
            if (size == 0) {
                // *length is left alone here, because the caller tests ended before it uses the
                // count.
                cinit.ended = true;
                return 1;
            }
            // With len 512 and a header at 508, the size fits but the address does not: carry is 4
            // and 508 bytes count as consumed.
            if (len - off < 8) {
                *carry = len - off;
                *length = off;
                return 1;
            }
            cinit.addr = unpack(buf + off + 4, 32, 32, 0);
            cinit.left = size;
            cinit.active = true;
            off += 8;
            continue;
        }
        // A record may outgrow the chunk. For 1000 bytes with the header at 0, this writes 504
        // bytes and leaves 496 for the next chunk.
        uint32_t n = std::min(len - off, cinit.left);
        if (verbose && debugging)
            lprintf("\n\tLoading <.cinit>,\taddr=0x%lx, size=0x%04lx", static_cast<unsigned long>(cinit.addr),
                    static_cast<unsigned long>(cinit.left));
        if (!mem_write(buf + off, n, cinit.addr, cinit.page, false)) return fail(E_MEMWRITE);
        cinit.addr += n;
        cinit.left -= n;
        off += n;
        if (cinit.left == 0) cinit.active = false;
    }
    *length = std::min(off, len);
    return 1;
}

int cload_sect_data(const SectHdr &s) {
    if (name_is(s, ".bss")) {
        // .bss is filled over its whole size, and no data is read from the file for it.
        if (!mem_fill(static_cast<uint32_t>(fill_bss_value), s.s_size, s.s_vaddr, s.s_page)) return fail(E_MEMWRITE);
        return 1;
    }
    // Without STYP_COPY, a .cinit section is downloaded like ordinary data instead of being walked
    // as records.
    const bool is_cinit = name_is(s, ".cinit") && (s.s_flags & STYP_COPY);
    if (is_cinit) {
        cinit = CinitRecord{};
        for (const SectHdr &b : curr_obj->sect_hdrs)
            if (name_is(b, ".bss")) {
                // A record holds no page, so the page of the first .bss section serves; without
                // one it stays 0.
                cinit.page = b.s_page;
                break;
            }
    }
    // A section cannot hold more than the file, nor more than one target range.
    if (s.s_size > TARGET_RANGE_MAX || uint64_t{s.s_scnptr} + s.s_size > curr_obj->file_len) return fail(E_FILE);
    // Sized once for the whole section: each chunk's write then lands inside it instead of
    // growing the simulator's segment (and copying it) chunk by chunk.
    if (!is_cinit) {
        const int attr = TRG_ATTR_READ | TRG_ATTR_WRITE | TRG_ATTR_EXTERN |
                         ((s.s_flags & STYP_TEXT) ? TRG_ATTR_TEXT : 0);
        if (target_map(s.s_vaddr, s.s_size, s.s_page, attr) != 0) return fail(E_MEMWRITE);
    }
    unsigned char buf[LOADBUFSIZE + 8];
    uint64_t done = 0;
    uint32_t carry = 0;
    while (done < s.s_size) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(LOADBUFSIZE, s.s_size - done));
        // Carried bytes already lie at the front of buf. With a carry of 4 and a chunk of 512, 508
        // new bytes are read from just behind them.
        const uint32_t want = chunk > carry ? chunk - carry : 0;
        if (want && !read_at(uint64_t{s.s_scnptr} + done + carry, buf + carry, want)) return fail(E_FILE);
        memset(buf + chunk, 0, sizeof buf - chunk);
        uint32_t consumed = chunk;
        if (is_cinit) {
            uint32_t len = chunk;
            if (!cload_cinit(buf, &len, &carry)) return 0;
            consumed = len;
            if (cinit.ended) break;
            memmove(buf, buf + consumed, carry);
        } else if (!mem_write(buf, chunk, s.s_vaddr + static_cast<uint32_t>(done), s.s_page,
                              (s.s_flags & STYP_TEXT) != 0)) {
            return fail(E_MEMWRITE);
        }
        if (debugging) load_msg(".");
        // A record header cut off by the end of the section can never complete.
        if (consumed == 0) break;
        done += consumed;
    }
    return 1;
}

int cload_data() {
    Object &o = *curr_obj;
    for (const SectHdr &s : o.sect_hdrs)
        if (section_loads(s) && !cload_sect_data(s)) return 0;
    // section_loads refused these sections in the first pass, so no .cinit is handled twice.
    for (const SectHdr &s : o.sect_hdrs) {
        if (!(s.s_flags & STYP_COPY) || !name_is(s, ".cinit")) continue;
        if (debugging) load_msg("   Autoinitialization from <%s>", s.name.c_str());
        if (!cload_sect_data(s)) return 0;
        if (debugging) load_msg("%s", "");
    }
    return 1;
}

int cload_symbols() {
    if (curr_obj->file_hdr.f_nsyms != 0 && !load_syms()) return fail(E_SYM);
    return 1;
}

int cload() {
    load_err = 0;
    // The order matters: the data stage needs the section headers, and a symbol failure stops the
    // load before any section is written.
    return cload_headers() && cload_symbols() && cload_data();
}

// Swaps the fields of an auxiliary entry by its layout.
void swap_aux(const SymEnt &sym, const std::string &name, unsigned char *b) {
    auto s32 = [&](std::initializer_list<size_t> offs) {
        for (size_t o : offs) swap32_at(b + o);
    };
    auto s16 = [&](std::initializer_list<size_t> offs) {
        for (size_t o : offs) swap16_at(b + o);
    };
    // The storage class is tested before the type bits, so a class with its own layout is never
    // swapped by its type.
    const uint8_t c = sym.n_sclass;
    if (c == 100 || c == 101) {
        s16({4});
        s32({12});
        if (name == ".bf") {
            s32({0, 8});
            s16({6});
        }
    } else if (c == 102) {
        s32({0, 4});
    } else if (c == 10 || c == 12 || c == 15) {
        s32({4, 12});
    } else if (c == 103) {
    } else if ((sym.n_type & 0x30) == 0x20) {
        s32({0, 4, 8, 12});
    } else if ((sym.n_type & 0x30) == 0x30) {
        s32({0, 4});
        s16({8, 10, 12, 14});
    } else if (sym.n_type != 0) {
        s32({0, 4});
    } else {
        s32({0});
        s16({4, 6});
    }
}

} // namespace

uint32_t AuxEnt::w(size_t off) const {
    uint32_t v;
    memcpy(&v, b + off, 4);
    return v;
}
uint16_t AuxEnt::h(size_t off) const {
    uint16_t v;
    memcpy(&v, b + off, 2);
    return v;
}

uint32_t sym_read(uint32_t index, SymEnt *sym, AuxEnt *aux) {
    unsigned char e[SYMESZ];
    const uint64_t at = uint64_t{static_cast<uint32_t>(curr_obj->file_hdr.f_symptr)} + uint64_t{SYMESZ} * index;
    if (!read_at(at, e, SYMESZ)) {
        load_err = E_FILE;
        return 0;
    }
    memcpy(sym->name, e, 8);
    uint32_t zero;
    memcpy(&zero, e, 4);
    // The offset is put in host order because sym_name reads it with a plain copy. Short names are
    // characters and need no swap.
    if (zero == 0) coff_put32(reinterpret_cast<unsigned char *>(sym->name) + 4, get32(e + 4));
    sym->n_value = static_cast<int32_t>(get32(e + 8));
    sym->n_scnum = static_cast<int16_t>(get16(e + 12));
    sym->n_type = get16(e + 14);
    sym->n_sclass = e[16];
    sym->n_numaux = e[17];
    *aux = AuxEnt{};
    if (sym->n_numaux) {
        // Only the first auxiliary entry is read; the returned index steps over the rest.
        if (!read_at(at + SYMESZ, aux->b, AUXESZ)) {
            load_err = E_FILE;
            return 0;
        }
        if (curr_obj->byte_swapped) swap_aux(*sym, sym_name(*sym), aux->b);
    }
    // Auxiliary entries take up indexes too: symbol 5 with one of them gives 7 as the next symbol.
    return index + 1u + sym->n_numaux;
}

std::string sym_name(const SymEnt &sym) {
    uint32_t zero;
    memcpy(&zero, sym.name, 4);
    if (zero != 0) return std::string(sym.name, strnlen(sym.name, 8));
    uint32_t off;
    memcpy(&off, sym.name + 4, 4);
    const Object &o = *curr_obj;
    // A bad offset yields an empty name here, whereas cload_headers ends the program for one in a
    // section header.
    if (off < 4 || off - 4u >= o.str_text.size()) return std::string();
    return std::string(o.str_text.c_str() + (off - 4u));
}

int cload_lineno(uint32_t offset, uint32_t count, std::vector<LineEnt> &out) {
    out.clear();
    // The 64-bit product is bounded by the file length before memory is allocated for the entries.
    if (uint64_t{count} * LINESZ > curr_obj->file_len) return fail(E_FILE);
    std::vector<unsigned char> raw(size_t{count} * LINESZ);
    if (count && !read_at(offset, raw.data(), raw.size())) return fail(E_FILE);
    out.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        out[k].addr = get32(raw.data() + k * LINESZ);
        out[k].line = get16(raw.data() + k * LINESZ + 4);
    }
    return 1;
}

namespace {
bool cio_lookup(const char *name, uint32_t *value) {
    const SymRec *s = find_sym_name(name);
    if (!s) return false;
    *value = static_cast<uint32_t>(s->value);
    return true;
}
} // namespace

int load_obj(const std::string &name) {
    model_read(name);
    valid_entry_point = 0;
    const bool had_ext = fn_hasext(name);
    wprintf(had_ext ? "Loading %s" : "Loading %s[.out]", name.c_str());
    std::string with_ext = name;
    // Without an extension, "prog" is tried as "prog.out" first, and the bare name only if that
    // cannot be opened.
    if (!had_ext) fn_addext(with_ext, ".out", false);
    std::string path = fn_expand(with_ext);
    if (the_obj.fin) fclose(the_obj.fin);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f && !had_ext) {
        path = fn_expand(name);
        f = fopen(path.c_str(), "rb");
    }
    if (!f) {
        wprintf("File not found: \"%s\"", name.c_str());
        return 0;
    }
    // Replacing the object drops the tables and flags of the previous program before the new file
    // is read.
    the_obj = Object{};
    the_obj.fname = path;
    the_obj.fin = f;
    if (fseek(f, 0, SEEK_END) == 0) {
        // The length limits each later read_at. If it cannot be found it stays 0, and the header
        // read then fails.
        long end = ftell(f);
        the_obj.file_len = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    curr_obj = &the_obj;
    if (!cload()) return 0;
    wprintf("Done");
    if (the_obj.file_hdr.f_opthdr == AOUTSZ) {
        valid_entry_point = 1;
        last_entry_point = the_obj.entry_point;
        // Register 15 is the ARM program counter, so execution will begin at the entry point.
        put_reg(15, the_obj.entry_point);
    }
    // Comes after cload because cio_lookup searches the symbols that were loaded there.
    cio_init(cio_lookup);
    return 1;
}

} // namespace armload
