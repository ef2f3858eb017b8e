// VQ-COFF section headers, sections, the section table and the build-attribute section.

#include "vqcoff_file.h"

#include "COFF/coff_format.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf/elf_section.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "of_xml_tags.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {

// Names of version 0/1 headers are handed out here (valid until the next call).
char short_name[9];

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// The largest count and page number that the 16-bit and 8-bit fields of version 0 and 1 headers
// can hold.
constexpr uint32_t LIMIT16 = 0xFFFF, PAGE_LIMIT_0 = 0xFF;

} // namespace

// ---- header ----

bool VQCOFF_SECTION_HEADER::ok() const {
    // The layout of h depends on the version, so the accessors below check this first: getters
    // give 0 and setters do nothing for a version outside the range.
    const OF_FORMAT_VERSION v = file->get_format_version();
    return v >= OFV_VQCOFF_0 && v <= OFV_VQCOFF_2;
}

void VQCOFF_SECTION_HEADER::read(DATA_MAP &map) {
    if (!ok()) {
        file->set_error(OFE_CORRUPT, "Invalid VQ-COFF version");
        return;
    }
    vq::decode_scnhdr(map, h, v2(), file->is_byte_swapped());
}

void VQCOFF_SECTION_HEADER::write(DATA_MAP &map) {
    if (!ok()) {
        file->set_error(OFE_CORRUPT, "Invalid VQ-COFF version");
        return;
    }
    vq::encode_scnhdr(map, h, v2(), file->is_byte_swapped());
}

// Version 2 has two name forms. If the first four bytes are zero, the next four are an offset into
// the string table; otherwise the name sits in the eight bytes themselves, as it does in older
// versions.
const char *VQCOFF_SECTION_HEADER::get_name() {
    if (v2() && h.zero4()) {
        const uint32_t at = h.u32(4);
        const char *s = file->get_string_table()->get_string(at);
        if (!s) {
            file->set_error(OFE_CORRUPT, "section name offset 0x%08x lies beyond the string table of \"%s\"",
                            at, file->get_file_name());
            return "";
        }
        return s;
    }
    // An eight-character name fills the field with no terminator, so it is copied into a nine-byte
    // buffer to get one.
    memcpy(short_name, h.b, 8);
    short_name[8] = '\0';
    return short_name;
}

void VQCOFF_SECTION_HEADER::set_name(const char *name) {
    if (!ok()) return;
    if (!name) name = "";
    const size_t n = strlen(name);
    // A name of exactly eight characters still fits the field; only longer ones go to the string
    // table, with zeros in the first four bytes as the mark that get_name() looks for.
    if (v2() && n > 8) {
        const uint32_t at = file->get_string_table()->add_string(name);
        h.set32(0, 0);
        h.set32(4, at);
        return;
    }
    if (!v2() && n > 8)
        file->set_error(OFE_TRUNCATED, "VQ-COFF Version %s only supports section names of up to 8 characters",
                        version_text());
    // Clearing first pads short names with zeros and removes what a longer name or a string offset
    // left behind.
    memset(h.b, 0, 8);
    memcpy(h.b, name, n > 8 ? 8 : n);
}

uint32_t VQCOFF_SECTION_HEADER::nreloc() const {
    if (!ok()) return 0;
    return v2() ? h.u32(vq::S2_NRELOC) : h.u16(vq::OS_NRELOC);
}

// Versions 0 and 1 have a 16-bit count, so 70000 entries are reported as an error and stored as
// 65535. Version 2 takes the full 32-bit value.
void VQCOFF_SECTION_HEADER::set_nreloc(uint32_t v) {
    if (!ok()) return;
    if (v2()) return h.set32(vq::S2_NRELOC, v);
    if (v > LIMIT16) {
        file->set_error(OFE_TRUNCATED, "VQ-COFF Version %s only supports up to %hu relocation entries",
                        version_text(), static_cast<unsigned short>(LIMIT16));
        v = LIMIT16;
    }
    h.set16(vq::OS_NRELOC, static_cast<uint16_t>(v));
}

uint32_t VQCOFF_SECTION_HEADER::nlnno() const {
    if (!ok()) return 0;
    return v2() ? h.u32(vq::S2_NLNNO) : h.u16(vq::OS_NLNNO);
}

