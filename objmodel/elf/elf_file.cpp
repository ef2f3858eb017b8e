// The ELF32 file: header, reading, locking, layout, writing, and its text and XML dumps.

#include "elf_file.h"
#include "elf_dynamic_db.h"
#include "of_xml_tags.h"

#include "elf_attr.h"

#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf_segment.h"
#include "elf_symbol.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_support.h"
#include "text_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "elf_machine_names.inc"

namespace {

// Shared by all calls of osabi_name that find no name, so such a result lasts only until the next
// one.
char fallback_name[32];

const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }

// Fits the two-argument machine_name to the one-argument callback that the base class takes, and
// picks the readable form.
const char *elf_machine_namer(uint32_t e_machine) { return ELF_FILE::machine_name(e_machine, false); }

} // namespace

// Must run before the base class is asked to make an ELF file, since this is where it learns of
// the factory.
void ELF_FILE::install() {
    OBJECT_FILE::register_format(OFF_ELF, factory);
    OBJECT_FILE::set_elf_machine_namer(elf_machine_namer);
}

// A new file starts as a little-endian relocatable object. read() replaces the whole header, and
// the setters can change type and byte order up to the lock.
ELF_FILE::ELF_FILE(const OF_FILE_INFO &info) : OBJECT_FILE(info) {
    init_header();
    header.e_machine = static_cast<uint16_t>(machine_to_elf(info.machine));
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_type = ET_REL;
}

// Sets only the fields that are the same in every ELF32 file. lock() calls it again on a header in
// use, so type, machine, byte order, flags and entry point must stay out of it.
void ELF_FILE::init_header() {
    header.e_ident[EI_MAG0] = ELFMAG0;
    header.e_ident[EI_MAG1] = ELFMAG1;
    header.e_ident[EI_MAG2] = ELFMAG2;
    header.e_ident[EI_MAG3] = ELFMAG3;
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_version = EV_CURRENT;
    header.e_ehsize = ELF32_EHDR_SIZE;
}

// Called on the way into a state; a result other than 0 reports failure. Locking fixes the
// contents and counts, formatting gives them file offsets, and other states need no work here.
int ELF_FILE::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) return lock();
    if (s == OFS_FORMATTED) return format();
    return 0;
}

int ELF_FILE::lock() {
    require_at_most(OFS_OPEN);
    ELF_SECTION_TABLE *st = section_table();
    ELF_SEGMENT_TABLE *sg = segment_table();
    // Segments claim their sections first, so the sections know they are placed by them.
    sg->load_all();
    // The database makes and locks its sections before the table locks the rest.
    if (dyn_db && dyn_db->set_state(OFS_LOCKED) != 0) return -1;
    if (st->set_state(OFS_LOCKED) != 0) return -1;
    if (sg->set_state(OFS_LOCKED) != 0) return -1;
    init_header();
    uint8_t d = header.e_ident[EI_DATA];
    header.e_ident[EI_DATA] = d == ELFDATA2LSB || d == ELFDATA2MSB ? d : ELFDATANONE;
    // The counts are read only after both tables are locked, because the database may add sections
    // while it locks.
    header.e_phentsize = static_cast<uint16_t>(sg->get_entry_size());
    header.e_phnum = static_cast<uint16_t>(sg->get_count());
    header.e_shentsize = static_cast<uint16_t>(st->get_entry_size());
    const uint32_t n = st->get_count();
    // A count too large for the 16-bit field is stored as 0, with the real one in sh_size of
    // section 0; read() undoes this in the same way.
    if (n <= SHN_MAX_DIRECT) {
        header.e_shnum = static_cast<uint16_t>(n);
    } else {
        // Extended numbering: the count lives in section 0.
        header.e_shnum = 0;
        if (ELF_SECTION *s0 = st->elf_section(0)) s0->shdr()->sh_size = n;
    }
    return 0;
}

