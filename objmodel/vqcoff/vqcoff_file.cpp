// The VQ-COFF file: headers, reading, locking, layout, writing, and its dumps.

#include "vqcoff_file.h"

#include "COFF/coff_format.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Holds the result of get_compiler_version for all files, so each call overwrites the text of the
// one before.
char compiler_version[32];

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// Builds the map inside zone memory, so it goes with the zone and must not be deleted on its own.
DATA_MAP *new_map(MZONE *z) { return new (of_zalloc(z, sizeof(DATA_MAP))) DATA_MAP(z, 256); }

} // namespace

void VQCOFF_FILE::install() { OBJECT_FILE::register_format(OFF_VQCOFF, factory); }

VQCOFF_FILE::VQCOFF_FILE(const OF_FILE_INFO &info) : OBJECT_FILE(info), control_endian(host_endian()) {
    // The byte containers exist from the start because the symbol and string tables, built on
    // first use, are handed pointers to them.
    strings_data = new_map(mzone());
    symbols_data = new_map(mzone());
    init_headers();
}

// Version 0 stores the target id in the magic field itself, while versions 1 and 2 store a format
// magic there and the id in a field of its own. An unknown version leaves both fields zero.
void VQCOFF_FILE::init_headers() {
    fh = vq::FILHDR{};
    oh = vq::AOUTHDR{};
    const uint16_t id = static_cast<uint16_t>(machine_to_vqcoff(machine));
    switch (version) {
    case OFV_VQCOFF_0: fh.set16(vq::F_MAGIC, id); break;
    case OFV_VQCOFF_1:
        fh.set16(vq::F_MAGIC, COFF_MAGIC_1);
        fh.set16(vq::F_TARGET, id);
        break;
    case OFV_VQCOFF_2:
        fh.set16(vq::F_MAGIC, COFF_MAGIC_2);
        fh.set16(vq::F_TARGET, id);
        break;
    default: break;
    }
    fh.set16(vq::F_FLAGS, F_LITTLE);
}

// The size, magic and target id queries ask this first and answer 0 for an unknown version, with
// the error already recorded.
bool VQCOFF_FILE::check_version(const char *) {
    if (version >= OFV_VQCOFF_0 && version <= OFV_VQCOFF_2) return true;
    set_error(OFE_CORRUPT, "invalid file format version \"%s\"", format_version_name(version));
    return false;
}

// Answers the magic that stands for the format version. For version 0 that is not what the
// header's magic field holds, which is the target id.
uint16_t VQCOFF_FILE::version_magic() {
    if (!check_version()) return 0;
    return version == OFV_VQCOFF_0 ? COFF_MAGIC_0 : version == OFV_VQCOFF_1 ? COFF_MAGIC_1 : COFF_MAGIC_2;
}

uint32_t VQCOFF_FILE::file_header_size() {
    if (!check_version()) return 0;
    return version == OFV_VQCOFF_0 ? vq::FILHSZ_0 : vq::FILHSZ_1;
}

uint32_t VQCOFF_FILE::reloc_entry_size() {
    if (!check_version()) return 0;
    return version == OFV_VQCOFF_0 ? vq::RELSZ_0 : vq::RELSZ_1;
}

uint16_t VQCOFF_FILE::fh_target_id() {
    if (!check_version()) return 0;
    return fh.u16(version == OFV_VQCOFF_0 ? vq::F_MAGIC : vq::F_TARGET);
}

// Locking settles the header contents and formatting settles the file offsets; other states need
// no work here. A nonzero result reports failure to the caller.
int VQCOFF_FILE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return fix_headers();
    if (s == OFS_FORMATTED) return fix_offsets();
    return 0;
}

OF_FILE_TYPE VQCOFF_FILE::get_file_type() {
    const uint16_t f = fh_flags();
    // Tested before F_RELFLG, so an executable whose relocations were stripped still counts as
    // executable. Without F_EXEC, stripped relocations make the type unknown.
    if (f & F_EXEC) return OFT_EXECUTABLE;
    if (f & F_RELFLG) return OFT_UNKNOWN;
    return OFT_RELOCATABLE;
}