void VQCOFF_SECTION_HEADER::set_nlnno(uint32_t v) {
    if (!ok()) return;
    if (v2()) return h.set32(vq::S2_NLNNO, v);
    if (v > LIMIT16) {
        file->set_error(OFE_TRUNCATED, "VQ-COFF Version %s only supports up to %hu line number entries",
                        version_text(), static_cast<unsigned short>(LIMIT16));
        v = LIMIT16;
    }
    h.set16(vq::OS_NLNNO, static_cast<uint16_t>(v));
}

uint32_t VQCOFF_SECTION_HEADER::flags() const {
    if (!ok()) return 0;
    return v2() ? h.u32(vq::S2_FLAGS) : h.u16(vq::OS_FLAGS);
}

void VQCOFF_SECTION_HEADER::set_flags(uint32_t v) {
    if (!ok()) return;
    if (v2()) return h.set32(vq::S2_FLAGS, v);
    // Unlike the counts, flags are not held at a limit: the error is reported and the low 16 bits
    // are stored.
    if (v > LIMIT16)
        file->set_error(OFE_TRUNCATED, "VQ-COFF Version %s only supports up to %lu flags", version_text(),
                        16ul);
    h.set16(vq::OS_FLAGS, static_cast<uint16_t>(v));
}

void VQCOFF_SECTION_HEADER::set_mwidth(uint32_t v) {
    if (!ok()) return;
    if (!v2()) {
        file->set_error(OFE_ILLEGAL, "VQ-COFF Version %s does not support the mwidth section header field",
                        version_text());
        return;
    }
    h.b[vq::S2_MWIDTH] = static_cast<uint8_t>(v);
}

uint32_t VQCOFF_SECTION_HEADER::page() const {
    if (!ok()) return 0;
    return v2() ? h.u16(vq::S2_PAGE) : h.b[vq::OS_PAGE];
}

void VQCOFF_SECTION_HEADER::set_page(uint32_t v) {
    if (!ok()) return;
    if (v2()) return h.set16(vq::S2_PAGE, static_cast<uint16_t>(v));
    // The page of versions 0 and 1 is one byte, so 300 is reported and stored as 255.
    if (v > PAGE_LIMIT_0) {
        file->set_error(OFE_TRUNCATED, "VQ-COFF Version %s supports a maximum of %u pages", version_text(),
                        PAGE_LIMIT_0);
        v = PAGE_LIMIT_0;
    }
    h.b[vq::OS_PAGE] = static_cast<uint8_t>(v);
}

// ---- section ----

VQCOFF_SECTION::VQCOFF_SECTION(VQCOFF_SECTION_TABLE *t, uint32_t index)
    : OF_SECTION(t, index), hdr(t->vqcoff_file()),
      relocs_data(new (of_zalloc(t->mzone(), sizeof(DATA_MAP))) DATA_MAP(t->mzone(), 256)),
      lnno_data(new (of_zalloc(t->mzone(), sizeof(DATA_MAP))) DATA_MAP(t->mzone(), 256)) {
    // Relocation and line number entries are control data and take its byte order; the raw
    // contents get the file's own order when the section is loaded.
    const OF_ENDIAN e = t->vqcoff_file()->get_control_data_endian();
    relocs_data->set_endian(e);
    lnno_data->set_endian(e);
}

// A section changes state together with the tables it has created. A failure in either table stops
// the change with -1.
int VQCOFF_SECTION::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock_section();
    if (s == OFS_FORMATTED) {
        if (relocs && relocs->set_state(OFS_FORMATTED) != 0) return -1;
        if (lnnos && lnnos->set_state(OFS_FORMATTED) != 0) return -1;
    }
    return 0;
}

void VQCOFF_SECTION::set_name(const char *nm) {
    require_at_most(OFS_OPEN);
    VQCOFF_FILE *f = vqcoff_file();
    // Older versions cut the name here, not just in the header, so that the section goes by the
    // same name in memory and on disk. Version 2 keeps the full name.
    if (nm && !f->is_v2() && strlen(nm) > 8) {
        f->set_error(OFE_TRUNCATED, "VQ-COFF Version %s only supports section names of up to 8 characters",
                     f->is_v0() ? "0" : "1");
        char cut[9] = {};
        memcpy(cut, nm, 8);
        OF_SECTION::set_name(cut);
        return;
    }
    OF_SECTION::set_name(nm);
}

