#ifndef QDX_DW_INFO_H
#define QDX_DW_INFO_H

// Read side of the debug information: abbreviation tables, entry trees and compile units
// of .debug_abbrev/.debug_info, read from the bytes of the two sections.

#include "dw_defs.h"
#include "zalloc.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

// A bounded reader over one section's bytes. A read past the limit yields 0, leaves the
// cursor at the limit and marks the cursor bad, so every loop over it ends.
class DW_CURSOR {
public:
    DW_CURSOR(const uint8_t *data, uint32_t size, bool big_endian)
        : data_(data), size_(size), limit_(size), big_(big_endian) {}
    uint32_t pos() const { return pos_; }
    uint32_t size() const { return size_; }
    uint32_t limit() const { return limit_; }
    bool bad() const { return bad_; }
    bool big_endian() const { return big_; }
    bool at_end() const { return pos_ >= limit_; }
    uint32_t left() const { return limit_ - pos_; }
    void clear_bad() { bad_ = false; }
    void seek(uint32_t p) { pos_ = p <= size_ ? p : size_; }
    void set_limit(uint32_t l) { limit_ = l <= size_ ? l : size_; }
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint32_t uleb();
    int32_t sleb();
    // A NUL-terminated string at the cursor, or null (and bad) when none ends in the limit.
    const char *str(uint32_t *len);
    // Up to n bytes at the cursor; fewer when the limit comes first (the cursor goes bad).
    const uint8_t *bytes(uint32_t n, uint32_t *got);

private:
    uint32_t uint_n(int n);
    const uint8_t *data_;
    uint32_t size_, limit_, pos_ = 0;
    bool big_, bad_ = false;
};

uint32_t uleb_size(uint32_t v);
uint32_t sleb_size(int32_t v);

struct ABBREV_ATTR {
    uint16_t type;
    uint8_t form;
};

struct ABBREV_DECL {
    uint32_t abbrev_code = 0;
    std::vector<ABBREV_ATTR> attr_list;
    uint16_t tag = 0xffff;
    bool has_children = false;
};

class ABBREV_TABLE {
public:
    ABBREV_TABLE() = default;
    // Reads the table at the cursor's offset; false when the offset lies outside the section
    // or the table runs past its end (the declarations read so far are kept).
    bool read(DW_CURSOR &abbrev, uint32_t offset);
    void build_decl_map();
    const ABBREV_DECL *find_decl(uint32_t code) const;
    uint32_t size() const;
    uint32_t offset() const { return scn_offset; }
    const std::vector<ABBREV_DECL> &decls() const { return dlist; }

private:
    std::vector<ABBREV_DECL> dlist;
    // Codes come from the file: a map, never an array sized by the highest code.
    std::unordered_map<uint32_t, const ABBREV_DECL *> decl_map;
    bool has_map = false;
    uint32_t scn_offset = 0;
};

class DW_DIE;
class INFO_CU;
class DEBUG_INFO;
class TYPE;

struct DW_BLOCK {
    uint32_t length;
    const uint8_t *data;
};

struct DW_DIE_ATTR {
    union {
        uint32_t address;
        uint32_t constant;
        uint32_t reference;
        const char *strval;
        DW_BLOCK *block;
        uint8_t flag;
        DW_DIE *die_ref;
        TYPE *type_ref;
    } value;
    uint32_t high = 0; // upper word of data8/ref8, kept for writing
    uint16_t type = 0;
    uint8_t form = 0;
    DW_DIE *pdie = nullptr;

    uint32_t size() const;
    // Location expressions; operands are bounded by the block.
    bool eval_locexpr(uint32_t tos_val, uint32_t *result) const;
};

class DW_DIE {
public:
    explicit DW_DIE(INFO_CU *cu) : info_cu_m(cu) {}

    DW_DIE_ATTR *find_attr(uint16_t type) const;
    uint16_t get_tag() const { return tag; }
    bool is_type() const;
    bool is_terminator() const { return abbrev_code == 0; }
    INFO_CU *info_cu() const { return info_cu_m; }
    void add_child(DW_DIE *d);
    void remove_child(DW_DIE *d);
    uint32_t size() const;
    uint32_t tree_size() const;
    void error_check_one_die(bool is_output) const;
    void error_check_die_tree(bool is_output) const;

    INFO_CU *info_cu_m;
    DW_DIE_ATTR *attrs = nullptr; // attr_count attributes, from the zone
    uint32_t attr_count = 0;
    DW_DIE *sibling = nullptr, *child = nullptr, *last_child = nullptr;
    uint32_t die_ref = 0;
    uint32_t abbrev_code = 0;
    uint16_t tag = 0;
    bool decl_children = false;
};

// Outcome of reading part of a unit: a form or truncation error leaves the unit out.
enum class DW_READ { ok, null_entry, unit_error };

class INFO_CU {
public:
    explicit INFO_CU(DEBUG_INFO *di) : d_info(di) {}
    DW_DIE *cu_die() const;
    uint32_t size() const;

    uint32_t offset = 0;
    uint32_t length = 0;
    uint16_t version = 0;
    uint32_t abbrev_offset = 0;
    uint8_t addr_size = 0;
    DW_DIE *die_tree = nullptr;
    DEBUG_INFO *d_info;
};

class DEBUG_INFO {
public:
    DEBUG_INFO() : memz(0x100000) {}
    // Reads every unit of .debug_info with its table of .debug_abbrev; both cursors start
    // wherever they are set (normally 0).
    void read(DW_CURSOR &info, DW_CURSOR &abbrev);
    const std::vector<INFO_CU *> &units() const { return culist; }
    DW_DIE *find_die(uint32_t offset) const;
    MZONE &zone() { return memz; }
    bool big_endian() const { return big_; }

    // Deepest entry nesting accepted; deeper units are left out.
    static constexpr int max_depth = 512;

private:
    DW_READ read_die_tree(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t, int depth);
    DW_READ read_one_die(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t);
    DW_READ read_attr(DW_DIE_ATTR *a, DW_CURSOR &c, uint8_t form);
    bool read_unit(INFO_CU *cu, DW_CURSOR &info, DW_CURSOR &abbrev);

    std::vector<INFO_CU *> culist;
    std::unordered_map<uint32_t, DW_DIE *> dieref_table;
    MZONE memz;
    bool big_ = false;
};

#endif
