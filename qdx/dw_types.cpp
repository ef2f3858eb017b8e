// Types from entries: each type entry becomes one node of the type package, then the
// references of the tree point at the nodes (merged across units) instead of offsets.

#include "dw_info.h"

#include "tp_pkg.h"
#include "user_msg.h"

#include <cstring>
#include <new>

namespace {

USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

constexpr uint32_t DW_LANG_C_plus_plus = 4;

// Deepest chain of references followed while one type is built; a crafted file could
// otherwise exhaust the host stack.
constexpr int max_type_depth = 256;

const char *attr_str(const DW_DIE *d, uint16_t at) {
    DW_DIE_ATTR *a = d->find_attr(at);
    // The form decides which member of value is valid, so it is checked before strval is read.
    return a && (a->form == DW_FORM_string || a->form == DW_FORM_strp) ? a->value.strval : nullptr;
}

uint32_t attr_u32(const DW_DIE *d, uint16_t at, uint32_t dflt = 0) {
    DW_DIE_ATTR *a = d->find_attr(at);
    // A block or a string holds no number, so it yields dflt just like a missing attribute.
    if (!a || a->is_block() || a->form == DW_FORM_string || a->form == DW_FORM_strp) return dflt;
    return a->form == DW_FORM_flag ? a->value.flag : a->value.constant;
}

// A member offset: a location expression, or a plain constant from newer producers.
uint32_t attr_loc(const DW_DIE *d, uint16_t at) {
    DW_DIE_ATTR *a = d->find_attr(at);
    if (!a) return 0;
    uint32_t v = 0;
    // An expression that cannot be evaluated gives 0, which callers cannot tell from a real offset
    // of 0.
    if (a->is_block()) return a->eval_locexpr(0, &v) ? v : 0;
    return attr_u32(d, at);
}

// True if the entry itself carries the C++ language code or, failing that, if the first compile
// unit entry below the tree's root does.
bool is_cpp(const DW_DIE *d) {
    DW_DIE *cu = nullptr;
    for (DW_DIE *t = d->info_cu()->die_tree ? d->info_cu()->die_tree->child : nullptr; t; t = t->sibling)
        if (t->tag == DW_TAG_compile_unit) {
            cu = t;
            break;
        }
    return (d->find_attr(DW_AT_language) && attr_u32(d, DW_AT_language) == DW_LANG_C_plus_plus) ||
           (cu && attr_u32(cu, DW_AT_language) == DW_LANG_C_plus_plus);
}

fkACS_KIND access_of(const DW_DIE *d) {
    // A missing attribute counts as private, while a code other than 2 and 3 counts as public.
    if (!d->find_attr(DW_AT_accessibility)) return fk_private;
    switch (attr_u32(d, DW_AT_accessibility)) {
    case 2: return fk_protected;
    case 3: return fk_private;
    default: return fk_public;
    }
}

const char *name_or_fake(DW_DIE *d, uint16_t at) {
    const char *n = attr_str(d, at);
    return n ? n : d->d_info()->fake_name();
}

// Bytes to bits, in 64 bits and saturated: a file's byte size must not wrap.
int bits_of_bytes(uint32_t bytes) { return tp_clamp_size(static_cast<int64_t>(bytes) * 8); }

} // namespace

const char *DEBUG_INFO::fake_name() {
    const char *n = make_fake_name();
    size_t len = std::strlen(n);
    // The copy, with its terminating zero, lives in memz, so callers keep the pointer and do not
    // free it.
    char *copy = static_cast<char *>(memz.alloc(static_cast<uint32_t>(len + 1)));
    std::memcpy(copy, n, len + 1);
    return copy;
}

// Rounds the size up to a multiple of the alignment, which is the room one array element takes:
// size 40 with alignment 32 gives (40 + 31) / 32 * 32 = 64. An alignment of 0 returns the size
// unchanged and avoids dividing by zero.
int DW_DIE::tp_get_container_size(const TYPE *t) {
    int64_t sz = t->size();
    uint32_t al = t->align();
    if (al == 0) return t->size();
    return tp_clamp_size((sz + al - 1) / al * al);
}