void VQCOFF_SECTION::set_load_address(uint32_t a) {
    require_at_most(OFS_LOCKED);
    // The load address lives in the header's vaddr field and the run address in paddr; mixing them
    // up would move every section offset derived for relocations.
    hdr.set_vaddr(a);
}

void VQCOFF_SECTION::set_run_address(uint32_t a) {
    require_at_most(OFS_LOCKED);
    hdr.set_paddr(a);
}

// Alignment is kept in the flags as a power-of-two exponent starting at bit 8: 16 gives exponent
// 4, stored as 0x400. Both 0 and 1 pass the power test and give exponent 0.
void VQCOFF_SECTION::set_align(uint32_t a) {
    require_at_most(OFS_LOCKED);
    if (a & (a - 1)) {
        object_file()->set_error(OFE_ILLEGAL, "only powers of 2 are valid alignment values");
        return;
    }
    uint32_t exponent = 0;
    for (uint32_t v = a; v > 1; v >>= 1) exponent++;
    hdr.set_flags((hdr.flags() & ~ALIGN_MASK) | ((exponent << 8) & ALIGN_MASK));
}

void VQCOFF_SECTION::set_loaded(bool loaded) {
    // Loading a section clears all three flags that keep it out, while unloading sets just
    // STYP_COPY. A DSECT or NOLOAD section that goes through both calls thus ends up as a copy
    // section.
    if (loaded)
        hdr.andnot_flags(STYP_COPY | STYP_DSECT | STYP_NOLOAD);
    else
        hdr.or_flags(STYP_COPY);
}

// The basic type bits are replaced as a group, so the old type does not linger beside the new one;
// other flags and the alignment are kept.
void VQCOFF_SECTION::make_type(uint32_t type) {
    require_at_most(OFS_LOCKED);
    hdr.set_flags((hdr.flags() & ~STYP_BASIC_MASK) | type);
}

// Bits per address unit, from the most specific source to the least: a size set on the section,
// the header's mwidth, 8 for names beginning with ".debug", then the machine database. It falls
// back to 8 and does not return 0, which matters because get_size() divides by it.
uint32_t VQCOFF_SECTION::get_address_unit_size() {
    if (address_unit_size) return address_unit_size;
    if (hdr.mwidth()) return hdr.mwidth();
    if (strncmp(name(), ".debug", 6) == 0) return 8;
    OF_MACHINE_DB *db = object_file()->get_machine_db();
    const uint32_t bits = db ? db->get_bits_per_unit() & 0xFF : 8;
    return bits ? bits : 8;
}

void VQCOFF_SECTION::set_unit_size(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    // Both places are set: the member takes effect at once in get_address_unit_size(), and the
    // header field carries the size into the file where the version has one.
    set_address_unit_size(bits);
    hdr.set_mwidth(bits);
}

// Sizes are in address units, not bytes: 100 bytes with 16-bit units give 50. The product is
// formed in 64 bits because the byte count times 8 can pass 32 bits.
uint32_t VQCOFF_SECTION::get_size() {
    if (!has_raw_data()) return hdr.size();
    return static_cast<uint32_t>(uint64_t{raw->size()} * 8 / get_address_unit_size());
}

void VQCOFF_SECTION::set_size(uint32_t n) {
    require_at_most(OFS_OPEN);
    // With raw data present the size follows from the bytes, so a separate value would only
    // disagree with them; it is refused with a warning.
    if (has_raw_data()) {
        object_file()->set_error(
            OFE_WARNING,
            "cannot set size of sections that have raw data; the size of the raw data will be used");
        return;
    }
    hdr.set_size(n);
}

bool VQCOFF_SECTION::is_build_attr_section() { return strcmp(name(), "$build.attributes") == 0; }

VQCOFF_RELOC_TABLE *VQCOFF_SECTION::new_reloc_table() {
    return new (mzone()) VQCOFF_RELOC_TABLE(this, relocs_data);
}

VQCOFF_LNNO_TABLE *VQCOFF_SECTION::new_lnno_table() {
    return new (mzone()) VQCOFF_LNNO_TABLE(this, lnno_data);
}

// Built on first use from the bytes and count already in the section, so the header and the byte
// map must be filled before the first call.
VQCOFF_RELOC_TABLE *VQCOFF_SECTION::reloc_table() {
    if (!relocs) relocs = new_reloc_table();
    return relocs;
}

