// The records cload keeps (input-section contributions, global symbols, functions,
// symbol records) and the read-only look-ups on them.
#include "cload.h"

#include "coff_fil.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t STYP_TEXT_BIT = 0x20;

// A heap copy owned by the record it goes into; null becomes an empty string, so stored names can
// be compared without a null test.
char *copy_string(const char *s) {
    char *c = strdup(s ? s : "");
    if (!c) {
        fputs("Internal memory allocation error\n", stderr);
        exit(1);
    }
    return c;
}

// The node is zeroed memory and no constructor runs, so T must be a plain record. Its next pointer
// starts out null.
template <typename T> T *new_node() {
    auto *n = static_cast<T *>(calloc(1, sizeof(T)));
    if (!n) {
        fputs("Internal memory allocation error\n", stderr);
        exit(1);
    }
    return n;
}

// Both ends are inclusive.
bool holds(uint32_t first, uint32_t last, uint32_t a) { return first <= a && a <= last; }

// The first match in list order wins when functions overlap.
exec_function *function_at(exec_file_t *e, uint32_t a) {
    for (exec_function *f = e->function_list; f; f = f->next)
        if (holds(f->first, f->last, a)) return f;
    return nullptr;
}

// Each output may be null when the caller has no use for it. The strings handed out are the
// record's own, not copies, so the caller must not free them.
void give_function(const exec_function *f, char **name, uint32_t *first, uint32_t *last, uint32_t *entry,
                   char **file) {
    if (name) *name = f->name;
    if (first) *first = f->first;
    if (last) *last = f->last;
    if (entry) *entry = f->entry;
    if (file) *file = f->file;
}

// Index of the section holding the symbol's address in the coff_get_sec numbering, or -1.
int32_t find_section(const exec_file_t *e, uint32_t a) {
    // Text sections come first, data sections follow: with 3 text sections, the second data
    // section has index 4. collect_sections drops empty sections, so the - 1 below cannot wrap.
    for (uint32_t i = 0; i < e->num_text_secs; ++i) {
        const uint32_t first = static_cast<uint32_t>(e->text_secs[i]->sh_paddr());
        if (holds(first, first + static_cast<uint32_t>(e->text_secs[i]->size_in_octets()) - 1, a))
            return static_cast<int32_t>(i);
    }
    for (uint32_t i = 0; i < e->num_data_secs; ++i) {
        const uint32_t first = static_cast<uint32_t>(e->data_secs[i]->sh_paddr());
        if (holds(first, first + static_cast<uint32_t>(e->data_secs[i]->size_in_octets()) - 1, a))
            return static_cast<int32_t>(e->num_text_secs + i);
    }
    return -1;
}

// Value of the first symbol-table entry named `name` whose value lies strictly inside
// (first, first + size); else first.
uint32_t entry_of(exec_file_t *e, const char *name, uint32_t first, uint32_t size) {
    // With first 0x100 and size 0x20, a value of 0x110 is taken and 0x120 is not. The end is
    // computed in 64 bits so that it cannot wrap at the top of the address space.
    COFF_SYMBOL_TABLE *t = e->coff ? e->coff->symbol_table() : nullptr;
    if (!t) return first;
    for (SLIST::NODE *n = t->first_sym(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        const uint64_t v = s->value();
        if (s->name() && strcmp(s->name(), name) == 0 && first < v && v < static_cast<uint64_t>(first) + size)
            return s->value();
    }
    return first;
}

} // namespace

// Keeps the contributions ordered by start address; one with the same start goes behind those
// already there. Empty ones and those with an ignored name are dropped.
void add_section(exec_file_t *e, const char *name, const char *file, uint32_t first, uint32_t size) {
    static const char *const ignored[] = {".data", ".bss", ".cinit", ".stack", "$BRID"};
    if (size == 0) return;
    for (const char *n : ignored)
        if (strcmp(name, n) == 0) return;
    auto *node = new_node<exec_section>();
    node->name = copy_string(name);
    node->file = copy_string(file);
    node->first = first;
    node->last = first + size - 1;
    node->size = size;
    if (!e->section_list || e->section_list->first > first) {
        node->next = e->section_list;
        e->section_list = node;
    } else {
        exec_section *at = e->section_list;
        while (at->next && at->next->first <= first) at = at->next;
        node->next = at->next;
        at->next = node;
    }
    // Counts contributions for now; number_sections replaces it with the count of distinct
    // numbers.
    ++e->num_sections;
}

