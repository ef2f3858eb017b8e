// Writing the type package back as entries: every referenced type, and every type those
// need, once, through its representative. References between the new entries stay in
// memory (types by TYPE*, qualifier chains by entry) until the section is written.

#include "dw_info.h"
#include "tp_pkg.h"

#include <new>
#include <unordered_set>
#include <vector>

namespace {

// The entry that collects the new type entries of the last import.
DW_DIE *type_tree = nullptr;

enum : uint8_t {
    DW_ATE_boolean = 2,
    DW_ATE_float = 4,
    DW_ATE_signed = 5,
    DW_ATE_signed_char = 6,
    DW_ATE_unsigned = 7,
    DW_ATE_unsigned_char = 8
};
enum : uint8_t { DW_LANG_C = 2, DW_LANG_C_plus_plus = 4 };

// Rounds up to the alignment in 64 bits, so the sum cannot overflow before it is clamped: 96 with
// alignment 64 gives 128. An alignment of 0 or one that is not a power of two leaves the size
// alone.
int aligned_size(int size, uint32_t align) {
    if (align == 0 || (align & (align - 1))) return size;
    int64_t a = align;
    return tp_clamp_size((static_cast<int64_t>(size) + a - 1) / a * a);
}

// The results are DWARF's accessibility codes; a kind outside the three gives 0.
uint8_t access_code(fkACS_KIND a) {
    return a == fk_public ? 1 : a == fk_protected ? 2 : a == fk_private ? 3 : 0;
}

// Builds the type entries of one import. import() walks the type package and calls one_type for
// each marked type; the builder for its kind calls refer() for the types it mentions, which leads
// back to one_type. So unmarked types are written too once something needs them. Finished entries
// hang under type_tree, while die_table and spec_table record where resolve_output_refs will find
// them.
class TypeWriter {
public:
    explicit TypeWriter(INFO_CU *cu) : cu_(cu), di_(cu->d_info) {}

    // Uses its own stack instead of recursion, so the depth of the based-type tree does not matter
    // here. A fresh root replaces the one from an earlier import.
    DW_DIE *import() {
        type_tree = new_die(DW_TAG_root);
        std::vector<TYPE *> stack{TYPE_PKG::root_type()};
        while (!stack.empty()) {
            TYPE *t = stack.back();
            stack.pop_back();
            if (di_->refd_types.count(t)) one_type(t);
            std::vector<TYPE *> kids;
            for (TYPE *k = t->based_types(); k; k = k->next_based()) kids.push_back(k);
            // Pushed in reverse, so that the first based type is popped first and the output
            // follows the order of the list.
            stack.insert(stack.end(), kids.rbegin(), kids.rend());
        }
        return type_tree;
    }

private:
    // Entries are placed in the zone of the debug information and are not deleted one by one.
    DW_DIE *new_die(uint16_t tag) {
        auto *d = new (di_->zone().alloc(sizeof(DW_DIE))) DW_DIE(cu_);
        d->tag = tag;
        return d;
    }
    DW_DIE *child(DW_DIE *parent, uint16_t tag) {
        DW_DIE *d = new_die(tag);
        parent->add_child(d);
        return d;
    }
    // Attributes other than type references take their default forms.
    static void value(DW_DIE *d, uint16_t at, uint32_t v) { d->add_default_attribute(at, v); }
    static void flag(DW_DIE *d, uint16_t at) { d->add_default_attribute(at, 1u); }
    static void name(DW_DIE *d, uint16_t at, const char *s) { d->add_default_attribute(at, s ? s : ""); }
    // Adds an empty location attribute first and then appends one operation with its operand.
    static void location(DW_DIE *d, uint16_t at, uint8_t op, uint32_t v) {
        d->add_default_attribute(at)->add_data(op, v);
    }
    static void language(DW_DIE *d, const TYPE *t) {
        value(d, DW_AT_language, t->is_cpp() ? DW_LANG_C_plus_plus : DW_LANG_C);
    }
    // Kinds without an entry of their own: references to them are left out.
    static bool unwritten(const TYPE *t) {
        return t->kind() == TYPE::tpk_void || t->kind() == TYPE::tpk_fxtpt;
    }

    // Writes the representative and refers to it.
    void refer(DW_DIE *d, uint16_t at, TYPE *t) {
        if (!t) return;
        TYPE *rep = t->get_equiv();
        if (unwritten(rep)) return;
        // The type is written first, but the reference holds the TYPE and not its entry. A struct
        // with a pointer to itself therefore works: its entry is not finished at this point, and
        // the link is looked up after the import.
        one_type(rep);
        d->add_attribute(at, DW_FORM_type_ref, rep);
    }

