/*
 * Represents one object file independently of its format, leaving the format's details to back
 * ends that implement the pure virtual methods. On opening, identify() fills an OF_FILE_INFO from
 * the leading bytes, make() passes it to the factory registered for that format, and the new
 * object's read() loads the contents. Back ends reach the bytes through get_file_data() and
 * put_file_data(), with offsets counted from the object's start. A file and its tables derive from
 * the same state machine, and state errors are recorded on the owning file, which keeps the first
 * error until it is cleared.
 */
#ifndef OBJMODEL_OBJECT_FILE_H
#define OBJMODEL_OBJECT_FILE_H

// The format-independent object file and the edit states it shares with its tables.

#include "data_map.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

class MZONE;
class MANAGED_FILE;
class TEXT_TABLE;
class XMLGEN;
class XMLTAG;
class OBJECT_FILE;
class OF_MACHINE_DB;
class OF_SECTION_TABLE;
class OF_SYMBOL_TABLE;
class OF_BUILD_ATTR_TABLE;
class ELF_FILE;
class VQCOFF_FILE;
struct OF_RELOC_TYPE;
struct OF_RELOC_REGISTRY;

typedef int OF_STATE;
// The numeric order matters: states are compared with < and >, and set_state() counts through them
// one by one.
enum { OFS_OPEN = 0, OFS_LOCKED = 1, OFS_FORMATTED = 2 };

typedef int OF_FORMAT;
// These values index the factory array in object_file.cpp.
enum { OFF_UNKNOWN = 0, OFF_VQCOFF = 1, OFF_ELF = 2 };

typedef int OF_FORMAT_VERSION;
enum { OFV_UNKNOWN = 0, OFV_VQCOFF_0 = 1, OFV_VQCOFF_1 = 2, OFV_VQCOFF_2 = 3, OFV_ELF_1 = 4 };

typedef int OF_FILE_TYPE;
enum { OFT_UNKNOWN = 0, OFT_RELOCATABLE = 1, OFT_EXECUTABLE = 2, OFT_SHARED_OBJECT = 3, OFT_CORE = 4 };

typedef uint32_t OF_MACHINE;
// The type is fixed at 32 bits so that a 16-bit ELF machine number fits above OFM_ELF_BASE.
enum : uint32_t {
    OFM_UNKNOWN = 0,
    OFM_ARM = 1,
    OFM_QUOKKA = 2,
    OFM_ZINTH = 3,
    OFM_PIKA = 4,
    OFM_PIKA2 = 5,
    OFM_DZVX = 6,
    OFM_PIKA2_R35 = 7,
    OFM_ELF_BASE = 0x10000
};

typedef int OF_ERROR;
// error_name() uses these values as indexes, so they must stay contiguous from 0.
enum {
    OFE_NONE = 0,
    OFE_FORMAT = 1,
    OFE_ACCESS = 2,
    OFE_CORRUPT = 3,
    OFE_WARNING = 4,
    OFE_ILLEGAL = 5,
    OFE_TRUNCATED = 6,
    OFE_INTERNAL = 7,
    OFE_DEVELOPMENT = 8
};

// The message points to the file's own buffer, which clear_error() empties, so a callback that
// needs it longer must copy it.
typedef void (*OF_ERROR_CALLBACK)(OBJECT_FILE *file, OF_ERROR code, const char *message);

// The edit state shared by a file and its tables: states only move forward, one at a
// time, each through the class's hook.
class OF_STATE_MACHINE {
public:
    explicit OF_STATE_MACHINE(OBJECT_FILE *owner, OF_STATE initial = OFS_OPEN)
        : own_state(initial), owner(owner) {}
    virtual ~OF_STATE_MACHINE() = default;

    // Does the work of entering state s and returns 0 on success; any other value stops
    // set_state(). It is called before own_state changes.
    virtual int enter_state(OF_STATE s) = 0;

    OF_STATE state() const;
    OF_STATE get_own_state() const { return own_state; }
    int require_at_most(OF_STATE s);
    int set_state(OF_STATE s);
    OBJECT_FILE *get_owner() const { return owner; }
    static const char *state_name(OF_STATE s);

protected:
    OF_STATE own_state;
    // May be null: state() then uses own_state alone, and failures are reported only by return
    // value.
    OBJECT_FILE *owner;
};

