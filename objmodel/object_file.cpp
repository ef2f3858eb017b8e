// The format-independent object file: opening and identifying files, the format
// factories, the edit states, errors, and the region reads and writes of the back ends.

#include "object_file.h"

#include "COFF/coff_layout.h"
#include "CONTAINERS/xmlgen.h"
#include "CONTAINERS/zalloc.h"
#include "elf/elf_file.h"
#include "file_manager.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_support.h"
#include "text_table.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace {

// Indexed by OF_FORMAT, so the array must reach the highest format value. Slot 0 (OFF_UNKNOWN)
// stays null because register_format() ignores that format.
OBJECT_FILE::FACTORY factories[3] = {};

// The built-in back ends, unless a caller registered its own.
OBJECT_FILE::FACTORY factory_for(OF_FORMAT f) {
    // The ELF back end is installed on first demand and only while its slot is empty, so a factory
    // registered earlier is kept. The VQ-COFF slot has no such fallback and is filled through
    // register_format() alone.
    if (f == OFF_ELF && !factories[OFF_ELF]) ELF_FILE::install();
    return f == OFF_VQCOFF || f == OFF_ELF ? factories[f] : nullptr;
}
OBJECT_FILE::ELF_MACHINE_NAMER elf_machine_namer = nullptr;

// Returns a malloc'd copy that the destructor and adopt_file() release with free(). Null stays
// null, which lets get_file_name() fall back to the handle's name. Running out of memory ends the
// program, so callers need no check.
char *copy_name(const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s);
    char *c = static_cast<char *>(malloc(n + 1));
    if (!c) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    memcpy(c, s, n + 1);
    return c;
}

} // namespace

// ---- state machine ----

OF_STATE OF_STATE_MACHINE::state() const {
    // The effective state is the later of the owner's and this object's own. With the file at
    // OFS_LOCKED (1) and a table at OFS_OPEN (0), the table answers OFS_LOCKED. A file is its own
    // owner, so there the two values agree.
    OF_STATE file_state = owner ? owner->get_own_state() : own_state;
    return file_state > own_state ? file_state : own_state;
}

const char *OF_STATE_MACHINE::state_name(OF_STATE s) {
    switch (s) {
    case OFS_OPEN: return "open";
    case OFS_LOCKED: return "locked";
    case OFS_FORMATTED: return "formatted";
    default: return "unknown";
    }
}

// Compares own_state alone, not the combined value of state(). At OFS_LOCKED a limit of
// OFS_FORMATTED passes with 0, while a limit of OFS_OPEN records OFE_ILLEGAL on the owner and
// returns -1.
int OF_STATE_MACHINE::require_at_most(OF_STATE s) {
    if (own_state <= s) return 0;
    if (owner)
        owner->set_error(
            OFE_ILLEGAL,
            "this OBJECT_FILE object is currently in the %s state, and must be in at most the %s state "
            "to perform the requested operation ",
            state_name(own_state), state_name(s));
    return -1;
}

int OF_STATE_MACHINE::set_state(OF_STATE s) {
    // Asking for the current state succeeds without running a hook, so entry work is not repeated.
    if (s == own_state) return 0;
    if (s < own_state) {
        if (owner)
            owner->set_error(
                OFE_ILLEGAL,
                "this OBJECT_FILE object is currently in the %s state, and cannot revert to the %s "
                "state to perform the requested operation ",
                state_name(own_state), state_name(s));
        return -1;
    }
    // Each state on the way is entered in turn: from OFS_OPEN (0) to OFS_FORMATTED (2) the hook
    // runs with 1 and then with 2. own_state is stored only after the last hook succeeds, so a
    // hook still sees the starting state and a failure leaves it unchanged.
    for (OF_STATE k = own_state + 1; k <= s; k++) {
        if (enter_state(k) != 0) {
            if (owner)
                owner->set_error(
                    OFE_INTERNAL,
                    "an error was encountered while progressing an OBJECT_FILE object from the %s to "
                    "the %s state",
                    state_name(k - 1), state_name(k));
            return -1;
        }
    }
    own_state = s;
    return 0;
}

// ---- construction ----

