// The type package: basic types, factories, registration with hash-consing, deletion, fake names.

#include "tp_pkg.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Process-wide state shared by every package: the tree, the live packages and the counters.
struct TP_REGISTRY {
    // The void node at the top of the tree. The first package creates it, and the last one to go
    // frees it with everything below.
    TYPE *root_type = nullptr;
    int tp_count = 0;
    eABI_KIND abi = ak_vqabi;
    unsigned fake_count = 0;
    uint32_t merge_id = 0;
    TYPE_PKG *live = nullptr;
};

TP_REGISTRY reg;

} // namespace

// Pins a 64-bit product to the range of int, so an oversized array gets INT_MAX rather than a
// wrapped, possibly negative size.
int tp_clamp_size(int64_t bits) {
    if (bits > INT_MAX) return INT_MAX;
    if (bits < INT_MIN) return INT_MIN;
    return static_cast<int>(bits);
}

// The buffer is static and the next call overwrites it, so the result must be copied at once, as
// fix_fake_name() does. The first names are $$fake0 and $$fake1.
const char *make_fake_name() {
    static char buf[32];
    std::snprintf(buf, sizeof buf, "$$fake%u", reg.fake_count++);
    return buf;
}

bool is_fake_name(const char *name) { return name && std::strncmp(name, "$$fake", 6) == 0; }

uint32_t tp_new_merge_id() {
    // In merge_csu() 0 means not being compared, so the counter steps over it: after 4294967295
    // comes 1.
    if (++reg.merge_id == 0) ++reg.merge_id;
    return reg.merge_id;
}

TYPE *TYPE_PKG::root_type() { return reg.root_type; }
int TYPE_PKG::tp_count() { return reg.tp_count; }
eABI_KIND TYPE_PKG::abi() { return reg.abi; }
void TYPE_PKG::set_abi(eABI_KIND a) { reg.abi = a; }

void TYPE_PKG::reset_for_tests() {
    reg.fake_count = 0;
    reg.merge_id = 0;
    reg.abi = ak_vqabi;
}

TYPE_PKG::TYPE_PKG() {
    guid = 1;
    trans_unit_id_ = 0;
    ++reg.tp_count;
    next_live = reg.live;
    if (reg.live) reg.live->prev_live = this;
    reg.live = this;
    if (reg.tp_count == 1) {
        // The root is built by hand because register_type() needs an existing base to file a node
        // under. It takes uid 1.
        TYPE *r = new TYPE(TYPE::tpk_void);
        r->uid_ = guid++;
        r->tp_ = this;
        reg.root_type = r;
    }
    void_t = mk_void();
    voidptr_t = mk_ptr(void_t);
    // k indexes this table, so its order must follow the IKIND values, as must that of geom in
    // mk_int().
    TYPE **ints[] = {&bool_t, &schar_t, &uchar_t, &wchar_t_t, &short_t, &ushort_t,
                     &int_t,  &uint_t,  &long_t,  &ulong_t,   &llong_t, &ullong_t};
    for (int k = itk_bool; k <= itk_last; ++k) *ints[k] = mk_int(static_cast<IKIND>(k), true);
    float_t = mk_fltpt(ftk_float);
    double_t = mk_fltpt(ftk_double);
    ldouble_t = mk_fltpt(ftk_ldouble);
}

TYPE_PKG::~TYPE_PKG() {
    // The package leaves the count and the live list first. After that a count of 0 means no other
    // package needs the tree; otherwise reg.live is a surviving package, which hand_over_nodes()
    // needs as heir.
    --reg.tp_count;
    (prev_live ? prev_live->next_live : reg.live) = next_live;
    if (next_live) next_live->prev_live = prev_live;
    if (reg.tp_count == 0) {
        delete_type_tree(reg.root_type, true, false);
        reg.root_type = nullptr;
    } else {
        hand_over_nodes();
    }
}