// Describes where an object lies and what it is. Opening fills it from the file, while create()
// fills in only the identity. The name is borrowed, so an object that keeps it must make a copy.
struct OF_FILE_INFO {
    MANAGED_FILE *file = nullptr;
    const char *name = nullptr;
    OF_FORMAT format = OFF_UNKNOWN;
    OF_FORMAT_VERSION version = OFV_UNKNOWN;
    OF_ENDIAN endian = OF_ENDIAN_UNKNOWN;
    OF_MACHINE machine = OFM_UNKNOWN;
    uint32_t offset = 0;
    // Zero asks identify() to measure from the current position to the end of the file.
    uint32_t size = 0;
    bool owns_file = false;
};

// The format-independent face of one object file.
class OBJECT_FILE : public OF_STATE_MACHINE {
public:
    // Makes the format's object from an identified record (no reading).
    typedef OBJECT_FILE *(*FACTORY)(const OF_FILE_INFO &info);
    static void register_format(OF_FORMAT format, FACTORY factory);

    explicit OBJECT_FILE(const OF_FILE_INFO &info);
    ~OBJECT_FILE() override;
    OBJECT_FILE(const OBJECT_FILE &) = delete;
    OBJECT_FILE &operator=(const OBJECT_FILE &) = delete;

    virtual OF_FORMAT_VERSION get_format_version() = 0;
    virtual OF_FILE_TYPE get_file_type() = 0;
    virtual void set_file_type(OF_FILE_TYPE type) = 0;
    virtual uint32_t get_time_stamp() = 0;
    virtual void set_time_stamp(uint32_t stamp) = 0;
    virtual OF_MACHINE get_machine() = 0;
    virtual OF_MACHINE_DB *get_machine_db() { return machine_db; }
    virtual bool has_entry_point() = 0;
    virtual uint32_t get_entry_point() = 0;
    virtual void set_entry_point(uint32_t address) = 0;
    virtual OF_ENDIAN get_endian() = 0;
    virtual void set_endian(OF_ENDIAN e) = 0;
    virtual OF_ENDIAN get_control_data_endian() = 0;
    virtual bool is_big_endian() { return get_endian() == OF_ENDIAN_BIG; }
    virtual bool is_little_endian() { return get_endian() == OF_ENDIAN_LITTLE; }
    virtual bool supports_build_attributes();
    virtual bool has_build_attributes() = 0;
    virtual OF_BUILD_ATTR_TABLE *get_build_attr_table() = 0;
    virtual const char *get_vendor() = 0;
    virtual const char *get_compiler() = 0;
    virtual const char *get_compiler_version() = 0;
    virtual void reset();
    virtual OF_SECTION_TABLE *get_section_table() = 0;
    virtual OF_SYMBOL_TABLE *get_symbol_table() = 0;
    virtual int dump(const char *name);
    virtual int dump(MANAGED_FILE *file);
    virtual int dump_xml(const char *name);
    virtual int dump_xml(MANAGED_FILE *file);
    virtual int dump_xml(XMLGEN &xml) = 0;
    // A back end that overrides this hides the read() overloads taking a name or handle for calls
    // made through its own type, unless it adds a using declaration. The same holds for write().
    virtual int read(const OF_FILE_INFO &info) = 0;
    virtual int write(const OF_FILE_INFO &info) = 0;
    virtual void fill_info_table(TEXT_TABLE &table);

    // The back ends answer themselves here.
    virtual ELF_FILE *as_elf() { return nullptr; }
    virtual VQCOFF_FILE *as_vqcoff() { return nullptr; }

    static OBJECT_FILE *open(const char *name);
    static OBJECT_FILE *open(MANAGED_FILE *file, uint32_t size, const char *name);
    static OBJECT_FILE *create(OF_FORMAT format, OF_FORMAT_VERSION version, OF_MACHINE machine);
    static OBJECT_FILE *make(OF_FILE_INFO info);
    static void identify(OF_FILE_INFO &info);

    int read(const char *name);
    int read(MANAGED_FILE *file);
    int write(const char *name);
    int write(MANAGED_FILE *file);

    void get_file_data(DATA_MAP *map, uint32_t offset, uint32_t size);
    int put_file_data(DATA_MAP *map, uint32_t offset);

    bool has_input_file() const { return file != nullptr; }
    MANAGED_FILE *input_file() const { return file; }
    MZONE *mzone() const { return zone; }
    OBJECT_FILE *object_file() { return this; }
    OF_FORMAT format() const { return format_; }
    OF_ENDIAN host_endian() const { return host_endian_; }
    // Compares with the byte order of the control data, which a back end reports separately from
    // get_endian().
    bool is_byte_swapped() { return host_endian_ != get_control_data_endian(); }
    const char *get_file_name() const;
    uint32_t object_offset() const { return offset; }
    uint32_t object_size() const { return size; }
    void set_object_size(uint32_t n) { size = n; }
    bool verbose_dump() const { return verbose; }
    void set_verbose_dump(bool v) { verbose = v; }