void OBJECT_FILE::register_format(OF_FORMAT format, FACTORY factory) {
    // The test keeps the index inside the array; other formats are ignored silently. Registering
    // null for OFF_ELF empties the slot, which makes the next factory_for() call install the
    // built-in back end again.
    if (format == OFF_VQCOFF || format == OFF_ELF) factories[format] = factory;
}

void OBJECT_FILE::set_elf_machine_namer(ELF_MACHINE_NAMER namer) { elf_machine_namer = namer; }

// The object passes itself as owner, so state errors are recorded on the file itself. The name is
// copied because the record only borrows the caller's string.
OBJECT_FILE::OBJECT_FILE(const OF_FILE_INFO &info)
    : OF_STATE_MACHINE(this), zone(of_new_zone(1024)), file(info.file), name(copy_name(info.name)),
      format_(info.format), version(info.version), endian(info.endian), machine(info.machine),
      offset(info.offset), size(info.size), owns_file(info.owns_file), host_endian_(DATA_MAP::host_endian()) {
    clear_error();
    // Needs the zone to exist already. The back end's constructor has not run at this point, so
    // virtual calls made through this pointer do not reach its overrides.
    machine_db = OF_MACHINE_DB::create(this, machine);
}

// Zone storage goes first, so nothing allocated there may be used afterwards. The handle is closed
// only if the record gave it to this object; one lent by a caller stays open.
OBJECT_FILE::~OBJECT_FILE() {
    clear_error();
    of_delete_zone(zone);
    if (owns_file && file) mf_close(file);
    free(const_cast<char *>(name));
}

// Drops what was read but keeps the handle, the name and the identity fields. The new machine
// database is built from the current machine value, which adopt_file() may have changed since
// construction.
void OBJECT_FILE::reset() {
    // Everything of the file goes with its zone; the machine database lives there too, so
    // it is made again.
    machine_db = nullptr;
    of_reset_zone(zone);
    clear_error();
    machine_db = OF_MACHINE_DB::create(this, machine);
}

bool OBJECT_FILE::supports_build_attributes() {
    bool answer = false;
    OF_MACHINE_DB *db = get_machine_db();
    // The return value says whether the database has an answer, and the answer itself comes back
    // through the pointer. With no database or no answer the result is false.
    if (db && db->supports_build_attributes(this, &answer)) return answer;
    return false;
}

OBJECT_FILE *OBJECT_FILE::open(const char *fname) {
    MANAGED_FILE *mf = mf_open(fname, "rb");
    if (!mf) return nullptr;
    OF_FILE_INFO info;
    info.file = mf;
    info.name = fname;
    info.owns_file = true;
    OBJECT_FILE *f = make(info);
    // Without an object nobody has taken over the handle, so it is closed here. Otherwise
    // owns_file makes the destructor close it.
    if (!f) mf_close(mf);
    return f;
}

OBJECT_FILE *OBJECT_FILE::open(MANAGED_FILE *mf, uint32_t sz, const char *fname) {
    if (!mf) return nullptr;
    FILE *fp = mf->fp();
    long pos = fp ? of_pftell(fp, true) : -1;
    // A size of 0 makes identify() measure up to the end of the file, which is right only for an
    // object that starts at position 0. For a member at position 68 it would take in the rest of
    // the archive, so the size is required there. A position that cannot be read (-1) is refused
    // in the same way.
    if (pos != 0 && sz == 0) {
        of_error("a file size must be specified when reading an archive member; OBJECT_FILE not created");
        return nullptr;
    }
    OF_FILE_INFO info;
    info.file = mf;
    info.name = fname;
    info.size = sz;
    // The caller keeps the handle, on success as well as on failure, and must leave it open while
    // the object still reads from it.
    info.owns_file = false;
    return make(info);
}

OBJECT_FILE *OBJECT_FILE::create(OF_FORMAT fmt, OF_FORMAT_VERSION ver, OF_MACHINE mach) {
    // This call is more than a check: it may install the ELF back end, which fills the slot that
    // is indexed directly below. A new object has no file, so nothing is read and the host's byte
    // order is used.
    if (!factory_for(fmt)) return nullptr;
    OF_FILE_INFO info;
    info.format = fmt;
    info.version = ver;
    info.machine = mach;
    info.endian = DATA_MAP::host_endian();
    return factories[fmt](info);
}

