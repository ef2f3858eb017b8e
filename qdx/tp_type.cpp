// Type graph nodes: construction, views, checked accessors and qualifier queries.

#include "tp_pkg.h"
#include "tp_type.h"

// Only void can be built this way. The node is frozen at once, so check_nfrozen() will reject
// later attempts to change it.
TYPE::TYPE(KIND k) : TYPE(tpk_void, TP_VOIDSZ, TP_VOIDALN, nullptr) {
    if (k != tpk_void) tp_die("Bad type kind:  TYPE::TYPE(KIND)");
    frozen_ = true;
}

// An unsuitable kind is passed on as void, so that no record is allocated for it before the body
// reports the error. The name can be stored only after that check, because v.cls is set up just
// for class, struct and union.
TYPE::TYPE(KIND k, const char *name, int size, uint32_t align)
    : TYPE(k == tpk_class || k == tpk_struct || k == tpk_union ? k : tpk_void, size, align, nullptr) {
    if (k != tpk_class && k != tpk_struct && k != tpk_union)
        tp_die("Bad type kind:  TYPE::TYPE(KIND, const char *, int, int)");
    v.cls->name = name;
}

// Without a refd argument the node refers to itself, so refd_type_ starts out non-null.
TYPE::TYPE(KIND k, int size, uint32_t align, TYPE *refd)
    : kind_(k), size_(size), align_(align), refd_type_(refd ? refd : this) {
    create_subparts();
}

// Allocates the separate record that some kinds need. The other kinds keep their data directly in
// v, and nothing is filled in for them here. A kind added to this switch needs a matching case in
// the destructor.
void TYPE::create_subparts() {
    switch (kind_) {
    case tpk_typedef: v.tdef = new TDEF_TYPE; break;
    case tpk_array: v.array = new AR_TYPE; break;
    case tpk_func: v.fun = new FUNC_TYPE; break;
    case tpk_enum: v.en = new ENUM_TYPE; break;
    case tpk_class:
    case tpk_struct:
    case tpk_union: v.cls = new CLASS_TYPE; break;
    default:
        if (kind_ < tpk_void || kind_ > tpk_last) tp_die("bad kind: TYPE::create_subparts");
        break;
    }
}

// Uses the same kinds as create_subparts(), so kind_ must not change during the node's life. The
// lists are emptied before the record that holds their heads is deleted.
TYPE::~TYPE() {
    switch (kind_) {
    case tpk_typedef: delete v.tdef; break;
    case tpk_array: delete v.array; break;
    case tpk_func:
        v.fun->params.free_all();
        delete v.fun;
        break;
    case tpk_enum:
        v.en->etors.free_all();
        delete v.en;
        break;
    case tpk_class:
    case tpk_struct:
    case tpk_union: {
        CLASS_TYPE *c = v.cls;
        c->bclasses.free_all();
        c->adecls.free_all();
        c->ffriends.free_all();
        c->cfriends.free_all();
        c->ntypes.free_all();
        c->mdata.free_all();
        c->sdata.free_all();
        c->mfuncs.free_all();
        c->params.free_all();
        delete c;
        break;
    }
    default: break;
    }
}

// Strips typedefs up to the first node of another kind. For a const-qualified typedef it returns
// the qualifier node itself, since that comes first.
TYPE *TYPE::stds() const {
    const TYPE *t = this;
    while (t->kind_ == tpk_typedef) t = t->v.tdef->type_named;
    return const_cast<TYPE *>(t);
}

// The counterpart of stds(): strips qualifiers but stops at a typedef, so for a const-qualified
// typedef it returns the typedef.
TYPE *TYPE::stqs() const {
    const TYPE *t = this;
    while (t->kind_ == tpk_qualifier) t = t->v.qual.type_qualified;
    return const_cast<TYPE *>(t);
}

