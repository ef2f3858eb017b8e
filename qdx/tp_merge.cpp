// Merging types across translation units: a node of a later unit is linked to an equivalent
// node of an earlier one; consumers then use the representative (get_equiv).

#include "tp_pkg.h"

#include <cstring>
#include <utility>

// Decides whether types of two translation units agree, and links the later node to the earlier
// one. find_compatible_type() settles the base of a type first, then offers the types built on
// that base's representative to merge_types(). That function orders the pair by unit and picks a
// comparison by kind, which calls merge_types() again on the components. A true result means
// compatible, which does not always mean linked.
void TYPE::set_equiv(TYPE *t) {
    // t already resolves to this node, so a link back would close a loop.
    if (t->get_equiv() == this) return;
    if (!(t->trans_unit_id_ < trans_unit_id_))
        return; // links only point to strictly earlier units, so chains end
    // Linked nodes share one uid, and a referenced node keeps its own: if this is referenced with
    // uid 7 and t has 3, t becomes 7. With both referenced neither can give way, so no link is
    // made.
    if (referenced_ && t->referenced_) return;
    if (referenced_)
        t->uid_ = uid_;
    else
        uid_ = t->uid_;
    equiv_type = t;
}

namespace {

bool same_name(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// A name comparison that fails only when both names are real and differ.
bool names_clash(const TYPE *n, const TYPE *o) {
    return !is_fake_name(n->name()) && !is_fake_name(o->name()) && !same_name(n->name(), o->name());
}

// Reports true even when set_equiv() declines the link, because the caller has already established
// compatibility.
bool link(TYPE *ntype, TYPE *otype) {
    ntype->set_equiv(otype);
    return true;
}

bool same_kind(const TYPE *t1, const TYPE *t2) {
    if (t1->kind() == t2->kind()) return true;
    if (t1->is_qualifier() || t1->is_typedef() || t2->is_qualifier() || t2->is_typedef()) return false;
    if (!t1->is_csu() || !t2->is_csu()) return false;
    return t1->is_union() == t2->is_union(); // a class and a struct are one kind
}

bool check_size_align(const TYPE *ntype, const TYPE *otype) {
    if (ntype->is_typedef() || ntype->is_qualifier()) return true;
    // An incomplete class or array may have no size yet; a struct made from a name alone has size
    // 0, and comparing that with its definition would reject a valid match.
    if ((ntype->is_csu() || ntype->is_array()) && (!ntype->is_complete() || !otype->is_complete()))
        return true;
    return ntype->size() == otype->size() && ntype->align() == otype->align();
}

bool merge_typedefs(TYPE *ntype, TYPE *otype) {
    // With a typedef on one side only, that side is stripped one level and compared again, so a
    // typedef of int agrees with plain int.
    if (!otype->is_typedef()) return merge_types(ntype->type_named(), otype);
    if (!ntype->is_typedef()) return merge_types(ntype, otype->type_named());
    // A C and a C++ typedef of different names may still merge.
    if (!same_name(ntype->name(), otype->name()) && ntype->is_cpp() == otype->is_cpp()) return false;
    if (ntype->typedef_is_lowered() != otype->typedef_is_lowered()) return false;
    if (!merge_types(ntype->type_named(), otype->type_named())) return false;
    if (ntype->size() == 0 && otype->size() != 0)
        ntype->update_size(otype->size());
    else if (otype->size() == 0 && ntype->size() != 0)
        otype->update_size(ntype->size());
    if (otype->type_named()->is_complete())
        ntype->set_equiv(otype);
    else if (ntype->type_named()->is_complete())
        otype->set_equiv(ntype);
    return true;
}

bool merge_arrays(TYPE *ntype, TYPE *otype) {
    if (ntype->is_complete() && otype->is_complete() && ntype->num_elem() != otype->num_elem()) return false;
    if (!merge_types(ntype->elem_type(), otype->elem_type())) return false;
    // Unequal counts get this far when a side is incomplete. An array of unknown length, count 0,
    // agrees with one of 5 elements but is not linked to it.
    if (ntype->num_elem() == otype->num_elem()) ntype->set_equiv(otype);
    return true;
}

// The type under a qualifier of a parameter (through typedefs).
TYPE *unqualified(TYPE *t) {
    TYPE *s = t->stds();
    return s->is_qualifier() ? s->imm_type_qualified() : TYPE_PKG::base_type(t);
}

// A const on the first parameter (a `this` pointer) does not make two functions differ.
bool merge_first_param(TYPE *ntype, TYPE *otype) {
    bool nq = ntype->is_qualified(), oq = otype->is_qualified();
    if (nq == oq) return merge_types(ntype, otype);
    TYPE *q = nq ? ntype : otype, *other = nq ? otype : ntype;
    // With a qualifier on one side only, the set must be const and nothing else; its unqualified
    // type is then compared with the other side.
    if (q->qual_kind(true) != TQ_CONST) return false;
    return merge_types(unqualified(q), other);
}

// The two lists must end together, and only the first pair gets the const allowance. is_proto
// takes no part, although exact_types() compares it.
bool merge_funcs(TYPE *ntype, TYPE *otype) {
    if (ntype->call_conv() != otype->call_conv() ||
        !merge_types(ntype->return_type(), otype->return_type()) || ntype->is_vararg() != otype->is_vararg())
        return false;
    fkPARAM *p = ntype->args(), *q = otype->args();
    for (bool first = true; p && q; p = p->next, q = q->next, first = false) {
        if (p->pass_by_ref() != q->pass_by_ref()) return false;
        if (!(first ? merge_first_param(p->type(), q->type()) : merge_types(p->type(), q->type())))
            return false;
    }
    return !p && !q; // never linked
}

bool merge_enums(TYPE *ntype, TYPE *otype) {
    if (names_clash(ntype, otype)) return false;
    if (ntype->is_complete() && otype->is_complete()) {
        int nn = 0, on = 0;
        for (fkETOR *e = ntype->etors(); e; e = e->next) ++nn;
        for (fkETOR *e = otype->etors(); e; e = e->next) ++on;
        // Equal counts make the one-way search below enough, as names within an enum are distinct.
        // Position does not matter: A=0, B=1 agrees with B=1, A=0.
        if (nn != on) return false;
        for (fkETOR *e = ntype->etors(); e; e = e->next) {
            fkETOR *f = otype->etors();
            while (f && !same_name(e->name(), f->name())) f = f->next;
            if (!f || f->value() != e->value()) return false;
        }
        return link(ntype, otype);
    }
    if (!ntype->is_complete()) return link(ntype, otype);
    otype->set_equiv(ntype);
    return link(ntype, otype);
}

// Walks two member lists together; fails at the first pair that differs or when one is longer.
template <class R, class F> bool merge_list(R *a, R *b, F agree) {
    for (; a && b; a = a->next, b = b->next)
        if (!agree(a, b)) return false;
    return !a && !b;
}

// Members must agree in order as well as content. The width is compared only for bit-fields, and
// the recursive type check runs last, after the cheap ones have passed.
bool merge_mdata(TYPE *ntype, TYPE *otype) {
    return merge_list(ntype->mdata(), otype->mdata(), [](fkMDATA *a, fkMDATA *b) {
        return same_name(a->name(), b->name()) && a->loc() == b->loc() && a->acs() == b->acs() &&
               a->is_mutable() == b->is_mutable() && a->is_bitfld() == b->is_bitfld() &&
               (!a->is_bitfld() || a->bitfld_size() == b->bitfld_size()) && merge_types(a->type(), b->type());
    });
}

bool merge_sdata(TYPE *ntype, TYPE *otype) {
    return merge_list(ntype->sdata(), otype->sdata(), [](fkSDATA *a, fkSDATA *b) {
        return same_name(a->name(), b->name()) && a->acs() == b->acs() && merge_types(a->type(), b->type());
    });
}

bool merge_bclasses(TYPE *ntype, TYPE *otype) {
    return merge_list(ntype->bclasses(), otype->bclasses(), [](fkBCLASS *a, fkBCLASS *b) {
        return a->is_virtual() == b->is_virtual() && a->acs() == b->acs() &&
               merge_types(a->btype(), b->btype());
    });
}

bool merge_ffriends(TYPE *ntype, TYPE *otype) {
    return merge_list(ntype->ffriends(), otype->ffriends(), [](fkFFRIEND *a, fkFFRIEND *b) {
        return same_name(a->name(), b->name()) && merge_types(a->type(), b->type());
    });
}

bool merge_elems(fkTYPE_ELEM *a, fkTYPE_ELEM *b) {
    return merge_list(a, b, [](fkTYPE_ELEM *x, fkTYPE_ELEM *y) { return merge_types(x->type(), y->type()); });
}

bool merge_cfriends(TYPE *ntype, TYPE *otype) { return merge_elems(ntype->cfriends(), otype->cfriends()); }
bool merge_ntypes(TYPE *ntype, TYPE *otype) { return merge_elems(ntype->ntypes(), otype->ntypes()); }

bool merge_mfuncs(TYPE *ntype, TYPE *otype) {
    return merge_list(ntype->mfuncs(), otype->mfuncs(), [](fkMFUNC *a, fkMFUNC *b) {
        return same_name(a->name(), b->name()) && a->acs() == b->acs() && a->is_inline() == b->is_inline() &&
               a->is_static() == b->is_static() && a->is_virtual() == b->is_virtual() &&
               a->is_pure() == b->is_pure() && merge_types(a->type(), b->type());
    });
}

bool merge_csu(TYPE *ntype, TYPE *otype) {
    // The ids break cycles. For a struct S with a member S *next, both S nodes get the same id,
    // and the pointer leads back here, where the walk stops. Different ids mean a node is busy
    // with another partner, which counts as no match.
    if (ntype->csu_merge_id() != otype->csu_merge_id()) return false;
    if (ntype->csu_merge_id() != 0) return true; // this pair is already being compared further up
    if (names_clash(ntype, otype)) return false;
    if (ntype->is_complete() && otype->is_complete()) {
        uint32_t id = tp_new_merge_id();
        ntype->set_csu_merge_id(id);
        otype->set_csu_merge_id(id);
        bool ok = merge_mdata(ntype, otype) && merge_sdata(ntype, otype) && merge_bclasses(ntype, otype) &&
                  merge_ffriends(ntype, otype) && merge_cfriends(ntype, otype) &&
                  merge_ntypes(ntype, otype) && merge_mfuncs(ntype, otype);
        // Both ids are cleared on failure too; a leftover id would decide later comparisons of
        // these nodes at the top of this function.
        ntype->set_csu_merge_id(0);
        otype->set_csu_merge_id(0);
        return ok && link(ntype, otype);
    }
    // Without both bodies the name is the only evidence, and a generated name proves nothing.
    if (is_fake_name(ntype->name()) || is_fake_name(otype->name())) return false;
    if (ntype->is_complete())
        otype->set_equiv(ntype);
    else
        ntype->set_equiv(otype);
    return true;
}

// The kinds already agree through same_kind(), so switching on ntype is enough; a class paired
// with a struct reaches merge_csu() either way.
bool merge_type_components(TYPE *ntype, TYPE *otype) {
    switch (ntype->kind()) {
    case TYPE::tpk_void: return true;
    case TYPE::tpk_integral:
        return ntype->int_kind() == otype->int_kind() &&
               ntype->has_explicit_sign() == otype->has_explicit_sign() &&
               ntype->is_bool() == otype->is_bool() && ntype->is_lowered_ptm() == otype->is_lowered_ptm() &&
               link(ntype, otype);
    case TYPE::tpk_fltpt: return ntype->fltpt_kind() == otype->fltpt_kind() && link(ntype, otype);
    case TYPE::tpk_fxtpt:
        return ntype->binpt() == otype->binpt() &&
               merge_types(ntype->underlying_type(), otype->underlying_type()) && link(ntype, otype);
    case TYPE::tpk_pointer:
        return merge_types(ntype->type_pointed_to(), otype->type_pointed_to()) && link(ntype, otype);
    case TYPE::tpk_reference:
        return merge_types(ntype->type_referenced(), otype->type_referenced()) && link(ntype, otype);
    case TYPE::tpk_qualifier:
        return ntype->imm_qual_kind() == otype->imm_qual_kind() &&
               merge_types(ntype->imm_type_qualified(), otype->imm_type_qualified()) && link(ntype, otype);
    case TYPE::tpk_array: return merge_arrays(ntype, otype);
    case TYPE::tpk_ptm:
        return merge_types(ntype->type_pointed_to(), otype->type_pointed_to()) &&
               merge_types(ntype->ptm_class(), otype->ptm_class()) && link(ntype, otype);
    case TYPE::tpk_func: return merge_funcs(ntype, otype);
    case TYPE::tpk_enum: return merge_enums(ntype, otype);
    case TYPE::tpk_class:
    case TYPE::tpk_struct:
    case TYPE::tpk_union: return merge_csu(ntype, otype);
    default: return false;
    }
}

} // namespace

bool merge_types(TYPE *ntype, TYPE *otype) {
    otype = otype->get_equiv();
    // Puts the node of the later unit in ntype, which is the direction set_equiv() accepts. Nodes
    // of the same unit keep their places.
    if (ntype->trans_unit_id() < otype->trans_unit_id()) std::swap(ntype, otype);
    if (ntype == otype || ntype->get_equiv() == otype) return true;
    // ntype already stands for an earlier node, so that one is compared instead. Links lead to
    // strictly earlier units, so this ends.
    if (ntype->equiv()) return merge_types(ntype->get_equiv(), otype);
    if (ntype->is_typedef() || otype->is_typedef()) return merge_typedefs(ntype, otype);
    if (!same_kind(ntype, otype) || !check_size_align(ntype, otype)) return false;
    return merge_type_components(ntype, otype);
}

bool find_compatible_type(TYPE *t) {
    if (!t->is_registered()) return false;
    if (t->is_merged() || t->is_void()) return true;
    // Bases are settled first, up to a merged or void type. For int * of a second unit, int is
    // matched to the first unit's int, and the types built on that int are the candidates.
    TYPE *base = TYPE_PKG::base_type(t);
    if (!find_compatible_type(base)) return false;
    TYPE *e = base->get_equiv();
    if (t->kind() == TYPE::tpk_ptm && !find_compatible_type(t->ptm_class())) return false;
    if (e->is_merged() || e->is_void()) t->set_merged();
    for (TYPE *x = e->based_types(); x; x = x->next_based())
        if (x != t && merge_types(t, x)) return true;
    return false;
}
