// Reading .debug_abbrev and .debug_info: declarations, entry trees and compile units.
// Everything read comes from the file, so every length, offset and code is checked
// against the section (and the unit) before use.

#include "dw_info.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_symbol.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <cstring>
#include <new>

namespace {

USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

} // namespace

// ---- cursor ----

uint32_t DW_CURSOR::uint_n(int n) {
    // A short read uses up the range, sets bad_ and yields 0. Each failing read in this class
    // leaves pos_ at limit_, so callers can loop on at_end() and test bad() once afterwards.
    if (left() < static_cast<uint32_t>(n)) {
        pos_ = limit_;
        bad_ = true;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        // Bytes are folded most significant first, whichever way the file stores them. For 34 12
        // in a little-endian file, i = 0 picks 12 and i = 1 picks 34, giving 0x1234.
        uint32_t b = data_[pos_ + (big_ ? i : n - 1 - i)];
        v = (v << 8) | b;
    }
    pos_ += n;
    return v;
}

uint8_t DW_CURSOR::u8() { return static_cast<uint8_t>(uint_n(1)); }
uint16_t DW_CURSOR::u16() { return static_cast<uint16_t>(uint_n(2)); }
uint32_t DW_CURSOR::u32() { return uint_n(4); }

// Seven bits per byte, lowest group first; the top bit says that another byte follows. The bytes
// ac 02 give 0x2c + (2 << 7) = 300. If the range ends inside a number, the bits gathered so far
// are returned with bad_ set.
uint32_t DW_CURSOR::uleb() {
    uint32_t v = 0;
    unsigned shift = 0;
    for (;;) {
        if (at_end()) {
            bad_ = true;
            return v;
        }
        uint8_t b = data_[pos_++];
        // Groups from bit 32 up are dropped but still consumed, so the cursor lands behind the
        // number even when the value does not fit. A shift by 32 or more would be undefined.
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7f) << shift;
        shift += 7;
        if (!(b & 0x80)) return v;
    }
}

int32_t DW_CURSOR::sleb() {
    uint32_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    do {
        if (at_end()) {
            bad_ = true;
            return static_cast<int32_t>(v);
        }
        b = data_[pos_++];
        if (shift < 32) v |= static_cast<uint32_t>(b & 0x7f) << shift;
        shift += 7;
    } while (b & 0x80);
    // Bit 0x40 of the last byte is the sign and fills the bits above it: the single byte 7e gives
    // 0x7e | 0xffffff80 = -2.
    if (shift < 32 && (b & 0x40)) v |= ~0u << shift;
    return static_cast<int32_t>(v);
}

const char *DW_CURSOR::str(uint32_t *len) {
    // The search stops at the limit, so a string cannot run into the next unit. The result points
    // into the section's bytes and *len leaves out the terminator, which the cursor steps over.
    const void *nul = std::memchr(data_ + pos_, 0, left());
    if (!nul) {
        pos_ = limit_;
        bad_ = true;
        *len = 0;
        return nullptr;
    }
    const char *s = reinterpret_cast<const char *>(data_ + pos_);
    *len = static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - (data_ + pos_));
    pos_ += *len + 1;
    return s;
}

// Hands out a pointer into the data, not a copy. A count beyond the limit is cut to what is left,
// so the caller must size its copy by *got and not by n.
const uint8_t *DW_CURSOR::bytes(uint32_t n, uint32_t *got) {
    const uint8_t *p = data_ + pos_;
    if (n > left()) {
        n = left();
        bad_ = true;
    }
    *got = n;
    pos_ += n;
    return p;
}

// One byte for each started group of seven bits, and one for zero as well: 127 takes 1, 128 takes
// 2.
uint32_t uleb_size(uint32_t v) {
    uint32_t n = 1;
    while (v >>= 7) ++n;
    return n;
}