// The type is kept solely as the F_EXEC bit, which fix_headers later consults to decide whether an
// optional header is needed.
void VQCOFF_FILE::set_file_type(OF_FILE_TYPE type) {
    require_at_most(OFS_LOCKED);
    if (type == OFT_EXECUTABLE)
        fh.set16(vq::F_FLAGS, fh_flags() | F_EXEC);
    else if (type == OFT_RELOCATABLE)
        fh.set16(vq::F_FLAGS, fh_flags() & ~F_EXEC);
    else if (type == OFT_SHARED_OBJECT || type == OFT_CORE)
        set_error(OFE_ILLEGAL, "file type \"%s\" is not valid for VQ-COFF", file_type_name(type));
    else
        set_error(OFE_ILLEGAL, "invalid file type (0x%x)", static_cast<unsigned>(type));
}

// A stamp of 0 does not last: fix_headers replaces it with the current time.
void VQCOFF_FILE::set_time_stamp(uint32_t stamp) {
    require_at_most(OFS_LOCKED);
    fh.set32(vq::F_TIMDAT, stamp);
}

void VQCOFF_FILE::set_entry_point(uint32_t a) {
    require_at_most(OFS_LOCKED);
    oh.set32(vq::O_ENTRY, a);
}

// The masked bits must equal one of the two flags exactly; anything else is reported as unknown.
OF_ENDIAN VQCOFF_FILE::get_endian() {
    const uint16_t f = fh_flags() & F_BYTE_ORDER;
    return f == F_LITTLE ? OF_ENDIAN_LITTLE : f == F_BIG ? OF_ENDIAN_BIG : OF_ENDIAN_UNKNOWN;
}

void VQCOFF_FILE::set_endian(OF_ENDIAN e) {
    require_at_most(OFS_LOCKED);
    // Clears the old order first so that the two flags are not combined. This concerns the flags
    // in the header; control_endian, the order of the control data, is left alone.
    uint16_t f = fh_flags() & ~F_BYTE_ORDER;
    if (e == OF_ENDIAN_LITTLE)
        f |= F_LITTLE;
    else if (e == OF_ENDIAN_BIG)
        f |= F_BIG;
    else
        set_error(OFE_ILLEGAL, "invalid endian setting");
    fh.set16(vq::F_FLAGS, f);
}

void VQCOFF_FILE::fh_add_flags(uint16_t mask) {
    require_at_most(OFS_LOCKED);
    fh.set16(vq::F_FLAGS, fh_flags() | mask);
}

void VQCOFF_FILE::fh_del_flags(uint16_t mask) {
    require_at_most(OFS_LOCKED);
    fh.set16(vq::F_FLAGS, fh_flags() & ~mask);
}

void VQCOFF_FILE::set_ofh_vstamp(int16_t v) {
    require_at_most(OFS_LOCKED);
    oh.set16(vq::O_VSTAMP, static_cast<uint16_t>(v));
}

// Up to 999 the last two digits are the minor number, so 430 gives "4.30"; above that the last
// three are, so 7004 gives "7.4.x". Without an optional header the answer is null.
const char *VQCOFF_FILE::get_compiler_version() {
    if (!has_optional_header()) return nullptr;
    const int v = ofh_vstamp();
    if (v <= 999)
        snprintf(compiler_version, sizeof compiler_version, "%d.%d", v / 100, v % 100);
    else
        snprintf(compiler_version, sizeof compiler_version, "%d.%d.x", v / 1000, v % 1000);
    return compiler_version;
}

