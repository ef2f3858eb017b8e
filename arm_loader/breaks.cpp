/*
 * Keeps the breakpoint list in step with the target, records where code switches between ARM and
 * Thumb, and starts and steps the target. Setting a breakpoint without a size flag consults the
 * state list, so state changes must be inserted and sorted before breakpoints are set or
 * instructions fetched. A step first lets step_over correct the count, then polls the status until
 * the target stops running. The entries live in bp_store; bp_list, bp_index and bp_max are the
 * view that other code sees.
 */
#include "breaks.h"

#include "regs.h"
#include "target.h"

#include <algorithm>
#include <cstring>
#include <vector>

BP_ENTRY *bp_list;
int bp_index = -1;
int bp_max;

namespace {
std::vector<BP_ENTRY> bp_store;

struct STCHANGE {
    uint32_t addr;
    int state;
};
std::vector<STCHANGE> stchanges;

TRG_ARGS rargs; // the record the run helpers share
} // namespace

// The list may not outgrow the simulator's breakpoint table.
int bp_limit() { return std::min<int>(BP_MAX_LEN, TRG_MAX_BREAKS); }

int bp_find_addr(uint32_t addr) {
    for (int i = 0; i <= bp_index; ++i)
        if (bp_list[i].bp_addr == addr) return i;
    return -1;
}

// Appends only: duplicates are the caller's concern and the target is not told, both of which
// bp_set_addr takes care of.
int bp_add_addr(uint32_t addr, int flags) {
    if (bp_index + 1 >= bp_limit()) return 0;
    if (bp_index + 1 >= bp_max) {
        bp_max = std::min(bp_max + BP_GROW_LEN, bp_limit());
        bp_store.resize(static_cast<size_t>(bp_max));
        // Growing may move the storage, so the pointer is taken again. Indices survive this,
        // pointers into the list do not.
        bp_list = bp_store.data();
    }
    ++bp_index;
    bp_list[bp_index] = {flags, addr};
    return 1;
}

void bp_del_addr(int index) {
    if (index < 0 || index > bp_index) return;
    for (int i = index; i < bp_index; ++i) bp_list[i] = bp_list[i + 1];
    --bp_index;
}

// A duplicate address answers 0, just like a full list or a refusal by the target.
int bp_set_addr(uint32_t addr, int flags) {
    if (bp_find_addr(addr) >= 0) return 0;
    if (!(flags & BP_SZ_MASK)) flags |= addr2state(addr) ? BP_16 : BP_32;
    if (!bp_add_addr(addr, flags)) return 0;
    TRG_ARGS a{};
    a.trg_addr = addr;
    a.trg_page = 0;
    a.trg_attr = (flags & BP_16) ? (TRG_BRK_IAQ | TRG_BRK_SHORT) : TRG_BRK_IAQ;
    if (dvrSetBp(&a) != 0) {
        // The target refused, so the new entry is taken out again and the list holds just what the
        // target has.
        bp_del_addr(bp_find_addr(addr));
        return 0;
    }
    return 1;
}

void bp_reset() {
    bp_store.clear();
    bp_store.shrink_to_fit();
    bp_list = nullptr;
    bp_index = -1;
    bp_max = 0;
    TRG_ARGS a{};
    a.trg_page = 0;
    dvrClearAllBp(&a);
}

void insert_stchange(uint32_t addr, const char *name) {
    stchanges.push_back({addr, name && strcmp(name, "$CODE16") == 0 ? 1 : 0});
}

// Needs sorted input, since it compares neighbours only. At equal addresses the later entry wins;
// an entry that repeats the state before it is dropped. For example (0x100,0) (0x100,1) (0x200,1)
// becomes (0x100,1).
void remove_dup() {
    std::vector<STCHANGE> kept;
    for (const STCHANGE &c : stchanges) {
        if (!kept.empty() && kept.back().addr == c.addr)
            kept.back() = c;
        else if (!kept.empty() && kept.back().state == c.state)
            continue;
        else
            kept.push_back(c);
    }
    stchanges.swap(kept);
}