// The record is taken by value because identify() rewrites it. With a file, the format found in
// the leading bytes replaces whatever the caller had set.
OBJECT_FILE *OBJECT_FILE::make(OF_FILE_INFO info) {
    if (info.file) identify(info);
    if (!factory_for(info.format)) return nullptr;
    OBJECT_FILE *f = factories[info.format](info);
    // The result of read() is not passed on, so a non-null return means that the format was
    // recognised and an object made, not that its contents were read successfully.
    if (f && info.file) f->read(info);
    return f;
}

// The object is taken to start at the stream's current position, and the stream is put back there
// at the end. A file that matches no known format leaves OFF_UNKNOWN, for which factory_for() has
// no factory.
void OBJECT_FILE::identify(OF_FILE_INFO &info) {
    FILE *fp = info.file ? info.file->fp() : nullptr;
    if (!fp) return;
    long pos = of_pftell(fp, false);
    if (pos < 0) pos = 0;
    info.offset = pos > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
    // Measures from the current position to the end: position 100 in a 5100-byte file gives 5000.
    // Sizes beyond 32 bits are capped, and with nothing after the position the size stays 0.
    if (info.size == 0) {
        of_pfseek(fp, 0, SEEK_END, false);
        long end = of_pftell(fp, false);
        if (end > pos) info.size = end - pos > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<uint32_t>(end - pos);
        of_pfseek(fp, pos, SEEK_SET, false);
    }
    // A file shorter than the header reads as zeros past its end.
    MZONE scratch(1024);
    DATA_MAP head(&scratch, 32);
    // 24 bytes are just enough for the farthest field used below, the four-byte ELF version at
    // offsets 20 to 23.
    uint8_t bytes[24] = {};
    {
        size_t n = info.size < 24 ? info.size : 24;
        if (n > 0) of_pfread(bytes, 1, n, fp, true);
        // A short read leaves the end-of-file or error flag set on a stream that the back end goes
        // on using, so the flags are cleared.
        clearerr(fp);
        head.assign(bytes, 24);
    }
    info.format = OFF_UNKNOWN;
    if (bytes[EI_MAG0] == ELFMAG0 && bytes[EI_MAG1] == ELFMAG1 && bytes[EI_MAG2] == ELFMAG2 &&
        bytes[EI_MAG3] == ELFMAG3) {
        info.format = OFF_ELF;
        // Any value other than ELFDATA2LSB counts as big endian.
        info.endian = bytes[EI_DATA] == ELFDATA2LSB ? OF_ENDIAN_LITTLE : OF_ENDIAN_BIG;
    } else {
        // The first two bytes are combined in both orders, and the order that gives a known magic
        // number also tells the byte order. Bytes 0x12 0x34 give L = 0x3412 and B = 0x1234. Little
        // endian is tried first at each step, so it wins if both would match.
        uint32_t L = bytes[0] | (bytes[1] << 8);
        uint32_t B = (bytes[0] << 8) | bytes[1];
        if (L == COFF_MAGIC_2) {
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_2, info.endian = OF_ENDIAN_LITTLE;
        } else if (B == COFF_MAGIC_2) {
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_2, info.endian = OF_ENDIAN_BIG;
        } else if (L == COFF_MAGIC_1) {
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_1, info.endian = OF_ENDIAN_LITTLE;
        } else if (B == COFF_MAGIC_1) {
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_1, info.endian = OF_ENDIAN_BIG;
        } else if (L >= MAGIC_MIN && L <= MAGIC_MAX) {
            // In version 0 the leading number is itself the machine id, so any value in the range
            // is accepted as VQ-COFF. One that machine_from_vqcoff() does not list still gets the
            // format, with OFM_UNKNOWN as machine.
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_0, info.endian = OF_ENDIAN_LITTLE;
            info.machine = machine_from_vqcoff(L);
        } else if (B >= MAGIC_MIN && B <= MAGIC_MAX) {
            info.format = OFF_VQCOFF, info.version = OFV_VQCOFF_0, info.endian = OF_ENDIAN_BIG;
            info.machine = machine_from_vqcoff(B);
        }
    }
    // Must come before the reads below, which decode multi-byte fields in the byte order just
    // found.
    head.set_endian(info.endian);
    if (info.format == OFF_ELF) {
        // In an ELF header e_machine lies at offset 18 and e_version at offset 20. Machine number
        // 40 becomes OFM_ARM; other numbers become OFM_UNKNOWN here.
        head.seek(20);
        info.version = version_from_elf(head.UINT32_read());
        head.seek(18);
        info.machine = machine_from_elf(head.UINT16_read());
    } else if (info.format == OFF_VQCOFF && (info.version == OFV_VQCOFF_1 || info.version == OFV_VQCOFF_2)) {
        // Versions 1 and 2 start with a version magic, so their machine id is stored separately at
        // offset 20.
        head.seek(20);
        info.machine = machine_from_vqcoff(head.UINT16_read());
    }
    of_pfseek(fp, static_cast<long>(info.offset), SEEK_SET, false);
}