VQCOFF_LNNO_TABLE *VQCOFF_SECTION::lnno_table() {
    if (!lnnos) lnnos = new_lnno_table();
    return lnnos;
}

VQCOFF_BUILD_ATTR_TABLE *VQCOFF_SECTION::build_attr_table() {
    // The attributes are parsed once, on first request; later calls return the same table.
    if (!attrs) {
        attrs = new (mzone()) VQCOFF_BUILD_ATTR_TABLE(this);
        attrs->read();
    }
    return attrs;
}

// Until a table object exists the header's count answers; afterwards the table does, since entries
// may have been added or deleted without the header knowing.
bool VQCOFF_SECTION::has_relocs() { return relocs ? relocs->get_count() != 0 : hdr.nreloc() != 0; }
bool VQCOFF_SECTION::has_lnnos() { return lnnos ? lnnos->get_count() != 0 : hdr.nlnno() != 0; }

// The size of the encoded bytes. Locking the table rewrites them, so the figure matches the edited
// entries only from then on, which is when the layout asks for it.
uint32_t VQCOFF_SECTION::reloc_byte_count() { return has_relocs() ? relocs_data->size() : 0; }
uint32_t VQCOFF_SECTION::lnno_byte_count() { return has_lnnos() ? lnno_data->size() : 0; }

uint32_t VQCOFF_SECTION::get_reloc_table_count() { return has_relocs() ? 1 : 0; }

OF_RELOC_TABLE *VQCOFF_SECTION::get_reloc_table(uint32_t index) {
    return index == 0 ? reloc_table() : nullptr;
}

OF_RELOC *VQCOFF_SECTION::new_reloc(bool) {
    require_at_most(OFS_OPEN);
    return reloc_table()->new_reloc();
}

void VQCOFF_SECTION::clear() {
    require_at_most(OFS_OPEN);
    if (has_raw_data()) raw->clear();
    hdr.set_size(0);
    hdr.set_vaddr(0);
    hdr.set_paddr(0);
    // The accessors create the tables if needed. This matters: with no table object, has_relocs()
    // and has_lnnos() would go on reporting the counts left in the header.
    reloc_table()->clear();
    lnno_table()->clear();
}

void VQCOFF_SECTION::set_sh_page(uint32_t page) {
    require_at_most(OFS_LOCKED);
    hdr.set_page(page);
}

void VQCOFF_SECTION::add_sh_flags(uint32_t mask) {
    require_at_most(OFS_LOCKED);
    // Alignment bits are masked out here and in del_sh_flags(), so a flag change cannot disturb
    // the value kept by set_align().
    hdr.or_flags(mask & ~ALIGN_MASK);
}

void VQCOFF_SECTION::del_sh_flags(uint32_t mask) {
    require_at_most(OFS_LOCKED);
    hdr.andnot_flags(mask & ~ALIGN_MASK);
}

// Settles the header before layout. The tables are locked first because locking may drop entries,
// and their counts are copied into the header afterwards.
int VQCOFF_SECTION::lock_section() {
    require_at_most(OFS_OPEN);
    if (relocs && relocs->set_state(OFS_LOCKED) != 0) return -1;
    if (lnnos && lnnos->set_state(OFS_LOCKED) != 0) return -1;
    if (has_raw_data()) hdr.set_size(get_size());
    // In version 2 a long name is added to the string table at this point, so sections must be
    // locked before the string table is laid out or written.
    hdr.set_name(name());
    hdr.set_nreloc(relocs ? relocs->get_count() : 0);
    hdr.set_nlnno(lnnos ? lnnos->get_count() : 0);
    return 0;
}

const char *VQCOFF_SECTION::styp_name(uint32_t flag) {
    switch (flag) {
    case STYP_REG: return "STYP_REG";
    case STYP_DSECT: return "STYP_DSECT";
    case STYP_NOLOAD: return "STYP_NOLOAD";
    case STYP_XXX1: return "STYP_GROUP";
    case STYP_XXX2: return "STYP_PAD";
    case STYP_COPY: return "STYP_COPY";
    case STYP_TEXT: return "STYP_TEXT";
    case STYP_DATA: return "STYP_DATA";
    case STYP_BSS: return "STYP_BSS";
    case STYP_BLOCK: return "STYP_BLOCK";
    case STYP_PASS: return "STYP_PASS";
    case STYP_CLINK: return "STYP_CLINK";
    case STYP_VECTOR: return "STYP_VECTOR";
    case STYP_PADDED: return "STYP_PADDED";
    case STYP_ICODE: return "STYP_ICODE";
    case STYP_LGT: return "STYP_LGT";
    case STYP_COMMON: return "STYP_COMMON";
    default: return "STYP_UNKNOWN";
    }
}