TYPE *DW_DIE::tp_ref_type(dw_attribute_type at) {
    TYPE_PKG *tp = d_info()->type_pkg();
    DW_DIE_ATTR *a = find_attr(at);
    // DWARF expresses void by leaving the type attribute out, as in a pointer to void or a
    // function without a result, so this is no error.
    if (!a) return tp->void_t;
    if (a->form == DW_FORM_ref_addr) return tp_ref_type(a->value.reference);
    // resolve_input_refs leaves this form behind. It turns up when a later unit builds an entry of
    // a unit whose references are already resolved.
    if (a->form == DW_FORM_type_ref) return a->value.type_ref ? a->value.type_ref : tp->void_t;
    umsg().warning(1, "unsupported attribute form:  %s", dw_form_name(a->form));
    return tp->void_t;
}

TYPE *DW_DIE::tp_ref_type(uint32_t offset) {
    DEBUG_INFO *di = d_info();
    TYPE_PKG *tp = di->type_pkg();
    // The table is asked before tp_busy on purpose. A class still being built is in both, and a
    // member pointing back at it must get the class node rather than a cycle warning.
    auto it = di->type_table.find(offset);
    if (it != di->type_table.end()) return it->second;
    DW_DIE *d = di->find_die(offset);
    if (!d || d->is_terminator()) {
        umsg().warning(1, "type reference to offset 0x%08x of .debug_info, where no entry lies", offset);
        return tp->void_t;
    }
    // Reached by cycles with no class in between, such as a typedef whose pointer leads back to
    // the typedef. The inner reference becomes void, which ends the recursion.
    if (di->tp_busy.count(offset)) {
        umsg().warning(1, "type reference cycle through the entry at offset 0x%08x of .debug_info", offset);
        return tp->void_t;
    }
    // tp_depth counts the tp_export calls in progress, so with 256 of them active the next
    // reference is cut off as void.
    if (di->tp_depth >= max_type_depth) {
        umsg().warning(1, "type references nested deeper than %d at offset 0x%08x of .debug_info",
                       max_type_depth, offset);
        return tp->void_t;
    }
    TYPE *t = d->tp_export();
    return t ? t : tp->void_t;
}

// Builds a signature from the entry's children; a null ret means the return type is read from
// DW_AT_type. The node is returned unfrozen, so the caller has to pass it to type_frozen, as
// tp_export and csu_mfunc do.
TYPE *DW_DIE::tp_export_func_type(TYPE *ret) {
    TYPE_PKG *tp = d_info()->type_pkg();
    if (!ret) ret = tp_ref_type(DW_AT_type);
    bool vararg = false;
    // mk_func needs the vararg flag up front, so the children are scanned once for it before the
    // second pass adds the parameters.
    for (DW_DIE *c = child; c; c = c->sibling) vararg |= c->tag == DW_TAG_unspecified_parameters;
    TYPE *f = tp->mk_func(ret, is_cpp(this), true, vararg, cck_norm, 0, 0);
    for (DW_DIE *c = child; c; c = c->sibling)
        if (c->tag == DW_TAG_formal_parameter) {
            TYPE *pt = c->tp_ref_type(DW_AT_type);
            f->add_arg(new fkPARAM(pt, pt->is_reference()));
        }
    return f;
}

