/*
 * Loads the debug sections of one COFF file into separate info, line and frame readers, and
 * answers queries about addresses, symbols, branches and stack use from them. The constructor does
 * the loading in a fixed order and ties compile units to their line units; later calls mostly pass
 * the question to one reader or try several in turn. Lists gathered from several places are put in
 * order by merge_sort, because the branch comparison is not consistent enough for a standard sort.
 * Options are shared by the whole process and read during construction, so they have to be set
 * before an object is built.
 */
#include "dwarf_debug.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dw_frame.h"
#include "dw_pcrng.h"
#include "dw_symbol.h"
#include "pqmhash.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace {
bool options[2] = {true, false}; // the type package is on unless cleared

USER_MSG &umsg() { return *get_umsg_obj(); }

// Stable bottom-up merge sort of a list by a comparison that need not be a strict weak
// ordering: it never reads outside the items, whatever the comparison answers.
void merge_sort(SLIST *list, int (*cmp)(const void *, const void *)) {
    // The items are copied out and the list is rebuilt at the end, so node pointers taken before
    // the sort are stale afterwards, while the items themselves stay valid.
    std::vector<void *> a, tmp;
    EACH_ITEM_IN_SLIST(list, n) a.push_back(n->item);
    tmp.resize(a.size());
    for (size_t w = 1; w < a.size(); w *= 2) {
        for (size_t lo = 0; lo < a.size(); lo += 2 * w) {
            // Clamping both bounds handles the short last run: with 5 items and w = 2, the pass at
            // lo = 4 gets mid = hi = 5, so the second run is empty and the item is just copied.
            size_t mid = std::min(lo + w, a.size()), hi = std::min(lo + 2 * w, a.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = cmp(a[j], a[i]) < 0 ? a[j++] : a[i++];
            while (i < mid) tmp[k++] = a[i++];
            while (j < hi) tmp[k++] = a[j++];
        }
        a.swap(tmp);
    }
    list->clear();
    for (void *p : a) list->append(p);
}

// Walks the tree depth first, handing down the nearest enclosing function. As func is passed by
// value, a nested subprogram replaces it for its own subtree only. Children are appended before
// their parent.
void branches_of(DW_DIE *d, DW_DIE *func, SLIST *out) {
    if (d->tag == DW_TAG_subprogram || d->tag == DW_TAG_asm_range) func = d;
    for (DW_DIE *c = d->child; c; c = c->sibling) branches_of(c, func, out);
    if (d->tag != DW_TAG_branch) return;
    if (!func) {
        umsg().apperror("DW_DIE::get_branches():  branch found in global scope; ignoring");
        return;
    }
    // Both records are built in the memory zone of the DIE, so the list holds plain pointers and
    // its user must not delete them.
    MZONE &z = d->memz();
    auto *b = new (z.alloc(sizeof(DWARF_BRANCH))) DWARF_BRANCH(d);
    // The caller is filled in here because the constructor sees only the DIE and not the function
    // around it.
    b->caller_ = new (z.alloc(sizeof(DWARF_SYMBOL))) DWARF_SYMBOL(func);
    out->append(b);
}

const char *section_name(const COFF_SECTION *s) { return s ? s->name() : ""; }

} // namespace

// ---- branch sites ----

DWARF_BRANCH::DWARF_BRANCH(DW_DIE *d) : die(d) {
    if (!d || d->tag != DW_TAG_branch)
        umsg().die("DWARF_BRANCH::DWARF_BRANCH(DW_DIE*)",
                   "Must initialize a DWARF_BRANCH with a DW_TAG_branch DIE");
    // Address and section are resolved once, since cmp reads the stored fields for every
    // comparison during a sort.
    startpc_ = nocache_startpc();
    scn_ = nocache_scn();
    called_ = nocache_called_func();
    // Set even when no callee was found, so that called_func does not repeat a failed lookup.
    called_known_ = true;
}

// The presence of the attribute decides; its value is not looked at.
bool DWARF_BRANCH::is_call() const { return die && die->find_attr(DW_AT_call); }
bool DWARF_BRANCH::is_return() const { return die && die->find_attr(DW_AT_return); }

// A branch without a low pc reports 0, which callers cannot tell from a real address 0.
uint32_t DWARF_BRANCH::nocache_startpc() const {
    DW_DIE_ATTR *lo = die ? die->find_attr(DW_AT_low_pc) : nullptr;
    return lo ? lo->value.address : 0;
}

