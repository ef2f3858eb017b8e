// The VQ-COFF file: reading the headers, the string table, sections and symbols, and
// writing the file back.

#include "coff_fil.h"

#include "dwarf_debug.h"
#include "pfstdio.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace {
// Shared by the whole process: a change through set_target affects the check in read_file_hdr for
// each file read afterwards.
uint16_t accepted_target = MAGIC_ARM;
const char *target_family = "QL600";
} // namespace

// The family pointer is stored, not copied, so the string must outlive later reads, as a literal
// does.
void COFF_FILE::set_target(uint16_t target_id, const char *family) {
    accepted_target = target_id;
    target_family = family;
}

COFF_FILE::COFF_FILE(bool generic)
    : added_strings(new SHASH(SHASH::str_hash, SHASH::str_cmp, 4099)), target_independent(generic) {}

// The debug manager was built on this object, so it goes first, while the sections and the string
// table still exist.
COFF_FILE::~COFF_FILE() {
    delete dbg_mgr;
    while (auto *s = static_cast<COFF_SECTION *>(sections.remove_first())) delete s;
    free(string_table);
    free(input_fname);
    // Only a stream opened here by name is closed; one handed to the other read overload stays
    // with its caller.
    if (local_input_fp && input_fp) pfclose(input_fp);
    delete added_strings;
}

// Returns 0 or -1, while the stream overload returns an error count. The stream stays open after
// success because the string table is loaded from it on demand.
int COFF_FILE::read(const char *fname, bool import_coff_debug) {
    free(input_fname);
    input_fname = STRDUP(fname ? fname : "");
    FILE *fp = pfopen(input_fname, "rb");
    if (!fp) return -1;
    local_input_fp = true;
    if (read(fp, import_coff_debug) > 0) {
        get_umsg_obj()->error("errors reading '%s'; file may be corrupt", input_fname);
        return -1;
    }
    return 0;
}

// Measures by seeking to the end, then restores the position, which read takes as the start of the
// COFF data. The length counts from the start of the stream, not from fh_offset.
void COFF_FILE::set_file_length(FILE *fp) {
    long pos = pftell(fp);
    pfseek(fp, 0, SEEK_END);
    file_length = pftell(fp);
    pfseek(fp, pos, SEEK_SET);
}

// The COFF data may begin anywhere in the stream: the current position becomes fh_offset, and it
// is added to the header's file pointers. Returns the number of read errors, 0 when there were
// none.
int COFF_FILE::read(FILE *fp, bool import_coff_debug) {
    read_errors = 0;
    set_file_length(fp);
    fh_offset = pftell(fp);
    if (fh_offset < 0) fh_offset = 0;
    input_fp = fp;
    if (!read_file_hdr()) {
        ++read_errors;
        return read_errors;
    }
    // Section headers follow the optional header, whatever size the file gives it.
    pfseek(fp, fh_offset + FILHSZ + file_header.f_opthdr, SEEK_SET);
    // The string table directly follows the symbols, so its place is the symbol pointer plus the
    // symbol count times SYMESZ. The casts through uint32_t keep a pointer above 2 GB from turning
    // negative. With no symbol table, the end of the furthest section data is used.
    if (file_header.f_symptr != 0)
        string_table_offset_m =
            static_cast<unsigned long>(fh_offset) + static_cast<uint32_t>(file_header.f_symptr) +
            static_cast<unsigned long>(static_cast<uint32_t>(file_header.f_nsyms)) * SYMESZ;
    else
        string_table_offset_m = static_cast<unsigned long>(PQMsq38896_strtbl_offset(fp));

    // A header table that passes the end is named before the first short read ends the run.
    const uint32_t headers_at = FILHSZ + file_header.f_opthdr;
    // Checked before any section is made: a count the file cannot hold would otherwise
    // cost a section object per claimed header.
    if (records_in_file(headers_at, file_header.f_nscns, SCNHSZ) < file_header.f_nscns) {
        get_umsg_obj()->error("%s: %u section headers of %d bytes at offset 0x%lx pass the end of the file "
                              "(%ld bytes)",
                              label(), file_header.f_nscns, SCNHSZ,
                              static_cast<unsigned long>(fh_offset) + headers_at, file_length);
        get_umsg_obj()->fatal("failed to read section header; aborting");
    }
    // Sections in header order for the symbol reader: file_index counts from 1, so section n sits
    // at array[n - 1]. The array itself lives only until this call returns.
    std::vector<COFF_SECTION *> array;
    array.reserve(file_header.f_nscns);
    for (unsigned i = 0; i < file_header.f_nscns; ++i) {
        COFF_SECTION *s = new_section();
        s->file_index = i + 1;
        s->read();
        array.push_back(s);
    }
    sym_table.read(this, array.data());
    if (import_coff_debug) DWARF_DEBUG::set_debug_option(DWD_USE_COFF_DEBUG);
    return read_errors;
}