    void one_type(TYPE *t) {
        // The type is entered before its builder runs. That writes it once and also ends the
        // recursion for types that lead back to themselves.
        if (!written_.insert(t).second) return;
        t->set_written();
        DW_DIE *d = nullptr;
        switch (t->kind()) {
        case TYPE::tpk_void:
        case TYPE::tpk_fxtpt: return;
        case TYPE::tpk_integral:
        case TYPE::tpk_fltpt: d = base_type(t); break;
        case TYPE::tpk_pointer: d = pointer_type(t); break;
        case TYPE::tpk_reference:
            d = new_die(DW_TAG_reference_type);
            refer(d, DW_AT_type, t->type_referenced());
            value(d, DW_AT_address_class, static_cast<uint32_t>(t->size()));
            break;
        case TYPE::tpk_qualifier: {
            DW_DIE *chain = qualified_type(t);
            // The outermost qualifier stands for the type. It must be recorded before
            // inherit_children moves the chain's entries to the tree.
            di_->die_table[t] = chain->child;
            type_tree->inherit_children(chain);
            return;
        }
        case TYPE::tpk_typedef:
            d = new_die(DW_TAG_typedef);
            name(d, DW_AT_name, t->name());
            refer(d, DW_AT_type, t->type_named());
            language(d, t);
            break;
        case TYPE::tpk_array: d = array_type(t); break;
        case TYPE::tpk_ptm:
            d = new_die(DW_TAG_ptr_to_member_type);
            refer(d, DW_AT_containing_type, t->ptm_class());
            refer(d, DW_AT_type, t->type_pointed_to());
            break;
        case TYPE::tpk_func: d = func_type(t); break;
        case TYPE::tpk_enum: d = enum_type(t); break;
        case TYPE::tpk_class:
        case TYPE::tpk_struct:
        case TYPE::tpk_union: d = csu_type(t); break;
        }
        // The entry is added after its builder returns, so the types it needs usually stand before
        // it; only cycles break that order.
        di_->die_table[t] = d;
        type_tree->add_child(d);
    }

    // The table is indexed directly by ekind(), so its rows must keep the order of the etk_
    // constants. A kind outside the range is written as int.
    DW_DIE *base_type(TYPE *t) {
        static const struct {
            const char *name;
            uint8_t enc;
        } table[] = {{"bool", DW_ATE_boolean},
                     {"signed char", DW_ATE_signed_char},
                     {"unsigned char", DW_ATE_unsigned_char},
                     {"wchar_t", DW_ATE_signed_char},
                     {"short", DW_ATE_signed},
                     {"unsigned short", DW_ATE_unsigned},
                     {"int", DW_ATE_signed},
                     {"unsigned int", DW_ATE_unsigned},
                     {"long", DW_ATE_signed},
                     {"unsigned long", DW_ATE_unsigned},
                     {"long long", DW_ATE_signed},
                     {"unsigned long long", DW_ATE_unsigned},
                     {"float", DW_ATE_float},
                     {"double", DW_ATE_float},
                     {"long double", DW_ATE_float}};
        DW_DIE *d = new_die(DW_TAG_base_type);
        int k = t->ekind();
        const auto &row = table[k >= etk_bool && k <= etk_ldouble ? k : etk_int];
        name(d, DW_AT_name, row.name);
        value(d, DW_AT_encoding, row.enc);
        // Sizes in the type package are in bits; the padded size is divided by 8 to give bytes.
        value(d, DW_AT_byte_size, static_cast<uint32_t>(aligned_size(t->size(), t->align()) / 8));
        return d;
    }

    DW_DIE *pointer_type(TYPE *t) {
        DW_DIE *d = new_die(DW_TAG_pointer_type);
        TYPE *to = t->type_pointed_to();
        // A plain void pointer has no type attribute.
        if (!(to->is_void() && !to->is_qualified())) refer(d, DW_AT_type, to);
        // Goes out as size() gives it, without the division by 8 that byte sizes get.
        value(d, DW_AT_address_class, static_cast<uint32_t>(t->size()));
        return d;
    }

