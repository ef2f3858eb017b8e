// Building and editing entries in memory: attributes, relocations, location expressions,
// child lists, and the text of one operation.

#include "dw_info.h"

#include "coff_scn.h"
#include "decode.h"
#include "tp_type.h"
#include "user_msg.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Builds and edits debug entries in memory, with their attributes, relocations and child lists,
// and encodes or prints location expressions. Arrays, strings, blocks and relocations come from
// the zone reached through the entry's compilation unit, so growth allocates a new piece and
// abandons the old one. The typed add_attribute overloads go through the integer one, which checks
// the form, makes room and sets the owner, and then store their own value. A block attribute
// starts empty and is filled by add_data, one operation per call. The order of those calls is the
// order of the expression.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// Accepts the forms found in a file and also the in-memory forms from DW_FORM_type_ref to
// DW_FORM_symbol_ref, whose values are pointers.
bool table_form(uint8_t f) { return dw_file_form(f) || (f >= DW_FORM_type_ref && f <= DW_FORM_symbol_ref); }

} // namespace

DEBUG_INFO *DW_DIE::d_info() const { return info_cu_m->d_info; }

MZONE &DW_DIE::memz() const { return info_cu_m->d_info->zone(); }

// The returned pointer points into attrs. It goes stale when a later add grows the array, and
// removing an earlier attribute leaves it on a different one, so use it at once or look the
// attribute up again.
DW_DIE_ATTR *DW_DIE::add_attribute(uint16_t t, uint8_t form, uint32_t value) {
    // DW_FORM_indirect says that the real form is stored with the data, so it cannot describe a
    // value held here.
    if (!table_form(form) || form == DW_FORM_indirect)
        umsg().die("DW_DIE::add_attribute", "Unsupported form %d", form);
    if (attr_count == attr_cap) {
        // Attributes stay one array in the zone: grow by doubling, the old array is abandoned.
        uint32_t cap = attr_cap ? attr_cap * 2 : 4;
        auto *n = static_cast<DW_DIE_ATTR *>(memz().alloc(static_cast<uint32_t>(sizeof(DW_DIE_ATTR)) * cap));
        for (uint32_t i = 0; i < attr_count; ++i) new (&n[i]) DW_DIE_ATTR(attrs[i]);
        attrs = n;
        attr_cap = cap;
    }
    // The count goes up as the slot is filled. With four attributes and a capacity of four, the
    // fifth add first grows the array to eight and then fills index 4.
    DW_DIE_ATTR *a = new (&attrs[attr_count++]) DW_DIE_ATTR();
    a->type = t;
    a->form = form;
    a->pdie = this;
    a->value.constant = value;
    // A block form ignores the value argument and gets an empty block of its own, so add_data has
    // a header to extend.
    if (a->is_block()) {
        auto *b = static_cast<DW_BLOCK *>(memz().alloc(sizeof(DW_BLOCK)));
        b->length = 0;
        b->data = nullptr;
        a->value.block = b;
    } else if (form == DW_FORM_flag) {
        // A flag keeps just the low byte of the value, so 0x100 is stored as 0.
        a->value.constant = 0;
        a->value.flag = static_cast<uint8_t>(value);
    }
    return a;
}

// The text is copied into the zone, so the caller's buffer may go away afterwards. A null string
// is stored as an empty one, and with a form other than string or strp the text is dropped and the
// value stays 0.
DW_DIE_ATTR *DW_DIE::add_attribute(uint16_t t, uint8_t form, const char *s) {
    DW_DIE_ATTR *a = add_attribute(t, form, 0u);
    if (form == DW_FORM_string || form == DW_FORM_strp) {
        uint32_t n = s ? static_cast<uint32_t>(std::strlen(s)) : 0;
        char *copy = static_cast<char *>(memz().alloc(n + 1));
        if (n) std::memcpy(copy, s, n);
        copy[n] = 0;
        a->value.strval = copy;
    }
    return a;
}