// One offset is passed along from step to step: header, segments, remaining section data, program
// headers, section headers. Each call returns the first free offset after what it placed, so their
// order is the order in the file.
int ELF_FILE::format() {
    require_at_most(OFS_LOCKED);
    ELF_SECTION_TABLE *st = section_table();
    ELF_SEGMENT_TABLE *sg = segment_table();
    // The header starts the file; only a loaded segment that holds it places it itself.
    uint32_t off = sg->header_in_load() ? 0 : header.e_ehsize;
    off = sg->layout(off);
    off = st->layout_data(off);
    // When a loaded segment covers the program headers, the segment layout has already placed
    // them, and placing them again would move them out of it.
    if (!sg->phdr_in_load()) off = sg->set_file_offset(off);
    uint32_t end = st->set_file_offset(off);
    if (!sections_apart()) return -1;
    // The database is completed only now, because its entries need the final addresses and offsets
    // of the sections.
    if (dyn_db) {
        dyn_db->finalize();
        dyn_db->set_state(OFS_FORMATTED);
    }
    if (sg->set_state(OFS_FORMATTED) != 0) return -1;
    if (st->set_state(OFS_FORMATTED) != 0) return -1;
    // An offset of 0 says that the file has no such table.
    header.e_phoff = sg->get_count() ? sg->file_offset() : 0;
    header.e_shoff = st->get_count() ? st->get_file_offset() : 0;
    set_object_size(end);
    return 0;
}

// The extents are sorted by start, after which comparing neighbours is enough: if a section
// reaches into a later one, it also reaches into the one right after it. Only the first overlap is
// reported.
bool ELF_FILE::sections_apart() {
    // Two sections on the same bytes would write one over the other: a layout that gives
    // them fails rather than writing a damaged file.
    struct Extent {
        uint32_t begin, end, index;
    };
    ELF_SECTION_TABLE *st = section_table();
    std::vector<Extent> placed;
    for (uint32_t i = 0; i < st->get_count(); i++) {
        ELF_SECTION *s = st->elf_section(i);
        // Sections without bytes in the file, or with none to write, cannot overwrite anything.
        if (!s || !s->has_raw_data() || s->get_size() == 0) continue;
        // The end is computed in 64 bits and capped, so a section near the top of the range does
        // not wrap to a small end: 0xFFFFFFF0 plus 0x20 becomes 0xFFFFFFFF.
        const uint64_t b = s->shdr()->sh_offset, e = b + s->get_size();
        placed.push_back({s->shdr()->sh_offset, static_cast<uint32_t>(e > 0xFFFFFFFFu ? 0xFFFFFFFFu : e), i});
    }
    // The index breaks ties, so the same file gives the same message each time.
    std::sort(placed.begin(), placed.end(), [](const Extent &a, const Extent &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
    });
    for (size_t k = 1; k < placed.size(); k++) {
        const Extent &a = placed[k - 1], &b = placed[k];
        // The end is exclusive, so sections that touch are fine: one ending at 0x180 and the next
        // starting there pass, while a start at 0x17C fails.
        if (b.begin >= a.end) continue;
        set_error(OFE_CORRUPT,
                  "sections \"%s\" (0x%08lx-0x%08lx) and \"%s\" (0x%08lx-0x%08lx) of \"%s\" overlap in "
                  "the file",
                  st->elf_section(a.index)->name(), static_cast<unsigned long>(a.begin),
                  static_cast<unsigned long>(a.end), st->elf_section(b.index)->name(),
                  static_cast<unsigned long>(b.begin), static_cast<unsigned long>(b.end), get_file_name());
        return false;
    }
    return true;
}

// This and the next three setters are meant for a file that is not yet formatted; a locked one
// still accepts them, since locking leaves these fields alone.
void ELF_FILE::eh_add_flags(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    header.e_flags |= bits;
}

void ELF_FILE::eh_del_flags(uint32_t bits) {
    require_at_most(OFS_LOCKED);
    header.e_flags &= ~bits;
}

void ELF_FILE::eh_set_osabi(uint8_t v) {
    require_at_most(OFS_LOCKED);
    header.e_ident[EI_OSABI] = v;
}

void ELF_FILE::eh_set_abiversion(uint8_t v) {
    require_at_most(OFS_LOCKED);
    header.e_ident[EI_ABIVERSION] = v;
}