COFF_SECTION *DWARF_BRANCH::nocache_scn() const {
    DW_DIE_ATTR *lo = die ? die->find_attr(DW_AT_low_pc) : nullptr;
    if (!lo) return nullptr;
    // The section of the relocation symbol comes first: in a relocatable file several sections can
    // cover the same address, so the number alone would be ambiguous.
    if (lo->reloc && lo->reloc->is_sym_rel() && lo->reloc->sym()) return lo->reloc->sym()->scn();
    COFF_FILE *cf = die->d_info()->cfile();
    return cf ? cf->get_section(lo->value.address) : nullptr;
}

// Takes the name on the branch DIE as the symbol name of the callee and looks it up through
// find_function. The result is a fresh symbol for the same DIE, not the one held in the hash
// table.
DWARF_SYMBOL *DWARF_BRANCH::nocache_called_func() const {
    if (!is_call()) return nullptr;
    DW_DIE_ATTR *n = die->find_attr(DW_AT_name);
    COFF_FILE *cf = die->d_info()->cfile();
    // Only the two string forms make value.strval meaningful, so other forms count as no name.
    if (!n || (n->form != DW_FORM_string && n->form != DW_FORM_strp) || !cf) return nullptr;
    DWARF_SYMBOL *f = cf->debug()->find_function(n->value.strval);
    if (!f) return nullptr;
    return new (die->memz().alloc(sizeof(DWARF_SYMBOL))) DWARF_SYMBOL(f->die);
}

DWARF_SYMBOL *DWARF_BRANCH::calling_func() const { return is_call() ? caller_ : nullptr; }

DWARF_SYMBOL *DWARF_BRANCH::called_func() {
    if (!is_call()) return nullptr;
    if (!called_known_) {
        called_ = nocache_called_func();
        called_known_ = true;
    }
    return called_;
}

// Orders by section name, then by address, but skips the names when either section is null. That
// can form a cycle: .a at 0x30 sorts before .b at 0x10 by name, .b before a null section at 0x20
// by address, and that one before .a again. Hence the use of merge_sort.
int DWARF_BRANCH::cmp(const void *a, const void *b) {
    auto *x = static_cast<const DWARF_BRANCH *>(a), *y = static_cast<const DWARF_BRANCH *>(b);
    if (x->scn_ && y->scn_) {
        int r = std::strcmp(x->scn_->name(), y->scn_->name());
        if (r) return r;
    }
    return x->startpc_ < y->startpc_ ? -1 : x->startpc_ > y->startpc_ ? 1 : 0;
}

// Scans linearly, because the order defined by cmp cannot be relied on for a binary search. A null
// scn matches the address in any section, and the first match in list order wins.
DWARF_BRANCH *DWARF_BRANCH::find(SLIST *list, uint32_t addr, COFF_SECTION *scn) {
    DWARF_BRANCH key;
    key.startpc_ = addr;
    key.scn_ = scn;
    EACH_OBJECT_IN_SLIST(list, b, DWARF_BRANCH *) {
        if (cmp(&key, b) == 0) return b;
    }
    return nullptr;
}

void DWARF_BRANCH::dump(FILE *f) const {
    std::fprintf(f, "0x%08lx %-20s C:%c R:%c CR:%c\n", static_cast<unsigned long>(startpc_),
                 section_name(scn_), is_call() ? 'Y' : 'N', is_return() ? 'Y' : 'N',
                 is_callret() ? 'Y' : 'N');
}

// ---- the facade ----