// Checks the kind of the node that str() yields, while get() checks this very node. Accessors for
// typedefs and qualifiers go through get(), because there the wrapper node itself is what is asked
// about.
TYPE *TYPE::getr(KIND k) const {
    TYPE *t = str();
    if (t->kind_ != k) tp_die("Bad kind:  TYPE::getr()");
    return t;
}

TYPE *TYPE::get(KIND k) const {
    if (kind_ != k) tp_die("Bad kind:  TYPE::get()");
    return const_cast<TYPE *>(this);
}

TYPE *TYPE::getr_csu() const {
    TYPE *t = str();
    if (!t->is_csu()) tp_die("Bad kind:  TYPE::getr_csu()");
    return t;
}

bool TYPE::is_csu() const {
    KIND k = str()->kind_;
    return k == tpk_class || k == tpk_struct || k == tpk_union;
}

bool TYPE::is_udt() const { return is_csu() || is_enum(); }

// These accessors read v only after getr() or get() has matched the kind, because each kind fills
// a different part of v. Calling one on a type of another kind ends in tp_die() rather than in a
// stray read.
IKIND TYPE::int_kind() const { return getr(tpk_integral)->v.integral.kind; }
bool TYPE::has_explicit_sign() const { return getr(tpk_integral)->v.integral.has_expl_sign; }
FKIND TYPE::fltpt_kind() const { return getr(tpk_fltpt)->v.fkind; }
int TYPE::binpt() const { return getr(tpk_fxtpt)->v.fxtpt.binpt; }
TYPE *TYPE::type_referenced() const { return getr(tpk_reference)->v.type_referenced; }
TYPE *TYPE::ptm_class() const { return getr(tpk_ptm)->v.ptm.containing_type; }
int TYPE::num_elem() const { return getr(tpk_array)->v.array->nelem; }
TYPE *TYPE::return_type() const { return getr(tpk_func)->v.fun->ret_type; }
fkPARAM *TYPE::args() const { return getr(tpk_func)->v.fun->params.head; }
CC_KIND TYPE::call_conv() const { return getr(tpk_func)->v.fun->call_conv; }
bool TYPE::is_vararg() const { return getr(tpk_func)->v.fun->is_vararg; }
bool TYPE::is_proto() const { return getr(tpk_func)->v.fun->is_proto; }
fkETOR *TYPE::etors() const { return getr(tpk_enum)->v.en->etors.head; }
TYPE *TYPE::type_named() const { return get(tpk_typedef)->v.tdef->type_named; }
bool TYPE::typedef_is_lowered() const { return get(tpk_typedef)->v.tdef->is_lowered; }
TYPE *TYPE::imm_type_qualified() const { return get(tpk_qualifier)->v.qual.type_qualified; }
uint8_t TYPE::imm_qual_kind() const { return get(tpk_qualifier)->v.qual.qkind; }

CLASS_TYPE *TYPE::csu_rec() const { return getr_csu()->v.cls; }
fkMDATA *TYPE::mdata() const { return csu_rec()->mdata.head; }
fkSDATA *TYPE::sdata() const { return csu_rec()->sdata.head; }
fkMFUNC *TYPE::mfuncs() const { return csu_rec()->mfuncs.head; }
fkBCLASS *TYPE::bclasses() const { return csu_rec()->bclasses.head; }
fkTYPE_ELEM *TYPE::cfriends() const { return csu_rec()->cfriends.head; }
fkFFRIEND *TYPE::ffriends() const { return csu_rec()->ffriends.head; }
fkTYPE_ELEM *TYPE::ntypes() const { return csu_rec()->ntypes.head; }

// Accepts both ordinary pointers and pointers to members, so callers that care about the
// difference must test the kind first.
TYPE *TYPE::type_pointed_to() const {
    TYPE *t = str();
    if (t->kind_ == tpk_pointer) return t->v.type_pointed_to;
    if (t->kind_ == tpk_ptm) return t->v.ptm.type_pointed_to;
    tp_die("Bad kind:  TYPE::type_pointed_to");
}