    // Expands one qualifier node into a chain of entries, one for each bit set, with the order of
    // the table as the nesting from outside in. For a const volatile int, volatile points to const
    // and const points to int.
    DW_DIE *qualified_type(TYPE *t) {
        static const struct {
            uint8_t bit;
            uint16_t tag;
        } order[] = {{TQ_VOLATILE, DW_TAG_volatile_type}, {TQ_PACKED, DW_TAG_packed_type},
                     {TQ_ONCHIP, DW_TAG_onchip_type},     {TQ_RESTRICT, DW_TAG_restrict_type},
                     {TQ_IOPORT, DW_TAG_ioport_type},     {TQ_CONST, DW_TAG_const_type},
                     {TQ_NEAR, DW_TAG_near_type},         {TQ_FAR, DW_TAG_far_type}};
        DW_DIE *chain = new_die(DW_TAG_root);
        uint8_t q = t->qual_kind(true);
        for (const auto &o : order)
            if (q & o.bit) child(chain, o.tag);
        if (!chain->child) child(chain, DW_TAG_const_type); // a qualifier node always has one qualifier
        // The inner links have no TYPE of their own, so they are kept as links to entries. The
        // loop stops before the last one, which gets the underlying type below.
        for (DW_DIE *c = chain->child; c->sibling; c = c->sibling)
            c->add_attribute(DW_AT_type, DW_FORM_die_ref, c->sibling);
        TYPE *under = t->imm_type_qualified();
        // For qualified void the last entry gets no type attribute, which is how void is expressed
        // throughout.
        if (under && !under->is_void()) refer(chain->last_child, DW_AT_type, under);
        return chain;
    }

    DW_DIE *array_type(TYPE *t) {
        DW_DIE *d = new_die(DW_TAG_array_type);
        std::vector<int> dims;
        TYPE *e = t;
        // Nested arrays collapse into one entry with a subrange for each dimension: int[2][3]
        // refers to int and gets the upper bounds 1 and 2.
        while (e->is_array()) {
            dims.push_back(e->num_elem());
            e = e->elem_type();
        }
        refer(d, DW_AT_type, e);
        if (t->is_complete()) value(d, DW_AT_byte_size, static_cast<uint32_t>(t->size() / 8));
        language(d, t);
        for (int n : dims) {
            DW_DIE *s = child(d, DW_TAG_subrange_type);
            // A dimension without a known positive count keeps its subrange but has no bound.
            if (n > 0) value(s, DW_AT_upper_bound, static_cast<uint32_t>(n - 1));
        }
        return d;
    }

    // Each parameter gets an entry even if its type is left out, so the count and the order stay
    // right. The entry for variable arguments comes last.
    void params(DW_DIE *d, const TYPE *f) {
        for (fkPARAM *p = f->args(); p; p = p->next)
            refer(child(d, DW_TAG_formal_parameter), DW_AT_type, p->type());
        if (f->is_vararg()) child(d, DW_TAG_unspecified_parameters);
    }

    DW_DIE *func_type(TYPE *t) {
        DW_DIE *d = new_die(DW_TAG_subroutine_type);
        TYPE *r = t->return_type();
        if (r && r->kind() != TYPE::tpk_void) refer(d, DW_AT_type, r);
        params(d, t);
        language(d, t);
        return d;
    }

    // Name unless fake; a declaration when incomplete (false), else the size (true).
    static bool user_type_head(DW_DIE *d, const TYPE *t) {
        if (!is_fake_name(t->name())) name(d, DW_AT_name, t->name());
        if (!t->is_complete()) {
            flag(d, DW_AT_declaration);
            return false;
        }
        value(d, DW_AT_byte_size, static_cast<uint32_t>(t->size() / 8));
        return true;
    }

    DW_DIE *enum_type(TYPE *t) {
        DW_DIE *d = new_die(DW_TAG_enumeration_type);
        // An incomplete type ends here as a bare declaration without children; csu_type does the
        // same.
        if (!user_type_head(d, t)) return d;
        for (fkETOR *e = t->etors(); e; e = e->next) {
            DW_DIE *c = child(d, DW_TAG_enumerator);
            name(c, DW_AT_name, e->name());
            value(c, DW_AT_const_value, static_cast<uint32_t>(e->value()));
        }
        return d;
    }