// The tree outlives this package; nodes it registered must not keep a dangling owner, since
// elem_type() builds through it.
void TYPE_PKG::hand_over_nodes() {
    TYPE_PKG *heir = reg.live;
    std::vector<TYPE *> todo{reg.root_type};
    while (!todo.empty()) {
        TYPE *t = todo.back();
        todo.pop_back();
        if (t->tp_ == this) t->tp_ = heir;
        for (TYPE *x = t->based_types_; x; x = x->next_base) todo.push_back(x);
    }
}

TYPE *TYPE_PKG::root() const { return reg.root_type; }

// Gives the parent of a node in the tree. For a pointer to const int the path is pointer,
// qualifier, int, root. The fields read here must not change while a node is registered, or
// remove_from_base() would go to the wrong list.
TYPE *TYPE_PKG::base_type(const TYPE *t) {
    switch (t->kind_) {
    case TYPE::tpk_void:
    case TYPE::tpk_integral:
    case TYPE::tpk_fltpt:
    case TYPE::tpk_fxtpt:
    case TYPE::tpk_enum:
    case TYPE::tpk_class:
    case TYPE::tpk_struct:
    case TYPE::tpk_union: return reg.root_type;
    case TYPE::tpk_pointer: return t->v.type_pointed_to;
    case TYPE::tpk_ptm: return t->v.ptm.type_pointed_to;
    case TYPE::tpk_reference: return t->v.type_referenced;
    case TYPE::tpk_qualifier: return t->v.qual.type_qualified;
    case TYPE::tpk_typedef: return t->v.tdef->type_named;
    // elem_type() of an array node is its bare element type: the node itself is unqualified.
    case TYPE::tpk_array: return t->v.array->elemtype;
    case TYPE::tpk_func: return t->v.fun->ret_type;
    default: tp_die("bad kind:  TYPE_PKG::base_type()");
    }
}

TYPE *TYPE_PKG::register_type(TYPE *t, TYPE *base) {
    t->trans_unit_id_ = trans_unit_id_;
    // A node that is not frozen yet goes back without a uid or a place in the tree; type_frozen()
    // brings it here again. A node with a uid is already registered and is not filed twice.
    if (!t->frozen_ || t->uid_) return t;
    t->tp_ = this;
    if (!t->is_udt()) {
        // Equal types on the same base are folded: a second pointer to int finds the first and is
        // deleted, so callers must go on with the returned pointer. A node that has types built on
        // it is not folded, as they still need it.
        for (TYPE *x = base->based_types_; x && !t->based_types_; x = x->next_base) {
            if (x != t && exact_types(x, t)) {
                delete_type_tree(t, false, true);
                return x;
            }
        }
    }
    assign_uid(t);
    base->add_base(t);
    return t;
}

void TYPE_PKG::assign_uid(TYPE *t) {
    t->uid_ = guid++;
    if (t->is_csu()) {
        int n = 0;
        // Data members are numbered from 1 within their class, apart from the type uids.
        for (fkMDATA *m = t->mdata(); m; m = m->next) m->set_uid(++n);
    }
}

// Finishes the kinds that are built in steps, such as a function that gets its parameters after
// mk_func(). t is a reference because registration may delete the node and return an equal older
// one; other copies of the old pointer are then invalid.
void TYPE_PKG::type_frozen(TYPE *&t) {
    if (t->frozen_ && t->uid_) return;
    // Must come before register_type(), which turns unfrozen nodes away.
    t->frozen_ = true;
    switch (t->kind_) {
    case TYPE::tpk_array:
    case TYPE::tpk_func:
    case TYPE::tpk_enum:
    case TYPE::tpk_class:
    case TYPE::tpk_struct:
    case TYPE::tpk_union: t = register_type(t, base_type(t)); break;
    default:
        if (t->kind_ < TYPE::tpk_void || t->kind_ > TYPE::tpk_last) tp_die("bad kind: type_frozen()");
        break;
    }
}

