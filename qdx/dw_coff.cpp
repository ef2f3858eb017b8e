// Debugging information entries from the COFF symbolic debug records of a file: one
// compile unit per file symbol, with its functions, blocks, variables, parameters and
// labels, and their types in the type package.

#include "dw_coff.h"

#include "coff_scn.h"
#include "dw_info.h"
#include "dw_symbol.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <cstring>
#include <new>
#include <vector>

// Turns a COFF symbol table into one tree of debugging entries per file symbol.
// DEBUG_INFO::read_coff_debug passes a cursor down: the unit entry hands it to functions and plain
// symbols, which move it past what they have used. Types are not read in table order; a symbol's
// type word leads to its tag, which is built on first use and then found in coff_type_table. A
// unit joins culist only after its symbols are read, and the look-up of earlier units relies on
// that. curr_objmode is global and keeps the mode of the function read last.
int curr_objmode = TRG_ARM_MODE;

namespace {

USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// Base types of the COFF type word.
enum : uint16_t {
    CT_SCHAR = 1,
    CT_CHAR = 2,
    CT_SHORT = 3,
    CT_FLOAT = 6,
    CT_LONG = 5,
    CT_DOUBLE = 7,
    CT_LDOUBLE = 11,
    CT_UCHAR = 12,
    CT_USHORT = 13,
    CT_UINT = 14,
    CT_ULONG = 15
};
// Six two-bit slots above the four low bits fill the 16-bit type word exactly: 4 + 2 * 6 = 16.
constexpr int N_DERIV = 6;
constexpr int max_coff_type_depth = 256;
constexpr const char *coff_producer = "QL600 COFF symbolic debug import Unix";

// Slot 0 lies next to the base type and is the outermost derivation. For 0xD5, slot 0 is (0xD5 >>
// 4) & 3 = 1 and slot 1 is (0xD5 >> 6) & 3 = 3.
uint16_t derivation(uint16_t type_word, int d) { return (type_word >> (4 + 2 * d)) & 3; }

// Address relocation against the symbol of a section (none without a section).
void add_addr_reloc(DW_DIE *d, uint16_t attr, COFF_SECTION *scn) {
    if (!scn) return;
    COFF_RELOC r;
    r.set_rtype(R_RELLONG);
    r.sym_m = scn->sym();
    d->add_attribute_reloc(attr, &r);
}

COFF_RELOC *zone_reloc(MZONE &z, uint16_t type, COFF_SYMBOL *sym) {
    auto *r = new (z.alloc(sizeof(COFF_RELOC))) COFF_RELOC();
    r->set_rtype(type);
    r->sym_m = sym;
    return r;
}

void add_names(DW_DIE *d, const char *name) {
    d->add_default_attribute(DW_AT_name, DW_DIE::demangle_name(name ? name : "", true));
    d->add_default_attribute(DW_AT_symbol_name, name ? name : "");
}

uint32_t attr_addr(const DW_DIE *d, uint16_t at) {
    const DW_DIE_ATTR *a = d->find_attr(at);
    return a ? a->value.address : 0;
}

bool is_tag_class(int8_t c) { return c == C_STRTAG || c == C_UNTAG || c == C_ENTAG; }

} // namespace

// ---- forward-only walks ----

uint32_t coff_end_index(const COFF_SYMBOL *s) {
    return s && s->has_aux() ? coff_get32(s->aux_bytes() + 12) : 0;
}

bool coff_before(SLIST::NODE *a, SLIST::NODE *b) {
    if (!a) return false;
    // Testing a first makes two nulls compare as not before, which stops a walk that reaches the
    // table's end.
    if (!b) return true;
    return coff_sym(a)->index() < coff_sym(b)->index();
}

SLIST::NODE *coff_scope_end(COFF_FILE *cf, SLIST::NODE *own, SLIST::NODE *link, uint32_t raw) {
    // Strictly after own: a link to own itself would hand the caller the node it already has.
    if (link && coff_before(own, link)) return link;
    // An index just past the last entry is the table's end; any other unresolved index
    // names nothing.
    if (!link && raw != 0 && cf && raw == static_cast<uint32_t>(cf->fh_nsyms())) return nullptr;
    // In a table of 40 entries an unresolved index of 40 has returned null above, while 55 or a
    // backward link falls through to here.
    return own->next;
}