// The machine database may overwrite the member, so asking can change the stored answer. Without a
// machine database the last value set stands.
bool ELF_FILE::uses_versioning() {
    if (OF_MACHINE_DB *db = get_machine_db()) db->supports_symbol_versioning(this, &versioning);
    return versioning;
}

// Made on first use, and only for executables and shared objects; for other types an error is
// recorded and null returned. For a file that was read, the first call also replaces sections, so
// section indices taken before it may be out of date afterwards.
ELF_DYNAMIC_DB *ELF_FILE::dynamic_db() {
    const OF_FILE_TYPE t = get_file_type();
    if (t != OFT_EXECUTABLE && t != OFT_SHARED_OBJECT) {
        set_error(OFE_ILLEGAL, "attempt to access dynamic information in an object file that is not "
                               "executable or a shared object");
        return nullptr;
    }
    if (dyn_db) return dyn_db;
    // The member is set before reading starts, so a call to dynamic_db() made during the read gets
    // this object and not a second one.
    dyn_db = new (mzone()) ELF_DYNAMIC_DB(this);
    if (has_input_file()) {
        dyn_db->read_from_file();
        // Comes after the read because it compares the file's sections with the regions the read
        // has made.
        dyn_db->merge_sections();
    }
    return dyn_db;
}

// Hands out the next free version index. With the counter at 1, a definition gets 1 and the next
// one 2, but a requirement asked for first gets 2.
uint16_t ELF_FILE::take_version_index(bool requirement) {
    // Without definitions the counter still stands at 1, which names the global version.
    if (requirement && version_counter < 2) version_counter = 2;
    return version_counter++;
}

// Moves the counter past an index already in use, and never back: after index 5 the next one
// handed out is 6, and a lower index seen later changes nothing.
void ELF_FILE::saw_version_index(uint16_t index) {
    if (index >= version_counter) version_counter = static_cast<uint16_t>(index + 1);
}

// A machine database that records the choice through the OSABI field ends the call here, and the
// member is then left as it was.
void ELF_FILE::set_uses_versioning(bool v) {
    if (OF_MACHINE_DB *db = get_machine_db())
        if (db->set_processor_osabi(this, v)) return;
    versioning = v;
}

// To be called when sections are renumbered, or the cached indices would name other sections. 0
// stands for "not looked up", so a section that is gone makes the next getter search again.
void ELF_FILE::remap_cached_indexes(OF_SECTION_TABLE *table) {
    for (uint32_t *cached : {&symtab_index, &build_attr_index}) {
        if (*cached == 0) continue;
        uint32_t to = table->current_index(*cached);
        *cached = to == ELF_INDEX_GONE ? 0 : to;
    }
}

// Only looks and never creates, unlike get_build_attr_table. A failed search leaves the index at 0
// and is repeated on the next call, so a section added later is found.
bool ELF_FILE::has_build_attributes() {
    if (build_attr_index != 0) return true;
    if (!supports_build_attributes()) return false;
    build_attr_index = section_table()->find_section_by_type(SHT_ARM_ATTRIBUTES);
    return build_attr_index != 0;
}

// Creates the attributes section when the machine supports one and the file has none, so a caller
// that only wants to know should ask has_build_attributes() first. Returns null when attributes
// are not supported or the section could not be made.
OF_BUILD_ATTR_TABLE *ELF_FILE::get_build_attr_table() {
    if (build_attr_index == 0) {
        if (!supports_build_attributes()) return nullptr;
        ELF_SECTION_TABLE *st = section_table();
        build_attr_index = st->find_section_by_type(SHT_ARM_ATTRIBUTES);
        if (build_attr_index == 0)
            if (OF_SECTION *s = st->new_section(".build.attributes")) build_attr_index = s->index();
    }
    ELF_SECTION *s = section_table()->elf_section(build_attr_index);
    return s ? s->build_attr_table() : nullptr;
}

const char *ELF_FILE::get_vendor() {
    // Asked first so that a query for the vendor does not add an attributes section to the file.
    if (!has_build_attributes()) return "";
    OF_BUILD_ATTR_TABLE *table = get_build_attr_table();
    // The first vendor that is not one of the generic ABI vendors.
    for (uint32_t i = 0; table && i < table->vendor_scn_count(); i++) {
        const char *v = table->vendor_scn(i)->vendor();
        if (*v && strcmp(v, "aeabi") != 0 && strcmp(v, "cxa") != 0) return v;
    }
    return "";
}