// ---- reading and writing ----

int OBJECT_FILE::read(const char *fname) {
    MANAGED_FILE *mf = mf_open(fname, "rb");
    if (!mf) return -1;
    OF_FILE_INFO info;
    info.file = mf;
    info.name = fname;
    info.owns_file = true;
    identify(info);
    return read(info);
}

int OBJECT_FILE::read(MANAGED_FILE *mf) {
    if (!mf) return -1;
    // With no name in the record, adopt_file() keeps the name the object already has. The handle
    // remains the caller's, since owns_file defaults to false.
    OF_FILE_INFO info;
    info.file = mf;
    identify(info);
    return read(info);
}

int OBJECT_FILE::write(const char *fname) {
    // Opening the input for writing would empty it before its bytes are read.
    struct stat in {
    }, out{};
    // Device and inode are compared rather than paths, so links and different spellings of one
    // path are caught too. A target that does not exist yet fails its stat() and is accepted.
    if (!written && file && fname && file->name() && stat(file->name(), &in) == 0 && stat(fname, &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        set_error(OFE_ACCESS, "cannot write \"%s\" over the file it was read from", fname);
        return -1;
    }
    MANAGED_FILE *mf = mf_open(fname, "wb");
    if (!mf) {
        set_error(OFE_ACCESS, "failed to open \"%s\" for writing", fname ? fname : "");
        return -1;
    }
    OF_FILE_INFO info;
    info.file = mf;
    info.name = fname;
    FILE *fp = mf->fp();
    long pos = fp ? of_pftell(fp, false) : 0;
    info.offset = pos > 0 ? static_cast<uint32_t>(pos) : 0;
    info.owns_file = true;
    int rc = write(info);
    if (rc < 0) {
        // Takes effect only if the back end recorded nothing, since the first error is kept and is
        // usually more specific.
        set_error(OFE_ACCESS, "an error occurred while writing \"%s\"", fname ? fname : "");
        return -1;
    }
    // From now on the same-file check is skipped, so the object can be written to the same path
    // again.
    written = true;
    return 0;
}

int OBJECT_FILE::write(MANAGED_FILE *mf) {
    OF_FILE_INFO info;
    info.file = mf;
    FILE *fp = mf ? mf->fp() : nullptr;
    long pos = fp ? of_pftell(fp, false) : 0;
    // Output starts at the handle's current position, so an object can be placed behind data
    // already written. put_file_data() adds this offset once the back end has adopted the record.
    info.offset = pos > 0 ? static_cast<uint32_t>(pos) : 0;
    if (write(info) < 0) {
        set_error(OFE_ACCESS, "%s", "");
        return -1;
    }
    return 0;
}

void OBJECT_FILE::get_file_data(DATA_MAP *map, uint32_t off, uint32_t sz) {
    if (!file) {
        set_error(OFE_INTERNAL,
                  "illegal call to OBJECT_FILE::get_file_data() when the OBJECT_FILE object was not "
                  "read from an input file");
        return;
    }
    // Regions from file headers are hostile: one that runs past the object reads as empty.
    if (static_cast<uint64_t>(off) + sz > size) {
        set_error(OFE_CORRUPT,
                  "the region of 0x%x bytes at offset 0x%08x lies beyond the end of \"%s\" (0x%x bytes)", sz,
                  off, get_file_name(), size);
        map->assign(file, offset, 0);
        return;
    }
    // Offsets are relative to the object, not to the file: for a member at 0x44, offset 0x20 means
    // file position 0x64.
    uint64_t at = static_cast<uint64_t>(off) + offset;
    map->assign(file, static_cast<uint32_t>(at > 0xFFFFFFFFu ? 0xFFFFFFFFu : at), sz);
}

int OBJECT_FILE::put_file_data(DATA_MAP *map, uint32_t off) {
    if (!file) {
        set_error(OFE_INTERNAL,
                  "illegal call to OBJECT_FILE::put_file_data() when a valid output file pointer is "
                  "not present");
        return -1;
    }
    FILE *fp = file->fp();
    if (!fp) return -1;
    uint64_t at = static_cast<uint64_t>(off) + offset;
    // Positions are limited to what a 32-bit long can hold, and the limit is tested before the
    // cast. A failed reopen or seek returns -1 without recording an error, so callers must test
    // the result.
    if (at > 0x7FFFFFFF || of_pfseek(fp, static_cast<long>(at), SEEK_SET, false) != 0) return -1;
    map->seek(0);
    return map->write(file, map->size());
}

void OBJECT_FILE::adopt_file(const OF_FILE_INFO &info, bool all) {
    file = info.file;
    // If the record carries this object's own name pointer, freeing it first would leave nothing
    // to copy from, hence the pointer comparison. A null name keeps the old one.
    if (info.name && info.name != name) {
        free(const_cast<char *>(name));
        name = copy_name(info.name);
    }
    // The size belongs to this group: with all false the previous size stays, although offset and
    // ownership below are replaced.
    if (all) {
        format_ = info.format;
        version = info.version;
        endian = info.endian;
        machine = info.machine;
        size = info.size;
    }
    offset = info.offset;
    owns_file = info.owns_file;
}

// Prefers the object's own copy, then the handle's name, then a fixed text, so the result is never
// null and can go straight into a message.
const char *OBJECT_FILE::get_file_name() const {
    if (name) return name;
    if (file) return file->name();
    return "(unknown)";
}

// ---- dumps ----

int OBJECT_FILE::dump(const char *fname) {
    MANAGED_FILE *mf = mf_open(fname, "w");
    if (!mf) {
        set_error(OFE_ACCESS, "%s", "");
        return -1;
    }
    int rc = dump(mf);
    mf_close(mf);
    return rc;
}

int OBJECT_FILE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp) return -1;
    fprintf(fp, "\n Object File Information\n\n");
    TEXT_TABLE table;
    // A virtual call, so a back end that overrides it can add rows of its own.
    fill_info_table(table);
    table.print(fp);
    return 0;
}

