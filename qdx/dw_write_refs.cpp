// Finalizing references: globals merged across units, types marked for writing, and
// in-memory references turned into section offsets.

#include "decode.h"
#include "dw_info.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Prepares references between entries for writing, in three separate passes over the unit trees.
// The first keeps one entry for each global symbol name and unlinks the others, comparing their
// types on the way. The second collects the types the surviving entries use, which decides where
// the type import starts. The last runs after offsets are assigned and replaces links to entries,
// types and member functions with section offsets; it depends on the tables that the type import
// filled.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// Gives null both for a missing attribute and for one that is not in a string form, so callers
// need a single test.
const char *str_attr(const DW_DIE *d, uint16_t at) {
    const DW_DIE_ATTR *a = d->find_attr(at);
    return a && (a->form == DW_FORM_string || a->form == DW_FORM_strp) ? a->value.strval : nullptr;
}

// Accepts a flag kept in a constant form too; a missing attribute counts as false.
bool flag_set(const DW_DIE *d, uint16_t at) {
    const DW_DIE_ATTR *a = d->find_attr(at);
    if (!a) return false;
    return a->form == DW_FORM_flag ? a->value.flag != 0 : a->value.constant != 0;
}

// A text demangled in decorated form; a symbol name loses its leading character first.
std::string shown(const char *s, bool symbol) {
    if (!s || !*s) return "";
    if (symbol) ++s;
    const char *d = decode_id(s, 1);
    return d ? d : s;
}

// Matches a function returning int without parameters, which is what C assumes for a function
// called without a declaration. It serves only to add a hint to a mismatch warning.
bool implicit_int_func(const TYPE *t) {
    if (!t || !t->is_func()) return false;
    const TYPE *r = t->str()->return_type();
    return r && r->str()->kind() == TYPE::tpk_integral && r->str()->int_kind() == itk_int &&
           !t->str()->args();
}

bool has_csu_param(const TYPE *t) {
    if (!t || !t->is_func()) return false;
    for (const fkPARAM *p = t->str()->args(); p; p = p->next)
        if (p->type() && p->type()->is_csu()) return true;
    return false;
}

} // namespace

// A true result silences the mismatch warning. The runtime names are looked up for the new symbol
// only, while assembler functions and class, struct or union parameters count on either side.
bool DW_DIE::unsupported_check(GLOB_SYM *new_sym, GLOB_SYM *old_sym) {
    static const char *const runtime[] = {"_main",    "___add_dtor", "___anew",   "___adelete",
                                          "___canew", "___pcanew",   "___acctor", "___cadelete"};
    if (new_sym->type && new_sym->type->is_func()) {
        const char *n = str_attr(new_sym->sym_die, DW_AT_symbol_name);
        for (const char *r : runtime)
            if (n && !std::strcmp(n, r)) return true;
    }
    for (GLOB_SYM *g : {new_sym, old_sym})
        if (g->type && g->type->is_func() && g->sym_die->find_attr(DW_AT_asm)) return true;
    return has_csu_param(old_sym->type) || has_csu_param(new_sym->type);
}