// Contributions with the same name and file share a number, given in address order from 0. For
// .text of a.c (0x20 bytes), .text of b.c, then .text of a.c again (0x10 bytes), the numbers are
// 0, 1, 0. Run it once, after the last add_section, because it also replaces the names it
// compares.
void number_sections(exec_file_t *e) {
    uint32_t counter = 0;
    std::vector<exec_section *> seen;
    for (exec_section *s = e->section_list; s; s = s->next) {
        exec_section *twin = nullptr;
        for (exec_section *o : seen)
            if (strcmp(o->name, s->name) == 0 && strcmp(o->file, s->file) == 0) {
                twin = o;
                break;
            }
        if (twin) {
            s->number = twin->number;
            // The search starts at the front, so the twin is always the first of its group and
            // gathers the total size, 0x30 in the example above. The last addresses stay those of
            // the single contributions.
            twin->size += s->size;
        } else {
            s->number = counter++;
        }
        seen.push_back(s);
    }
    // Names change only after every pair has been compared in its original form.
    for (exec_section *s : seen) {
        // Number 0, file a.c and name .text give .mysect0:{a.c(.text)}, the form
        // section_lookup_name has to be asked for.
        std::string numbered = ".mysect" + std::to_string(s->number) + ":{" + s->file + "(" + s->name + ")}";
        free(s->name);
        s->name = copy_string(numbered.c_str());
    }
    e->num_sections = counter;
}

// Keeps the list in strcmp order. A name already present keeps its first value and the new one is
// ignored. Walking by link rather than by node lets the same code insert at the head.
void add_symbol(exec_file_t *e, const char *name, uint32_t value, uint32_t is_text) {
    exec_symbol **at = &e->symbol_list;
    while (*at && strcmp((*at)->name, name) < 0) at = &(*at)->next;
    if (*at && strcmp((*at)->name, name) == 0) return;
    auto *node = new_node<exec_symbol>();
    node->name = copy_string(name);
    node->value = value;
    node->is_text = is_text;
    node->next = *at;
    *at = node;
}

// Numbers follow the order of creation, not the place in the list. A call without name or file
// creates nothing and uses up no number.
void create_function(exec_file_t *e, const char *name, uint32_t first, uint32_t last, uint32_t entry,
                     const char *file) {
    if (!name || !file) return;
    auto *node = new_node<exec_function>();
    node->name = copy_string(name);
    node->file = copy_string(file);
    node->number = e->num_functions++;
    node->first = first;
    // Rounded down to the start of the last 4-byte word: a function at 0x100 with 0x20 bytes
    // arrives with last 0x11F and keeps 0x11C.
    node->last = last & ~3u;
    node->entry = entry;
    if (!e->function_list || e->function_list->first > node->last) {
        node->next = e->function_list;
        e->function_list = node;
        return;
    }
    // Passes the functions that end before the new one starts, which keeps functions that do not
    // overlap in address order.
    exec_function *at = e->function_list;
    while (at->next && at->next->last < first) at = at->next;
    node->next = at->next;
    at->next = node;
}

// Turns the debug records into the loader's own: named variables into the symbol list, functions
// into the function list, and both, variables first, into the array coff_get_sym indexes. The
// section arrays must already be sorted, as find_section stores indices into them.
void add_debug_records(exec_file_t *e) {
    std::vector<coff_sym_t> recs;
    if (e->globals) EACH_OBJECT_IN_SLIST(e->globals, g, exec_debug_symbol *) {
            // debug_get_globals sets scn only when the address could be found, so this also drops
            // variables without one.
            if (!g->is_variable || !g->scn) continue;
            if (g->symbol_name)
                add_symbol(e, g->symbol_name, g->address, (g->scn->sh_flags() & STYP_TEXT_BIT) ? 1 : 0);
            // Recorded even without a symbol name; a missing source name becomes an empty string.
            recs.push_back({copy_string(g->name), g->address, g->size, find_section(e, g->address), 0});
        }
    if (e->functions) EACH_OBJECT_IN_SLIST(e->functions, f, exec_debug_symbol *) {
            if (!f->file) continue;
            const char *name = f->symbol_name ? f->symbol_name : f->name;
            if (!name) continue;
            const uint32_t first = f->address;
            // The size is not 0 here, as debug_get_functions leaves out functions without an
            // extent, so first + size - 1 does not fall below first.
            create_function(e, name, first, first + f->size - 1, entry_of(e, name, first, f->size), f->file);
            recs.push_back({copy_string(name), first, f->size, find_section(e, first), 1});
        }
    e->num_symbols = static_cast<uint32_t>(recs.size());
    // The extra entry keeps the request above zero bytes, so null always means failure.
    e->symbols = static_cast<coff_sym_t *>(calloc(recs.size() + 1, sizeof(coff_sym_t)));
    if (!e->symbols) {
        fputs("Internal memory allocation error\n", stderr);
        exit(1);
    }
    for (size_t i = 0; i < recs.size(); ++i) e->symbols[i] = recs[i];
}