uint32_t sleb_size(int32_t v) {
    uint32_t n = 1;
    for (;;) {
        uint8_t b = v & 0x7f;
        v >>= 7; // arithmetic shift of a negative value is defined since C++20
        // The encoding may end only when the remaining bits all equal the sign bit of the byte
        // just taken, because sleb() extends from there. So 63 takes one byte but 64 takes two:
        // its low seven bits, 0x40, would alone read back as -64.
        if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) return n;
        ++n;
    }
}

// ---- abbreviation tables ----

bool ABBREV_TABLE::read(DW_CURSOR &c, uint32_t offset) {
    scn_offset = offset;
    bool ok = offset < c.size();
    if (ok) {
        c.seek(offset);
        // The cursor is shared by all units, so a truncated table of an earlier unit must not make
        // this one fail.
        c.clear_bad();
        for (;;) {
            uint32_t code = c.uleb();
            if (code == 0 || c.bad()) break;
            ABBREV_DECL *d = get_decl_template();
            d->abbrev_code = code;
            d->tag = static_cast<uint16_t>(c.uleb());
            d->has_children = c.u8() != 0;
            for (;;) {
                uint32_t at = c.uleb(), form = c.uleb();
                // Only a pair of zeros ends the list; a zero in just one of the two is still
                // stored as an attribute.
                if ((at == 0 && form == 0) || c.bad()) break;
                // Forms are kept whole enough to be reported, never trusted.
                d->add_attribute(static_cast<uint16_t>(at), static_cast<uint8_t>(form > 0xff ? 0xff : form));
            }
            // A declaration cut off inside its attribute list leaves before add_decl_template is
            // called.
            if (c.bad()) break;
            add_decl_template(false);
        }
        ok = !c.bad();
    }
    build_decl_map();
    return ok;
}

// The map holds pointers into dlist, so it has to be rebuilt after declarations are added or
// removed.
void ABBREV_TABLE::build_decl_map() {
    decl_map.clear();
    has_map = !dlist.empty();
    for (const ABBREV_DECL &d : dlist) decl_map[d.abbrev_code] = &d; // a later duplicate wins
}

// Null means that no declaration has this code; read_one_die reports that as an error.
const ABBREV_DECL *ABBREV_TABLE::find_decl(uint32_t code) const {
    if (!has_map) umsg().die("ABBREV_TABLE::find_decl", "decl_map is not available");
    auto it = decl_map.find(code);
    return it == decl_map.end() ? nullptr : it->second;
}

uint32_t ABBREV_TABLE::size() const {
    // Starts at 1 for the zero code that ends the table.
    uint32_t n = 1;
    for (const ABBREV_DECL &d : dlist) {
        // Besides code and tag, a declaration takes one byte for the children flag and two for the
        // closing zero pair. Code 1 with tag 0x11 and no attributes counts 1 + 1 + 1 + 2 = 5.
        n += uleb_size(d.abbrev_code) + uleb_size(d.tag) + 1 + 2;
        for (const ABBREV_ATTR &a : d.attr_list) n += uleb_size(a.type) + uleb_size(a.form);
    }
    return n;
}

// ---- entries ----

DW_DIE_ATTR *DW_DIE::find_attr(uint16_t t) const {
    // The first match in declaration order wins; null means that the entry lacks the attribute.
    for (uint32_t i = 0; i < attr_count; ++i)
        if (attrs[i].type == t) return &attrs[i];
    return nullptr;
}

bool DW_DIE::is_type() const {
    switch (tag) {
    case DW_TAG_array_type:
    case DW_TAG_class_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_string_type:
    case DW_TAG_structure_type:
    case DW_TAG_subroutine_type:
    case DW_TAG_typedef:
    case DW_TAG_union_type:
    case DW_TAG_ptr_to_member_type:
    case DW_TAG_set_type:
    case DW_TAG_base_type:
    case DW_TAG_const_type:
    case DW_TAG_file_type:
    case DW_TAG_packed_type:
    case DW_TAG_thrown_type:
    case DW_TAG_volatile_type:
    case DW_TAG_far_type:
    case DW_TAG_near_type:
    case DW_TAG_ioport_type:
    case DW_TAG_restrict_type:
    case DW_TAG_onchip_type: return true;
    default: return false;
    }
}