// Expects a single flag; a combination of bits matches no case and comes back as F_UNKNOWN.
const char *VQCOFF_FILE::get_f_flag_name(uint32_t flag) {
    switch (flag) {
    case F_RELFLG: return "F_RELFLG";
    case F_EXEC: return "F_EXEC";
    case F_LNNO: return "F_LNNO";
    case F_LSYMS: return "F_LSYMS";
    case F_VERS0: return "F_VERS0";
    case F_VERS1: return "F_VERS1";
    case F_VERS2: return "F_VERS2";
    case F_VERS3: return "F_VERS3";
    case F_VERS4: return "F_VERS4";
    case F_LITTLE: return "F_LITTLE";
    case F_BIG: return "F_BIG";
    case F_SYMMERGE: return "F_SYMMERGE";
    case F_ICODE: return "F_ICODE";
    default: return "F_UNKNOWN";
    }
}

// Looks for the section without creating it. build_attr_ref holds the section index plus 1, so 0
// can mean "not found yet" and section 0 is stored as 1. A miss is not remembered, so a section
// added later is still found.
bool VQCOFF_FILE::has_build_attributes() {
    if (build_attr_ref) return true;
    if (!supports_build_attributes()) return false;
    if (OF_SECTION *s = section_table()->find_section("$build.attributes")) build_attr_ref = s->index() + 1;
    return build_attr_ref != 0;
}

// Unlike has_build_attributes, this creates the section when it is absent, so mere queries should
// use the other method.
OF_BUILD_ATTR_TABLE *VQCOFF_FILE::get_build_attr_table() {
    if (!build_attr_ref) {
        if (!supports_build_attributes()) return nullptr;
        OF_SECTION *s = section_table()->find_section("$build.attributes");
        if (!s) {
            s = section_table()->new_section("$build.attributes");
            if (s) s->set_loaded(false);
        }
        if (!s) return nullptr;
        build_attr_ref = s->index() + 1;
    }
    // Takes off the 1 that was added when the index was stored.
    VQCOFF_SECTION *s = section_table()->vqcoff_section(build_attr_ref - 1);
    return s ? s->build_attr_table() : nullptr;
}

void VQCOFF_FILE::reset() {
    require_at_most(OFS_OPEN);
    // The tables and byte containers live in the zone that the generic reset empties.
    sections = nullptr;
    // Dropping the pointers makes the accessors build new tables on next use instead of returning
    // ones whose memory is gone.
    symbols = nullptr;
    strings = nullptr;
    build_attr_ref = 0;
    OBJECT_FILE::reset();
    // Must follow the generic reset, or the new containers would be swept away with the old zone
    // contents.
    strings_data = new_map(mzone());
    symbols_data = new_map(mzone());
    fh = vq::FILHDR{};
    oh = vq::AOUTHDR{};
}

VQCOFF_SECTION_TABLE *VQCOFF_FILE::new_section_table() { return new (mzone()) VQCOFF_SECTION_TABLE(this); }
VQCOFF_SYMBOL_TABLE *VQCOFF_FILE::new_symbol_table() {
    return new (mzone()) VQCOFF_SYMBOL_TABLE(this, symbols_data);
}
VQCOFF_STRING_TABLE *VQCOFF_FILE::new_string_table() {
    return new (mzone()) VQCOFF_STRING_TABLE(this, strings_data);
}

// The table is built on first use and then shared, so callers go through this accessor and not
// through the field, which may still be null.
VQCOFF_SECTION_TABLE *VQCOFF_FILE::section_table() {
    if (!sections) sections = new_section_table();
    return sections;
}

VQCOFF_SYMBOL_TABLE *VQCOFF_FILE::symbol_table() {
    if (!symbols) symbols = new_symbol_table();
    return symbols;
}

// The string table takes its offset and byte order from its container at the moment it is built,
// which is here on first use.
VQCOFF_STRING_TABLE *VQCOFF_FILE::get_string_table() {
    if (!strings) strings = new_string_table();
    return strings;
}

OF_SECTION_TABLE *VQCOFF_FILE::get_section_table() { return section_table(); }
OF_SYMBOL_TABLE *VQCOFF_FILE::get_symbol_table() { return symbol_table(); }