void DW_DIE::resolve_extrefs(bool type_check) {
    if (tag != DW_TAG_compile_unit)
        umsg().die("DW_DIE::resolve_extrefs",
                   "this function is only meant to be called for compile unit DIEs");
    DEBUG_INFO *di = d_info();
    TYPE_PKG *tp = di->type_pkg();
    const char *file = str_attr(this, DW_AT_name);
    if (!file) file = "unknown file";
    for (DW_DIE *c = child, *next = nullptr; c; c = next) {
        // The next entry is fetched first, because c may be unlinked before the loop goes on.
        next = c->sibling;
        if (c->tag != DW_TAG_variable && c->tag != DW_TAG_subprogram) continue;
        DW_DIE_ATTR *spec = c->find_attr(DW_AT_specification);
        // An entry with a specification takes part even without the external flag, since it
        // defines a member declared elsewhere.
        if (!spec && !flag_set(c, DW_AT_external)) continue;
        const char *name = str_attr(c, DW_AT_symbol_name);
        if (!name) continue;
        TYPE *t = nullptr;
        if (c->tag == DW_TAG_subprogram) {
            TYPE *ret = nullptr;
            // The return type is taken from the member's prototype; for other functions ret stays
            // null and is left to tp_export_func_type.
            if (spec && spec->form == DW_FORM_mfunc_ref && spec->value.mfunc_ref &&
                spec->value.mfunc_ref->mfunc && spec->value.mfunc_ref->mfunc->type())
                ret = spec->value.mfunc_ref->mfunc->type()->str()->return_type();
            t = c->tp_export_func_type(ret);
            tp->type_frozen(t);
        } else {
            t = c->find_attr(DW_AT_type) ? c->tp_ref_type(DW_AT_type) : tp->void_t;
        }
        auto *g = new (di->zone().alloc(sizeof(GLOB_SYM))) GLOB_SYM{this, c, t, file};
        auto it = di->glob_sym_table.find(name);
        // The first entry of a name is just recorded; comparing starts with the second.
        if (it == di->glob_sym_table.end()) {
            di->glob_sym_table.emplace(name, g);
            continue;
        }
        GLOB_SYM *old = it->second;
        // merge_types stands first on purpose: it has to run for every pair, even when type_check
        // is off and no warning can follow.
        if (!merge_types(g->type, old->type) && type_check && !unsupported_check(g, old)) {
            std::string t1 = shown(old->type->printstr(false), false),
                        t2 = shown(g->type->printstr(false), false);
            std::string n = shown(name, true);
            // When both types print alike, showing them would not help, so the other message names
            // just the two places.
            if (t1 != t2)
                umsg().warning(
                    5,
                    "type mismatch:  symbol %s is declared in %s with type %s but is declared in %s "
                    "with type %s",
                    n.c_str(), old->file, t1.c_str(), g->file, t2.c_str());
            else
                umsg().warning(
                    5, "type mismatch:  declaration for symbol %s in %s conflicts with declaration in %s",
                    n.c_str(), old->file, g->file);
            for (GLOB_SYM *r : {g, old})
                if (implicit_int_func(r->type))
                    umsg().remark("are you missing an extern or #include for %s in %s?", n.c_str(), r->file);
        }
        // A later declaration is dropped, and anything else replaces the recorded entry. With a
        // declaration in unit A, a definition in B and a declaration in C, A's entry goes when B
        // is read, C's goes next, and B's stays.
        if (flag_set(c, DW_AT_declaration)) {
            remove_child(c);
        } else {
            it->second = g;
            old->parent_die->remove_child(old->sym_die);
        }
    }
}

void DW_DIE::mark_refd_types() {
    for (DW_DIE *c = child; c; c = c->sibling) c->mark_refd_types();
    DEBUG_INFO *di = d_info();
    for (uint32_t i = 0; i < attr_count; ++i) {
        DW_DIE_ATTR &a = attrs[i];
        TYPE *t = nullptr;
        if (a.form == DW_FORM_type_ref)
            t = a.value.type_ref;
        else if (a.form == DW_FORM_mfunc_ref && a.value.mfunc_ref)
            t = a.value.mfunc_ref->containing_csu;
        if (t) {
            t->set_referenced();
            // TypeWriter::import picks its starting types from this set.
            di->refd_types.insert(t);
        }
    }
}

// Needs the offsets from calculate_die_refs, so it cannot run earlier. The encoded size of an
// attribute must not change here, or the entries after it would move.
void DW_DIE::resolve_output_refs() {
    for (DW_DIE *c = child; c; c = c->sibling) c->resolve_output_refs();
    DEBUG_INFO *di = d_info();
    for (uint32_t i = 0; i < attr_count; ++i) {
        DW_DIE_ATTR &a = attrs[i];
        if (a.form == DW_FORM_die_ref) {
            a.form = DW_FORM_ref_addr;
            a.value.reference = a.value.die_ref ? a.value.die_ref->die_ref : 0;
        } else if (a.form == DW_FORM_mfunc_ref) {
            const char *sym = str_attr(this, DW_AT_symbol_name);
            std::string key = sym ? sym : "";
            size_t cut = key.rfind('$');
            // The name is cut at its last '$', so "foo$2" is looked up as "foo"; a '$' in first
            // place is kept, as cutting there would leave an empty key.
            if (cut != std::string::npos && cut != 0) key.resize(cut);
            auto it = di->spec_table.find(key);
            // Prototypes are entered by csu_type under their symbol names. Without one there is no
            // offset to write, so the run ends.
            if (it == di->spec_table.end()) {
                umsg().apperror("cannot resolve the DW_AT_specification attribute for this DIE:");
                dump_one_die(stderr, 0);
                umsg().apperror("the prototype for this member function was not found");
                umsg().fatal("unrecoverable error; exiting");
            }
            a.form = DW_FORM_ref_addr;
            a.value.reference = it->second->die_ref;
        } else if (a.form == DW_FORM_type_ref) {
            // Null and void references were removed in prepare_output_forms, so a miss here means
            // a type that was referenced but never imported.
            auto it = di->die_table.find(a.value.type_ref);
            if (it == di->die_table.end()) {
                umsg().apperror("cannot resolve the DW_AT_type attribute for this DIE:");
                dump_one_die(stderr, 0);
                umsg().apperror("the type information for %s was not found ",
                                a.value.type_ref ? a.value.type_ref->printstr(false) : "");
                umsg().fatal("unrecoverable error; exiting");
            }
            a.form = DW_FORM_ref_addr;
            a.value.reference = it->second->die_ref;
        }
    }
}