// Types outside ET_REL to ET_CORE, such as the processor-specific ones from 0xFF00 up, are
// reported as ET_NONE, while the header keeps its value.
OF_FILE_TYPE ELF_FILE::get_file_type() {
    return header.e_type >= ET_REL && header.e_type <= ET_CORE ? header.e_type : ET_NONE;
}

// Accepts 1 to 4, from relocatable to core. Any other value records an error and also clears the
// type, so the old one does not survive a failed call.
void ELF_FILE::set_file_type(OF_FILE_TYPE type) {
    require_at_most(OFS_LOCKED);
    if (type >= 1 && type <= 4) {
        header.e_type = static_cast<uint16_t>(type);
    } else {
        header.e_type = 0;
        set_error(OFE_ILLEGAL, "invalid file type");
    }
}

// The ELF header has no field for a time, so each call records an error and changes nothing.
void ELF_FILE::set_time_stamp(uint32_t) {
    require_at_most(OFS_LOCKED);
    set_error(OFE_ILLEGAL, "time stamps are not supported in ELF");
}

// A machine without a mapping comes back as its ELF number above OFM_ELF_BASE, so it stays
// distinct and the number can be recovered by subtraction.
OF_MACHINE ELF_FILE::get_machine() {
    OF_MACHINE m = machine_from_elf(header.e_machine);
    return m ? m : OFM_ELF_BASE + header.e_machine;
}

void ELF_FILE::set_entry_point(uint32_t a) {
    require_at_most(OFS_LOCKED);
    header.e_entry = a;
}

// The library's endian values share their numbers with ELFDATA2LSB and ELFDATA2MSB, which is why a
// cast is enough here and in set_endian.
OF_ENDIAN ELF_FILE::get_endian() {
    uint8_t d = header.e_ident[EI_DATA];
    return d == ELFDATA2LSB || d == ELFDATA2MSB ? static_cast<OF_ENDIAN>(d)
                                                : static_cast<OF_ENDIAN>(OF_ENDIAN_UNKNOWN);
}

void ELF_FILE::set_endian(OF_ENDIAN e) {
    require_at_most(OFS_LOCKED);
    if (e == ELFDATA2LSB || e == ELFDATA2MSB) {
        header.e_ident[EI_DATA] = static_cast<uint8_t>(e);
    } else {
        // An invalid setting clears the field, so get_endian reports unknown afterwards and not
        // the earlier order.
        header.e_ident[EI_DATA] = ELFDATANONE;
        set_error(OFE_ILLEGAL, "invalid endian setting");
    }
}

void ELF_FILE::reset() {
    require_at_most(OFS_OPEN);
    header = Elf32_Ehdr{};
    header.e_ident[EI_MAG0] = ELFMAG0, header.e_ident[EI_MAG1] = ELFMAG1, header.e_ident[EI_MAG2] = ELFMAG2;
    header.e_ident[EI_MAG3] = ELFMAG3, header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_version = EV_CURRENT;
    header.e_ehsize = ELF32_EHDR_SIZE;
    header.e_phentsize = ELF32_PHDR_SIZE;
    header.e_shentsize = ELF32_SHDR_SIZE;
    sections = nullptr; // goes with the zone
    segments = nullptr;
    // The cached indices go with the table they point into; a new table numbers its sections
    // afresh.
    symtab_index = 0;
    build_attr_index = 0;
    header_segment = false;
    OBJECT_FILE::reset();
}

// Made on first use in the file's zone, so it is not deleted on its own. The segment table below
// works the same way.
ELF_SECTION_TABLE *ELF_FILE::section_table() {
    if (!sections) sections = new (mzone()) ELF_SECTION_TABLE(this);
    return sections;
}

OF_SECTION_TABLE *ELF_FILE::get_section_table() { return section_table(); }

ELF_SEGMENT_TABLE *ELF_FILE::segment_table() {
    if (!segments) segments = new (mzone()) ELF_SEGMENT_TABLE(this);
    return segments;
}