SLIST::NODE *coff_func_end(COFF_FILE *cf, SLIST::NODE *own) {
    for (SLIST::NODE *n = own->next; n; n = n->next) {
        COFF_SYMBOL *s = coff_sym(n);
        // The end index sits on the function's begin marker, not on the function symbol. The
        // marker is passed as own, so a bad link ends the function right after the marker.
        if (s->sclass() == C_FCN) return coff_scope_end(cf, n, s->end_link(), coff_end_index(s));
        // Going on past the next file or function would take the marker of a different function.
        if (s->sclass() == C_FILE || s->is_cfunc_sym()) break;
    }
    return own->next; // no begin marker: the function holds no symbols
}

SLIST::NODE *coff_tag_end(COFF_FILE *cf, SLIST::NODE *own) {
    COFF_SYMBOL *t = coff_sym(own);
    return coff_scope_end(cf, own, t->tag_skip(), coff_end_index(t));
}

// ---- units ----

void DEBUG_INFO::index_unit_globals(INFO_CU *cu) {
    EACH_OBJECT_IN_SLIST(&cu->globals, s, DWARF_SYMBOL *) {
        uint32_t a = 0;
        if (s->try_address(&a)) global_index.emplace(std::make_pair(s->scn(), a), std::make_pair(cu, s));
    }
}

void DEBUG_INFO::read_coff_debug() {
    if (!type_pkg_ || !cfile_) return;
    SLIST::NODE *n = cfile_->symbol_table()->first_sym();
    while (n) {
        if (coff_sym(n)->sclass() != C_FILE) {
            n = n->next;
            continue;
        }
        auto *cu = new (memz.alloc(sizeof(INFO_CU))) INFO_CU(this);
        cu->version = DW_VERSION;
        cu->addr_size = DW_ADDR_SIZE;
        cu->import_reg_table();
        type_pkg_->new_trans_unit();
        cu->die_tree = new (memz.alloc(sizeof(DW_DIE))) DW_DIE(cu);
        cu->die_tree->tag = DW_TAG_root;
        auto *cu_die = new (memz.alloc(sizeof(DW_DIE))) DW_DIE(cu);
        cu->die_tree->add_child(cu_die);
        // Leaves n on the next file symbol or null, so this loop needs no step of its own here.
        cu_die->read_coff_compile_unit(&n);
        // Only now is the unit seen by look-ups: a unit's own symbols never hide each other.
        bool indexed = global_index_ready;
        cu->extract_cuinfo();
        cu->rm_dwarf_length = zone_reloc(memz, RM_DWARF_LENGTH, nullptr);
        cu->rm_dwarf_length->set_value(4);
        culist.push_back(cu);
        global_index_ready = indexed;
        // An index that is already built must learn of the new unit; one not yet built is left
        // alone.
        if (indexed) index_unit_globals(cu);
    }
}

bool DW_DIE::read_coff_compile_unit(SLIST::NODE **sym_node) {
    SLIST::NODE *n = *sym_node;
    tag = DW_TAG_compile_unit;
    add_default_attribute(DW_AT_producer, coff_producer);
    add_default_attribute(DW_AT_name, coff_sym(n)->name() ? coff_sym(n)->name() : "");
    add_default_attribute(DW_AT_language, 2u);
    add_default_attribute(DW_AT_coff_debug, 1u);
    add_default_attribute(DW_AT_VQ_VERSION, 1u);
    MZONE &z = memz();
    n = n->next;
    while (n && coff_sym(n)->sclass() != C_FILE) {
        // Allocated before it is known whether the symbol yields an entry; for a dropped symbol it
        // stays unattached in the zone.
        auto *d = new (z.alloc(sizeof(DW_DIE))) DW_DIE(info_cu_m);
        if (coff_sym(n)->is_cfunc_sym()) {
            d->read_coff_function(&n);
            add_child(d);
        } else {
            // read_coff_sym attaches the entry itself, since it alone knows whether the symbol is
            // kept.
            d->read_coff_sym(&n, this);
        }
    }
    *sym_node = n;
    return true;
}