namespace {

TYPE *export_base(DW_DIE *d, TYPE_PKG *tp) {
    // The two arrays run in parallel: names[i] belongs to types[i], so an entry must be added at
    // the same position in both. Only an exact name matches; any other name, or none, gives void.
    static const char *const names[] = {"bool",  "signed char",    "unsigned char", "wchar_t",
                                        "short", "unsigned short", "int",           "unsigned int",
                                        "long",  "unsigned long",  "long long",     "unsigned long long",
                                        "float", "double",         "long double"};
    TYPE *const types[] = {tp->bool_t,   tp->schar_t,  tp->uchar_t, tp->wchar_t_t, tp->short_t,
                           tp->ushort_t, tp->int_t,    tp->uint_t,  tp->long_t,    tp->ulong_t,
                           tp->llong_t,  tp->ullong_t, tp->float_t, tp->double_t,  tp->ldouble_t};
    const char *n = attr_str(d, DW_AT_name);
    if (n)
        for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
            if (!std::strcmp(n, names[i])) return types[i];
    return tp->void_t;
}

uint8_t qual_bit(uint16_t tag) {
    switch (tag) {
    case DW_TAG_const_type: return TQ_CONST;
    case DW_TAG_volatile_type: return TQ_VOLATILE;
    case DW_TAG_packed_type: return TQ_PACKED;
    case DW_TAG_near_type: return TQ_NEAR;
    case DW_TAG_far_type: return TQ_FAR;
    case DW_TAG_ioport_type: return TQ_IOPORT;
    case DW_TAG_restrict_type: return TQ_RESTRICT;
    case DW_TAG_onchip_type: return TQ_ONCHIP;
    // Zero means "not a qualifier", and the default branch of tp_export relies on it.
    default: return 0;
    }
}

// Each child is one dimension, outermost first, so the array is built from the last child
// outwards. For int a[2][3] the upper bounds are 1 and 2: first 3 elements of 32 bits make 96
// bits, then 2 of those make 192.
TYPE *export_array(DW_DIE *d, TYPE_PKG *tp) {
    TYPE *elem = d->tp_ref_type(DW_AT_type);
    bool cpp = is_cpp(d);
    std::vector<DW_DIE *> dims;
    for (DW_DIE *c = d->child; c; c = c->sibling) dims.push_back(c);
    auto count_of = [](DW_DIE *c) -> int {
        if (!c->find_attr(DW_AT_upper_bound)) return 0;
        // The count is the upper bound plus 1, computed in 64 bits: a bound of 0xffffffff becomes
        // 4294967296 and is capped at 0x7fffffff instead of wrapping to 0. A missing bound gives
        // 0, meaning an unknown count.
        int64_t n = static_cast<int64_t>(attr_u32(c, DW_AT_upper_bound)) + 1;
        return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
    };
    if (dims.empty()) // no dimension: an array of unknown size
        return tp->mk_array(elem, cpp, 0, 0, elem->align(), false);
    int n = count_of(dims.back());
    // Elements are spaced by their padded size, hence the container size here. The outer
    // dimensions can use size() directly because an inner array already includes that padding.
    TYPE *arr = tp->mk_array(elem, cpp, n,
                             tp_clamp_size(static_cast<int64_t>(DW_DIE::tp_get_container_size(elem)) * n),
                             elem->align(), n != 0);
    // The decrement inside the condition skips the last dimension, already used above, and ends
    // the loop at once when there is only one.
    for (size_t i = dims.size() - 1; i-- > 0;) {
        int m = count_of(dims[i]);
        arr = tp->mk_array(arr, cpp, m, tp_clamp_size(static_cast<int64_t>(arr->size()) * m), arr->align(),
                           m != 0);
    }
    return arr;
}

TYPE *export_enum(DW_DIE *d, TYPE_PKG *tp) {
    const char *name = name_or_fake(d, DW_AT_name);
    // A mere declaration has no size or enumerators to read, so it gets unsigned int and is not
    // marked complete.
    if (d->find_attr(DW_AT_declaration) && attr_u32(d, DW_AT_declaration) == 1)
        return tp->mk_enum(name, tp->uint_t);
    int64_t bits = static_cast<int64_t>(attr_u32(d, DW_AT_byte_size)) * 8;
    // The underlying type is the first one wide enough: a byte size of 2 gives 16 bits and
    // unsigned short, 4 gives 32 bits and unsigned int.
    TYPE *under = bits <= 8 ? tp->bool_t : bits <= 16 ? tp->ushort_t : bits <= 32 ? tp->uint_t : tp->ullong_t;
    TYPE *e = tp->mk_enum(name, under);
    bool any = false;
    for (DW_DIE *c = d->child; c; c = c->sibling) {
        const char *en = attr_str(c, DW_AT_name);
        // The value is read as 32 unsigned bits and cast to int, so 0xffffffff becomes -1.
        e->add_etor(new fkETOR(en ? en : "", static_cast<int>(attr_u32(c, DW_AT_const_value))));
        any = true;
    }
    if (any) e->set_is_complete(true);
    return e;
}

void csu_mdata(DW_DIE *m, TYPE *cls) {
    const char *name = name_or_fake(m, DW_AT_symbol_name);
    TYPE *mt = m->tp_ref_type(DW_AT_type);
    fkACS_KIND acs = access_of(m);
    // A member without a location takes no room in the object, so it is recorded as static data.
    if (!m->find_attr(DW_AT_data_member_location)) {
        cls->add_sdata(new fkSDATA(mt, name, acs));
        return;
    }
    // Offsets are kept in bits. A bit-field at byte 4 with bit offset 3 and bit size 5 starts at 4
    // * 8 + 3 = 35 and is 5 wide; an ordinary member takes the full size of its type.
    int64_t loc = static_cast<int64_t>(attr_loc(m, DW_AT_data_member_location)) * 8;
    int width = mt->size();
    bool bitfld = m->find_attr(DW_AT_bit_offset) || m->find_attr(DW_AT_bit_size);
    if (bitfld) {
        loc += attr_u32(m, DW_AT_bit_offset);
        width = tp_clamp_size(attr_u32(m, DW_AT_bit_size));
    }
    cls->add_mdata(new fkMDATA(mt, name, acs, tp_clamp_size(loc), bitfld, width));
}

void csu_mfunc(DW_DIE *m, TYPE *cls) {
    DEBUG_INFO *di = m->d_info();
    const char *name = attr_str(m, DW_AT_symbol_name);
    bool is_static = m->find_attr(DW_AT_external) && attr_u32(m, DW_AT_external) != 0;
    int vidx = 0;
    bool virt = false, pure = false;
    if (m->find_attr(DW_AT_virtuality)) {
        vidx = static_cast<int>(attr_loc(m, DW_AT_vtable_elem_location));
        uint32_t v = attr_u32(m, DW_AT_virtuality);
        // DWARF codes virtuality as 0 for none, 1 for virtual and 2 for pure virtual, so a pure
        // function sets both flags.
        virt = v == 1 || v == 2;
        pure = v == 2;
    }
    TYPE *ft = m->tp_export_func_type(nullptr);
    // This signature does not pass through tp_export, which freezes what it builds, so it is
    // frozen here once its parameters are in.
    di->type_pkg()->type_frozen(ft);
    auto *mf = new fkMFUNC(name ? name : "", ft, access_of(m), vidx, false, virt, pure, is_static);
    cls->add_mfunc(mf);
    // The zone hands out raw storage and no constructor runs, so the fields are assigned one by
    // one. The record is filed under the declaration's offset, where resolve_input_refs finds it
    // for a definition whose DW_AT_specification points there.
    auto *rec = static_cast<DW_MFUNC *>(di->zone().alloc(sizeof(DW_MFUNC)));
    rec->containing_csu = cls;
    rec->mfunc = mf;
    rec->decl = m;
    di->mfunc_table[m->die_ref] = rec;
}

TYPE *export_csu(DW_DIE *d, TYPE_PKG *tp) {
    DEBUG_INFO *di = d->d_info();
    const char *name = name_or_fake(d, DW_AT_name);
    bool complete = !d->find_attr(DW_AT_declaration);
    int size = bits_of_bytes(attr_u32(d, DW_AT_byte_size));
    TYPE *t = d->tag == DW_TAG_union_type   ? tp->mk_union(name, size, 0, complete, 0, false)
              : d->tag == DW_TAG_class_type ? tp->mk_class(name, size, 0, complete, 0, false)
                                            : tp->mk_struct(name, size, 0, complete, 0, false);
    // tp_export still enters the declaration in the table; its children are not looked at.
    if (!complete) return t;
    // In the table before the members, so that members referring back find the class.
    di->type_table[d->die_ref] = t;
    for (DW_DIE *c = d->child; c; c = c->sibling) {
        switch (c->tag) {
        case DW_TAG_member: csu_mdata(c, t); break;
        case DW_TAG_inheritance: {
            TYPE *bt = c->tp_ref_type(DW_AT_type);
            bool virt = c->find_attr(DW_AT_virtuality) && attr_u32(c, DW_AT_virtuality) != 0;
            t->add_bclass(new fkBCLASS(bt, static_cast<int>(attr_loc(c, DW_AT_data_member_location)),
                                       access_of(c), virt));
            break;
        }
        case DW_TAG_friend: t->add_cfriend(new fkTYPE_ELEM(c->tp_ref_type(DW_AT_friend))); break;
        case DW_TAG_subprogram: csu_mfunc(c, t); break;
        // Other children are taken as nested types and built by offset, which shares the node with
        // any other reference to them. export_type_info does not descend into a type, so this is
        // where they are reached.
        default: t->add_ntype(new fkTYPE_ELEM(d->tp_ref_type(c->die_ref))); break;
        }
    }
    return t;
}

} // namespace