void TYPE_PKG::remove_from_base(TYPE *t) { base_type(t)->unlink_based(t); }

void TYPE_PKG::delete_type_tree(TYPE *t, bool recur, bool force) {
    // Without recur only a node with nothing built on it is deleted. If types hang below it, force
    // makes that fatal; otherwise the node is kept.
    if (!recur) {
        if (!t->based_types_) {
            remove_from_base(t);
            delete t;
        } else if (force) {
            tp_die("Nonrecusive type tree delete with nonempty based list:  TYPE_PKG::delete_type_tree");
        }
        return;
    }
    // Unhook the subtree's top so no list keeps a dangling entry; then free it children first
    // (reverse pre-order), without recursion since type chains come from files.
    if (t != reg.root_type) remove_from_base(t);
    std::vector<TYPE *> order{t};
    // order grows while it is scanned, so parents come before their children: int, int *, int **
    // is freed from the right.
    for (size_t i = 0; i < order.size(); ++i)
        for (TYPE *x = order[i]->based_types_; x; x = x->next_base) order.push_back(x);
    for (size_t i = order.size(); i-- > 0;) delete order[i];
}

STR TYPE_PKG::fix_fake_name(const char *name) {
    // A generated name passed in is replaced as well, so one taken from elsewhere cannot collide
    // with a name made here.
    if (name && !is_fake_name(name)) return STR(name);
    return STR(make_fake_name());
}

// Every parameter counts in full, including const on the first, which merge_first_param() lets
// pass.
bool TYPE_PKG::equal_params(const fkPARAM *p1, const fkPARAM *p2) {
    for (; p1 && p2; p1 = p1->next, p2 = p2->next)
        if (p1->pass_by_ref_ != p2->pass_by_ref_ || !exact_types(p1->type_, p2->type_)) return false;
    return !p1 && !p2;
}

// Order matters here, unlike in merge_enums().
bool TYPE_PKG::equal_etors(const fkETOR *e1, const fkETOR *e2) {
    for (; e1 && e2; e1 = e1->next, e2 = e2->next)
        if (e1->value_ != e2->value_ || std::strcmp(e1->name(), e2->name()) != 0) return false;
    return !e1 && !e2;
}

// Structural equality for folding nodes, stricter than merge_types(): typedefs are not looked
// through, and size, alignment and the C++ flag must match too. Components are compared the same
// way, and a shared node ends the descent by identity.
bool TYPE_PKG::exact_types(const TYPE *a, const TYPE *b) {
    if (a->frozen_ != b->frozen_) return false;
    if (a == b) return true;
    if (a->kind_ != b->kind_ || a->size_ != b->size_ || a->align_ != b->align_ ||
        a->is_cpp_decl != b->is_cpp_decl)
        return false;
    switch (a->kind_) {
    case TYPE::tpk_void: return true;
    case TYPE::tpk_integral:
        return a->v.integral.kind == b->v.integral.kind &&
               a->v.integral.has_expl_sign == b->v.integral.has_expl_sign && a->is_bool() == b->is_bool() &&
               a->is_lowered_ptm() == b->is_lowered_ptm();
    case TYPE::tpk_fltpt: return a->v.fkind == b->v.fkind;
    case TYPE::tpk_fxtpt:
        return a->v.fxtpt.binpt == b->v.fxtpt.binpt &&
               exact_types(a->v.fxtpt.underlying_type, b->v.fxtpt.underlying_type);
    case TYPE::tpk_pointer: return exact_types(a->v.type_pointed_to, b->v.type_pointed_to);
    case TYPE::tpk_reference: return exact_types(a->v.type_referenced, b->v.type_referenced);
    case TYPE::tpk_qualifier: return a->v.qual.qkind == b->v.qual.qkind && exact_types(a->stqs(), b->stqs());
    case TYPE::tpk_typedef:
        return std::strcmp(a->v.tdef->name.c_str(), b->v.tdef->name.c_str()) == 0 &&
               a->v.tdef->is_lowered == b->v.tdef->is_lowered &&
               exact_types(a->v.tdef->type_named, b->v.tdef->type_named);
    case TYPE::tpk_array:
        return a->v.array->is_complete == b->v.array->is_complete && a->v.array->nelem == b->v.array->nelem &&
               exact_types(a->v.array->elemtype, b->v.array->elemtype);
    case TYPE::tpk_ptm:
        return exact_types(a->v.ptm.type_pointed_to, b->v.ptm.type_pointed_to) &&
               exact_types(a->v.ptm.containing_type, b->v.ptm.containing_type);
    case TYPE::tpk_func: {
        const FUNC_TYPE *f = a->v.fun, *g = b->v.fun;
        return f->call_conv == g->call_conv && f->is_vararg == g->is_vararg && f->is_proto == g->is_proto &&
               exact_types(f->ret_type, g->ret_type) && equal_params(f->params.head, g->params.head);
    }
    case TYPE::tpk_enum:
        return std::strcmp(a->v.en->name.c_str(), b->v.en->name.c_str()) == 0 &&
               exact_types(a->v.en->storage_type, b->v.en->storage_type) &&
               equal_etors(a->v.en->etors.head, b->v.en->etors.head);
    case TYPE::tpk_class:
    case TYPE::tpk_struct:
    // Separate class nodes are never equal, even with the same name and members. This also ends
    // the descent, so a class that refers to itself needs no guard as in merge_csu().
    case TYPE::tpk_union: return false;
    default: tp_die("unhandled type kind: exact_types()");
    }
}