void DW_DIE::add_child(DW_DIE *d) {
    if (!d) return;
    // An entry that already has a sibling is reported but still appended, together with the
    // entries chained behind it.
    if (d->sibling) umsg().apperror("DW_DIE::add_child():  Attempting to add a DIE with siblings");
    append_chain(d);
}

void DW_DIE::append_chain(DW_DIE *first) {
    // Takes a whole sibling chain. last_child must reach the end of that chain, or the next append
    // would overwrite a link and lose the entries behind it.
    if (last_child)
        last_child->sibling = first;
    else
        child = first;
    last_child = first;
    while (last_child->sibling) last_child = last_child->sibling;
}

void DW_DIE::remove_child(DW_DIE *d) {
    DW_DIE *prev = nullptr;
    for (DW_DIE *c = child; c; prev = c, c = c->sibling) {
        if (c != d) continue;
        (prev ? prev->sibling : child) = c->sibling;
        // Removing the last child moves last_child back to its predecessor, or to null if it was
        // the only one, so that append_chain then starts a new list.
        if (last_child == c) last_child = prev;
        return;
    }
    umsg().apperror("request to remove a child DIE that does not exist (0x%p)", static_cast<void *>(d));
}

uint32_t DW_DIE_ATTR::size() const {
    switch (form) {
    case DW_FORM_addr:
    case DW_FORM_data4:
    case DW_FORM_ref_addr:
    case DW_FORM_ref4:
    case DW_FORM_type_ref:
    case DW_FORM_die_ref:
    case DW_FORM_mfunc_ref:
    case DW_FORM_symbol_ref: return 4;
    case DW_FORM_data2:
    case DW_FORM_ref2: return 2;
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag: return 1;
    case DW_FORM_data8:
    case DW_FORM_ref8: return 8;
    case DW_FORM_string:
    case DW_FORM_strp: return static_cast<uint32_t>(std::strlen(value.strval)) + 1;
    case DW_FORM_block1: return value.block->length + 1;
    case DW_FORM_block2: return value.block->length + 2;
    case DW_FORM_block4: return value.block->length + 4;
    // The length prefix itself varies in size here: a block of 200 bytes counts 200 + 2 = 202.
    case DW_FORM_block: return value.block->length + uleb_size(value.block->length);
    case DW_FORM_sdata: return sleb_size(static_cast<int32_t>(value.constant));
    case DW_FORM_udata:
    case DW_FORM_ref_udata: return uleb_size(value.constant);
    default: umsg().die("DW_DIE_ATTR::size", "Unsupported form %08x", form);
    }
    return 0;
}

bool DW_DIE_ATTR::eval_locexpr(uint32_t tos_val, uint32_t *result) const {
    if (form != DW_FORM_block1 && form != DW_FORM_block2 && form != DW_FORM_block4 && form != DW_FORM_block)
        return false;
    // The block's bytes are in the file's byte order; addresses follow the unit's file.
    DW_CURSOR c(value.block->data, value.block->length, pdie && pdie->info_cu_m->d_info->big_endian());
    // A single value stands in for the expression stack: the handled operations replace it or add
    // to it. With tos_val 100 the bytes 23 08 give 108, and an empty block gives tos_val back.
    // *result is written only after the whole block was read without truncation.
    uint32_t v = tos_val;
    while (!c.at_end()) {
        uint8_t op = c.u8();
        if (op == 0x03)
            v = c.u32();
        else if (op == 0x10)
            v = c.uleb();
        else if (op == 0x23)
            v += c.uleb();
        else if (op >= 0x50 && op <= 0x6f)
            v = op - 0x50u;
        else if (op == 0x90)
            v = c.uleb();
        else
            umsg().die("DW_DIE_ATTR::loc_expr", "unsupported operation 0x%x", op);
        if (c.bad()) return false;
    }
    *result = v;
    return true;
}