// The form is not checked against the pointer kind, here or in the two overloads below. The caller
// must pass a form whose readers expect this member of the value.
DW_DIE_ATTR *DW_DIE::add_attribute(uint16_t t, uint8_t form, TYPE *ty) {
    DW_DIE_ATTR *a = add_attribute(t, form, 0u);
    a->value.type_ref = ty;
    return a;
}

DW_DIE_ATTR *DW_DIE::add_attribute(uint16_t t, uint8_t form, DW_DIE *d) {
    DW_DIE_ATTR *a = add_attribute(t, form, 0u);
    a->value.die_ref = d;
    return a;
}

DW_DIE_ATTR *DW_DIE::add_attribute(uint16_t t, uint8_t form, DW_MFUNC *m) {
    DW_DIE_ATTR *a = add_attribute(t, form, 0u);
    a->value.mfunc_ref = m;
    return a;
}

DW_DIE_ATTR *DW_DIE::add_default_attribute(uint16_t t, uint32_t value) {
    return add_attribute(t, DW_DIE_ATTR::default_form(t), value);
}

DW_DIE_ATTR *DW_DIE::add_default_attribute(uint16_t t, const char *s) {
    return add_attribute(t, DW_DIE_ATTR::default_form(t), s);
}

// Gives the form used when the caller names none. An attribute missing from this table is an
// error, so a new attribute needs a case here before add_default_attribute can take it.
uint8_t DW_DIE_ATTR::default_form(uint16_t type) {
    switch (type) {
    case DW_AT_location:
    case DW_AT_data_member_location:
    case DW_AT_frame_base:
    case DW_AT_vtable_elem_location: return DW_FORM_block1;
    case DW_AT_name:
    case DW_AT_producer:
    case DW_AT_symbol_name: return DW_FORM_string;
    case DW_AT_byte_size:
    case DW_AT_bit_offset:
    case DW_AT_bit_size:
    case DW_AT_stmt_list:
    case DW_AT_const_value:
    case DW_AT_upper_bound:
    case DW_AT_address_class: return DW_FORM_data4;
    case DW_AT_low_pc:
    case DW_AT_high_pc: return DW_FORM_addr;
    case DW_AT_language:
    case DW_AT_accessibility:
    case DW_AT_encoding:
    case DW_AT_virtuality:
    case DW_AT_VQ_VERSION: return DW_FORM_data1;
    case DW_AT_containing_type:
    case DW_AT_friend:
    case DW_AT_specification:
    case DW_AT_type: return DW_FORM_ref_addr;
    case DW_AT_declaration:
    case DW_AT_external:
    case DW_AT_veneer:
    case DW_AT_coff_debug:
    case DW_AT_trampoline: return DW_FORM_flag;
    default: break;
    }
    umsg().die("DW_DIE_ATTR::default_form", "Unsupported attribute %d", type);
    return DW_FORM_invalid;
}

// The attribute must be added first: without it, or with a null relocation, nothing happens. The
// entry keeps its own copy, and a second call replaces the first relocation.
void DW_DIE::add_attribute_reloc(uint16_t t, const COFF_RELOC *r) {
    DW_DIE_ATTR *a = find_attr(t);
    if (!a || !r) return;
    a->reloc = new (memz().alloc(sizeof(COFF_RELOC))) COFF_RELOC();
    a->reloc->copy(r);
}

// Removes each attribute of this type by sliding the kept ones down in order. Types 3, 7, 3, 9
// with t = 3 become 7, 9 and the count drops to 2; the capacity stays for later adds.
void DW_DIE::del_attr(uint16_t t) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < attr_count; ++i)
        if (attrs[i].type != t) attrs[k++] = attrs[i];
    attr_count = k;
}

// A pointer outside the current array is ignored. After the removal the same pointer refers to the
// next attribute, if there was one.
void DW_DIE::remove_attribute(DW_DIE_ATTR *a) {
    if (a < attrs || a >= attrs + attr_count) return;
    for (DW_DIE_ATTR *p = a; p + 1 < attrs + attr_count; ++p) *p = p[1];
    --attr_count;
}