void DW_DIE::read_coff_function(SLIST::NODE **sym_node) {
    SLIST::NODE *own = *sym_node;
    COFF_SYMBOL *f = coff_sym(own);
    DEBUG_INFO *di = d_info();
    MZONE &z = memz();
    std::vector<DW_DIE *> scopes{this};
    tag = DW_TAG_subprogram;
    add_names(this, f->name());
    // A leading underscore selects ARM mode; any other name, and a missing one, selects Thumb.
    curr_objmode = f->name() && f->name()[0] == '_' ? TRG_ARM_MODE : TRG_THUMB_MODE;
    COFF_SECTION *scn = f->scn();
    // A veneer gets no address range, so a stack variable directly under it would stop the import
    // in read_coff_sym.
    if (f->stype() == CT_VENEER) {
        add_default_attribute(DW_AT_veneer, 1u);
    } else {
        add_default_attribute(DW_AT_low_pc, f->value());
        // The end is exclusive: a function at 0x8000 with size 0x40 gets 0x8040.
        add_default_attribute(DW_AT_high_pc, f->value() + f->func_size());
        add_addr_reloc(this, DW_AT_low_pc, scn);
        add_addr_reloc(this, DW_AT_high_pc, scn);
    }
    subp_range = new (z.alloc(sizeof(DW_RANGE))) DW_RANGE();
    subp_range->rm_obj = zone_reloc(z, RM_OBJ, scn ? scn->sym() : nullptr);
    subp_range->rm_range = zone_reloc(z, RM_RANGE, nullptr);
    if (f->sclass() == C_EXT) add_default_attribute(DW_AT_external, 1u);
    // The function derivation in slot 0 is skipped there, so this is the return type; void is
    // expressed by leaving DW_AT_type out.
    TYPE *ret = di->tp_ref_coff_type(f);
    if (ret != di->type_pkg()->void_t) add_attribute(DW_AT_type, DW_FORM_type_ref, ret);

    SLIST::NODE *end = coff_func_end(di->cfile(), own);
    SLIST::NODE *n = own->next;
    // Compared by table position rather than for equality, because skipping a tag's members may
    // carry n beyond end.
    while (coff_before(n, end)) {
        COFF_SYMBOL *s = coff_sym(n);
        DW_DIE *scope = scopes.back();
        if (s->sclass() != C_BLOCK) {
            auto *d = new (z.alloc(sizeof(DW_DIE))) DW_DIE(info_cu_m);
            d->read_coff_sym(&n, scope);
            continue;
        }
        const bool begin = s->name() && !std::strcmp(s->name(), ".bb");
        if (begin && scopes.size() >= DEBUG_INFO::max_depth) {
            // Deeper blocks are folded into the deepest one; the end markers still pair up.
            if (scopes.size() == DEBUG_INFO::max_depth)
                umsg().apperror("lexical blocks nested deeper than %d in function %s", DEBUG_INFO::max_depth,
                                f->name() ? f->name() : "");
            scopes.push_back(scope);
        } else if (begin) {
            auto *b = new (z.alloc(sizeof(DW_DIE))) DW_DIE(info_cu_m);
            b->tag = DW_TAG_lexical_block;
            uint32_t high = attr_addr(scope, DW_AT_high_pc); // no end index: the enclosing scope's end
            if (uint32_t raw = coff_end_index(s)) {
                // The end index names the node after the block's end marker, so the node before it
                // holds the block's end address. A bad link gives the node after the begin marker;
                // then last is the begin marker itself and the block is empty.
                SLIST::NODE *after = coff_scope_end(di->cfile(), n, s->block_skip(), raw);
                SLIST::NODE *last = after ? after->prev : nullptr;
                if (!after) // the block runs to the table's end
                    for (last = n; last->next; last = last->next) {
                    }
                high = coff_sym(last)->value();
            }
            b->add_default_attribute(DW_AT_low_pc, s->value());
            b->add_default_attribute(DW_AT_high_pc, high);
            add_addr_reloc(b, DW_AT_low_pc, s->scn());
            add_addr_reloc(b, DW_AT_high_pc, s->scn());
            scope->add_child(b);
            scopes.push_back(b);
        } else if (scopes.size() > 1) { // a block end never closes the function itself
            scopes.pop_back();
        }
        n = n->next;
    }
    *sym_node = n;
}