// Clamps a claimed count to the whole records that fit. With a file of 100 bytes, fh_offset 0,
// offset 20 and records of 40 bytes, 80 / 40 = 2, so a count of 5 becomes 2. A start at or past
// the end gives 0. Dividing the space left avoids a product that could overflow.
uint32_t COFF_FILE::records_in_file(uint32_t offset, uint32_t count, long size) const {
    const unsigned long start = static_cast<unsigned long>(fh_offset) + offset;
    const unsigned long length = static_cast<unsigned long>(file_length);
    const unsigned long left = start < length ? (length - start) / static_cast<unsigned long>(size) : 0;
    return count <= left ? count : static_cast<uint32_t>(left);
}

// A size of 1 marks a plain byte range, so the message speaks of bytes instead of records. The
// printed offset is absolute in the stream.
void COFF_FILE::report_past_end(const char *what, unsigned long count, long size, uint32_t offset) const {
    const unsigned long at = static_cast<unsigned long>(fh_offset) + offset;
    if (size == 1)
        get_umsg_obj()->cont("%s: %s: %lu bytes at offset 0x%lx pass the end of the file (%ld bytes)",
                             label(), what, count, at, file_length);
    else
        get_umsg_obj()->cont(
            "%s: %s: %lu records of %ld bytes at offset 0x%lx pass the end of the file (%ld bytes)", label(),
            what, count, size, at, file_length);
}

// Returns false only on a short read; a wrong magic or target goes to fatal.
bool COFF_FILE::read_file_hdr() {
    unsigned char b[FILHSZ];
    pfseek(input_fp, fh_offset, SEEK_SET);
    if (pfread(b, FILHSZ, 1, input_fp) != 1) return false;
    uint16_t magic = coff_get16(b);
    if (magic != COFF_MAGIC_2 && coff_bswap16(magic) != COFF_MAGIC_2)
        get_umsg_obj()->fatal("this application only supports COFF version 2");
    // The magic reveals the byte order of the headers: if it matches only after swapping, all
    // header fields need swapping. This must be settled before decode_filehdr runs.
    byte_swapped = magic != COFF_MAGIC_2;
    decode_filehdr(b, byte_swapped, file_header);
    if (!target_independent && file_header.f_target_id != accepted_target)
        get_umsg_obj()->fatal("%s is not a valid %s COFF file",
                              input_fname ? input_fname : "the specified file", target_family);
    big_e_target = file_header.f_flags & F_BIG;
    // Zeroed first, so a header that is absent, of another size or cut short leaves zeros rather
    // than values from an earlier read.
    opt_file_header = AOUTHDR{};
    if (file_header.f_opthdr == AOUTSZ) {
        unsigned char o[AOUTSZ];
        if (pfread(o, AOUTSZ, 1, input_fp) == 1) decode_aouthdr(o, byte_swapped, opt_file_header);
    }
    return true;
}

// Finds the end of the data with the highest file pointer. If raw data starts at 500 and two
// relocations start at 600, the result is fh_offset + 600 + 2 * RELSZ.
long COFF_FILE::PQMsq38896_strtbl_offset(FILE *fp) {
    long here = pftell(fp);
    unsigned long pos = FILHSZ + file_header.f_opthdr;
    unsigned long len = 0;
    unsigned char b[SCNHSZ];
    for (unsigned i = 0; i < file_header.f_nscns; ++i) {
        // A short read just ends the scan with what was found so far; read checks the header count
        // against the file length afterwards.
        if (pfread(b, SCNHSZ, 1, fp, true) != 1) break;
        scnhdr h;
        decode_scnhdr(b, byte_swapped, h);
        // s_size counts target units, not bytes: 100 units of 2 octets take 200 bytes in the file.
        uint32_t unit = coff_octets_per_unit(h.s_mwidth);
        auto take = [&](int32_t ptr, unsigned long length) {
            // An absent block has pointer 0 and can't win, because pos starts beyond the file
            // header.
            if (static_cast<uint32_t>(ptr) > pos) {
                pos = static_cast<uint32_t>(ptr);
                len = length;
            }
        };
        take(h.s_size ? h.s_scnptr : 0, static_cast<unsigned long>(static_cast<uint32_t>(h.s_size)) * unit);
        take(h.s_relptr, static_cast<unsigned long>(h.s_nreloc) * RELSZ);
        take(h.s_lnnoptr, static_cast<unsigned long>(h.s_nlnno) * LINESZ);
    }
    // Back to the first section header, where read had placed the stream.
    pfseek(fp, here, SEEK_SET);
    return fh_offset + static_cast<long>(pos + len);
}