int OBJECT_FILE::dump_xml(const char *fname) {
    MANAGED_FILE *mf = mf_open(fname, "w");
    if (!mf) {
        set_error(OFE_ACCESS, "%s", "");
        return -1;
    }
    int rc = dump_xml(mf);
    mf_close(mf);
    return rc;
}

int OBJECT_FILE::dump_xml(MANAGED_FILE *mf) {
    if (!mf) return -1;
    // XMLGEN holds the raw FILE pointer during the whole dump, while other managed files may be
    // opened or read. The lock comes before fp() so that the manager does not close the stream in
    // between.
    mf->set_locked(true);
    FILE *fp = mf->fp();
    if (!fp) return -1;
    XMLGEN xml(fp);
    return dump_xml(xml);
}

// Builds the general rows in a table of its own, appends the rows already present and stores the
// result back. Rows that a back end added beforehand therefore end up below these.
void OBJECT_FILE::fill_info_table(TEXT_TABLE &table) {
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(2);
    int r = 0;
    t.set_cell(r, 0, "File Name:");
    t.set_cell(r++, 1, "%s", get_file_name());
    t.set_cell(r, 0, "Format:");
    t.set_cell(r++, 1, "%s Version %s", format_name(format_), format_version_name(get_format_version()));
    t.set_cell(r, 0, "File Type:");
    t.set_cell(r++, 1, "%s", file_type_name(get_file_type()));
    // A stamp of 0 counts as absent and gets no row. Since r advances only when a row is
    // completed, skipped rows leave no gap.
    if (uint32_t stamp = get_time_stamp()) {
        time_t tt = static_cast<time_t>(stamp);
        struct tm tmv;
        const char *text = localtime_r(&tt, &tmv) ? asctime(&tmv) : nullptr;
        t.set_cell(r, 0, "Time Stamp:");
        t.set_cell(r++, 1, "%s", text ? text : "");
    }
    t.set_cell(r, 0, "Machine:");
    t.set_cell(r++, 1, "%s", machine_name(get_machine()));
    t.set_cell(r, 0, "Machine Endian:");
    t.set_cell(r++, 1, "%s", endian_name(get_endian()));
    t.set_cell(r, 0, "Entry Point:");
    t.set_cell(r++, 1, "0x%08x", get_entry_point());
    const char *vendor = get_vendor();
    if (vendor && *vendor) {
        t.set_cell(r, 0, "Vendor:");
        t.set_cell(r++, 1, "%s", vendor_name(vendor));
    }
    if (const char *c = get_compiler()) {
        t.set_cell(r, 0, "Compiler:");
        t.set_cell(r++, 1, "%s", c);
    }
    if (const char *cv = get_compiler_version()) {
        t.set_cell(r, 0, "Compiler Version:");
        t.set_cell(r++, 1, "%s", cv);
    }
    OF_SECTION_TABLE *st = get_section_table();
    t.set_cell(r, 0, "Number of Sections:");
    t.set_cell(r++, 1, "%ld", static_cast<long>(st ? st->get_count() : 0));
    t.set_cell(r, 0, "File Length:");
    // This is the object's size, which for an archive member is the member's length and not that
    // of the archive.
    t.set_cell(r++, 1, "%lu", static_cast<unsigned long>(size));
    t.append_rows(table);
    table = t;
}