// Attaches this entry to parent only when the symbol is one to describe; the cursor moves on in
// either case.
bool DW_DIE::read_coff_sym(SLIST::NODE **sym_node, DW_DIE *parent) {
    SLIST::NODE *n = *sym_node;
    COFF_SYMBOL *s = coff_sym(n);
    DEBUG_INFO *di = d_info();
    *sym_node = n->next;
    const int8_t cls = s->sclass();
    if (s->is_section_sym()) return true;
    if (is_tag_class(cls)) {
        *sym_node = coff_tag_end(di->cfile(), n); // tags are built when referenced
        return true;
    }
    const bool in_code = parent->tag == DW_TAG_subprogram || parent->tag == DW_TAG_lexical_block;
    switch (cls) {
    case C_ARG:
    case C_REGPARM:
    case C_VARARG: tag = DW_TAG_formal_parameter; break;
    case C_AUTO:
    case C_EXT:
    case C_STAT:
    case C_REG: tag = DW_TAG_variable; break;
    case C_LABEL:
        if (!in_code) return true;
        tag = DW_TAG_label;
        break;
    default: return true;
    }
    // Described by an earlier unit. Only symbols in a section have an address to compare:
    // a stack offset or register number that equals a sectionless global's value (a
    // veneer's 0) is no such address.
    if (s->scn() && di->get_compile_unit(s->value(), s->scn())) return true;
    add_names(this, s->name());
    if (tag == DW_TAG_label) {
        add_default_attribute(DW_AT_low_pc, s->value());
        add_addr_reloc(this, DW_AT_low_pc, s->scn());
        parent->add_child(this);
        return true;
    }
    TYPE *t = di->tp_ref_coff_type(s);
    if (t != di->type_pkg()->void_t) add_attribute(DW_AT_type, DW_FORM_type_ref, t);
    DW_DIE_ATTR *loc = add_default_attribute(DW_AT_location);
    const uint32_t v = s->value();
    switch (cls) {
    case C_AUTO:
    case C_ARG:
    case C_VARARG:
        // Stack offsets only have meaning inside code with an address range; a veneer or the unit
        // itself has none here.
        if (!parent->find_attr(DW_AT_low_pc))
            umsg().die("DW_DIE::read_coff_sym", "missing address specification for variable");
        loc->add_data(DW_OP_breg0 + 13, 0, static_cast<int32_t>(v));
        break;
    case C_REG:
    case C_REGPARM:
        // Registers 0 to 31 have one-byte operations of their own, so 5 becomes DW_OP_reg0 + 5; 40
        // needs DW_OP_regx with an operand.
        if (v < 32)
            loc->add_data(static_cast<uint8_t>(DW_OP_reg0 + v));
        else
            loc->add_data(DW_OP_regx, v);
        break;
    default: loc->add_data(DW_OP_addr, v); break;
    }
    parent->add_child(this);
    // The symbol is itself a parameter; a second entry placed after it stands for the unnamed
    // ones.
    if (cls == C_VARARG) {
        auto *u = new (memz().alloc(sizeof(DW_DIE))) DW_DIE(info_cu_m);
        u->tag = DW_TAG_unspecified_parameters;
        parent->add_child(u);
    }
    if (cls == C_STAT || cls == C_EXT) {
        // The relocation needs the location already in place. An undefined symbol has no address,
        // so its location is taken away again and it becomes a declaration.
        if (s->kind() == SK_DEFINED) {
            add_addr_reloc(this, DW_AT_location, s->scn());
        } else if (s->kind() == SK_UNDEFINED) {
            del_attr(DW_AT_location);
            add_default_attribute(DW_AT_declaration, 1u);
        }
    }
    if (cls == C_EXT) add_default_attribute(DW_AT_external, 1u);
    return true;
}

// ---- types ----

TYPE *DEBUG_INFO::coff_anon_type(uint16_t base) {
    // The type stays empty and is kept in no table, so each use of a symbol without a usable tag
    // makes a new one.
    TYPE_PKG *tp = type_pkg_.get();
    TYPE *t = base == CT_ENUM    ? tp->mk_enum(fake_name(), tp->uint_t)
              : base == CT_UNION ? tp->mk_union(fake_name())
                                 : tp->mk_struct(fake_name());
    tp->type_frozen(t);
    return t;
}

TYPE *DEBUG_INFO::coff_tag_type(COFF_SYMBOL *s) {
    const uint16_t base = s->stype() & N_BCTMASK;
    // The first four bytes of the auxiliary entry hold the tag's index; 0 means that the symbol
    // names no tag.
    const uint32_t raw = s->has_aux() ? coff_get32(s->aux_bytes()) : 0;
    if (raw == 0) return coff_anon_type(base);
    SLIST::NODE *tn = s->tag_link();
    COFF_SYMBOL *tag = coff_sym(tn);
    if (!tag || !is_tag_class(tag->sclass())) {
        umsg().apperror("tag index %u of symbol %s names no structure, union or enumeration tag", raw,
                        s->name() ? s->name() : "");
        return coff_anon_type(base);
    }
    if (coff_type_depth >= max_coff_type_depth) {
        umsg().apperror("tags nested deeper than %d at symbol %s", max_coff_type_depth,
                        s->name() ? s->name() : "");
        return coff_anon_type(base);
    }
    read_coff_type(tn);
    // The entry is sure to exist: the class was checked above, and read_coff_type records a tag
    // before it reads the members.
    return coff_type_table[tag];
}