// Runs on demand, possibly amid other reading, so the stream position is saved and restored. A
// failure is remembered in stable_unreadable, and string then returns null without trying again.
void COFF_FILE::load_string_table() {
    stable_tried = true;
    long here = pftell(input_fp);
    unsigned char lb[4];
    uint32_t length = 0;
    bool ok = pfseek(input_fp, static_cast<long>(string_table_offset_m), SEEK_SET) == 0 &&
              pfread(lb, 4, 1, input_fp, true) == 1;
    if (ok) {
        length = coff_get32(lb, byte_swapped);
        // Below 4 bytes there is no table; 4 is an empty one.
        ok = length >= 4 && string_table_offset_m + length <= static_cast<unsigned long>(file_length);
    }
    if (ok) {
        // The extra byte holds a terminator, so a last string without one still ends inside the
        // buffer. The first 4 bytes stay unfilled: string refuses those offsets, and write
        // produces the length word itself.
        string_table = static_cast<char *>(ralloc(length + 1ul));
        if (length > 4 && pfread(string_table + 4, length - 4, 1, input_fp, true) != 1) {
            free(string_table);
            string_table = nullptr;
            ok = false;
        }
    }
    if (ok) {
        string_table_size = input_stable_size = string_table_max = length;
        string_table[length] = '\0';
    } else {
        string_table_size = input_stable_size = string_table_max = 0;
        stable_unreadable = true;
    }
    if (here >= 0) pfseek(input_fp, here, SEEK_SET);
}

// The pointer leads into the table buffer, which add_string may move and fix_headers frees, so it
// must not be kept across those calls.
const char *COFF_FILE::string(unsigned long offset) {
    if (!string_table && !stable_unreadable && !stable_tried) load_string_table();
    // Offsets 0 to 3 fall on the length word: no string there.
    if (!string_table || offset < 4 || offset >= string_table_size) return nullptr;
    return string_table + offset;
}

// Returns the offset of the string, storing equal strings once. In a fresh table "alpha" goes to
// offset 4 and takes 6 bytes, the next string goes to 10, and adding "alpha" again returns 4. Only
// strings added here are matched, not those read from the file.
unsigned long COFF_FILE::add_string(const char *cstr) {
    // Growth is about 40 percent of the input table: 1000 bytes give steps of 400. Below 10 bytes
    // the division would yield a step of 0 and the growing loop would never end, hence the fixed
    // 4096.
    unsigned long step = input_stable_size > 9 ? (input_stable_size / 10) * 4 : 4096;
    if (!string_table) {
        string_table_max = step + 4;
        string_table = static_cast<char *>(ralloc(string_table_max + 1));
        string_table_size = 4;
    }
    if (SLIST::NODE *n = added_strings->find(cstr)) return *SHASH_ITEM(n, uint32_t *);
    size_t len = strlen(cstr);
    // The buffer is allocated one byte larger than string_table_max, which leaves room for the
    // final terminator even when the table is exactly full.
    while (string_table_size + len + 1 > string_table_max) {
        char *grown = static_cast<char *>(ralloc(string_table_max + step + 1));
        memcpy(grown, string_table, string_table_size);
        free(string_table);
        string_table = grown;
        string_table_max += step;
    }
    unsigned long off = string_table_size;
    memcpy(string_table + off, cstr, len + 1);
    string_table_size += len + 1;
    string_table[string_table_size] = '\0';
    // The hash gets its own copy of the key, since the table buffer moves when it grows and the
    // caller's string may not last.
    char *key = static_cast<char *>(memz.alloc(static_cast<uint32_t>(len + 1)));
    memcpy(key, cstr, len + 1);
    auto *rec = static_cast<uint32_t *>(memz.alloc(sizeof(uint32_t)));
    *rec = static_cast<uint32_t>(off);
    added_strings->add(static_cast<const void *>(key), rec);
    return off;
}