DWARF_DEBUG::DWARF_DEBUG(COFF_FILE *cf) : cfile(cf) {
    dinfo = std::make_unique<DEBUG_INFO>(options[DWD_USE_TYPE_PKG], cf);
    dline = std::make_unique<DEBUG_LINE>(cf);
    dframe = std::make_unique<DEBUG_FRAME>(cf, this);
    SLIST all;
    cfile->get_sections(&all);
    // Should a section name occur twice, the later one replaces the earlier.
    EACH_OBJECT_IN_SLIST(&all, s, COFF_SECTION *) {
        const char *n = s->name();
        if (!strcmp(n, ".debug_abbrev"))
            debug_abbrev = s;
        else if (!strcmp(n, ".debug_info"))
            debug_info = s;
        else if (!strcmp(n, ".debug_line"))
            debug_line = s;
        else if (!strcmp(n, ".debug_frame"))
            debug_frame = s;
    }
    // Lines first: compile units find their line unit by its offset.
    dline->skipped_versions.report = dinfo->skipped_versions.report = false;
    if (debug_line) dline->read(debug_line);
    // Entries in .debug_info are decoded through the abbreviations, so neither section is of use
    // alone.
    if (debug_info && debug_abbrev) dinfo->read(debug_info, debug_abbrev);
    report_skipped_versions();
    for (INFO_CU *cu : dinfo->units()) {
        // The root of die_tree is only a holder; the compile unit is looked for among its
        // children, past siblings with other tags.
        DW_DIE *top = cu->die_tree ? cu->die_tree->child : nullptr;
        while (top && top->tag != DW_TAG_compile_unit) top = top->sibling;
        DW_DIE_ATTR *a = top ? top->find_attr(DW_AT_stmt_list) : nullptr;
        // value.constant is read only for forms that store a plain number. With any other form
        // line_cu is left as it was.
        bool number = a && (a->form == DW_FORM_data4 || a->form == DW_FORM_data2 ||
                            a->form == DW_FORM_data1 || a->form == DW_FORM_udata || a->form == DW_FORM_sdata);
        if (number) cu->line_cu = dline->get_cu(a->value.constant);
    }
    if (debug_frame) dframe->read(debug_frame);
    if (options[DWD_USE_COFF_DEBUG] && options[DWD_USE_TYPE_PKG])
        import_coff_debug();
    else if (options[DWD_USE_COFF_DEBUG])
        umsg().apperror("ignoring request to import coff debug into dwarf module; this operation cannot be "
                        "performed when the type package is not being used");
}

DWARF_DEBUG::~DWARF_DEBUG() { delete func_hash; }

// One message per version the readers left out, for both sections of the file.
void DWARF_DEBUG::report_skipped_versions() {
    // The map joins both readers by version and yields ascending versions; a side with no entry
    // keeps its zero. For version 5 with 3 info units and 1 line unit, the message ends in "3
    // units of .debug_info and 1 line unit of .debug_line skipped".
    std::map<uint16_t, std::pair<uint32_t, uint32_t>> units; // version: info units, line units
    for (auto &[v, n] : dinfo->skipped_versions.by_version) units[v].first = n.units;
    for (auto &[v, n] : dline->skipped_versions.by_version) units[v].second = n.units;
    for (auto &[v, n] : units) {
        char info[64] = "", line[64] = "";
        if (n.first)
            std::snprintf(info, sizeof info, "%u unit%s of .debug_info", n.first, n.first == 1 ? "" : "s");
        if (n.second)
            std::snprintf(line, sizeof line, "%u line unit%s of .debug_line", n.second,
                          n.second == 1 ? "" : "s");
        umsg().apperror("DWARF version %u is not supported, only versions 2 to 4 are read: %s%s%s skipped", v,
                        info, n.first && n.second ? " and " : "", line);
    }
}

// The value is used as an array index, so anything but the two known options is reported and
// dropped. Changing an option does not reload objects that already exist.
void DWARF_DEBUG::set_debug_option(int opt) {
    if (opt != DWD_USE_TYPE_PKG && opt != DWD_USE_COFF_DEBUG) {
        umsg().apperror("unknown debug option 0x%x", static_cast<unsigned>(opt));
        return;
    }
    options[opt] = true;
}

void DWARF_DEBUG::unset_debug_option(int opt) {
    if (opt != DWD_USE_TYPE_PKG && opt != DWD_USE_COFF_DEBUG) {
        umsg().apperror("unknown debug option 0x%x", static_cast<unsigned>(opt));
        return;
    }
    options[opt] = false;
}

bool DWARF_DEBUG::debug_option(int opt) {
    return (opt == DWD_USE_TYPE_PKG || opt == DWD_USE_COFF_DEBUG) && options[opt];
}

bool DWARF_DEBUG::code_coverage_update(unsigned long addr, COFF_SECTION *scn, unsigned long cnt) {
    if (!debug_line) return false;
    return dline->code_coverage_update(static_cast<uint32_t>(addr), scn, static_cast<uint32_t>(cnt));
}