// Finds .symtab or creates it, so asking for the symbols can add a section. The cached index is
// checked against the section count as well, since the table may have shrunk since the lookup.
OF_SYMBOL_TABLE *ELF_FILE::get_symbol_table() {
    ELF_SECTION_TABLE *st = section_table();
    if (symtab_index == 0 || symtab_index >= st->get_count()) {
        OF_SECTION *s = st->find_section(".symtab");
        if (!s) s = st->new_section(".symtab");
        symtab_index = s ? s->index() : 0;
    }
    ELF_SECTION *s = st->elf_section(symtab_index);
    return s ? s->symbol_table() : nullptr;
}

// Takes over the description of the input, decodes the header and then reads both tables. A header
// that fails its checks returns -1 before either table is touched.
int ELF_FILE::read(const OF_FILE_INFO &info) {
    file = info.file;
    // The pointers are compared, not the text: if info carries this object's own name, freeing it
    // would destroy the string about to be copied.
    if (info.name && info.name != name) {
        free(const_cast<char *>(name));
        size_t n = strlen(info.name);
        char *c = static_cast<char *>(malloc(n + 1));
        if (c) memcpy(c, info.name, n + 1);
        name = c;
    }
    format_ = info.format;
    version = info.version;
    endian = info.endian;
    machine = info.machine;
    offset = info.offset;
    size = info.size;
    owns_file = info.owns_file;

    const bool swap = info.endian != host_endian();
    MZONE *scratch = of_new_zone(1024);
    int rc = 0;
    {
        DATA_MAP map(scratch, 256);
        map.set_endian(info.endian);
        get_file_data(&map, 0, size < ELF32_EHDR_SIZE ? size : ELF32_EHDR_SIZE);
        map.seek(0);
        // A short file decodes as zeros past its end.
        uint8_t bytes[ELF32_EHDR_SIZE] = {};
        map.read_bytes(bytes, map.size());
        DATA_MAP full(scratch, 256);
        // The decoder gets a full-length header whatever the file's size, so it does not run past
        // the end of a short one.
        full.assign(bytes, ELF32_EHDR_SIZE);
        elf_read(full, header, swap);
        // A header cut short would read as zeros: an empty file that copies "successfully".
        if (size < ELF32_EHDR_SIZE) {
            set_error(OFE_CORRUPT, "\"%s\" is %lu bytes long, shorter than an ELF header (%u bytes)",
                      get_file_name(), static_cast<unsigned long>(size), ELF32_EHDR_SIZE);
            rc = -1;
        } else if (header.e_ident[EI_CLASS] != ELFCLASS32) {
            set_error(OFE_FORMAT, "\"%s\" is not a 32-bit ELF file (EI_CLASS %u)", get_file_name(),
                      header.e_ident[EI_CLASS]);
            rc = -1;
        }
    }
    if (rc == 0) {
        uint32_t count = header.e_shnum;
        // A section table with a count of 0 means extended numbering: the first section header is
        // read for the real count in sh_size. At least one full header is requested even when
        // e_shentsize is smaller, and if it cannot be read the count stays 0.
        if (count == 0 && header.e_shoff != 0) {
            MZONE *z = scratch;
            DATA_MAP s0(z, 256);
            get_file_data(&s0, header.e_shoff,
                          header.e_shentsize < ELF32_SHDR_SIZE ? ELF32_SHDR_SIZE : header.e_shentsize);
            Elf32_Shdr sh{};
            if (s0.size() >= ELF32_SHDR_SIZE) elf_read(s0, sh, is_byte_swapped());
            count = sh.sh_size;
        }
        // Without a section table the count in the header means nothing, so it is ignored.
        if (header.e_shoff == 0) count = 0;
        if (section_table()->read_table(header.e_shoff, header.e_shentsize, count) < 0) rc = -1;
        // Tried even when the section table failed, so one read can report the errors of both
        // tables.
        if (segment_table()->read_table(header.e_phoff, header.e_phentsize, header.e_phnum) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    return rc;
}

// Formats the file first, since the offsets and counts in the header are final only then. After
// that it switches to the output file and writes header, sections and segments. Returns -1 when
// any part fails.
int ELF_FILE::write(const OF_FILE_INFO &info) {
    if (set_state(OFS_FORMATTED) != 0) return -1;
    if (file && file != info.file) {
        // Bytes still waiting in the input file come in before it goes.
        section_table()->load_raw_data();
        segment_table()->load_bytes();
        if (owns_file) mf_close(file);
    }
    file = info.file;
    if (info.name && info.name != name) {
        free(const_cast<char *>(name));
        size_t n = strlen(info.name);
        char *c = static_cast<char *>(malloc(n + 1));
        if (c) memcpy(c, info.name, n + 1);
        name = c;
    }
    offset = info.offset;
    owns_file = info.owns_file;
    FILE *fp = file ? file->fp() : nullptr;
    if (!fp) return -1;
    if (of_pfseek(fp, static_cast<long>(offset), SEEK_SET, false) != 0) return -1;
    // Fills the first info.size bytes with zeros before anything is written over them, so gaps
    // left by alignment hold zeros there.
    for (uint32_t i = 0; i < info.size; i++)
        if (fputc(0, fp) == EOF) return -1;
    MZONE *scratch = of_new_zone(1024);
    int rc = 0;
    {
        DATA_MAP map(scratch, 256);
        elf_write(map, header, is_byte_swapped());
        if (put_file_data(&map, 0) < 0) rc = -1;
    }
    of_delete_zone(scratch);
    // A failure here does not stop the rest; the remaining parts are still written and the result
    // is -1.
    if (section_table()->write_table() < 0) rc = -1;
    if (segment_table()->write_table() < 0) rc = -1;
    // Buffered output can fail as late as this, so the flush counts towards the result.
    if (fflush(fp) != 0) rc = -1;
    return rc;
}

int ELF_FILE::dump(MANAGED_FILE *mf) {
    OBJECT_FILE::dump(mf);
    // Dumps the database only if something has already asked for it; creating it here would alter
    // the sections of the file being shown.
    if (dyn_db) dyn_db->dump(mf ? mf->fp() : nullptr);
    segment_table()->dump(mf);
    section_table()->dump(mf);
    return 0;
}

// Writes the header, then the segments and sections, with the symbolic names, where the text dump
// uses the readable ones. Each tag_begin needs its tag_end in reverse order for the elements to
// nest.
int ELF_FILE::dump_xml(XMLGEN &xml) {
    xml.tag_begin(tag(XT_ELF));
    xml.tag_value(tag(XT_ELF_XML_VERSION), 1ul);
    xml.tag_begin(tag(XT_ELF32_EHDR));
    for (int i = 0; i < 4; i++)
        xml.tag_value(tag(XT_EI_MAG0 + i), static_cast<unsigned long>(header.e_ident[i]));
    xml.tag_value(tag(XT_EI_CLASS), class_name(header.e_ident[EI_CLASS], true));
    xml.tag_value(tag(XT_EI_DATA), data_name(header.e_ident[EI_DATA], true));
    xml.tag_value(tag(XT_EI_VERSION), static_cast<unsigned long>(header.e_ident[EI_VERSION]));
    xml.tag_value(tag(XT_EI_OSABI), osabi_name(header.e_ident[EI_OSABI], true));
    xml.tag_value(tag(XT_EI_ABIVERSION), static_cast<unsigned long>(header.e_ident[EI_ABIVERSION]));
    xml.tag_value(tag(XT_E_TYPE), type_name(header.e_type, true));
    xml.tag_value(tag(XT_E_MACHINE), machine_name(header.e_machine, true));
    xml.tag_value(tag(XT_E_ENTRY), static_cast<unsigned long>(header.e_entry));
    xml.tag_value(tag(XT_E_PHOFF), static_cast<unsigned long>(header.e_phoff));
    xml.tag_value(tag(XT_E_SHOFF), static_cast<unsigned long>(header.e_shoff));
    xml.tag_begin(tag(XT_E_FLAGS));
    // Bits are named one at a time, and a set bit without a name leaves no trace in the XML.
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(header.e_flags & b)) continue;
        const char *n = e_flag_name(b, false);
        if (n && *n) xml.tag_value(tag(XT_E_FLAGS_FLAG), n);
    }
    xml.tag_end(tag(XT_E_FLAGS));
    xml.tag_value(tag(XT_E_EHSIZE), static_cast<unsigned long>(header.e_ehsize));
    xml.tag_value(tag(XT_E_PHENTSIZE), static_cast<unsigned long>(header.e_phentsize));
    xml.tag_value(tag(XT_E_PHNUM), static_cast<unsigned long>(header.e_phnum));
    xml.tag_value(tag(XT_E_SHENTSIZE), static_cast<unsigned long>(header.e_shentsize));
    xml.tag_value(tag(XT_E_SHNUM), static_cast<unsigned long>(header.e_shnum));
    xml.tag_value(tag(XT_E_SHSTRNDX), static_cast<unsigned long>(header.e_shstrndx));
    xml.tag_end(tag(XT_ELF32_EHDR));
    segment_table()->dump_xml(xml);
    section_table()->dump_xml(xml);
    xml.tag_end(tag(XT_ELF));
    return 0;
}