TYPE *DW_DIE::tp_export() {
    DEBUG_INFO *di = d_info();
    TYPE_PKG *tp = di->type_pkg();
    auto it = di->type_table.find(die_ref);
    if (it != di->type_table.end()) return it->second;
    // The entry stays busy until its node is done. The insert and the increment must be paired
    // with the erase and the decrement below, so no case may return early.
    di->tp_busy.insert(die_ref);
    ++di->tp_depth;
    TYPE *t = nullptr;
    switch (tag) {
    case DW_TAG_structure_type:
    case DW_TAG_union_type:
    case DW_TAG_class_type: t = export_csu(this, tp); break;
    case DW_TAG_base_type: t = export_base(this, tp); break;
    case DW_TAG_ptr_to_member_type:
        t = tp->mk_ptm(tp_ref_type(DW_AT_type), tp_ref_type(DW_AT_containing_type), 32, 32);
        break;
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type: {
        TYPE *to = tp_ref_type(DW_AT_type);
        bool ref = tag == DW_TAG_reference_type;
        if (find_attr(DW_AT_address_class)) {
            // The address class is used as the width of the pointer or reference in bits.
            int bits = tp_clamp_size(attr_u32(this, DW_AT_address_class));
            t = ref ? tp->mk_ref(to, bits, 32) : tp->mk_ptr(to, bits, 32);
        } else {
            t = ref ? tp->mk_ref(to) : tp->mk_ptr(to);
        }
        break;
    }
    case DW_TAG_typedef: {
        // The typedef copies size and alignment from its target, so the target has to be built
        // first.
        TYPE *named = tp_ref_type(DW_AT_type);
        const char *n = attr_str(this, DW_AT_name);
        t = tp->mk_typedef(n ? n : di->fake_name(), is_cpp(this), named, named->size(), named->align(),
                           false);
        break;
    }
    case DW_TAG_enumeration_type: t = export_enum(this, tp); break;
    case DW_TAG_array_type: t = export_array(this, tp); break;
    case DW_TAG_subroutine_type: t = tp_export_func_type(nullptr); break;
    default:
        if (uint8_t q = qual_bit(tag))
            t = tp->mk_qual(tp_ref_type(DW_AT_type), q);
        else
            t = tp->void_t; // a type tag without a builder (string, set, file, thrown)
        break;
    }
    --di->tp_depth;
    di->tp_busy.erase(die_ref);
    tp->type_frozen(t);
    // For a complete class this stores the same node again; for the others it is the first entry,
    // which makes later references reuse the node.
    di->type_table[die_ref] = t;
    return t;
}