void DWARF_DEBUG::code_coverage_dump(FILE *f) {
    if (debug_line) dline->code_coverage_dump(f);
}

// Tries each candidate section until the line reader knows a position. The result points to a
// member that the next call overwrites, so a caller that needs it longer must copy it.
PSN *DWARF_DEBUG::get_source_psn(unsigned long addr, COFF_SECTION *scn) {
    const uint32_t a = static_cast<uint32_t>(addr);
    SLIST candidates;
    if (scn)
        candidates.append(scn);
    else
        cfile->get_sections(&candidates, a);
    EACH_OBJECT_IN_SLIST(&candidates, s, COFF_SECTION *) {
        if (PSN *p = dline->get_source_psn(a, s)) {
            psn = *p;
            return &psn;
        }
    }
    // With no line entry, the file name from the info reader is returned with zeros for the rest,
    // using the first candidate. Without any candidate the result is a default PSN.
    SLIST::NODE *first = candidates.begin();
    psn = first ? PSN(dinfo->file_name(a, SLIST_ITEM(first, COFF_SECTION *)), 0, 0) : PSN();
    return &psn;
}

void DWARF_DEBUG::get_globals(SLIST *list) { dinfo->get_globals(list); }

// Appends to the list without clearing it first, unlike get_branches and get_pc_ranges.
void DWARF_DEBUG::get_functions(SLIST *list) {
    SLIST all;
    dinfo->get_globals(&all);
    EACH_OBJECT_IN_SLIST(&all, s, DWARF_SYMBOL *) {
        uint32_t a = 0;
        // Entries without an address (abstract instances of inlined functions) are no
        // function of the program.
        if ((s->is_func() || s->is_asmrange()) && s->try_address(&a)) list->append(s);
    }
}

void DWARF_DEBUG::set_instr_len(unsigned char n) {
    dline->set_instr_len(n);
    dframe->set_instr_len(n);
}

void DWARF_DEBUG::get_branches(SLIST *list) {
    list->clear();
    for (INFO_CU *cu : dinfo->units())
        if (cu->die_tree) branches_of(cu->die_tree, nullptr, list);
    merge_sort(list, DWARF_BRANCH::cmp);
}

void DWARF_DEBUG::get_pc_ranges(SLIST *list) {
    list->clear();
    dinfo->get_pc_ranges(list);
    dline->get_pc_ranges(list);
    dframe->get_pc_ranges(list);
    // The sort is stable, so ranges that compare equal keep the order in which they entered the
    // list.
    merge_sort(list, DWARF_PCRNG::cmp);
}

void DWARF_DEBUG::get_callee_list(unsigned long addr, COFF_SECTION *scn, SLIST *list) {
    dinfo->get_callee_list(static_cast<uint32_t>(addr), scn, list);
}

// The frame reader is asked only when the info reader has no answer. On failure *size becomes 0,
// and size may be null if only the yes or no matters.
bool DWARF_DEBUG::max_stack_size(unsigned long addr, COFF_SECTION *scn, unsigned long *size) {
    const uint32_t a = static_cast<uint32_t>(addr);
    uint32_t s = 0;
    if (dinfo->max_stack_size(a, scn, &s) || dframe->max_stack_size(a, scn, &s)) {
        if (size) *size = s;
        return true;
    }
    if (size) *size = 0;
    return false;
}

DWARF_SYMBOL *DWARF_DEBUG::find_function(const char *symbol_name) {
    if (!symbol_name) return nullptr;
    // The table is built on the first lookup and then kept, so symbols that appear later are not
    // picked up. It stores the name pointers rather than copies, so those strings have to live as
    // long as the table.
    if (!func_hash) {
        func_hash = new SHASH(SHASH::str_hash, SHASH::str_cmp, 521);
        SLIST funcs;
        get_functions(&funcs);
        EACH_OBJECT_IN_SLIST(&funcs, f, DWARF_SYMBOL *) {
            // Entries lacking an explicit symbol name attribute are left out, before symbol_name()
            // is asked for a value.
            if (!f->die->find_attr(DW_AT_symbol_name)) continue;
            if (const char *sn = f->symbol_name()) func_hash->add(static_cast<const void *>(sn), f);
        }
    }
    SLIST::NODE *n = func_hash->find(static_cast<const void *>(symbol_name));
    return n ? SHASH_ITEM(n, DWARF_SYMBOL *) : nullptr;
}