void sort_stchanges() {
    // The sort must be stable: entries with equal addresses keep their insertion order, and
    // remove_dup relies on that to let the last one win.
    std::stable_sort(stchanges.begin(), stchanges.end(),
                     [](const STCHANGE &a, const STCHANGE &b) { return a.addr < b.addr; });
    remove_dup();
}

void clear_stchanges() { stchanges.clear(); }

int addr2state(uint32_t addr) {
    if (stchanges.empty()) return 0;
    if (addr == 0) addr = 4;
    auto it = std::upper_bound(stchanges.begin(), stchanges.end(), addr,
                               [](uint32_t a, const STCHANGE &c) { return a < c.addr; });
    // Code below the first change counts as ARM. With changes to 0 at 0x8000 and to 1 at 0x8100,
    // address 0x80FE gives 0 and 0x8100 gives 1.
    if (it == stchanges.begin()) return 0;
    return (it - 1)->state;
}

int run_status(TRG_STATUS *status) { return dvrStatus(status) == 0 ? 1 : 0; }

int run_go(uint32_t count, TRG_STATUS *status) {
    rargs = TRG_ARGS{};
    rargs.trg_count = count;
    rargs.trg_wait = 0;
    if (dvrRun(&rargs) != 0) return 0;
    return run_status(status);
}

// The simulator answers a benchmark run without running: the profiler's runs are ordinary
// slices, continued by the status polls up to the next breakpoint.
int run_bench(TRG_STATUS *status) { return run_go(0, status); }

int run_step(uint32_t count, TRG_STATUS *status) {
    if (!step_over(&count, status)) return 0;
    if (count == 0) return 1;
    rargs = TRG_ARGS{};
    rargs.trg_count = count;
    if (dvrRunStep(&rargs) != 0) return 0;
    int ok;
    do {
        ok = run_status(status);
    } while (ok && (*status & TRG_STAT_EMU_RUN));
    return ok;
}

uint32_t curr_addr;

int get_instr(uint32_t addr, uint32_t *instr) {
    if (!addr2state(addr)) return get_mem(addr, 0, 32, 0, instr, CT_UINT);
    uint32_t first = 0, second = 0;
    if (!get_mem(addr, 0, 16, 0, &first, CT_USHORT)) return 0;
    // A Thumb BL is a pair of halfwords, prefix 11110 and suffix 11111. 0xF000 followed by 0xF801
    // is returned as 0xF000F801; a prefix without its suffix is returned alone.
    if ((first & 0xF800u) == 0xF000u) {
        if (!get_mem(addr + 2, 0, 16, 0, &second, CT_USHORT)) return 0;
        if ((second & 0xF800u) == 0xF800u) {
            *instr = (first << 16) | second;
            return 1;
        }
    }
    *instr = first;
    return 1;
}

int exec_thumb() {
    uint32_t cpsr = 0;
    if (get_reg(REG_CPSR, &cpsr)) return (cpsr & 0x20u) ? 1 : 0;
    // The simulator does not answer status-register reads: take the state of the PC's code.
    uint32_t pc = 0;
    if (!get_reg(REG_PC, &pc)) return 0;
    return addr2state(pc);
}

int step_over(uint32_t *count, TRG_STATUS *) {
    if (!exec_thumb()) return 1;
    uint32_t first = 0, second = 0;
    if (!get_mem(curr_addr, 0, 16, 0, &first, CT_USHORT) ||
        !get_mem(curr_addr + 2, 0, 16, 0, &second, CT_USHORT))
        return 0;
    // The two halves of a BL pair take one step more, so that a step does not end between them.
    if ((first & 0xF800u) == 0xF000u && (second & 0xF800u) == 0xF800u) ++*count;
    return 1;
}