TYPE *DEBUG_INFO::tp_ref_coff_type(COFF_SYMBOL *s) {
    TYPE_PKG *tp = type_pkg_.get();
    const uint16_t w = s->stype();
    // Tested on the whole word first: split into base and slots, the veneer mark would read as
    // derivations.
    if (w == CT_VENEER) return tp->void_t;
    TYPE *t = nullptr;
    switch (w & N_BCTMASK) {
    case CT_STRUCT:
    case CT_UNION:
    case CT_ENUM: t = coff_tag_type(s); break;
    case CT_SCHAR: t = tp->schar_t; break;
    case CT_CHAR:
    case CT_UCHAR: t = tp->uchar_t; break;
    case CT_SHORT: t = tp->short_t; break;
    case CT_INT: t = tp->int_t; break;
    case CT_LONG: t = tp->long_t; break;
    case CT_FLOAT: t = tp->float_t; break;
    case CT_DOUBLE: t = tp->double_t; break;
    case CT_LDOUBLE: t = tp->ldouble_t; break;
    case CT_USHORT: t = tp->ushort_t; break;
    case CT_UINT: t = tp->uint_t; break;
    case CT_ULONG: t = tp->ulong_t; break;
    default: t = tp->void_t; break;
    }
    int arrays = 0;
    for (int d = 0; d < N_DERIV; ++d) arrays += derivation(w, d) == DCT_ARY;
    // Slots run from the innermost derivation to the outermost, wrapping t at each step. For an
    // array of pointers to int, slot 1 holds the pointer and slot 0 the array: first the pointer
    // to int is made, then the array of it.
    for (int d = N_DERIV - 1; d >= 0; --d) {
        const uint16_t k = derivation(w, d);
        // A function in slot 0 is the symbol itself, so its return type is the result; a function
        // in a higher slot, as behind a pointer, becomes a type.
        if (k == DCT_NON || (d == 0 && k == DCT_FCN)) continue;
        tp->type_frozen(t);
        if (k == DCT_PTR) {
            t = tp->mk_ptr(t);
        } else if (k == DCT_FCN) {
            t = tp->mk_func(t, false, true, false, cck_norm, 0, 0);
        } else {
            // For int a[2][3] arrays starts at 2: slot 1 takes dimension 1, the 3, and slot 0 then
            // takes dimension 0, the 2.
            const int dim = --arrays; // the outermost array takes dimension 0
            t = dim < DIMNUM ? tp->mk_array(t, false, s->array_dim(dim), true) : tp->mk_array(t, false);
        }
    }
    tp->type_frozen(t);
    return t;
}

void DEBUG_INFO::read_coff_type(SLIST::NODE *node) {
    COFF_SYMBOL *t = coff_sym(node);
    // Ends the recursion of a struct that points to itself: its members find the entry made below.
    if (coff_type_table.count(t)) return;
    TYPE_PKG *tp = type_pkg_.get();
    const char *name = t->name() ? t->name() : "";
    TYPE *ty = nullptr;
    switch (t->sclass()) {
    case C_STRTAG: ty = tp->mk_struct(name, tp_clamp_size(t->tag_size()), 0, true, 0, false); break;
    case C_UNTAG: ty = tp->mk_union(name, tp_clamp_size(t->tag_size()), 0, true, 0, false); break;
    case C_ENTAG: ty = tp->mk_enum(name, tp->uint_t); break;
    case C_TPDEF: {
        // A typedef is not entered in coff_type_table, so a second call for it makes it again.
        TYPE *td = tp->mk_typedef(name, false, tp_ref_coff_type(t), false);
        tp->type_frozen(td);
        return;
    }
    default: umsg().die("DEBUG_INFO::read_coff_type", "unknown coff type for symbol index %d", t->index());
    }
    // Recorded before the members, so that members referring back find the tag.
    coff_type_table[t] = ty;
    // Counts the tags being read at the moment; coff_tag_type checks it before it goes one deeper.
    ++coff_type_depth;
    for (SLIST::NODE *m = node->next; m && coff_sym(m)->sclass() != C_EOS; m = m->next) {
        COFF_SYMBOL *ms = coff_sym(m);
        const char *mn = ms->name() ? ms->name() : "";
        switch (ms->sclass()) {
        case C_MOE: ty->add_etor(new fkETOR(mn, static_cast<int>(ms->value()))); break;
        case C_MOS:
        case C_MOU:
        case C_FIELD:
            // Offsets and widths go to the type package as they stand: it counts bits.
            ty->add_mdata(new fkMDATA(tp_ref_coff_type(ms), mn, fk_public, static_cast<int>(ms->value()),
                                      ms->sclass() == C_FIELD, tp_clamp_size(ms->sym_size()), 0));
            break;
        default: umsg().die("DEBUG_INFO::read_coff_type", "Invalid member type");
        }
    }
    --coff_type_depth;
    tp->type_frozen(ty);
    coff_type_table[t] = ty;
}