// Uses the file offsets that the layout stored in the header, so it must run after
// layout_sections(). A failed write does not stop the others; the result is -1 if one of them
// failed.
int VQCOFF_SECTION::write_contents() {
    VQCOFF_FILE *f = vqcoff_file();
    int rc = 0;
    if (has_raw_data() && raw->size() && f->put_file_data(raw, hdr.scnptr()) < 0) rc = -1;
    if (has_relocs() && f->put_file_data(relocs_data, hdr.relptr()) < 0) rc = -1;
    if (has_lnnos() && f->put_file_data(lnno_data, hdr.lnnoptr()) < 0) rc = -1;
    return rc;
}

void VQCOFF_SECTION::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    int r = 0;
    t.set_cell(r, 0, "Reloc File Offset:");
    t.set_cell(r, 1, "0x%08x", relocs ? relocs->get_file_offset() : hdr.relptr());
    t.set_cell(r, 2, "# Lines:");
    t.set_cell(r++, 3, "%ld", static_cast<long>(lnno_table()->get_count()));
    t.set_cell(r, 0, "Line File Offset:");
    t.set_cell(r, 1, "0x%08x", lnno_table()->get_file_offset());
    t.set_cell(r, 2, "VQ-COFF s_flags:");
    t.set_cell(r++, 3, "0x%08x", sh_flags());
    int c = 0;
    // Each set bit is named on its own, two to a row. Bits that styp_name() does not know show as
    // STYP_UNKNOWN.
    for (uint32_t bit = 0; bit < 32; bit++) {
        const uint32_t b = 1u << bit;
        if (!(sh_flags() & b)) continue;
        t.set_cell(r, c, "VQ-COFF s_flag:");
        t.set_cell(r, c + 1, "%s", styp_name(b));
        c += 2;
        if (c == 4) c = 0, r++;
    }
    t.append_rows(table);
    table = t;
    OF_SECTION::fill_info_table(table);
}

int VQCOFF_SECTION::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_VQ_COFF_SECTION));
    if (sh_page()) xml.tag_value(tag(XT_PAGE), static_cast<unsigned long>(sh_page()));
    xml.tag_value(tag(XT_VQ_COFF_SECTION_NAME), name());
    xml.tag_value(tag(XT_PHYSICAL_ADDR), static_cast<unsigned long>(get_load_address()));
    xml.tag_value(tag(XT_SECTION_VIRTUAL_ADDR), static_cast<unsigned long>(get_run_address()));
    xml.tag_value(tag(XT_RAW_DATA_SIZE), static_cast<unsigned long>(size_in_octets()));
    if (has_raw_data() && raw->size())
        xml_tag_data(xml, tag(XT_VQ_COFF_SECTION_RAW_DATA), raw->data(), raw->size());
    xml.tag_value(tag(XT_SECTION_RELOC_COUNT), static_cast<unsigned long>(hdr.nreloc()));
    xml.tag_value(tag(XT_SECTION_LINE_COUNT), static_cast<unsigned long>(hdr.nlnno()));
    // Reported in bytes, so a 16-bit address unit appears as 2.
    xml.tag_value(tag(XT_SECTION_ADDR_SIZE), static_cast<unsigned long>(get_address_unit_size() / 8));
    xml.tag_value(tag(XT_ALIGNMENT), static_cast<unsigned long>(get_align()));
    xml.tag_bflag(tag(XT_REGULAR), is_regular());
    xml.tag_bflag(tag(XT_DUMMY), is_dummy());
    xml.tag_bflag(tag(XT_NOLOAD), is_noload());
    xml.tag_bflag(tag(XT_COPY), is_copy());
    xml.tag_bflag(tag(XT_TEXT), is_text());
    xml.tag_bflag(tag(XT_DATA), is_data());
    xml.tag_bflag(tag(XT_BSS), is_bss());
    xml.tag_bflag(tag(XT_SECTION_BLOCK), is_block());
    xml.tag_bflag(tag(XT_PASS), is_pass());
    xml.tag_bflag(tag(XT_CLINK), is_clink());
    xml.tag_bflag(tag(XT_VECTOR), is_vector());
    xml.tag_bflag(tag(XT_PADDED), is_padded());
    xml.tag_bflag(tag(XT_ICODE), is_icode());
    xml.tag_begin(tag(XT_FILE_OFFSETS));
    xml.tag_value(tag(XT_RAW_DATA_PTR), static_cast<unsigned long>(hdr.scnptr()));
    xml.tag_value(tag(XT_RELOC_PTR), static_cast<unsigned long>(hdr.relptr()));
    xml.tag_value(tag(XT_FILE_OFFSETS_LINE_PTR), static_cast<unsigned long>(hdr.lnnoptr()));
    xml.tag_end(tag(XT_FILE_OFFSETS));
    lnno_table()->dump_xml(xml);
    reloc_table()->dump_xml(xml);
    if (is_build_attr_section()) build_attr_table()->dump_xml(xml);
    xml.tag_end(tag(XT_VQ_COFF_SECTION));
    return 0;
}