// Stops at the first type entry on each path, since tp_export takes care of what lies inside it.
// Other entries are searched further, which finds types local to functions and blocks.
void DW_DIE::export_type_info() {
    if (is_type()) {
        tp_export();
        return;
    }
    for (DW_DIE *c = child; c; c = c->sibling) c->export_type_info();
}

void DW_DIE::resolve_input_refs() {
    DEBUG_INFO *di = d_info();
    for (DW_DIE *c = child; c; c = c->sibling) c->resolve_input_refs();
    for (uint32_t i = 0; i < attr_count; ++i) {
        DW_DIE_ATTR &a = attrs[i];
        // A specification is first looked up among the member functions; if it is not there, it
        // falls through to the type lookup below.
        if (a.type == DW_AT_specification && (a.form == DW_FORM_ref_addr)) {
            auto it = di->mfunc_table.find(a.value.reference);
            if (it != di->mfunc_table.end()) {
                DW_MFUNC *m = it->second;
                // The class is matched against the other units first, and only then is get_equiv
                // asked for the node that stands for it.
                find_compatible_type(m->containing_csu);
                m->containing_csu = m->containing_csu->get_equiv();
                a.form = DW_FORM_mfunc_ref;
                a.value.mfunc_ref = m;
                continue;
            }
        }
        if (a.form == DW_FORM_ref_addr) {
            auto it = di->type_table.find(a.value.reference);
            // References to entries that are not types are not in the table and stay as offsets.
            if (it == di->type_table.end()) continue;
            find_compatible_type(it->second);
            // Form and value change together, because readers such as tp_ref_type choose the
            // member of value by the form.
            a.form = DW_FORM_type_ref;
            a.value.type_ref = it->second->get_equiv();
        }
    }
}

void DEBUG_INFO::export_type_info() {
    for (INFO_CU *cu : culist) {
        type_pkg_->new_trans_unit();
        cu->die_tree->export_type_info();
        cu->die_tree->purge_type_info();
        cu->die_tree->resolve_input_refs();
    }
    // Offsets are keys across the whole section, so the table is kept through all units and
    // dropped only when their references have been resolved.
    type_table.clear();
    tp_busy.clear();
    globals_changed();
}