uint32_t get_text_file_size(exec_file_t *exec) { return exec->text_size; }

// With no instruction segments this gives 0xFFFFFFFF and get_i_max gives 0, a minimum above the
// maximum.
uint32_t get_i_min(exec_file_t *exec) {
    exec_file_t *e = exec;
    uint32_t m = 0xFFFFFFFF;
    for (uint32_t i = 0; i < e->num_isegs; ++i)
        if (e->iseg_low[i] < m) m = e->iseg_low[i];
    return m;
}

uint32_t get_i_max(exec_file_t *exec) {
    exec_file_t *e = exec;
    uint32_t m = 0;
    for (uint32_t i = 0; i < e->num_isegs; ++i)
        if (e->iseg_high[i] > m) m = e->iseg_high[i];
    return m;
}

// Returns the number of branch sites and a calloc'd array that the caller has to free; with no
// sites the array is null.
uint32_t coff_get_branch_info(exec_file_t *exec, coff_branch_info_t **out) {
    exec_file_t *e = exec;
    SLIST sites;
    if (e->coff) debug_get_branches(e->coff, &sites);
    const uint32_t count = static_cast<uint32_t>(sites.size());
    *out = nullptr;
    if (count == 0) return 0;
    *out = static_cast<coff_branch_info_t *>(calloc(count, sizeof(coff_branch_info_t)));
    if (!*out) {
        fputs("Internal memory allocation error\n", stderr);
        exit(1);
    }
    uint32_t i = 0;
    // Call-return is tested before call, so a site flagged as both gets kind 2.
    EACH_OBJECT_IN_SLIST(&sites, b, exec_debug_branch *) {
        (*out)[i].address = b->address;
        (*out)[i].kind = b->is_callret ? 2 : b->is_call ? 1 : 0;
        ++i;
    }
    return count;
}

uint32_t coff_get_num_sym(exec_file_t *exec) { return exec->num_symbols; }

// An index out of range leaves *out untouched.
void coff_get_sym(exec_file_t *exec, uint32_t i, coff_sym_t *out) {
    exec_file_t *e = exec;
    if (i < e->num_symbols) *out = e->symbols[i];
}

uint32_t coff_get_num_sec(exec_file_t *exec) { return exec->num_text_secs + exec->num_data_secs; }

void coff_get_sec(exec_file_t *exec, uint32_t i, coff_sec_t *out) {
    exec_file_t *e = exec;
    COFF_SECTION *s;
    if (i < e->num_text_secs)
        s = e->text_secs[i];
    else if (i - e->num_text_secs < e->num_data_secs)
        s = e->data_secs[i - e->num_text_secs];
    else
        return;
    // The name belongs to the section and must not be freed. The address is the load address, even
    // for text that runs elsewhere.
    out->name = const_cast<char *>(s->name());
    out->address = static_cast<uint32_t>(s->sh_paddr());
    out->size = static_cast<uint32_t>(s->size_in_octets());
    out->is_text = i < e->num_text_secs ? 1 : 0;
}

uint32_t coff_get_time_date(exec_file_t *exec) { return static_cast<uint32_t>(exec->coff->fh_timdat()); }