void ELF_FILE::fill_info_table(TEXT_TABLE &table) {
    // The ELF rows are built in a table of their own, the caller's rows are added after them, and
    // the result goes back to the caller. The base class adds to that combined table last.
    TEXT_TABLE t;
    int r = 0;
    t.set_cell(r, 0, "ELF Class:");
    // The row number advances only with the value cell, so a label and its value share a row.
    t.set_cell(r++, 1, "%s", class_name(header.e_ident[EI_CLASS], false));
    if (header.e_ident[EI_OSABI] != 0) {
        t.set_cell(r, 0, "ELF OSABI:");
        t.set_cell(r++, 1, "%s", osabi_name(header.e_ident[EI_OSABI], false));
        t.set_cell(r, 0, "ELF ABIVERSION:");
        t.set_cell(r++, 1, "%d", header.e_ident[EI_ABIVERSION]);
    }
    t.set_cell(r, 0, "ELF e_flags:");
    // The raw value is shown as well, so bits without a name can still be seen here.
    t.set_cell(r++, 1, "0x%08x", header.e_flags);
    for (uint32_t bit = 0; bit < 32; bit++) {
        uint32_t b = 1u << bit;
        if (!(header.e_flags & b)) continue;
        const char *n = e_flag_name(b, false);
        if (n && *n) {
            t.set_cell(r, 0, "ELF e_flag:");
            t.set_cell(r++, 1, "%s", n);
        }
    }
    t.append_rows(table);
    table = t;
    OBJECT_FILE::fill_info_table(table);
}