uint32_t DW_DIE::size() const {
    // The root is made by read_unit and has no bytes in the file.
    if (tag == DW_TAG_root) return 0;
    uint32_t n = uleb_size(abbrev_code);
    for (uint32_t i = 0; i < attr_count; ++i) n += attrs[i].size();
    return n;
}

uint32_t DW_DIE::tree_size() const {
    uint32_t n = size();
    for (DW_DIE *c = child; c; c = c->sibling) n += c->tree_size();
    // A null entry of one byte closes a child list. The root's list has none, as it ends with the
    // unit.
    if (child && tag != DW_TAG_root) ++n;
    return n;
}

// ---- units ----

DW_DIE *INFO_CU::cu_die() const {
    // Only direct children of the root are searched, and the first match wins. A unit without a
    // tree ends in die() just like one without the entry.
    for (DW_DIE *d = die_tree ? die_tree->child : nullptr; d; d = d->sibling)
        if (d->tag == DW_TAG_compile_unit) return d;
    umsg().die("INFO_CU:cu_die", "could not find DW_TAG_compile_unit entry");
    return nullptr;
}

uint32_t INFO_CU::size() const { return DW_CUHSZ + (die_tree ? die_tree->tree_size() : 0); }

// Without a file the byte order is little-endian. The type package exists only on request, and
// read() exports types only if it does.
DEBUG_INFO::DEBUG_INFO(bool use_type_pkg, COFF_FILE *cf)
    : memz(0x100000), mfunc_table_memz(1024), cfile_(cf) {
    // Blocks built in memory (the COFF import) hold their values in the file's byte order,
    // as read ones do, so that they are written as they are.
    big_ = cf && cf->is_big_e();
    if (use_type_pkg) type_pkg_ = std::make_unique<TYPE_PKG>();
}

// Placement new built the units, so their destructors are called by hand; delete would hand zone
// memory to the heap.
DEBUG_INFO::~DEBUG_INFO() {
    // Units, entries and symbols live in the zone; only the units' lists own heap memory.
    for (INFO_CU *cu : culist) cu->~INFO_CU();
}

// The key is the entry's offset in .debug_info. read_one_die registers an entry before it knows
// what it is, so a hit can also be a null entry or one that was left out of the tree.
DW_DIE *DEBUG_INFO::find_die(uint32_t offset) const {
    auto it = dieref_table.find(offset);
    return it == dieref_table.end() ? nullptr : it->second;
}