TYPE *TYPE_PKG::mk_void() { return register_type(new TYPE(TYPE::tpk_void), reg.root_type); }

TYPE *TYPE_PKG::mk_int(IKIND k, bool sign) {
    static const int geom[][2] = {
        {TP_BOOLSZ, TP_BOOLALN},   {TP_CHARSZ, TP_CHARALN},   {TP_CHARSZ, TP_CHARALN},
        {TP_WCHARSZ, TP_WCHARALN}, {TP_SHORTSZ, TP_SHORTALN}, {TP_SHORTSZ, TP_SHORTALN},
        {TP_INTSZ, TP_INTALN},     {TP_INTSZ, TP_INTALN},     {TP_LONGSZ, TP_LONGALN},
        {TP_LONGSZ, TP_LONGALN},   {TP_LLONGSZ, TP_LLONGALN}, {TP_LLONGSZ, TP_LLONGALN}};
    if (k < itk_bool || k > itk_last) tp_die("Bad kind: TYPE_PKG::mk_int");
    int align = geom[k][1];
    // Among the integers the ABI changes only the alignment of long long; sizes stay the same.
    if ((k == itk_llong || k == itk_ullong) && is_eabi()) align = TP_LLONGALN_EABI;
    return mk_int(k, sign, geom[k][0], static_cast<uint32_t>(align), false, false);
}

TYPE *TYPE_PKG::mk_int(IKIND k, bool sign, int size, uint32_t align, bool _is_bool, bool _is_ptm) {
    TYPE *t = new TYPE(TYPE::tpk_integral, size, align, nullptr);
    // The explicit-sign flag is part of the identity: the same kind made with sign true and with
    // sign false gives two nodes.
    t->v.integral = {k, sign, _is_bool, _is_ptm};
    // Set before registration, or register_type() would return the node without filing it.
    t->frozen_ = true;
    return register_type(t, reg.root_type);
}

TYPE *TYPE_PKG::mk_fltpt(FKIND k) {
    switch (k) {
    case ftk_float: return mk_fltpt(k, TP_FLOATSZ, TP_FLOATALN);
    case ftk_double: return mk_fltpt(k, TP_DOUBLESZ, is_eabi() ? TP_DOUBLEALN_EABI : TP_DOUBLEALN);
    case ftk_ldouble: return mk_fltpt(k, TP_LDOUBLESZ, is_eabi() ? TP_LDOUBLEALN_EABI : TP_LDOUBLEALN);
    default: tp_die("Bad fltpt_kind: TYPE_PKG::mk_fltpt");
    }
}