// ---- errors ----

void OBJECT_FILE::set_error(OF_ERROR code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vset_error(code, fmt, ap);
    va_end(ap);
}

void OBJECT_FILE::vset_error(OF_ERROR code, const char *fmt, va_list ap) {
    // The first error stays until clear_error(), so follow-up failures do not hide the cause. A
    // recorded OFE_WARNING holds the place in the same way.
    if (error_code != OFE_NONE) return;
    // Each file keeps its own message, cut at 4095 characters.
    vsnprintf(error_message, sizeof error_message, fmt ? fmt : "", ap);
    // Stored before the callback runs, so the callback can query the error, and a further error
    // raised inside it is dropped instead of calling back again.
    error_code = code;
    if (code != OFE_NONE && callback) callback(this, code, error_message);
}

void OBJECT_FILE::clear_error() {
    error_code = OFE_NONE;
    error_message[0] = '\0';
}

// Unlike as_elf(), which answers null silently, this records an error when the object has another
// format.
ELF_FILE *OBJECT_FILE::elf_interface() {
    if (format_ != OFF_ELF) {
        set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_FILE *OBJECT_FILE::vqcoff_interface() {
    if (format_ != OFF_VQCOFF) {
        set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}

// ---- names ----

const char *OBJECT_FILE::format_name(OF_FORMAT f) {
    switch (f) {
    case OFF_VQCOFF: return "VQ-COFF";
    case OFF_ELF: return "ELF";
    default: return "UNKNOWN";
    }
}

// VQ-COFF version 1 and ELF version 1 both give "1", so the text is clear only next to
// format_name(). The enumerators are not the version numbers: OFV_VQCOFF_0 has the value 1.
const char *OBJECT_FILE::format_version_name(OF_FORMAT_VERSION v) {
    switch (v) {
    case OFV_VQCOFF_0: return "0";
    case OFV_VQCOFF_1: return "1";
    case OFV_VQCOFF_2: return "2";
    case OFV_ELF_1: return "1";
    default: return "unknown format version";
    }
}

const char *OBJECT_FILE::file_type_name(OF_FILE_TYPE t) {
    switch (t) {
    case OFT_RELOCATABLE: return "relocatable file";
    case OFT_EXECUTABLE: return "executable file";
    case OFT_SHARED_OBJECT: return "shared object file";
    case OFT_CORE: return "core file";
    default: return "unknown file type";
    }
}

const char *OBJECT_FILE::machine_name(OF_MACHINE m) {
    switch (m) {
    case OFM_ARM: return "Advanced RISC Machines ARM";
    case OFM_QUOKKA: return "Quokka";
    case OFM_ZINTH: return "VQ Zinth";
    case OFM_PIKA: return "VQ Pika";
    case OFM_PIKA2: return "VQ Pika2";
    case OFM_DZVX: return "VQ DZVx";
    case OFM_PIKA2_R35: return "VQ Pika2 Rev 3.5 (Gannet)";
    default: break;
    }
    // ELF machine numbers are 16 bits wide and are stored above OFM_ELF_BASE, so 0x10003 is passed
    // on as 3. Until a namer is set they read as unknown.
    if (m >= 0x10000 && m <= 0x1FFFF && elf_machine_namer) return elf_machine_namer(m - 0x10000);
    return "unknown machine";
}

const char *OBJECT_FILE::error_name(OF_ERROR e) {
    static const char *const names[] = {
        "no error",         "invalid object file format", "file access error", "corrupted object file",
        "warning",          "illegal operation",          "value truncated",   "internal error",
        "development issue"};
    // The names stand in the order of the OFE_ values; a new code needs both an entry and a higher
    // bound.
    return e >= 0 && e <= 8 ? names[e] : "unknown error";
}

const char *OBJECT_FILE::vendor_name(const char *tag) {
    static const char *const vendors[][2] = {
        {"aeabi", "ABI for the ARM Architecture"},
        {"ARM", "ARM Ltd."},
        {"cxa", "C++ ABI"},
        {"GHS", "Green Hills Systems"},
        {"gnu", "GNU Compilers and Tools (Free Software Foundation)"},
        {"iar", "IAR Systems"},
        {"intel", "Intel Corporation"},
        {"ixs", "Intel XScale"},
        {"PSI", "PalmSource, Inc."},
        {"VQ", "Vandrel Quorix, Inc."},
        {"WRS", "Wind River Systems"},
        {"anon", "unregistered vendor"},
        {"Anon", "unregistered vendor"},
    };
    if (!tag) return tag;
    for (const auto &v : vendors)
        if (strcmp(v[0], tag) == 0) return v[1];
    // An unlisted tag is returned as it is, so the result may point into the caller's string and
    // must not outlive it. Matching is case-sensitive.
    return tag;
}

// The inverse of machine_to_vqcoff(); a new machine has to be added to both switches to survive
// reading and writing.
OF_MACHINE OBJECT_FILE::machine_from_vqcoff(uint32_t id) {
    switch (id) {
    case MAGIC_ARM: return OFM_ARM;
    case MAGIC_QUOKKA: return OFM_QUOKKA;
    case MAGIC_RUVAK: return OFM_ZINTH;
    case MAGIC_AVLEN: return OFM_PIKA;
    case MAGIC_AVLEN3: return OFM_PIKA2;
    case MAGIC_DZV: return OFM_DZVX;
    case MAGIC_AVLEN3_R35: return OFM_PIKA2_R35;
    default: return OFM_UNKNOWN;
    }
}

uint32_t OBJECT_FILE::machine_to_vqcoff(OF_MACHINE m) {
    switch (m) {
    case OFM_ARM: return MAGIC_ARM;
    case OFM_QUOKKA: return MAGIC_QUOKKA;
    case OFM_ZINTH: return MAGIC_RUVAK;
    case OFM_PIKA: return MAGIC_AVLEN;
    case OFM_PIKA2: return MAGIC_AVLEN3;
    case OFM_DZVX: return MAGIC_DZV;
    case OFM_PIKA2_R35: return MAGIC_AVLEN3_R35;
    // Zero stands for a machine without a VQ-COFF id, including the ELF-only numbers.
    default: return 0;
    }
}