DW_READ DEBUG_INFO::read_attr(DW_DIE_ATTR *a, DW_CURSOR &c, uint8_t form) {
    uint32_t f = form;
    while (f == DW_FORM_indirect && !c.bad()) f = c.uleb();
    // Codes outside the file forms (the in-memory pointer forms included) have no known
    // size: the rest of the unit cannot be read.
    if (!dw_file_form(f) || f == DW_FORM_indirect) {
        if (!c.bad()) {
            umsg().apperror("invalid attribute form 0x%x", f);
            return DW_READ::unit_error;
        }
        return DW_READ::ok; // truncation, reported by the caller
    }
    // This is the form finally used: an indirect form has been replaced by the code found in the
    // entry itself.
    a->form = static_cast<uint8_t>(f);
    a->value.constant = 0;
    uint32_t len = 0;
    switch (f) {
    case DW_FORM_addr:
    case DW_FORM_data4:
    case DW_FORM_ref_addr:
    case DW_FORM_ref4: a->value.constant = c.u32(); break;
    case DW_FORM_data2:
    case DW_FORM_ref2: a->value.constant = c.u16(); break;
    case DW_FORM_data1:
    case DW_FORM_ref1: a->value.constant = c.u8(); break;
    case DW_FORM_flag: a->value.flag = c.u8(); break;
    case DW_FORM_data8:
    case DW_FORM_ref8: {
        // The low word is the value; the high word is kept so the bytes can be written back.
        uint32_t first = c.u32(), second = c.u32();
        // The first word is the low one only in little-endian files. Big-endian bytes 00 00 00 00
        // 00 00 00 05 give first = 0 and second = 5, so the two change places to leave 5 in the
        // constant.
        a->value.constant = first;
        a->high = second;
        if (c.big_endian()) {
            a->value.constant = second;
            a->high = first;
        }
        break;
    }
    case DW_FORM_sdata: a->value.constant = static_cast<uint32_t>(c.sleb()); break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata: a->value.constant = c.uleb(); break;
    case DW_FORM_string:
    case DW_FORM_strp: {
        const char *s = c.str(&len);
        char *copy = static_cast<char *>(memz.alloc(len + 1));
        if (s) std::memcpy(copy, s, len);
        a->value.strval = copy;
        break;
    }
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block: {
        uint32_t n = f == DW_FORM_block1   ? c.u8()
                     : f == DW_FORM_block2 ? c.u16()
                     : f == DW_FORM_block4 ? c.u32()
                                           : c.uleb();
        const uint8_t *p = c.bytes(n, &len); // clamped to what the unit holds
        auto *b = static_cast<DW_BLOCK *>(memz.alloc(sizeof(DW_BLOCK)));
        // Sized by the clamped length, not by n. An empty block asks for one byte rather than
        // none.
        uint8_t *copy = static_cast<uint8_t *>(memz.alloc(len ? len : 1));
        std::memcpy(copy, p, len);
        b->length = len;
        b->data = copy;
        a->value.block = b;
        break;
    }
    default: break;
    }
    return DW_READ::ok;
}

DW_READ DEBUG_INFO::read_one_die(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t) {
    // Taken before the code is read, because an entry is looked up by the offset at which it
    // starts.
    die->die_ref = c.pos();
    dieref_table[die->die_ref] = die;
    die->abbrev_code = c.uleb();
    // A null entry and a truncated code share this result; c.bad() tells them apart.
    if (die->abbrev_code == 0 || c.bad()) return DW_READ::null_entry;
    const ABBREV_DECL *d = t.find_decl(die->abbrev_code);
    if (!d) {
        umsg().apperror("cannot find abbreviation table entry for code 0x%x", die->abbrev_code);
        // Without a declaration the entry's attributes are unknown, so none are read.
        die->tag = 0;
        return DW_READ::ok;
    }
    die->tag = d->tag;
    die->decl_children = d->has_children;
    uint32_t n = static_cast<uint32_t>(d->attr_list.size());
    if (n) {
        die->attrs = static_cast<DW_DIE_ATTR *>(memz.alloc(static_cast<uint32_t>(sizeof(DW_DIE_ATTR)) * n));
        for (uint32_t i = 0; i < n; ++i) {
            DW_DIE_ATTR *a = new (&die->attrs[i]) DW_DIE_ATTR();
            a->type = d->attr_list[i].type;
            a->pdie = die;
            // The count grows with each constructed attribute, so an entry abandoned at a bad form
            // does not claim array slots that were never constructed.
            die->attr_count = i + 1;
            die->attr_cap = i + 1;
            // read_attr moves the cursor, so the start of the value is noted first for the
            // relocation lookup.
            uint32_t start = c.pos();
            if (read_attr(a, c, d->attr_list[i].form) == DW_READ::unit_error) return DW_READ::unit_error;
            if (info_scn && !c.bad()) attach_reloc(a, start);
        }
    }
    return DW_READ::ok;
}