    // The implicit this counts as argument 1, so the format string is argument 3 and its values
    // start at 4.
    void set_error(OF_ERROR code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void vset_error(OF_ERROR code, const char *fmt, va_list ap);
    void clear_error();
    OF_ERROR get_error() const { return error_code; }
    // Points into the object, so the text changes with the next recorded error and is empty after
    // clear_error().
    const char *get_error_message() const { return error_message; }
    bool has_error() const { return error_code != OFE_NONE; }
    void set_error_callback(OF_ERROR_CALLBACK cb) { callback = cb; }

    ELF_FILE *elf_interface();
    VQCOFF_FILE *vqcoff_interface();

    static const char *format_name(OF_FORMAT f);
    static const char *format_version_name(OF_FORMAT_VERSION v);
    static const char *file_type_name(OF_FILE_TYPE t);
    static const char *machine_name(OF_MACHINE m);
    static const char *endian_name(OF_ENDIAN e) { return DATA_MAP::endian_name(e); }
    static const char *error_name(OF_ERROR e);
    static const char *vendor_name(const char *tag);
    static OF_FORMAT_VERSION version_from_elf(uint32_t v) { return v == 1 ? OFV_ELF_1 : OFV_UNKNOWN; }
    static uint32_t version_to_elf(OF_FORMAT_VERSION v) { return v == OFV_ELF_1 ? 1 : 0; }
    static OF_MACHINE machine_from_elf(uint32_t m) { return m == 40 ? OFM_ARM : OFM_UNKNOWN; }
    static uint32_t machine_to_elf(OF_MACHINE m) { return m == OFM_ARM ? 40 : 0; }
    static OF_MACHINE machine_from_vqcoff(uint32_t id);
    static uint32_t machine_to_vqcoff(OF_MACHINE m);
    // Names e_machine values for ELF machine numbers (value - 0x10000); set by the ELF back end.
    typedef const char *(*ELF_MACHINE_NAMER)(uint32_t e_machine);
    // Kept in one variable for the whole program, not per file, so the last caller's function
    // serves all objects.
    static void set_elf_machine_namer(ELF_MACHINE_NAMER namer);

    static const XMLTAG &xml_tag(int id);

    // Relocation registry (the registry itself lives with the relocation model).
    void init_reloc_registry();
    OF_RELOC_TYPE *find_reloc_type(uint32_t number);
    OF_RELOC_TYPE *find_reloc_type_by_name(const char *name);
    OF_RELOC_TYPE *find_reloc_template(uint32_t template_id);
    OF_RELOC_TYPE *find_reloc_template_by_name(const char *name);
    OF_RELOC_TYPE *share_reloc_template(uint32_t a, uint32_t b);
    OF_RELOC_TYPE *alias_reloc_template(uint32_t a, uint32_t b) { return share_reloc_template(a, b); }
    OF_RELOC_REGISTRY *reloc_registry() const { return registry; }

protected:
    // Takes the file, name, offset, size and ownership of a record (all: format, version,
    // byte order and machine as well).
    void adopt_file(const OF_FILE_INFO &info, bool all);

    // Created in the constructor and emptied by reset(), so pointers to storage in it do not
    // survive a reset.
    MZONE *zone;
    // Serves for input and output alike. The stream behind it may be closed and reopened, so the
    // FILE pointer is fetched through fp() for each operation instead of being kept.
    MANAGED_FILE *file;
    // The object's own malloc'd copy, or null when the record had no name; the const is cast away
    // to free it.
    const char *name;
    OF_FORMAT format_;
    OF_FORMAT_VERSION version;
    OF_ENDIAN endian;
    OF_MACHINE machine;
    // The object's start within the managed file, nonzero for an archive member, and added to each
    // offset given to get_file_data() and put_file_data().
    uint32_t offset;
    uint32_t size;
    bool owns_file;
    OF_ENDIAN host_endian_;
    OF_ERROR error_code = OFE_NONE;
    char error_message[4096] = {};
    OF_ERROR_CALLBACK callback = nullptr;
    bool verbose = false;
    bool written = false; // the current managed file is one this object wrote
    OF_RELOC_REGISTRY *registry = nullptr;
    OF_RELOC_TYPE *last_reloc_type = nullptr; // the type find_reloc_type answered last
    OF_MACHINE_DB *machine_db = nullptr;
};

#endif