// ---- table ----

VQCOFF_SECTION_TABLE::VQCOFF_SECTION_TABLE(VQCOFF_FILE *f)
    : OF_SECTION_TABLE(f),
      header_bytes(new (of_zalloc(f->mzone(), sizeof(DATA_MAP))) DATA_MAP(f->mzone(), 256)) {
    header_bytes->set_endian(f->get_control_data_endian());
}

// Locking passes through to each section, while formatting assigns the file offsets and then moves
// the sections on itself.
int VQCOFF_SECTION_TABLE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock_sections();
    if (s == OFS_FORMATTED) layout_sections();
    return 0;
}

int VQCOFF_SECTION_TABLE::lock_sections() {
    require_at_most(OFS_OPEN);
    for (uint32_t i = 0; i < count; i++)
        if (OF_SECTION *s = get_section(i))
            if (s->set_state(OFS_LOCKED) != 0) return -1;
    return 0;
}

// Gives 0 for an unknown version, and callers that read the table treat an entry size of 0 as
// nothing to read.
uint32_t VQCOFF_SECTION_TABLE::get_entry_size() {
    VQCOFF_FILE *f = vqcoff_file();
    const OF_FORMAT_VERSION v = f->get_format_version();
    if (v == OFV_VQCOFF_0 || v == OFV_VQCOFF_1) return vq::SCNHSZ_0;
    if (v == OFV_VQCOFF_2) return vq::SCNHSZ_2;
    f->set_error(OFE_CORRUPT, "Invalid VQ-COFF version");
    return 0;
}

OF_SECTION *VQCOFF_SECTION_TABLE::alloc_section(uint32_t index) {
    return new (mzone()) VQCOFF_SECTION(this, index);
}

int VQCOFF_SECTION_TABLE::read_table(uint32_t off, uint32_t esize, uint32_t n) {
    // Sections from an earlier read are dropped even when the new table turns out to be empty.
    clear();
    if (n == 0 || esize == 0) return 0;
    file_offset = off;
    entry_size = esize;
    // The byte count is formed in 64 bits so that a large section count cannot wrap around to a
    // small region.
    vqcoff_file()->take_region(header_bytes, off, uint64_t{n} * esize);
    // Only headers the file really holds become sections.
    const uint32_t held = header_bytes->size() / esize;
    set_count(n < held ? n : held);
    return 0;
}