void COFF_FILE::prepare_for_writing() { fix_headers(); }

// Assigns file positions in the order write emits them: headers, raw data, relocations, line
// numbers, symbols. Since write never seeks, a change of order in one place must be made in the
// other.
void COFF_FILE::fix_headers() {
    // Once errors have been reported, the output must not be marked executable.
    if (get_umsg_obj()->get_error_count() != 0) file_header.f_flags &= static_cast<uint16_t>(~F_EXEC);
    // Only a 28-byte optional header is modelled; any other size is written as none.
    if (file_header.f_opthdr != AOUTSZ) file_header.f_opthdr = 0;
    file_header.f_nscns = static_cast<uint16_t>(sections.size());
    file_header.f_nsyms = static_cast<int32_t>(sym_table.sym_count());
    file_header.f_timdat = static_cast<int32_t>(time(nullptr));
    uint32_t pos = FILHSZ + file_header.f_opthdr + SCNHSZ * file_header.f_nscns;
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->has_raw_data()) {
            s->set_scnptr(pos);
            pos += static_cast<uint32_t>(s->size_in_octets());
        } else {
            s->set_scnptr(0);
        }
    }
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->sh_nreloc()) {
            s->set_relptr(pos);
            pos += RELSZ * s->sh_nreloc();
            // The flag means relocations are stripped, so a single section that has some is enough
            // to clear it. F_LNNO below works the same way for line numbers.
            file_header.f_flags &= static_cast<uint16_t>(~F_RELFLG);
        } else {
            s->set_relptr(0);
        }
    }
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->sh_nlnno()) {
            s->set_lnnoptr(pos);
            pos += LINESZ * s->sh_nlnno();
            file_header.f_flags &= static_cast<uint16_t>(~F_LNNO);
        } else {
            s->set_lnnoptr(0);
        }
    }
    // Symbols are read before the input's string table is dropped below, while string can still
    // look up names in it.
    sym_table.read_symbols();
    file_header.f_nsyms = static_cast<int32_t>(sym_table.sym_count());
    file_header.f_symptr = static_cast<int32_t>(pos);
    if (string_table) {
        free(string_table);
        string_table = nullptr;
        string_table_size = 0;
        string_table_max = 0;
        // The hash must be emptied with the table, or add_string would return offsets into the
        // freed buffer.
        added_strings->clear();
    }
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (strcmp(s->name(), ".icode") == 0) {
            file_header.f_flags |= F_ICODE;
            EACH_OBJECT_IN_SLIST(&sections, o, COFF_SECTION *) {
                // One .icode section marks every other section too, not just the file header.
                if (o != s) o->add_flag(STYP_ICODE);
            }
        }
    }
}