// Offset and length are 64-bit so that a 32-bit count times an entry size does not wrap before the
// check. In a file of 1000 bytes, offset 900 with length 100 passes, while length 101 is an error.
void VQCOFF_FILE::take_region(DATA_MAP *map, uint64_t off, uint64_t len) {
    // Counts and offsets come from the file: a region past its end reads as empty.
    if (off + len > size || off > 0xFFFFFFFFu) {
        set_error(OFE_CORRUPT,
                  "the region of 0x%llx bytes at offset 0x%08llx lies beyond the end of \"%s\" (0x%x bytes)",
                  static_cast<unsigned long long>(len), static_cast<unsigned long long>(off), get_file_name(),
                  size);
        // Leaves the container empty instead of with its earlier contents, so later steps find
        // nothing to decode.
        map->assign(file, offset, 0);
        return;
    }
    get_file_data(map, static_cast<uint32_t>(off), static_cast<uint32_t>(len));
}

// Reads from the front, since each position depends on values decoded before it: file header,
// optional header, section table, string table, symbols. Most damage is recorded as an error while
// reading goes on.
int VQCOFF_FILE::read(const OF_FILE_INFO &info) {
    adopt_file(info, true);
    // Set before any bytes are taken in, because the containers below get their byte order from
    // it.
    control_endian = info.endian;
    const bool swap = is_byte_swapped();
    // The header bytes are needed only until they are decoded. The inner block ends the maps'
    // lifetime before the zone under them is deleted.
    MZONE *scratch = of_new_zone(1024);
    uint32_t hsz = 0;
    {
        DATA_MAP map(scratch, 256);
        map.set_endian(control_endian);
        // A file shorter than 24 bytes is read only up to its own length.
        get_file_data(&map, 0, size < 24 ? size : 24);
        map.seek(0);
        if (check_version()) {
            // Stays 0 for an unknown version, which makes the section table step below be skipped.
            hsz = file_header_size();
            vq::decode_filhdr(map, fh, hsz, swap);
        }
        if (has_optional_header()) {
            DATA_MAP opt(scratch, 256);
            // The optional header directly follows the file header, whose size depends on the
            // version.
            take_region(&opt, hsz, vq::AOUTSZ);
            opt.seek(0);
            vq::decode_aouthdr(opt, oh, swap);
        }
    }
    of_delete_zone(scratch);
    // Uses the optional header length recorded in the file, not AOUTSZ, so the section headers are
    // found even when that header has another length.
    if (hsz) section_table()->read_table(hsz + fh_opthdr(), section_table()->get_entry_size(), fh_nscns());
    // The result is not checked: a bad string table has recorded its own error and does not stop
    // the symbols from being taken in.
    read_string_table();
    // Only a start beyond the end of the file makes read fail. A table that starts inside but runs
    // past the end is reported by take_region and left empty.
    if (fh_symptr() <= size) {
        symbols_data->set_endian(control_endian);
        take_region(symbols_data, fh_symptr(), uint64_t{vq::SYMESZ} * fh_nsyms());
        return 0;
    }
    set_error(OFE_CORRUPT, "invalid symbol table offset 0x%08x", fh_symptr());
    return 1;
}

// Serves files without a symbol table, where the string table position cannot be derived from the
// symbols.
uint32_t VQCOFF_FILE::end_of_section_data() {
    uint64_t end = uint64_t{file_header_size()} + fh_opthdr();
    VQCOFF_SECTION_TABLE *st = section_table();
    const uint64_t rel = reloc_entry_size();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        VQCOFF_SECTION *s = st->vqcoff_section(i);
        if (!s) continue;
        VQCOFF_SECTION_HEADER &h = s->header();
        if (h.scnptr() > end) end = uint64_t{h.scnptr()} + s->raw_data_map()->size();
        if (h.relptr() > end) end = uint64_t{h.relptr()} + rel * h.nreloc();
        if (h.lnnoptr() > end) end = uint64_t{h.lnnoptr()} + uint64_t{vq::LINESZ} * h.nlnno();
    }
    // The sums are 64-bit and capped here, so a huge pointer from the file does not wrap round to
    // a small offset that looks valid.
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