// Builds a section from its header on first use and claims its raw, relocation and line number
// bytes. The header must be read first, since it supplies the offsets, sizes and counts for the
// rest.
OF_SECTION *VQCOFF_SECTION_TABLE::load_section(uint32_t index) {
    if (!file->has_input_file() || index >= count) return stored_section(index);
    if (OF_SECTION *s = stored_section(index)) return s;
    if (entry_size == 0) return nullptr;
    VQCOFF_FILE *f = vqcoff_file();
    auto *s = static_cast<VQCOFF_SECTION *>(alloc_section(index));
    store_section(index, s);
    VQCOFF_SECTION_HEADER &h = s->header();
    header_bytes->seek(index * entry_size);
    h.read(*header_bytes);
    // An empty section has no contents in the file, so whatever offset the header carried is
    // dropped.
    if (h.size() == 0) h.set_scnptr(0);
    // The name decides the unit size of ".debug" sections.
    s->OF_SECTION::set_name(h.get_name());
    if (s->has_raw_data())
        f->take_region(s->raw_data_map(), h.scnptr(), uint64_t{h.size()} * s->get_address_unit_size() / 8);
    s->raw_data_map()->set_endian(f->get_endian());
    const uint32_t rsz = f->reloc_entry_size();
    if (h.nreloc() && rsz) {
        f->take_region(s->reloc_bytes(), h.relptr(), uint64_t{h.nreloc()} * rsz);
        // If the file ends inside the table, the count drops to the whole entries present: 10
        // entries claimed, 50 bytes held and 12 bytes each leave 4. Line numbers below are treated
        // the same way.
        if (s->reloc_bytes()->size() / rsz < h.nreloc()) h.set_nreloc(s->reloc_bytes()->size() / rsz);
    }
    if (h.nlnno()) {
        f->take_region(s->lnno_bytes(), h.lnnoptr(), uint64_t{h.nlnno()} * vq::LINESZ);
        if (s->lnno_bytes()->size() / vq::LINESZ < h.nlnno())
            h.set_nlnno(s->lnno_bytes()->size() / vq::LINESZ);
    }
    return s;
}

void VQCOFF_SECTION_TABLE::load_all() {
    if (!file->has_input_file()) return;
    for (uint32_t i = 0; i < count; i++) load_section(i);
}

// Visits only sections that have already been created; to cover the whole table, load_all() has to
// run first.
void VQCOFF_SECTION_TABLE::load_contents() {
    for (uint32_t i = 0; i < count; i++)
        if (VQCOFF_SECTION *s = static_cast<VQCOFF_SECTION *>(stored_section(i))) {
            s->raw_data_map()->load();
            s->reloc_bytes()->load();
            s->lnno_bytes()->load();
        }
}

// Assigns file offsets in this order: file header, optional header, section headers, all raw data,
// all relocations, all line numbers, then the symbol table. It needs locked sections, since sizes
// may still change before that.
void VQCOFF_SECTION_TABLE::layout_sections() {
    require_at_most(OFS_LOCKED);
    VQCOFF_FILE *f = vqcoff_file();
    const uint64_t table = (f->is_v0() ? vq::FILHSZ_0 : vq::FILHSZ_1) + uint64_t{f->fh_opthdr()};
    file_offset = static_cast<uint32_t>(table);
    // The first pass adds up the group sizes, because the relocations start only after the last
    // raw data, and the line numbers after the last relocation.
    uint64_t raw_total = 0, rel_total = 0;
    for (uint32_t i = 0; i < count; i++)
        if (VQCOFF_SECTION *s = vqcoff_section(i)) {
            if (s->has_raw_data()) raw_total += s->raw_data_map()->size();
            rel_total += s->reloc_byte_count();
        }
    // For version 0 with no optional header and two sections, the headers start at 20 and raw data
    // at 20 + 2 * 40 = 100. With 60 bytes of raw data and 20 of relocations, relocations start at
    // 160 and line numbers at 180.
    uint64_t raw = table + uint64_t{count} * get_entry_size();
    uint64_t rel = raw + raw_total, line = rel + rel_total;
    // Offsets are summed in 64 bits and held at 0xFFFFFFFF when stored, so an oversized file shows
    // up in the check after the loop instead of wrapping to a small offset.
    auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
    for (uint32_t i = 0; i < count; i++) {
        VQCOFF_SECTION *s = vqcoff_section(i);
        if (!s) continue;
        VQCOFF_SECTION_HEADER &h = s->header();
        // Parts that a section lacks get offset 0 and do not move the running positions.
        h.set_scnptr(s->has_raw_data() ? clamp(raw) : 0);
        h.set_relptr(s->has_relocs() ? clamp(rel) : 0);
        h.set_lnnoptr(s->has_lnnos() ? clamp(line) : 0);
        s->lnno_table()->set_file_offset(h.lnnoptr());
        if (s->has_raw_data()) raw += s->raw_data_map()->size();
        rel += s->reloc_byte_count();
        line += s->lnno_byte_count();
        s->set_state(OFS_FORMATTED);
    }
    if (line > 0xFFFFFFFFu)
        f->set_error(OFE_CORRUPT, "the sections of \"%s\" do not fit a 32-bit file", f->get_file_name());
    // After the loop, line stands just past the last line number entry, which is where the symbol
    // table begins.
    f->symbol_table()->set_file_offset(clamp(line));
}