// The symbolic form is the constant's name, used for XML; the other is the description for text
// output. data_name, osabi_name and type_name take the same switch.
const char *ELF_FILE::class_name(uint32_t v, bool symbolic) {
    switch (v) {
    case ELFCLASSNONE: return symbolic ? "ELFCLASSNONE" : "invalid class";
    case ELFCLASS32: return symbolic ? "ELFCLASS32" : "32-bit objects";
    case ELFCLASS64: return symbolic ? "ELFCLASS64" : "64-bit objects";
    default: return symbolic ? "ELFCLASSUNKNOWN" : "unknown class";
    }
}

const char *ELF_FILE::data_name(uint32_t v, bool symbolic) {
    switch (v) {
    case ELFDATANONE: return symbolic ? "ELFDATANONE" : "unspecified endian";
    case ELFDATA2LSB: return symbolic ? "ELFDATA2LSB" : "little endian";
    case ELFDATA2MSB: return symbolic ? "ELFDATA2MSB" : "big endian";
    default: return symbolic ? "ELFDATAUNKNOWN" : "unknown endian";
    }
}

const char *ELF_FILE::osabi_name(uint32_t v, bool symbolic) {
    const char *text = nullptr;
    // The machine database is asked first, since part of the OSABI range has a meaning that
    // depends on the processor.
    if (OF_MACHINE_DB *db = get_machine_db())
        if (db->get_osabi_name(this, static_cast<uint8_t>(v), symbolic, &text) && text) return text;
    static const char *const names[][2] = {
        {"ELFOSABI_NONE", "None specified"},
        {"ELFOSABI_HPUX", "Hewlett-Packard HP-UX"},
        {"ELFOSABI_NETBSD", "NetBSD"},
        {"ELFOSABI_LINUX", "Linux"},
        {nullptr, nullptr},
        {nullptr, nullptr},
        {"ELFOSABI_SOLARIS", "Sun Solaris"},
        {"ELFOSABI_AIX", "AIX"},
        {"ELFOSABI_IRIX", "IRIX"},
        {"ELFOSABI_FREEBSD", "FreeBSD"},
        {"ELFOSABI_TRU64", "Compaq TRU64 UNIX"},
        {"ELFOSABI_MODESTO", "Novell Modesto"},
        {"ELFOSABI_OPENBSD", "Open BSD"},
        {"ELFOSABI_OPENVMS", "Open VMS"},
        {"ELFOSABI_NSK", "Hewlett-Packard Non-Stop Kernel"},
        {"ELFOSABI_AROS", "Amiga Research OS"},
    };
    // The null pairs at 4 and 5 have no name here and fall through to the hexadecimal form: 5
    // gives "ELFOSABI_0x05" in both modes.
    if (v < 16 && names[v][0]) return names[v][symbolic ? 0 : 1];
    snprintf(fallback_name, sizeof fallback_name, "ELFOSABI_0x%02x", v & 0xFF);
    return fallback_name;
}