// Works in two passes: the first fetches the four-byte length word, the second takes the whole
// table. The length counts its own four bytes, so both passes start at the same offset.
int VQCOFF_FILE::read_string_table() {
    // The strings follow the last symbol entry directly; with no symbol table, they are looked for
    // after the section data.
    const uint64_t at =
        fh_symptr() ? uint64_t{fh_symptr()} + uint64_t{vq::SYMESZ} * fh_nsyms() : end_of_section_data();
    strings_data->set_endian(control_endian);
    // When nothing follows that point the file has no string table, which is not an error.
    if (at < size) {
        take_region(strings_data, at, size - at < 4 ? size - at : 4);
        strings_data->seek(0);
        // With fewer than four bytes left there is no length word; a length of 0 then leaves the
        // container empty.
        const uint32_t length = strings_data->size() == 4 ? strings_data->UINT32_read() : 0;
        if (at + length > size) {
            set_error(OFE_CORRUPT, "invalid string table size %ld", static_cast<long>(length));
            return -1;
        }
        take_region(strings_data, at, length);
    }
    // Without a symbol table the section names are taken from the section headers. The qualified
    // call runs the generic setter directly and bypasses any override.
    if (fh_symptr() == 0) {
        VQCOFF_SECTION_TABLE *st = section_table();
        for (uint32_t i = 0; i < st->get_count(); i++)
            if (VQCOFF_SECTION *s = st->vqcoff_section(i)) s->OF_SECTION::set_name(s->header().get_name());
    }
    return 0;
}

// Locks the parts before counting them, because the header fields below must describe tables that
// no longer change. The string table comes last, so the parts locked before it can still add
// names.
int VQCOFF_FILE::fix_headers() {
    require_at_most(OFS_OPEN);
    if (symbol_table()->set_state(OFS_LOCKED) != 0) return -1;
    // Asking first matters: get_build_attr_table alone would add an empty section to a file that
    // has none.
    if (has_build_attributes())
        if (OF_BUILD_ATTR_TABLE *ba = get_build_attr_table())
            if (ba->set_state(OFS_LOCKED) != 0) return -1;
    if (section_table()->set_state(OFS_LOCKED) != 0) return -1;
    if (get_string_table()->set_state(OFS_LOCKED) != 0) return -1;
    if (get_time_stamp() == 0) fh.set32(vq::F_TIMDAT, static_cast<uint32_t>(of_time()));
    // Only an executable gets an optional header; for other types the recorded size is 0. This
    // field has to be settled before the optional header is filled in below.
    fh.set16(vq::F_OPTHDR, get_file_type() == OFT_EXECUTABLE ? vq::AOUTSZ : 0);
    VQCOFF_SECTION_TABLE *st = section_table();
    fh.set16(vq::F_NSCNS, static_cast<uint16_t>(st->get_count()));
    fh.set32(vq::F_NSYMS, symbol_table()->get_count());
    if (has_optional_header()) {
        OF_SECTION *text = st->find_section(".text"), *data = st->find_section(".data");
        OF_SECTION *bss = st->find_section(".bss");
        oh.set16(vq::O_MAGIC, vq::OPT_MAGIC);
        // A section that does not exist counts as size 0 and, further down, as address 0.
        oh.set32(vq::O_TSIZE, text ? text->get_size() : 0);
        oh.set32(vq::O_DSIZE, data ? data->get_size() : 0);
        oh.set32(vq::O_BSIZE, bss ? bss->get_size() : 0);
        oh.set32(vq::O_TEXT, text ? text->get_run_address() : 0);
        oh.set32(vq::O_DATA, data ? data->get_run_address() : 0);
    }
    for (uint32_t i = 0; i < st->get_count(); i++) {
        VQCOFF_SECTION *s = st->vqcoff_section(i);
        // One .icode section is enough to mark the file and to flag all the other sections. The
        // search then stops, since the inner loop has already reached them.
        if (!s || strcmp(s->name(), ".icode") != 0) continue;
        fh.set16(vq::F_FLAGS, fh_flags() | F_ICODE);
        for (uint32_t k = 0; k < st->get_count(); k++)
            if (VQCOFF_SECTION *o = st->vqcoff_section(k))
                if (k != i) o->add_sh_flags(STYP_ICODE);
        break;
    }
    return 0;
}