DW_READ DEBUG_INFO::read_die_tree(DW_DIE *die, DW_CURSOR &c, const ABBREV_TABLE &t, int depth,
                                  bool skipping) {
    // Compared again at the end, so errors counted in this entry or anywhere below it lead to
    // fatal().
    int errors = umsg().get_error_count();
    DW_READ r = read_one_die(die, c, t);
    if (r != DW_READ::ok) return r;
    // Bounds the recursion, whose depth the file decides. The test follows the read so that a null
    // entry at this depth can still close its parent's list.
    if (depth >= max_depth) {
        umsg().apperror("entries nested deeper than %d at offset 0x%08x of .debug_info", max_depth,
                        die->die_ref);
        return DW_READ::unit_error;
    }
    // An entry the reader does not model is read to its end but never linked, nor is
    // anything below it; its tag is reported once.
    bool skip = skipping || dw_unmodelled_tag(die->tag);
    if (die->decl_children) {
        while (!c.at_end()) {
            DW_DIE *kid = new (memz.alloc(sizeof(DW_DIE))) DW_DIE(die->info_cu_m);
            // Passing skip down makes the entries below come back as skipped, while their bytes
            // are still consumed and the cursor stays in step.
            r = read_die_tree(kid, c, t, depth + 1, skip);
            if (r == DW_READ::unit_error) return r;
            if (r == DW_READ::null_entry) break;
            if (r == DW_READ::skipped) continue;
            die->add_child(kid);
        }
    }
    if (c.bad()) return DW_READ::ok; // the unit reader reports the truncation
    if (skip) {
        if (!skipping) die->report_tag();
    } else {
        // Runs after the child loop, when the entry's children are already linked.
        die->error_check_one_die(false);
    }
    if (umsg().get_error_count() > errors) umsg().fatal("errors occurred while processing DWARF information");
    return skip ? DW_READ::skipped : DW_READ::ok;
}

bool DEBUG_INFO::read_unit(INFO_CU *cu, DW_CURSOR &c, DW_CURSOR &abbrev) {
    // The table lives only for this call; entries take tag, children flag and attribute types from
    // it by value.
    ABBREV_TABLE table;
    if (!table.read(abbrev, cu->abbrev_offset)) {
        umsg().apperror("abbreviation table at offset 0x%08x of .debug_abbrev for the unit at offset 0x%08x "
                        "is missing or truncated; unit left out",
                        cu->abbrev_offset, cu->offset);
        return false;
    }
    cu->die_tree = new (memz.alloc(sizeof(DW_DIE))) DW_DIE(cu);
    cu->die_tree->tag = DW_TAG_root;
    while (!c.at_end()) {
        DW_DIE *top = new (memz.alloc(sizeof(DW_DIE))) DW_DIE(cu);
        // A null entry at this level, such as padding at the end of a unit, is not linked, and the
        // loop goes on.
        DW_READ r = read_die_tree(top, c, table, 1);
        if (r == DW_READ::unit_error) return false;
        // Must come before the linking below, since read_die_tree also returns ok for a truncated
        // entry.
        if (c.bad()) {
            umsg().apperror("truncated entry in the unit at offset 0x%08x of .debug_info; unit left out",
                            cu->offset);
            return false;
        }
        if (r == DW_READ::ok) cu->die_tree->add_child(top);
    }
    // Called for its check alone; the result is not used.
    cu->cu_die();
    return true;
}

void DEBUG_INFO::attach_reloc(DW_DIE_ATTR *a, uint32_t start) {
    // needs_reloc can change the offset through the pointer, so the lookup uses at and not start.
    uint32_t at = start;
    if (!a->needs_reloc(&at)) return;
    COFF_RELOC *r = info_scn->find_one_reloc(at, R_RELLONG);
    if (!r) return;
    a->reloc = new (memz.alloc(sizeof(COFF_RELOC))) COFF_RELOC();
    a->reloc->copy(r);
}