void DW_DIE::inherit_children(DW_DIE *parent) {
    if (!parent || !parent->child) return;
    DW_DIE *first = parent->child;
    // The old parent lets go of its list before the chain is appended, so the two entries do not
    // share children. It also keeps the call harmless when parent is this entry.
    parent->child = parent->last_child = nullptr;
    append_chain(first);
}

// Type entries leave with everything below them, so the second loop descends just into the
// children that stayed.
void DW_DIE::purge_type_info() {
    for (DW_DIE *c = child, *next = nullptr; c; c = next) {
        // The sibling is read before the removal, which may change the links of c.
        next = c->sibling;
        if (c->is_type()) remove_child(c);
    }
    for (DW_DIE *c = child; c; c = c->sibling) c->purge_type_info();
}

void DW_DIE::purge_reg_table() {
    for (DW_DIE *c = child, *next = nullptr; c; c = next) {
        next = c->sibling;
        if (c->tag == DW_TAG_assign_register) remove_child(c);
    }
}

// For an expression that starts with DW_OP_addr, also moves *vaddr from the start of the attribute
// to the address operand, past the length field and the opcode byte. For block2 that is 2 + 1 = 3.
// In the other cases *vaddr is unchanged. Only the first operation is examined.
bool DW_DIE_ATTR::needs_reloc(uint32_t *vaddr) const {
    if (type == DW_AT_stmt_list || form == DW_FORM_addr || form == DW_FORM_ref_addr) return true;
    if (!is_block() || !value.block || value.block->length == 0 || value.block->data[0] != DW_OP_addr)
        return false;
    switch (form) {
    case DW_FORM_block1: *vaddr += 2; break;
    case DW_FORM_block2: *vaddr += 3; break;
    case DW_FORM_block4: *vaddr += 5; break;
    default: *vaddr += uleb_size(value.block->length) + 1; break;
    }
    return true;
}

// Encodes one operation and appends it to the block. The unsigned operand comes from u and the
// signed one from s; DW_OP_bregx uses both, and the plain register operations use neither.
void DW_DIE_ATTR::add_data(uint8_t op, uint32_t u, int32_t s) {
    if (!is_block()) {
        umsg().apperror("Attempting to add data to a %s attribute, which does not have a DW_FORM_block form",
                        dw_attr_name(type));
        return;
    }
    // The longest encoding is DW_OP_bregx: one opcode byte and two operands of up to five bytes,
    // 11 in all.
    uint8_t buf[16];
    uint32_t n = 0;
    // Writes seven bits at a time, lowest first, with the top bit set while more follow: 300
    // becomes 0xac 0x02. Testing at the end makes zero still produce one byte.
    auto put_uleb = [&](uint32_t v) {
        do {
            uint8_t b = v & 0x7f;
            v >>= 7;
            buf[n++] = static_cast<uint8_t>(b | (v ? 0x80 : 0));
        } while (v);
    };
    auto put_sleb = [&](int32_t v) {
        for (;;) {
            uint8_t b = v & 0x7f;
            v >>= 7;
            // Stops once the rest is pure sign and bit 6 of the last byte agrees with it. So -1 is
            // the single byte 0x7f, but 64 needs 0xc0 0x00, because 0x40 alone would read back as
            // -64.
            bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
            buf[n++] = static_cast<uint8_t>(b | (done ? 0 : 0x80));
            if (done) return;
        }
    };
    buf[n++] = op;
    bool big = pdie && pdie->d_info()->big_endian();
    if (op == DW_OP_addr) {
        for (int i = 0; i < 4; ++i) buf[n++] = static_cast<uint8_t>(u >> (8 * (big ? 3 - i : i)));
    } else if (op == DW_OP_constu || op == DW_OP_plus_uconst || op == DW_OP_regx) {
        put_uleb(u);
    } else if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
        put_sleb(s);
    } else if (op == DW_OP_bregx) {
        put_uleb(u);
        put_sleb(s);
    } else if (op < DW_OP_reg0 || op > DW_OP_reg31) {
        umsg().die("DW_DIE_ATTR::add_data", "unsupported operation 0x%x", op);
    }
    DW_BLOCK *b = value.block;
    if (!b) {
        b = static_cast<DW_BLOCK *>(pdie->memz().alloc(sizeof(DW_BLOCK)));
        b->length = 0;
        b->data = nullptr;
        value.block = b;
    }
    // Each append copies the whole expression into a new array, while the block header stays the
    // same, so holders of the header see the longer data.
    auto *data = static_cast<uint8_t *>(pdie->memz().alloc(b->length + n));
    if (b->length) std::memcpy(data, b->data, b->length);
    std::memcpy(data + b->length, buf, n);
    b->data = data;
    b->length += n;
}