// For an enum this is its storage type; for a fixed-point type it is the type that carries the
// bits.
TYPE *TYPE::underlying_type() const {
    TYPE *t = str();
    if (t->kind_ == tpk_fxtpt) return t->v.fxtpt.underlying_type;
    if (t->kind_ == tpk_enum) return t->v.en->storage_type;
    tp_die("Bad kind:  TYPE::underlying_type");
}

// Removes qualifiers but not typedefs, so a typedef of a struct answers with the typedef's name,
// not the struct's.
const char *TYPE::name() const {
    TYPE *t = stqs();
    switch (t->kind_) {
    case tpk_enum: return t->v.en->name.c_str();
    case tpk_typedef: return t->v.tdef->name.c_str();
    case tpk_class:
    case tpk_struct:
    case tpk_union: return t->v.cls->name.c_str();
    default: tp_die("Bad kind:  TYPE::name");
    }
}

// Kinds without a completeness flag count as complete. For an array only its own flag is read; the
// element type is not looked at.
bool TYPE::is_complete() const {
    TYPE *t = str();
    switch (t->kind_) {
    case tpk_enum: return t->v.en->is_complete;
    case tpk_array: return t->v.array->is_complete;
    case tpk_class:
    case tpk_struct:
    case tpk_union: return t->v.cls->is_complete;
    default: return true;
    }
}

void TYPE::check_nfrozen() const {
    if (frozen_) tp_die("Modifying frozen type:  TYPE::check_nfrozen");
}

// Kinds for which is_complete() just answers true have no flag to store, so setting one on them is
// an error.
void TYPE::set_is_complete(bool c) {
    check_nfrozen();
    TYPE *t = str();
    switch (t->kind_) {
    case tpk_enum: t->v.en->is_complete = c; break;
    case tpk_array: t->v.array->is_complete = c; break;
    case tpk_class:
    case tpk_struct:
    case tpk_union: t->v.cls->is_complete = c; break;
    default: tp_die("Bad kind:  TYPE::set_is_complete");
    }
}

// A qualifier applied to an array type really belongs to its elements. With A naming int[3], the
// element type of const A is therefore const int, built by mk_qual() from the bare elemtype and
// the qualifiers found outside the array. This needs the owning package, so a type without one is
// rejected.
TYPE *TYPE::elem_type() const {
    TYPE *t = str();
    if (t->kind_ != tpk_array) tp_die("Bad kind:  TYPE::elem_type()");
    if (!tp_) tp_die("orphan type:  TYPE::elem_type()");
    return tp_->mk_qual(t->v.array->elemtype, qual_kind(false));
}

// Gathers the bits of a whole chain of qualifiers and typedefs: const over a typedef of volatile
// int gives TQ_CONST | TQ_VOLATILE. With incl_elem_quals an array of const int yields TQ_CONST;
// without it the search stops at the array and yields 0, which elem_type() relies on.
uint8_t TYPE::qual_kind(bool incl_elem_quals) const {
    const TYPE *t = stds();
    // An array node carries no qualifiers of its own, so its element type is its bare elemtype.
    if (incl_elem_quals)
        while (t->kind_ == tpk_array) t = t->v.array->elemtype->stds();
    if (t->kind_ != tpk_qualifier) return 0;
    // The recursive call strips typedefs again, so qualifiers hidden behind a typedef further down
    // are found too.
    return t->v.qual.qkind | t->v.qual.type_qualified->qual_kind(incl_elem_quals);
}

// An array counts as qualified when its elements are, and the recursion carries this through
// arrays of arrays.
bool TYPE::is_qualified() const {
    const TYPE *t = stds();
    if (t->kind_ == tpk_array) return t->v.array->elemtype->is_qualified();
    return t->kind_ == tpk_qualifier;
}