    // Bases, data members, static members, member functions and friends become children in that
    // order. Their types are written through refer() and land beside this entry, not inside it.
    DW_DIE *csu_type(TYPE *t) {
        uint16_t tag = t->kind() == TYPE::tpk_struct  ? DW_TAG_structure_type
                       : t->kind() == TYPE::tpk_union ? DW_TAG_union_type
                                                      : DW_TAG_class_type;
        DW_DIE *d = new_die(tag);
        if (!user_type_head(d, t)) return d;
        for (fkBCLASS *b = t->bclasses(); b; b = b->next) {
            DW_DIE *c = child(d, DW_TAG_inheritance);
            refer(c, DW_AT_type, b->btype());
            value(c, DW_AT_accessibility, access_code(b->acs()));
            value(c, DW_AT_virtuality, b->is_virtual() ? 1 : 0);
            // A base's position is written as it stands, whereas a data member's is counted in
            // bits and is converted below.
            location(c, DW_AT_data_member_location, DW_OP_plus_uconst, static_cast<uint32_t>(b->loc()));
        }
        for (fkMDATA *m = t->mdata(); m; m = m->next) {
            DW_DIE *c = child(d, DW_TAG_member);
            if (!is_fake_name(m->name())) {
                name(c, DW_AT_name, DW_DIE::demangle_name(m->name(), true));
                name(c, DW_AT_symbol_name, m->name());
            }
            refer(c, DW_AT_type, m->type());
            int64_t bit = m->loc(), byte = bit / 8;
            int sz = m->type() ? m->type()->size() : 0;
            // A bit-field is placed within a unit of its declared type: at bit 37 with a 32-bit
            // type it gets bit offset 5 and byte location 4. The size test also keeps the
            // remainder from dividing by zero.
            if (m->is_bitfld() && sz > 0) {
                int64_t within = bit % sz;
                value(c, DW_AT_bit_offset, static_cast<uint32_t>(within));
                value(c, DW_AT_bit_size, static_cast<uint32_t>(m->bitfld_size()));
                byte = (bit - within) / 8;
            }
            location(c, DW_AT_data_member_location, DW_OP_plus_uconst, static_cast<uint32_t>(byte));
            value(c, DW_AT_accessibility, access_code(m->acs()));
        }
        for (fkSDATA *s = t->sdata(); s; s = s->next) {
            DW_DIE *c = child(d, DW_TAG_member);
            if (!is_fake_name(s->name())) {
                name(c, DW_AT_name, DW_DIE::demangle_name(s->name(), true));
                name(c, DW_AT_symbol_name, s->name());
                // A static member has no place in the object, so it is described as an external
                // declaration instead of by a location.
                flag(c, DW_AT_declaration);
                flag(c, DW_AT_external);
            }
            refer(c, DW_AT_type, s->type());
            value(c, DW_AT_accessibility, access_code(s->acs()));
        }
        for (fkMFUNC *f = t->mfuncs(); f; f = f->next) {
            DW_DIE *c = child(d, DW_TAG_subprogram);
            name(c, DW_AT_name, DW_DIE::demangle_name(f->name(), true));
            name(c, DW_AT_symbol_name, f->name());
            flag(c, DW_AT_declaration);
            if (f->is_pure() || f->is_virtual()) {
                // DWARF uses 1 for virtual and 2 for pure virtual, so the pure test comes first;
                // other functions get neither attribute.
                value(c, DW_AT_virtuality, f->is_pure() ? 2 : 1);
                location(c, DW_AT_vtable_elem_location, DW_OP_constu, static_cast<uint32_t>(f->vtable_idx()));
            }
            value(c, DW_AT_accessibility, access_code(f->acs()));
            if (f->is_static()) flag(c, DW_AT_external);
            if (TYPE *ft = f->type()) {
                TYPE *r = ft->return_type();
                if (r && r->kind() != TYPE::tpk_void) refer(c, DW_AT_type, r);
                params(c, ft);
            }
            // Lets resolve_output_refs find this prototype by symbol name when it links a
            // definition to it. If a name occurs again, the later entry replaces the earlier one.
            di_->spec_table[f->name()] = c;
        }
        for (fkTYPE_ELEM *f = t->cfriends(); f; f = f->next)
            refer(child(d, DW_TAG_friend), DW_AT_friend, f->type());
        return d;
    }

    INFO_CU *cu_;
    DEBUG_INFO *di_;
    // Belongs to one import, so a new TypeWriter writes its types afresh.
    std::unordered_set<const TYPE *> written_;
};

} // namespace

// The writer is a temporary, but the returned root and its entries live on in the zone. The caller
// moves the children into a unit's tree, as import_type_info does.
DW_DIE *DW_DIE::tp_import(INFO_CU *cu) { return TypeWriter(cu).import(); }