void DEBUG_INFO::read(COFF_SECTION *iscn, COFF_SECTION *ascn) {
    bool big = cfile_ && cfile_->is_big_e();
    DW_CURSOR info = DW_CURSOR::over(iscn, big);
    DW_CURSOR abbrev = DW_CURSOR::over(ascn, big);
    read(info, abbrev, iscn);
}

DW_CURSOR DW_CURSOR::over(COFF_SECTION *scn, bool big_endian) {
    // A section without data becomes an empty range. Larger sizes are cut to 0xffffffff, because
    // cursor positions have 32 bits.
    const uint8_t *b = scn->raw_data();
    size_t n = scn->size_in_octets();
    return DW_CURSOR(b, b ? static_cast<uint32_t>(n > 0xffffffffu ? 0xffffffffu : n) : 0, big_endian);
}

void DEBUG_INFO::read(DW_CURSOR &c, DW_CURSOR &abbrev, COFF_SECTION *iscn) {
    info_scn = iscn;
    big_ = c.big_endian();
    // Fewer than four bytes cannot hold a length. After each unit, good or bad, the cursor goes to
    // end, at least four bytes further on, so one bad unit does not hide the next and the loop
    // finishes.
    while (c.size() - c.pos() >= 4) {
        c.set_limit(c.size());
        c.clear_bad();
        uint32_t at = c.pos();
        uint32_t length = c.u32();
        if (length >= 0xfffffff0u) {
            umsg().apperror("64-bit DWARF unit at offset 0x%08x of .debug_info is not supported", at);
            return; // its length cannot be read, so nothing after it can be found
        }
        // The length does not count its own four bytes: a unit at 0 with length 0x2c ends at 0x30.
        // If the sum wraps, the test below, which subtracts and so cannot wrap, replaces it with
        // the section size.
        uint32_t end = c.pos() + length;
        if (length > c.size() - c.pos()) {
            umsg().apperror("unit at offset 0x%08x of .debug_info runs past the end of the section", at);
            end = c.size();
        }
        // From here on, a read past the unit's end fails instead of taking bytes of the next unit.
        c.set_limit(end);
        auto *cu = new (memz.alloc(sizeof(INFO_CU))) INFO_CU(this);
        cu->offset = at;
        cu->length = length;
        cu->version = c.u16();
        cu->abbrev_offset = c.u32();
        cu->addr_size = c.u8();
        // Truncation is tested first, since a failed read can leave version 0, which would be
        // counted as an unsupported version.
        if (c.bad()) {
            umsg().apperror("truncated unit header at offset 0x%08x of .debug_info", at);
        } else if (cu->version < 2 || cu->version > 4) {
            skipped_versions.add(cu->version, at); // reported once per version, below
        } else {
            if (cu->addr_size != DW_ADDR_SIZE)
                umsg().warning(1,
                               "address size %u in the unit at offset 0x%08x of .debug_info; "
                               "addresses are read as 4 bytes",
                               cu->addr_size, at);
            // Only units read in full are listed, so the steps after the loop do not meet partial
            // trees.
            if (read_unit(cu, c, abbrev)) culist.push_back(cu);
        }
        c.set_limit(c.size());
        c.seek(end);
    }
    if (skipped_versions.report)
        for (auto &[v, n] : skipped_versions.by_version) {
            if (n.units == 1)
                umsg().apperror(
                    "DWARF version %u of the unit at offset 0x%08x of .debug_info is not supported; "
                    "unit skipped",
                    v, n.first_offset);
            else
                umsg().apperror(
                    "DWARF version %u of the unit at offset 0x%08x of .debug_info is not supported; "
                    "it and %u more units of that version skipped",
                    v, n.first_offset, n.units - 1);
        }
    // Waits for the last unit, when dieref_table holds the entries of them all.
    for (INFO_CU *cu : culist) cu->extract_cuinfo();
    if (type_pkg_) export_type_info();
    info_scn = nullptr;
}