// Searches the file's whole symbol table, first match first, whereas symbol_lookup_name knows only
// the variables add_debug_records stored. The outputs are written only on success.
int symtab_lookup_name(exec_file_t *exec, const char *name, uint32_t *value, uint32_t *is_text) {
    exec_file_t *e = exec;
    if (!name || !e->coff) return 0;
    for (SLIST::NODE *n = e->coff->symbol_table()->first_sym(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        if (!s->name() || strcmp(s->name(), name) != 0) continue;
        if (value) *value = s->value();
        // A symbol without a section, such as an absolute value, counts as not text.
        if (is_text) *is_text = s->scn() && (s->scn()->sh_flags() & STYP_TEXT_BIT) ? 1 : 0;
        return 1;
    }
    return 0;
}

int symbol_lookup_name(exec_file_t *exec, const char *name, uint32_t *value, uint32_t *is_text) {
    if (!name) return 0;
    for (exec_symbol *s = exec->symbol_list; s; s = s->next)
        if (strcmp(s->name, name) == 0) {
            if (value) *value = s->value;
            if (is_text) *is_text = s->is_text;
            return 1;
        }
    return 0;
}

// When a function record holds the address, that record alone decides. Only outside all known
// functions is any symbol with this value accepted as an entry.
uint32_t is_function_entry(exec_file_t *exec, uint32_t address) {
    exec_file_t *e = exec;
    if (exec_function *f = function_at(e, address)) return address == f->entry || address == f->first;
    if (!e->coff) return 0;
    for (SLIST::NODE *n = e->coff->symbol_table()->first_sym(); n; n = n->next)
        if (static_cast<COFF_SYMBOL *>(n->item)->value() == address) return 1;
    return 0;
}

// The first function holding either address decides: 0 if it holds both, since the jump then stays
// inside, else 1. When no function holds either, the answer is 0.
uint32_t is_function_return(exec_file_t *exec, uint32_t from, uint32_t to) {
    for (exec_function *f = exec->function_list; f; f = f->next)
        if (holds(f->first, f->last, from) || holds(f->first, f->last, to))
            return !holds(f->first, f->last, from) || !holds(f->first, f->last, to);
    return 0;
}

uint32_t get_num_functions(exec_file_t *exec) { return exec->num_functions; }

// Starts a walk and already delivers the first function; continue with function_list_next until it
// returns 0. The cursor lives in the exec record, so only one walk can be under way at a time.
uint32_t function_list_init(exec_file_t *exec, char **name, uint32_t *first, uint32_t *last, uint32_t *entry,
                            char **file) {
    exec->function_cursor = exec->function_list;
    return function_list_next(exec, name, first, last, entry, file);
}

uint32_t function_list_next(exec_file_t *exec, char **name, uint32_t *first, uint32_t *last, uint32_t *entry,
                            char **file) {
    exec_file_t *e = exec;
    if (!e->function_cursor) return 0;
    give_function(e->function_cursor, name, first, last, entry, file);
    e->function_cursor = e->function_cursor->next;
    return 1;
}

// Numbers run from 0 to num_functions - 1, so num_functions itself means that no function holds
// the address.
uint32_t lookup_function_num_by_address(exec_file_t *exec, uint32_t address) {
    exec_function *f = function_at(exec, address);
    return f ? f->number : exec->num_functions;
}

// Null when no function holds the address, and the outputs are then left as they were. The
// returned name is the record's own.
char *function_lookup_address(exec_file_t *exec, uint32_t address, uint32_t *first, uint32_t *last,
                              uint32_t *entry, char **file) {
    exec_function *f = function_at(exec, address);
    if (!f) return nullptr;
    give_function(f, nullptr, first, last, entry, file);
    return f->name;
}

char *function_lookup_name_by_num(exec_file_t *exec, uint32_t number) {
    for (exec_function *f = exec->function_list; f; f = f->next)
        if (f->number == number) return f->name;
    return nullptr;
}

uint32_t function_lookup_name(exec_file_t *exec, const char *name, char **file, uint32_t *first,
                              uint32_t *last, uint32_t *entry) {
    if (!name) return 0;
    for (exec_function *f = exec->function_list; f; f = f->next)
        if (strcmp(f->name, name) == 0) {
            give_function(f, nullptr, first, last, entry, file);
            return 1;
        }
    return 0;
}

uint32_t get_num_sections(exec_file_t *exec) { return exec->num_sections; }

// As with functions, the count serves as the answer for none. It is valid only after
// number_sections, which sets both the numbers and the final count.
uint32_t lookup_section_num_by_address(exec_file_t *exec, uint32_t address) {
    for (exec_section *s = exec->section_list; s; s = s->next)
        if (holds(s->first, s->last, address)) return s->number;
    return exec->num_sections;
}

char *section_lookup_name_by_num(exec_file_t *exec, uint32_t number) {
    for (exec_section *s = exec->section_list; s; s = s->next)
        if (s->number == number) return s->name;
    return nullptr;
}

uint32_t section_lookup_name(exec_file_t *exec, const char *name, uint32_t *first, uint32_t *last) {
    if (!name) return 0;
    for (exec_section *s = exec->section_list; s; s = s->next)
        if (strcmp(s->name, name) == 0) {
            if (first) *first = s->first;
            // Taken from size, which for the first of a group is the total of all its
            // contributions: 0x30 bytes from 0x100 end at 0x12F.
            if (last) *last = s->first + s->size - 1;
            return 1;
        }
    return 0;
}