const char *ELF_FILE::type_name(uint32_t v, bool symbolic) {
    static const char *const names[][2] = {{"ET_NONE", "no file type"},
                                           {"ET_REL", "relocatable file"},
                                           {"ET_EXEC", "executable file"},
                                           {"ET_DYN", "shared object file"},
                                           {"ET_CORE", "core file"}};
    if (v <= 4) return names[v][symbolic ? 0 : 1];
    return "unknown file type";
}

// Looks the number up in the generated table. The symbolic form is the table's name; the readable
// one is a description for the machines listed here and the table's name for the others. It uses
// no object, so the callback can call it before a file exists.
const char *ELF_FILE::machine_name(uint32_t v, bool symbolic) {
    for (const ELF_MACHINE_NAME &m : elf_machine_names) {
        if (m.value != v) continue;
        if (symbolic) return m.name;
        switch (v) {
        case EM_NONE: return "no machine";
        case EM_386: return "Intel 80386";
        case EM_ARM: return "Advanced RISC Machines ARM";
        case EM_X86_64: return "AMD x86-64 architecture";
        case EM_ST200: return "STMicroelectronics ST200 microcontroller";
        case EM_QUOKKA: return "Vandrel Quorix embedded microcontroller quokka";
        default: break;
        }
        // Reached only for values that the table lists, since the loop has already matched one.
        if (v >= EM_VQ_UNUSED01 && v <= EM_VQ_UNUSED20) return "Reserved for Vandrel Quorix; unused";
        return m.name;
    }
    return symbolic ? "EM_UNKNOWN" : "unknown machine";
}

// Only the machine database knows the flag names. The result is never null, so callers tell an
// unnamed bit by its empty text.
const char *ELF_FILE::e_flag_name(uint32_t bit, bool symbolic) {
    const char *text = nullptr;
    if (OF_MACHINE_DB *db = get_machine_db())
        if (db->get_e_flag_name(this, bit, symbolic, &text) && text) return text;
    return "";
}

// Returns the smallest offset not below off that has the same remainder as the address, which a
// loaded segment needs to be mapped page by page. For off 0x1234, address 0x8010 and alignment
// 0x1000, the remainders are 0x234 and 0x10, so 0xDDC is added to give 0x2010.
uint32_t ELF_FILE::align_offset(uint32_t off, uint32_t address, uint32_t alignment) {
    // An alignment of 0 means none; as 1 it avoids a division by zero and leaves the offset
    // unchanged.
    if (alignment == 0) alignment = 1;
    uint32_t want = address % alignment;
    uint32_t have = off % alignment;
    // The alignment is added before the subtraction so that the unsigned difference does not go
    // below zero, and the last remainder makes the step 0 when the offset already fits.
    return off + (want + alignment - have) % alignment;
}