// The order follows the file layout: sections with their relocations and line numbers are placed
// first, then the symbols, then the strings, whose offset is worked out from the symbol table.
int VQCOFF_FILE::fix_offsets() {
    require_at_most(OFS_LOCKED);
    if (section_table()->set_state(OFS_FORMATTED) != 0) return -1;
    // Function line pointers follow the final place of the line numbers.
    symbol_table()->update_line_pointers();
    if (symbol_table()->set_state(OFS_FORMATTED) != 0) return -1;
    if (get_string_table()->set_state(OFS_FORMATTED) != 0) return -1;
    // Can be filled in only now, since formatting the symbol table settles its offset.
    fh.set32(vq::F_SYMPTR, symbol_table()->file_offset());
    // A table of four bytes is just the length word and holds no strings, so it adds nothing to
    // the file size; write leaves it out by the same test.
    const uint32_t n = strings_data->size();
    set_object_size(get_string_table()->file_offset() + (n > 4 ? n : 0));
    return 0;
}

// Formats the file first, so all offsets are final before a byte goes out. Headers, sections,
// symbols and strings are then each put at their own offset.
int VQCOFF_FILE::write(const OF_FILE_INFO &info) {
    if (set_state(OFS_FORMATTED) != 0) return -1;
    if (file && file != info.file) {
        // Bytes still waiting in the input file come in before it goes.
        section_table()->load_contents();
        symbols_data->load();
        strings_data->load();
        // The old input is closed only if this object owns it; otherwise that is left to whoever
        // opened it.
        if (owns_file) mf_close(file);
    }
    adopt_file(info, false);
    FILE *fp = file ? file->fp() : nullptr;
    if (!fp) return -1;
    // A part that fails does not stop the others: the rest is still written and the result is -1.
    int rc = 0;
    MZONE *scratch = of_new_zone(1024);
    {
        DATA_MAP map(scratch, 256);
        const bool swap = is_byte_swapped();
        if (check_version()) vq::encode_filhdr(map, fh, file_header_size(), swap);
        // Appended to the same map as the file header, so both go out in a single write at offset
        // 0 with no gap between them.
        if (has_optional_header()) vq::encode_aouthdr(map, oh, swap);
        if (put_file_data(&map, 0) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    if (section_table()->write_table() < 0) rc = -1;
    if (symbols_data->size() && put_file_data(symbols_data, symbol_table()->file_offset()) < 0) rc = -1;
    if (strings_data->size() > 4 && put_file_data(strings_data, get_string_table()->file_offset()) < 0)
        rc = -1;
    // Output may still sit in the stream's buffer, so a full disk may show up only at this point.
    if (fflush(fp) != 0) rc = -1;
    return rc;
}

int VQCOFF_FILE::dump(MANAGED_FILE *mf) {
    OBJECT_FILE::dump(mf);
    section_table()->dump(mf);
    symbol_table()->dump(mf);
    if (strings_data->size()) get_string_table()->dump(mf);
    return 0;
}

// Collects its rows in a fresh table and puts the caller's rows beneath them, so the VQ-COFF rows
// come before those passed in. The generic method then adds its part.
void VQCOFF_FILE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int r = 0;
    const uint16_t f = fh_flags();
    t.set_cell(r, 0, "VQ-COFF f_flags:");
    // The row advances with the value cell, so label and value land on the same row.
    t.set_cell(r++, 1, "0x%08x", f);
    static const struct {
        uint16_t bit;
        const char *text;
    } notes[] = {{F_RELFLG, "relocation info stripped"},
                 {F_LNNO, "line numbers stripped"},
                 {F_LSYMS, "local symbols stripped"},
                 {F_SYMMERGE, "debug type information merged"}};
    for (const auto &n : notes)
        if (f & n.bit) {
            t.set_cell(r, 0, "VQ-COFF f_flag:");
            t.set_cell(r++, 1, "%s (%s)", get_f_flag_name(n.bit), n.text);
        }
    t.set_cell(r, 0, "CPU Generation:");
    // Shifts the version bits down four places, so a masked value of 0x20 is shown as 0x2.
    t.set_cell(r++, 1, "0x%x", (f & F_VERSION) >> 4);
    t.set_cell(r, 0, "Control Data Endian:");
    t.set_cell(r++, 1, "%s%s", endian_name(control_endian), is_byte_swapped() ? " (swapped)" : "");
    if (has_optional_header()) {
        t.set_cell(r, 0, "Start of .text Section:");
        t.set_cell(r++, 1, "0x%08x", ofh_text_start());
        t.set_cell(r, 0, "Start of .data Section:");
        t.set_cell(r++, 1, "0x%08x", ofh_data_start());
        t.set_cell(r, 0, "Size of .text Section:");
        t.set_cell(r++, 1, "%ld", static_cast<long>(ofh_tsize()));
        t.set_cell(r, 0, "Size of .data Section:");
        t.set_cell(r++, 1, "%ld", static_cast<long>(ofh_dsize()));
        t.set_cell(r, 0, "Size of .bss Section:");
        t.set_cell(r++, 1, "%ld", static_cast<long>(ofh_bsize()));
    }
    t.append_rows(table);
    // A deep copy, so the table outlives t. It takes over t's indent, gap and border too, which
    // replaces what the caller had set.
    table = t;
    OBJECT_FILE::fill_info_table(table);
}

// Tags must close in the reverse order of opening; the section, symbol and string tables each
// write their own elements inside the outer one.
int VQCOFF_FILE::dump_xml(XMLGEN &xml) {
    const uint16_t f = fh_flags();
    xml.tag_begin(tag(XT_VQ_COFF));
    xml.tag_value(tag(XT_VQ_COFF_XML_VERSION), static_cast<unsigned long>(xml_version));
    xml.tag_begin(tag(XT_FILE_HEADER));
    xml.tag_value(tag(XT_FILE_HEADER_VERSION), static_cast<unsigned long>(version_magic()));
    xml.tag_value(tag(XT_TARGET_ID), static_cast<unsigned long>(fh_target_id()));
    xml.tag_value(tag(XT_SECTION_COUNT), static_cast<unsigned long>(fh_nscns()));
    xml.tag_value(tag(XT_SYMBOL_COUNT), static_cast<unsigned long>(fh_nsyms()));
    xml.tag_bflag(tag(XT_RELOC_STRIP), f & F_RELFLG);
    xml.tag_bflag(tag(XT_EXEC), f & F_EXEC);
    xml.tag_bflag(tag(XT_LNNO_STRIP), f & F_LNNO);
    xml.tag_bflag(tag(XT_LOCALSYM_STRIP), f & F_LSYMS);
    xml.tag_bflag(tag(XT_SYM_MERGE), f & F_SYMMERGE);
    // Written in place without the shift that the text dump applies, so the two dumps show
    // different numbers for the same flags.
    xml.tag_value(tag(XT_CPU_FLAGS), static_cast<unsigned long>(f & F_VERSION));
    xml.tag_bflag(tag(XT_BYTE_SWAPPED), is_byte_swapped());
    xml.tag_value(tag(XT_FILE_LENGTH), static_cast<unsigned long>(size));
    xml.tag_value(tag(XT_ENDIAN), is_little_endian() ? "little" : is_big_endian() ? "big" : "unknown");
    xml.tag_end(tag(XT_FILE_HEADER));
    if (has_optional_header()) {
        xml.tag_begin(tag(XT_OPTIONAL_FILE_HEADER));
        xml.tag_value(tag(XT_MAGIC), static_cast<unsigned long>(static_cast<uint16_t>(ofh_magic())));
        // Going through uint16_t prevents sign extension: a stored 0xFFFF comes out as 65535 and
        // not as a huge number.
        xml.tag_value(tag(XT_TOOL_VERSION), static_cast<unsigned long>(static_cast<uint16_t>(ofh_vstamp())));
        xml.tag_value(tag(XT_TEXT_SIZE), static_cast<unsigned long>(ofh_tsize()));
        xml.tag_value(tag(XT_TEXT_START), static_cast<unsigned long>(ofh_text_start()));
        xml.tag_value(tag(XT_DATA_SIZE), static_cast<unsigned long>(ofh_dsize()));
        xml.tag_value(tag(XT_DATA_START), static_cast<unsigned long>(ofh_data_start()));
        xml.tag_value(tag(XT_BSS_SIZE), static_cast<unsigned long>(ofh_bsize()));
        xml.tag_value(tag(XT_ENTRY_POINT), static_cast<unsigned long>(get_entry_point()));
        xml.tag_end(tag(XT_OPTIONAL_FILE_HEADER));
    }
    section_table()->dump_xml(xml);
    symbol_table()->dump_xml(xml);
    if (strings_data->size()) get_string_table()->dump_xml(xml);
    xml.tag_end(tag(XT_VQ_COFF));
    return 0;
}

// ---- string table ----

VQCOFF_STRING_TABLE::VQCOFF_STRING_TABLE(VQCOFF_FILE *f, DATA_MAP *bytes)
    : OF_STRING_TABLE(f, bytes), vfile(f), offset(bytes->file_offset()) {
    // The length word is control data, so it has to be read and written in that byte order.
    bytes->set_endian(f->get_control_data_endian());
}

void VQCOFF_STRING_TABLE::clear() {
    require_at_most(OFS_OPEN);
    OF_STRING_TABLE_MANAGER::clear();
    pool->seek(0);
    // Reserves the first four bytes for the total size, which add_string fills in.
    pool->UINT32_write(0);
}

uint32_t VQCOFF_STRING_TABLE::add_string(const char *s) {
    require_at_most(OFS_OPEN);
    const uint32_t at = OF_STRING_TABLE_MANAGER::add_string(s);
    pool->seek(0);
    // Rewritten after each addition so that the length word always matches the pool: when a string
    // brings the pool to 9 bytes the word reads 9, its own four included.
    pool->UINT32_write(pool->size());
    return at;
}

int VQCOFF_STRING_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_FORMATTED) {
        VQCOFF_SYMBOL_TABLE *st = vfile->symbol_table();
        // Depends on the symbol table having its final offset and count, so that table must be
        // formatted first, as fix_offsets does.
        offset = st->file_offset() + st->get_count() * vq::SYMESZ;
    }
    return 0;
}

int VQCOFF_STRING_TABLE::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_VQ_COFF_STRING_TABLE));
    xml.tag_value(tag(XT_STRING_TABLE_SIZE), static_cast<unsigned long>(pool->size()));
    const uint32_t n = pool->size();
    // Starts behind the length word, which would otherwise be read as text; each read then moves
    // on to the next string until the size taken above is reached.
    pool->seek(4);
    while (pool->tell() < n) xml.tag_value(tag(XT_VQ_COFF_STRING_TABLE_STRING), pool->string_read());
    xml.tag_end(tag(XT_VQ_COFF_STRING_TABLE));
    return 0;
}