int COFF_FILE::write(const char *fname) {
    // Opening the input for writing would empty it before its lazily read parts are read.
    struct stat in {
    }, out{};
    // Comparing device and inode also catches the same file reached by another path or a link.
    if (fname && input_fp && fstat(fileno(input_fp), &in) == 0 && stat(fname, &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        get_umsg_obj()->error("cannot write \"%s\" over the file it was read from", fname);
        return -1;
    }
    FILE *fp = pfopen(fname, "wb");
    if (!fp) return -1;
    int r = write(fp);
    pfclose(fp);
    return r;
}

int COFF_FILE::write(FILE *fp) {
    prepare_for_writing();
    unsigned char b[FILHSZ];
    encode_filehdr(file_header, b);
    pfwrite(b, FILHSZ, 1, fp);
    if (file_header.f_opthdr == AOUTSZ) {
        unsigned char o[AOUTSZ];
        encode_aouthdr(opt_file_header, o);
        pfwrite(o, AOUTSZ, 1, fp);
    }
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->write_scn_hdr(fp);
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->write_raw_data(fp);
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->write_relocs(fp);
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->write_lnnos(fp);
    // Numbered from 1 in the order of the headers just written, before the symbols go out.
    uint16_t id = 1;
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->output_sect_id = id++;
    // The count is already in the header on disk, so a change since then would leave the header
    // wrong and misplace the string table.
    if (sym_table.sym_count() != file_header.f_nsyms)
        get_umsg_obj()->die("COFF_FILE::write", "symbol count mismatch");
    sym_table.write(fp);
    if (string_table) {
        unsigned char lb[4];
        // Taken after the symbols are written, so strings added up to then are counted. The length
        // includes its own 4 bytes.
        coff_put32(lb, static_cast<uint32_t>(string_table_size));
        pfwrite(lb, 4, 1, fp);
        if (string_table_size > 4) pfwrite(string_table + 4, string_table_size - 4, 1, fp);
    }
    fflush(fp);
    // This is the running total, so errors from before the write also make the result nonzero.
    return get_umsg_obj()->get_error_count();
}

// The list owns the section, and the destructor or delete_section frees it.
COFF_SECTION *COFF_FILE::new_section(const char *sname) {
    auto *s = new COFF_SECTION(this);
    if (sname) s->set_name(sname);
    sections.append(s);
    return s;
}

// Relocations and symbols that refer to the section go first, then the list entry, and only then
// the object, so nothing is left pointing at freed memory.
void COFF_FILE::delete_section(COFF_SECTION *scn) {
    if (!scn) return;
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->delete_symrel_relocs(scn);
    sym_table.delete_syms_that_ref(scn);
    sections.erase(static_cast<void *>(scn));
    delete scn;
}

// Relocations are loaded and their symbol references resolved while the symbol table is still
// whole, before remove_debug_symbols takes entries out.
void COFF_FILE::remove_coff_debug() {
    sym_table.read_symbols();
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        s->clear_lnnos();
        s->read_relocs();
        s->resolve_sym_refs();
    }
    sym_table.remove_debug_symbols();
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->clear_lnnos();
    fh_add_flags(F_LNNO | F_LSYMS);
}

void COFF_FILE::clear_relocs() { EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->clear_relocs(); }

void COFF_FILE::remove_sym_refs() { EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->remove_sym_refs(); }

bool COFF_FILE::contains_dwarf_info() {
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->is_dwarf()) return true;
    }
    return false;
}

// Appends to the list without clearing it; the sections stay owned by this object. A null name
// matches nothing.
void COFF_FILE::get_sections(SLIST *list, const char *name) {
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (name && strcmp(s->name(), name) == 0) list->append(s);
    }
}

void COFF_FILE::get_sections(SLIST *list, unsigned long addr) {
    const uint32_t a = static_cast<uint32_t>(addr);
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->sh_flags() & STYP_COPY) continue;
        uint32_t start = static_cast<uint32_t>(s->sh_paddr());
        // The end is 64 bits wide so that a section reaching the top of the address space doesn't
        // wrap to 0: start 0xFFFFFFF0 with 0x10 words ends at 0x100000000, and 0xFFFFFFFF still
        // matches.
        uint64_t end = static_cast<uint64_t>(start) + s->size_in_words();
        if (start <= a && a < end) list->append(s);
    }
}

void COFF_FILE::get_sections(SLIST *list) { list->merge(&sections); }

// When several sections share the name, the first in list order is returned.
COFF_SECTION *COFF_FILE::get_section(const char *name) {
    SLIST l;
    get_sections(&l, name);
    return SLIST_ITEM(l.begin(), COFF_SECTION *);
}

COFF_SECTION *COFF_FILE::get_section(unsigned long addr) {
    SLIST l;
    get_sections(&l, addr);
    return SLIST_ITEM(l.begin(), COFF_SECTION *);
}

// Created on first use and kept until the destructor deletes it, so callers must not free it.
DWARF_DEBUG *COFF_FILE::debug() {
    if (!dbg_mgr) dbg_mgr = new DWARF_DEBUG(this);
    return dbg_mgr;
}

void COFF_FILE::code_coverage_update(unsigned long addr, unsigned long cnt) {
    COFF_SECTION *s = get_section(addr);
    if (!s)
        get_umsg_obj()->die("COFF_FILE::code_coverage_update", "address 0x%08x not found in any section",
                            static_cast<uint32_t>(addr));
    debug()->code_coverage_update(addr, s, cnt);
}

// A name of "-" selects standard output, which is left open afterwards. If the file can't be
// opened, nothing is dumped and the caller gets no result to test.
void COFF_FILE::code_coverage_dump(const char *fname) {
    bool to_stdout = fname && strcmp(fname, "-") == 0;
    FILE *f = to_stdout ? stdout : pfopen(fname, "wb");
    if (!f) return;
    debug()->code_coverage_dump(f);
    if (!to_stdout) pfclose(f);
}