// Besides the real bool kind, an integer type marked is_boolean_int also counts.
bool TYPE::is_bool() const {
    TYPE *t = str();
    return t->kind_ == tpk_integral && (t->v.integral.kind == itk_bool || t->v.integral.is_boolean_int);
}

bool TYPE::is_lowered_ptm() const {
    TYPE *t = stds();
    return t->kind_ == tpk_integral && t->v.integral.is_ptm_int;
}

// is_csu() has to be tested first, since v.cls is meaningful only for class, struct and union.
bool TYPE::is_lowered() const { return is_csu() && str()->v.cls->is_lowered; }

ET_KIND TYPE::ekind() const {
    TYPE *t = str();
    switch (t->kind_) {
    case tpk_void: return etk_void;
    case tpk_integral:
        if (t->v.integral.kind < itk_bool || t->v.integral.kind > itk_last) tp_die("Bad kind: TYPE::ekind()");
        // The cast works only while ET_KIND numbers its integral entries exactly as IKIND does; a
        // kind added to one must be added at the same place in the other.
        return static_cast<ET_KIND>(t->v.integral.kind);
    case tpk_fltpt:
        switch (t->v.fkind) {
        case ftk_float: return etk_float;
        case ftk_double: return etk_double;
        case ftk_ldouble: return etk_ldouble;
        default: tp_die("Bad fkind: TYPE::ekind()");
        }
    case tpk_fxtpt: return etk_fxtpt;
    case tpk_pointer: return etk_pointer;
    case tpk_reference: return etk_reference;
    case tpk_array: return etk_array;
    case tpk_ptm: return etk_ptm;
    case tpk_func: return etk_func;
    case tpk_enum: return etk_enum;
    case tpk_class: return etk_class;
    case tpk_struct: return etk_struct;
    case tpk_union: return etk_union;
    default: tp_die("unhandled type kind: TYPE::ekind()");
    }
}

TYPE *TYPE::base_type() const { return TYPE_PKG::base_type(this); }

// Follows the links to the last type in the chain, so the chain must end in null and never lead
// back to itself.
TYPE *TYPE::get_equiv() const {
    const TYPE *t = this;
    while (t->equiv_type) t = t->equiv_type;
    return const_cast<TYPE *>(t);
}

// The link field next_base sits in the added type itself, so a type can be on just one such list
// at a time.
void TYPE::add_base(TYPE *t) { tp_append(based_types_, based_last_, t, &TYPE::next_base); }

// Takes t off the list without deleting it and returns false if it was not there. If t was the
// last entry, based_last_ moves back to prev, which is null when the list becomes empty. Clearing
// next_base lets t be added to a list again.
bool TYPE::unlink_based(TYPE *t) {
    TYPE *prev = nullptr;
    for (TYPE *x = based_types_; x; prev = x, x = x->next_base) {
        if (x != t) continue;
        (prev ? prev->next_base : based_types_) = x->next_base;
        if (based_last_ == x) based_last_ = prev;
        x->next_base = nullptr;
        return true;
    }
    return false;
}

// The destructor calls free_all() on these lists, so an element added here belongs to the type
// from then on and must not be freed by the caller.
void TYPE::add_etor(fkETOR *e) { getr(tpk_enum)->v.en->etors.add(e); }
void TYPE::add_arg(fkPARAM *p) { getr(tpk_func)->v.fun->params.add(p); }
void TYPE::add_bclass(fkBCLASS *b) { csu_rec()->bclasses.add(b); }
void TYPE::add_cfriend(fkTYPE_ELEM *c) { csu_rec()->cfriends.add(c); }
void TYPE::add_ntype(fkTYPE_ELEM *n) { csu_rec()->ntypes.add(n); }
void TYPE::add_mdata(fkMDATA *m) { csu_rec()->mdata.add(m); }
void TYPE::add_sdata(fkSDATA *s) { csu_rec()->sdata.add(s); }
void TYPE::add_mfunc(fkMFUNC *m) { csu_rec()->mfuncs.add(m); }