// Writes the headers as one block at the offset chosen by layout_sections(), then the contents of
// each section. Later sections are still written after a failure, and the result is then -1.
int VQCOFF_SECTION_TABLE::write_table() {
    if (count == 0) return 0;
    int rc = 0;
    MZONE *scratch = of_new_zone(1024);
    {
        // The inner block ends the map's life before its zone is deleted; without it the map's
        // destructor would run on freed memory.
        DATA_MAP map(scratch, 256);
        for (uint32_t i = 0; i < count; i++)
            if (VQCOFF_SECTION *s = vqcoff_section(i)) s->header().write(map);
        if (file->put_file_data(&map, file_offset) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    for (uint32_t i = 0; i < count; i++)
        if (VQCOFF_SECTION *s = vqcoff_section(i)) rc |= s->write_contents();
    return rc;
}

// Brings everything that refers to sections by number in line with the table after sections were
// removed or moved: the header's section count, the build attribute reference and the symbols'
// section ids.
void VQCOFF_SECTION_TABLE::update_index_references() {
    require_at_most(OFS_LOCKED);
    VQCOFF_FILE *f = vqcoff_file();
    f->file_header().set16(vq::F_NSCNS, static_cast<uint16_t>(count));
    if (uint32_t ref = f->build_attr_reference()) {
        // The reference counts from 1 and 0 means none. A reference of 3 stands for index 2; if
        // that section is now at index 1 the new reference is 2, and if it was removed the
        // reference becomes 0.
        const uint32_t to = current_index(ref - 1);
        f->set_build_attr_reference(to == 0xFFFFFFFFu ? 0 : to + 1);
    }
    f->symbol_table()->remap_section_ids(*index_map);
    OF_SECTION_TABLE::update_index_references();
}

int VQCOFF_SECTION_TABLE::dump(MANAGED_FILE *mf) {
    OF_SECTION_TABLE::dump(mf);
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp) return 0;
    // Line number tables of all sections come first and build attributes follow in a second pass,
    // so the two kinds of listing are not mixed.
    for (uint32_t i = 0; i < count; i++) {
        VQCOFF_SECTION *s = vqcoff_section(i);
        if (!s || !s->has_lnnos()) continue;
        fprintf(fp, "\n Line Number Table for Section \"%s\"\n\n", s->name());
        s->lnno_table()->dump(mf);
    }
    for (uint32_t i = 0; i < count; i++) {
        VQCOFF_SECTION *s = vqcoff_section(i);
        if (s && s->is_build_attr_section()) s->build_attr_table()->dump(mf);
    }
    return 0;
}

int VQCOFF_SECTION_TABLE::dump_xml(XMLGEN &xml) {
    for (uint32_t i = 0; i < count; i++)
        if (VQCOFF_SECTION *s = vqcoff_section(i)) s->dump_xml(xml);
    return 0;
}

// ---- build attributes ----

VQCOFF_BUILD_ATTR_TABLE::VQCOFF_BUILD_ATTR_TABLE(VQCOFF_SECTION *s)
    : OF_BUILD_ATTR_TABLE(s->object_file(), s->raw_data_map()), section_(s) {}

// The two factories make the attribute parser of the base class build this format's own vendor
// sections and attribute lists. The objects are allocated in the zone.
OFBA_VENDOR_SCN *VQCOFF_BUILD_ATTR_TABLE::alloc_vendor_scn(uint32_t position) {
    return new (mzone()) VQCOFF_BA_VENDOR_SCN(this, position);
}

OFBA_ATTR_LIST *VQCOFF_BA_VENDOR_SCN::alloc_attr_list(uint32_t position) {
    return new (mzone()) VQCOFF_BA_ATTR_LIST(this, position);
}

int VQCOFF_BUILD_ATTR_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    // Prints no heading when there is no output file or the table has no vendor sections.
    if (!fp || vendor_scn_count() == 0) return 0;
    fprintf(fp, "\n Build Attributes in \"%s\"\n", section_name());
    dump_body(fp);
    return 0;
}
