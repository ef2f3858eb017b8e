// Profile areas (one per function, with its control-transfer tables), the reference-counted
// profile breakpoints, the stop points, and the symbolic form of an address.
#include "armload_obj.h"
#include "armload_prof.h"

#include "breaks.h"
#include "loader.h"
#include "msg.h"
#include "target.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

namespace armload {

// Describes each profiled function as an area: a range of addresses plus sorted tables of where
// control enters, leaves, calls and returns. A new area is scanned instruction by instruction
// through step_set, which fills the shared cts_lists, and the targets found are sorted into the
// tables. Those tables later drive setclear_CTS_BPs, which places or releases target breakpoints
// through one reference-counted map, so areas can share an address. The list here and the start
// index only borrow the areas, which area_store owns until prof_area_reset.
std::vector<prof_area *> plist;

namespace {

// Owns the areas. Each sits behind its own pointer, so growing this vector does not move an area
// that plist or entry_index refers to.
std::vector<std::unique_ptr<prof_area>> area_store;
std::unordered_map<uint32_t, prof_area *> entry_index; // area start -> newest area there
std::map<uint32_t, int> prof_BP_list;                  // address -> reference count
int max_bp = 0;
std::vector<uint32_t> pstop_table;

constexpr int BP_WARN_LIMIT = 498;

int QORN_set_BP(uint32_t addr) {
    // Only a warning: the breakpoint is still requested. The new address is not in the map yet, so
    // with 499 held the message appears while the 500th is being set.
    if (static_cast<int>(prof_BP_list.size()) > BP_WARN_LIMIT)
        wprintf("BP limit exceeded (%lx)", static_cast<unsigned long>(addr));
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_page = 0;
    a.trg_attr = TRG_BRK_IAQ;
    // The driver reports success as 0; this turns it into the 1 for success that the callers test.
    return dvrSetBp(&a) == 0 ? 1 : 0;
}

int QORN_remove_BP(uint32_t addr) {
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_page = 0;
    return dvrClearBp(&a) == 0 ? 1 : 0;
}

// A function that starts exactly at the area's start.
const FuncRec *area_func(const prof_area *a, int flags) {
    // The lookup finds a function that contains the address, so the start must also be compared.
    // An area that begins in the middle of a function gets no name from it.
    const FuncRec *f = find_func_addr(a->start_addr, flags);
    return f && f->f_astart == a->start_addr ? f : nullptr;
}

} // namespace

// ---- tables ----

void add_to_CTS_table(prof_CTS_table &t, uint32_t addr) {
    // The insertion point found by the search keeps the table ascending and free of duplicates,
    // which the binary search in in_CTS_table depends on.
    auto it = std::lower_bound(t.CTS_addr.begin(), t.CTS_addr.end(), addr);
    if (it == t.CTS_addr.end() || *it != addr) t.CTS_addr.insert(it, addr);
}

bool in_CTS_table(const prof_CTS_table &t, uint32_t addr) {
    return std::binary_search(t.CTS_addr.begin(), t.CTS_addr.end(), addr);
}

// Walks the range once and files each transfer by its first target. Take an area 0x8000-0x8010 of
// 4-byte instructions: a call at 0x8004 to 0x9000 puts 0x9000 in calls and 0x8008 in rets. The
// same call at 0x800C has no return address inside the area, so 0x9000 goes to exits instead.
// Returns 0 at an instruction that cannot be stepped, leaving the tables as filled so far.
int find_CTS_addresses(prof_area *a) {
    for (prof_CTS_table *t : {&a->entries, &a->exits, &a->calls, &a->callis, &a->jumpis, &a->rets})
        t->CTS_addr.clear();
    add_to_CTS_table(a->entries, a->start_addr);
    uint32_t addr = a->start_addr;
    while (addr < a->end_addr) {
        // step_set adds to these lists, so without emptying them the targets of the previous
        // instruction would be filed again for this one.
        cts_lists.clear();
        uint32_t next = 0;
        const int len = step_set(addr, &next);
        if (len == 0 || next == 0) {
            wprintf("Invalid profile area at %lx", static_cast<unsigned long>(addr));
            return 0;
        }
        const bool inside = next < a->end_addr;
        if (!cts_lists.call_list.empty()) {
            const uint32_t target = cts_lists.call_list.front();
            add_to_CTS_table(a->calls, target);
            // A call to the area's own start is recursion: the address after it is filed under
            // exits, not rets.
            if (target == a->start_addr)
                add_to_CTS_table(a->exits, next);
            else
                add_to_CTS_table(inside ? a->rets : a->exits, inside ? next : target);
        } else if (!cts_lists.calli_list.empty()) {
            const uint32_t first = cts_lists.calli_list.front();
            add_to_CTS_table(a->callis, first);
            add_to_CTS_table(inside ? a->rets : a->exits, inside ? next : first);
        } else if (!cts_lists.jump_list.empty()) {
            const uint32_t target = cts_lists.jump_list.front();
            if (target < a->start_addr || target > a->end_addr) add_to_CTS_table(a->exits, target);
        } else if (!cts_lists.step_list.empty()) {
            // Only a step target is known here, so the table records the address of the
            // instruction itself, not a destination as calls and callis do.
            add_to_CTS_table(a->jumpis, addr);
        }
        if (next <= addr) break; // the address space ends here
        addr = next;
    }
    return 1;
}

prof_area *create_prof_area(uint32_t start, uint32_t end) {
    auto a = std::make_unique<prof_area>();
    a->start_addr = start;
    a->end_addr = end;
    find_CTS_addresses(a.get());
    // Taken before the move below, which leaves the local pointer empty.
    prof_area *raw = a.get();
    plist.insert(plist.begin(), raw);
    // A second area with the same start replaces the first in the index, while plist still holds
    // both.
    entry_index[start] = raw;
    area_store.push_back(std::move(a));
    return raw;
}

prof_area *prof_entry_addr(uint32_t addr) {
    auto it = entry_index.find(addr);
    if (it == entry_index.end()) return nullptr;
    prof_area *a = it->second;
    return addr <= a->end_addr ? a : nullptr;
}

std::string get_prof_area_name(const prof_area *a) {
    const FuncRec *f = area_func(a, 0);
    return f ? f->f_name : "N/A";
}

std::string get_prof_area_fullname(const prof_area *a) {
    // Flag 1 also admits functions named $ASM$, which the short name lookup leaves out. Such an
    // area can therefore show N/A as its name and still have a full name.
    const FuncRec *f = area_func(a, 1);
    return f ? f->f_oname : "N/A";
}

const char *get_prof_area_flags(int flags) {
    const bool inact = flags & PA_INACTIVE, recur = flags & PA_RECURSIVE;
    return inact && recur ? "Inact Recur" : inact ? "Inact" : recur ? "Recur" : "";
}

std::string get_symbolic_info(uint32_t addr, size_t size) {
    std::string s;
    xprintf(s, "%08lx", static_cast<unsigned long>(addr));
    if (const FuncRec *f = find_func_addr(addr, 0)) {
        EXEC_CONTEXT ctx;
        ctx.curr_func = f;
        find_lnno(&ctx, addr);
        // A function known from debug information has a line but no line ranges: it is
        // "at" its line at its first address only.
        const bool at = f->from_dwarf ? addr == f->f_astart : addr == ctx.curr_start;
        xprintf(s, " %s, %s line %d, ", f->f_name.c_str(), at ? "at" : "in", ctx.curr_lnno);
        const std::vector<SrcFile> &files = curr_obj->fil_list;
        const std::string path = f->f_file >= 0 && static_cast<size_t>(f->f_file) < files.size()
                                     ? files[static_cast<size_t>(f->f_file)].path
                                     : "";
        s += "\"" + path + "\"";
    } else if (const SymRec *label = find_label(nullptr, addr, 0)) {
        xprintf(s, "  \t%s", label->sym_name.c_str());
    }
    if (size == 0) return std::string();
    if (s.size() > size - 1) s.resize(size - 1);
    return s;
}

// ---- breakpoints ----

int set_prof_BP(uint32_t addr) {
    // A second request for an address only raises its count and does not reach the target. The
    // entry is made after the driver accepts, so a refused breakpoint is never counted as held.
    auto it = prof_BP_list.find(addr);
    if (it != prof_BP_list.end()) {
        ++it->second;
        return 1;
    }
    if (!QORN_set_BP(addr)) return 0;
    prof_BP_list.emplace(addr, 1);
    max_bp = std::max(max_bp, static_cast<int>(prof_BP_list.size()));
    return 1;
}

int remove_prof_BP(uint32_t addr) {
    auto it = prof_BP_list.find(addr);
    if (it == prof_BP_list.end()) return 0;
    // With two holders the first removal lowers the count from 2 to 1 and leaves the breakpoint in
    // place; the second erases the entry and clears it on the target.
    if (--it->second > 0) return 1;
    prof_BP_list.erase(it);
    return QORN_remove_BP(addr);
}

void remove_all_prof_BPs() {
    // Clears the target whatever the counts say, so the map is emptied with it; a count left
    // behind would make set_prof_BP skip the driver for a breakpoint that is gone.
    TRG_ARGS a{};
    dvrClearAllBp(&a);
    prof_BP_list.clear();
}

int prof_BP_count() { return static_cast<int>(prof_BP_list.size()); }

bool setclear_CTS_BPs(prof_CTS_table &t, bool set) {
    if (!set && t.BP_sets == 0) return true;
    bool ok = true;
    // The breakpoint call stands before the && so that it still runs after an earlier failure: one
    // refused address does not stop the rest of the table from being handled.
    for (uint32_t addr : t.CTS_addr) ok = (set ? set_prof_BP(addr) : remove_prof_BP(addr)) && ok;
    t.BP_sets += set ? 1 : -1;
    return ok;
}

// ---- stop points ----

void pstop_reset() { pstop_table.clear(); }

void pstop_add_addr(uint32_t addr) { pstop_table.push_back(addr); }

bool pstop_addr(uint32_t addr) {
    return std::find(pstop_table.begin(), pstop_table.end(), addr) != pstop_table.end();
}

const std::vector<uint32_t> &pstop_points() { return pstop_table; }

void prof_area_reset() {
    plist.clear();
    area_store.clear();
    entry_index.clear();
    prof_BP_list.clear();
    max_bp = 0;
    pstop_table.clear();
}

// ---- trace ----

void pdebug(const char *fmt, ...) {
    if (!(profiler_flags & PF_TRACE)) return;
    va_list ap;
    va_start(ap, fmt);
    // Pushes out pending program output first, so that trace lines on stderr appear in step with
    // it.
    fflush(stdout);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

void print_prof_area_info(const prof_area *a) {
    if (!(profiler_flags & PF_TRACE)) return;
    pdebug("%s", get_prof_area_name(a).c_str());
    pdebug(" Flags {%s}", get_prof_area_flags(a->flags));
    pdebug("  Range      %lx-%lx", static_cast<unsigned long>(a->start_addr),
           static_cast<unsigned long>(a->end_addr));
    // Each heading is passed to pdebug as its format, so it must hold exactly one %d for the
    // count.
    const std::pair<const char *, const prof_CTS_table *> tables[] = {
        {"  Entries(%d)", &a->entries}, {"  Exits(%d)  ", &a->exits},  {"  Calls(%d)  ", &a->calls},
        {"  Callis(%d) ", &a->callis},  {"  Jumpis(%d) ", &a->jumpis}, {"  Rets(%d)   ", &a->rets}};
    for (const auto &[heading, t] : tables) {
        pdebug(heading, t->CTS_count());
        for (uint32_t addr : t->CTS_addr) pdebug(" %lx", static_cast<unsigned long>(addr));
    }
}

} // namespace armload
