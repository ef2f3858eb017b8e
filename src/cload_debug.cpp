// The loader's questions to the debug information, answered through the file's facade.
// The answers are copied into loader records: the facade's position record is overwritten
// by the next question, and the loader keeps what it needs for the whole run. Entries the
// facade would end the program on (no name, no extent, a type it cannot size) are read
// here without asking it: the program file is not trusted.
#include "cload.h"

#include "coff_fil.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"

#include <cstdint>
#include <deque>

namespace {

// Live until the process ends, like every other record of the loaded executable; a deque
// keeps the addresses handed out stable as it grows.
std::deque<exec_debug_symbol> &symbol_store() {
    static std::deque<exec_debug_symbol> store;
    return store;
}

std::deque<exec_debug_branch> &branch_store() {
    static std::deque<exec_debug_branch> store;
    return store;
}

const char *string_attr(const DW_DIE *d, uint16_t at) {
    const DW_DIE_ATTR *a = d->find_attr(at);
    return a && (a->form == DW_FORM_string || a->form == DW_FORM_strp) ? a->value.strval : nullptr;
}

// Size in bytes of a variable; 0 when it has no type the type package can size.
uint32_t variable_size(const DWARF_SYMBOL *s) {
    const DW_DIE_ATTR *t = s->die->find_attr(DW_AT_type);
    return t && t->form == DW_FORM_type_ref && t->value.type_ref ? s->size() : 0;
}

// Extent of a function or assembly range, 0 without both bounds in order.
uint32_t function_size(const DWARF_SYMBOL *s) {
    const DW_DIE_ATTR *lo = s->die->find_attr(DW_AT_low_pc), *hi = s->die->find_attr(DW_AT_high_pc);
    return lo && hi && lo->value.address <= hi->value.address ? hi->value.address - lo->value.address : 0;
}

DWARF_DEBUG *facade(COFF_FILE *cf) { return cf ? cf->debug() : nullptr; }

} // namespace

// Every global of the debug information. Positions are not looked up: the loader takes no
// file name for a global.
void debug_get_globals(COFF_FILE *cf, SLIST *out) {
    DWARF_DEBUG *dbg = facade(cf);
    if (!dbg || !out) return;
    SLIST all;
    dbg->get_globals(&all);
    EACH_OBJECT_IN_SLIST(&all, s, DWARF_SYMBOL *) {
        exec_debug_symbol r{
            string_attr(s->die, DW_AT_name), s->symbol_name(), 0, 0, s->is_variable(), nullptr, nullptr};
        if (s->try_address(&r.address)) {
            r.scn = s->scn();
            r.size = r.is_variable ? variable_size(s) : function_size(s);
        }
        symbol_store().push_back(r);
        out->append(&symbol_store().back());
    }
}

// The functions and assembly ranges that hold code: one without an extent (a function the
// linker dropped keeps an empty range, often at 0) would own no address, or every address
// when it sits at 0. A function whose address no section holds has no position, no file.
void debug_get_functions(COFF_FILE *cf, SLIST *out) {
    DWARF_DEBUG *dbg = facade(cf);
    if (!dbg || !out) return;
    SLIST funcs;
    dbg->get_functions(&funcs);
    EACH_OBJECT_IN_SLIST(&funcs, s, DWARF_SYMBOL *) {
        exec_debug_symbol r{
            string_attr(s->die, DW_AT_name), s->symbol_name(), 0, function_size(s), false, nullptr, nullptr};
        if (r.size == 0 || !s->try_address(&r.address)) continue;
        r.scn = s->scn();
        r.file = s->position()->file;
        symbol_store().push_back(r);
        out->append(&symbol_store().back());
    }
}

// The branch sites in the facade's order. A site without an address is no place to hook.
void debug_get_branches(COFF_FILE *cf, SLIST *out) {
    if (!out) return;
    out->clear();
    DWARF_DEBUG *dbg = facade(cf);
    if (!dbg) return;
    SLIST sites;
    dbg->get_branches(&sites);
    EACH_OBJECT_IN_SLIST(&sites, b, DWARF_BRANCH *) {
        if (!b->die->find_attr(DW_AT_low_pc)) continue;
        branch_store().push_back({b->startpc(), b->is_call(), b->is_callret()});
        out->append(&branch_store().back());
    }
}