const char *DW_DIE::tag_name(unsigned long t) { return dw_tag_name(t); }

// The result may point into input or into a static string that the next call overwrites, so copy
// it if it must last. A name such as _$P$x comes back as $P$x without decoding.
const char *DW_DIE::demangle_name(const char *input, bool rem_namespace) {
    static std::string out;
    if (!input) return nullptr;
    if (!std::strncmp(input, "$O$", 3) || !std::strncmp(input, "$C$", 3)) return input;
    const char *rest = input + (input[0] == '_' || input[0] == '$');
    if (!std::strncmp(rest, "$P$", 3)) return rest;
    out = decode_id(rest, 1);
    // Parameters are cut first so that a colon inside them is not taken for the end of a
    // namespace: ns::f(a::b) gives ns::f, then f when rem_namespace is set.
    out = out.substr(0, out.find('('));
    if (rem_namespace && out.rfind(':') != std::string::npos) out = out.substr(out.rfind(':') + 1);
    out = out.substr(0, out.find('$'));
    return out.c_str();
}

// Prints the one operation at op, which must point into this attribute's block. An operation it
// does not know gives an empty string.
std::string DW_DIE_ATTR::locexpr_str(const uint8_t *op) const {
    if (!is_block() || !value.block || op < value.block->data ||
        op >= value.block->data + value.block->length)
        return "";
    bool big = pdie && pdie->d_info()->big_endian();
    DW_CURSOR c(op, static_cast<uint32_t>(value.block->data + value.block->length - op), big);
    uint8_t code = c.u8();
    char buf[64] = "";
    if (code == DW_OP_addr) {
        uint32_t a = c.u32();
        std::snprintf(buf, sizeof buf, "DW_OP_addr 0x%08x", a);
    } else if (code == DW_OP_constu || code == DW_OP_plus_uconst || code == DW_OP_regx) {
        uint32_t v = c.uleb();
        std::snprintf(buf, sizeof buf, "%s 0x%08x",
                      code == DW_OP_constu ? "DW_OP_plus_constu"
                      : code == DW_OP_regx ? "DW_OP_plus_regx"
                                           : "DW_OP_plus_uconst",
                      v);
    } else if (code >= DW_OP_reg0 && code <= DW_OP_reg31) {
        std::snprintf(buf, sizeof buf, "DW_OP_reg%d", code - DW_OP_reg0);
    } else if (code >= DW_OP_breg0 && code <= DW_OP_breg31) {
        int32_t v = c.sleb();
        // Signed offsets are printed as their 32-bit pattern, so -8 shows as 0xfffffff8.
        std::snprintf(buf, sizeof buf, "DW_OP_breg%d 0x%08x", code - DW_OP_breg0, static_cast<uint32_t>(v));
    } else if (code == DW_OP_bregx) {
        uint32_t r = c.uleb();
        int32_t v = c.sleb();
        std::snprintf(buf, sizeof buf, "DW_OP_plus_bregx 0x%08x 0x%08x", r, static_cast<uint32_t>(v));
    }
    return c.bad() ? "" : buf; // an operand cut by the block's end prints nothing
}