TYPE *TYPE_PKG::mk_fltpt(FKIND k, int size, uint32_t align) {
    TYPE *t = new TYPE(TYPE::tpk_fltpt, size, align, nullptr);
    t->v.fkind = k;
    t->frozen_ = true;
    return register_type(t, reg.root_type);
}

TYPE *TYPE_PKG::mk_ptr_or_ref(TYPE::KIND k, TYPE *type, int size, uint32_t align) {
    TYPE *t = new TYPE(k, size, align, nullptr);
    (k == TYPE::tpk_pointer ? t->v.type_pointed_to : t->v.type_referenced) = type;
    t->frozen_ = true;
    return register_type(t, type);
}

TYPE *TYPE_PKG::mk_ptr(TYPE *type) { return mk_ptr_or_ref(TYPE::tpk_pointer, type, TP_PTRSZ, TP_PTRALN); }
TYPE *TYPE_PKG::mk_ptr(TYPE *type, int size, uint32_t align) {
    return mk_ptr_or_ref(TYPE::tpk_pointer, type, size, align);
}
TYPE *TYPE_PKG::mk_ref(TYPE *type) { return mk_ptr_or_ref(TYPE::tpk_reference, type, TP_PTRSZ, TP_PTRALN); }
TYPE *TYPE_PKG::mk_ref(TYPE *type, int size, uint32_t align) {
    return mk_ptr_or_ref(TYPE::tpk_reference, type, size, align);
}

TYPE *TYPE_PKG::mk_qual(TYPE *type, uint8_t q) { return mk_qual(type, q, type->size_, type->align_); }

TYPE *TYPE_PKG::mk_qual(TYPE *type, uint8_t q, int size, uint32_t align) {
    // Nothing new to add, so the type itself comes back and size and align are ignored. Adding
    // const to a const int gives the same const int.
    if ((q & ~type->qual_kind(true)) == 0) return type;
    // Flatten: one qualifier node with the combined set over the unqualified type.
    while (type->kind_ == TYPE::tpk_qualifier) {
        // const on a volatile int becomes one node with both bits over int, so either order of
        // adding them leads to the same node when size and alignment agree.
        q |= type->v.qual.qkind;
        type = type->stqs();
    }
    TYPE *t = new TYPE(TYPE::tpk_qualifier, size, align, type->refd_type_);
    t->v.qual = {type, q};
    t->frozen_ = true;
    return register_type(t, type);
}

TYPE *TYPE_PKG::mk_typedef(const char *name, bool is_cpp, TYPE *named, bool is_lowered) {
    return mk_typedef(name, is_cpp, named, named->size_, named->align_, is_lowered);
}

TYPE *TYPE_PKG::mk_typedef(const char *name, bool is_cpp, TYPE *named, int size, uint32_t align,
                           bool is_lowered) {
    TYPE *t = new TYPE(TYPE::tpk_typedef, size, align, named->refd_type_);
    t->v.tdef->type_named = named;
    t->v.tdef->name = fix_fake_name(name);
    t->v.tdef->is_lowered = is_lowered;
    t->set_cpp(is_cpp);
    t->frozen_ = true;
    return register_type(t, named);
}

// Unknown length: count, size and alignment are 0 and the array is incomplete.
TYPE *TYPE_PKG::mk_array(TYPE *elem, bool is_cpp) { return mk_array(elem, is_cpp, 0, 0, 0, false); }

TYPE *TYPE_PKG::mk_array(TYPE *elem, bool is_cpp, int num_elem, bool is_complete) {
    // Widened before multiplying: an element size of 32 times 100,000,000 elements is
    // 3,200,000,000, which is clamped to 2,147,483,647.
    int size = tp_clamp_size(static_cast<int64_t>(elem->size_) * num_elem);
    return mk_array(elem, is_cpp, num_elem, size, elem->align_, is_complete);
}

TYPE *TYPE_PKG::mk_array(TYPE *elem, bool is_cpp, int num_elem, int size, uint32_t align, bool is_complete) {
    TYPE *t = new TYPE(TYPE::tpk_array, size, align, nullptr);
    t->v.array->elemtype = elem;
    t->v.array->nelem = num_elem;
    t->v.array->is_complete = is_complete;
    t->set_cpp(is_cpp);
    t->frozen_ = true;
    return register_type(t, elem);
}

TYPE *TYPE_PKG::mk_ptm(TYPE *pointee, TYPE *cls, int size, uint32_t align) {
    TYPE *t = new TYPE(TYPE::tpk_ptm, size, align, nullptr);
    t->v.ptm = {pointee, cls};
    t->frozen_ = true;
    // Filed under the pointee, not the class, so int A::* and int B::* are siblings, told apart by
    // the class comparison in exact_types().
    return register_type(t, pointee);
}

// frozen_ is not set here since the parameters are still to come. type_frozen() later compares the
// complete function with others of the same return type.
TYPE *TYPE_PKG::mk_func(TYPE *ret, bool is_cpp, bool is_proto, bool is_vararg, CC_KIND cc, int size,
                        uint32_t align) {
    TYPE *t = new TYPE(TYPE::tpk_func, size, align, nullptr);
    t->v.fun->ret_type = ret;
    t->v.fun->is_proto = is_proto;
    t->v.fun->is_vararg = is_vararg;
    t->v.fun->call_conv = cc;
    t->set_cpp(is_cpp);
    return register_type(t, ret);
}

TYPE *TYPE_PKG::mk_enum(const char *name, TYPE *under) {
    return mk_enum(name, under, under->size_, under->align_);
}

TYPE *TYPE_PKG::mk_enum(const char *name, TYPE *under, int size, uint32_t align) {
    TYPE *t = new TYPE(TYPE::tpk_enum, size, align, nullptr);
    t->v.en->storage_type = under;
    t->v.en->name = fix_fake_name(name);
    // The base is the root, not the underlying type, as in base_type(). Enumerators follow, and
    // type_frozen() then registers the enum.
    return register_type(t, reg.root_type);
}

TYPE *TYPE_PKG::mk_csu(TYPE::KIND k, const char *name, int size, uint32_t align, bool is_complete,
                       int vtbl_loc, bool is_lowered) {
    TYPE *t = new TYPE(k, fix_fake_name(name).c_str(), size, align);
    t->v.cls->is_complete = is_complete;
    t->v.cls->vtbl_loc = vtbl_loc;
    t->v.cls->is_lowered = is_lowered;
    return register_type(t, reg.root_type);
}

TYPE *TYPE_PKG::mk_class(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                         bool is_lowered) {
    return mk_csu(TYPE::tpk_class, name, size, align, is_complete, vtbl_loc, is_lowered);
}
TYPE *TYPE_PKG::mk_struct(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                          bool is_lowered) {
    return mk_csu(TYPE::tpk_struct, name, size, align, is_complete, vtbl_loc, is_lowered);
}
TYPE *TYPE_PKG::mk_union(const char *name, int size, uint32_t align, bool is_complete, int vtbl_loc,
                         bool is_lowered) {
    return mk_csu(TYPE::tpk_union, name, size, align, is_complete, vtbl_loc, is_lowered);
}
// A declaration by name only: incomplete with size 0, which check_size_align() does not hold
// against a definition and merge_csu() matches by name.
TYPE *TYPE_PKG::mk_struct(const char *name) { return mk_csu(TYPE::tpk_struct, name, 0, 0, false, 0, false); }
TYPE *TYPE_PKG::mk_union(const char *name) { return mk_csu(TYPE::tpk_union, name, 0, 0, false, 0, false); }
