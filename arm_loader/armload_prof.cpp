// The profiler's run: start and stop points, the profile stack and its cycle accounting, and
// the engine that runs the target from one control-transfer breakpoint to the next.
#include "armload_obj.h"
#include "armload_prof.h"

#include "breaks.h"
#include "cio.h"
#include "fn.h"
#include "loader.h"
#include "msg.h"
#include "regs.h"
#include "run.h"
#include "target.h"

#include <cstdio>

namespace armload {

// Runs the target from one breakpoint to the next and charges the measured cycles to the functions
// on a profile stack. profile_execute picks the start and stop points and marks the functions;
// profile_run then reaches the start and hands over to profile_engine, which repeats running,
// charging and push_and_pop. Cycles belong to the functions that were on the stack during the run,
// so they are charged before the stack changes. The parts share profiler_flags: clearing PF_ACTIVE
// ends the loops, and PF_FATAL records that an error did so.
std::vector<ps_node> pstack;
ProfStats prof_stats;

namespace {

// The counters are 32-bit and wrap as the target's do.
void add32(int32_t &counter, int32_t v) {
    // The sum is made in unsigned arithmetic, where wrapping is defined; signed overflow would not
    // be.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(v));
}

uint32_t read_pc() {
    uint32_t pc = 0;
    get_reg(REG_PC, &pc);
    return pc;
}

// The end is exclusive: an area from 0x100 to 0x120 contains 0x11c but not 0x120.
bool in_area(const prof_area *a, uint32_t addr) { return addr >= a->start_addr && addr < a->end_addr; }

const char *trace_name(const prof_area *a) {
    // The static string keeps the returned pointer valid until the next call, so one trace line
    // can use only one such name.
    static std::string name;
    name = get_prof_area_name(a);
    return name.c_str();
}

void set_CTS_bps(prof_area *a) {
    bool ok = true;
    // The call stands before the && so that all five tables are tried even after one has failed.
    for (prof_CTS_table *t : {&a->exits, &a->jumpis, &a->calls, &a->callis, &a->rets})
        ok = setclear_CTS_BPs(*t, true) && ok;
    if (!ok) fatal_profiler_error("Cannot set CTS point", a, NO_ADDR);
}

void clear_CTS_bps(prof_area *a) {
    for (prof_CTS_table *t : {&a->exits, &a->jumpis, &a->calls, &a->callis, &a->rets})
        setclear_CTS_BPs(*t, false);
}

void mark_recursive(const prof_area *a) {
    // Searches from the top for the nearest entry of the same area. push_area calls this before it
    // adds the new entry, which therefore stays unmarked and does the counting for the area.
    for (auto it = pstack.rbegin(); it != pstack.rend(); ++it)
        if (it->area == a) {
            it->flags |= PA_RECURSIVE;
            return;
        }
}

void unmark_recursive(const prof_area *a) {
    // Called after the pop, so the nearest entry found is the next older activation, which takes
    // over the counting again.
    for (auto it = pstack.rbegin(); it != pstack.rend(); ++it)
        if (it->area == a) {
            it->flags &= static_cast<uint8_t>(~PA_RECURSIVE);
            return;
        }
}

void increment_inclusive(int32_t cycles) {
    for (ps_node &n : pstack) {
        add32(n.inclusive, cycles);
        // Each stack entry gets the cycles, but an area gets them once. If f has called itself, 10
        // cycles add 10 to the area and not 20, because the older entry is marked recursive.
        if (!(n.flags & PA_RECURSIVE)) {
            add32(n.area->inclusive, cycles);
            pdebug("[incr incl for 0x%x by %d.]", static_cast<unsigned>(n.area->start_addr),
                   static_cast<int>(cycles));
        }
    }
}

void increment_exclusive(int32_t cycles) {
    if (pstack.empty()) return;
    ps_node &top = pstack.back();
    // Only the top entry can earn exclusive cycles, and none while execution is outside its area.
    if (!(top.flags & (PA_INACTIVE | PA_RECURSIVE))) {
        add32(top.area->exclusive, cycles);
        pdebug("[incr excl for 0x%x by %d.]\n", static_cast<unsigned>(top.area->start_addr),
               static_cast<int>(cycles));
    }
    if (!(top.flags & PA_INACTIVE)) add32(top.exclusive, cycles);
}

// After a stop at a breakpoint: the end of profiling at a stop point, or a C I/O request.
void stopped_at(uint32_t pc, TRG_STATUS status) {
    if (!(status & TRG_STAT_BREAK)) return;
    // Clearing this flag ends the polling in run_to_BP as well as the loops of startup_profiler
    // and profile_engine.
    if (pstop_addr(pc)) profiler_flags &= static_cast<uint8_t>(~PF_ACTIVE);
    cio_check(pc);
}

// One step over an instruction whose target is not known. The simulator keeps running
// after the step up to the next breakpoint, so the stretch is charged as measured and a
// stop at the exit or C I/O breakpoint is handled as in any run.
bool step_once(uint32_t *pc) {
    TRG_STATUS st = 0;
    if (!run_step(1, &st)) return false;
    const int32_t cycles = static_cast<int32_t>(getclk());
    clk_sum += static_cast<uint32_t>(cycles);
    // The step charges its own cycles, unlike run_to_BP, which returns them to the caller.
    // Charging again after this call would count them twice.
    increment_cycle_counts(cycles);
    *pc = read_pc();
    stopped_at(*pc, st);
    return true;
}

void print_stack_between_rules() {
    pdebug("----------");
    print_prof_stack();
    pdebug("----------");
}

} // namespace

void fatal_profiler_error(const char *text, const prof_area *a, uint32_t addr) {
    std::string line;
    xprintf(line, "Fatal Error: %s", text);
    if (a) xprintf(line, " {%s}", get_prof_area_name(a).c_str());
    if (addr != NO_ADDR) xprintf(line, " at %lx", static_cast<unsigned long>(addr));
    wprintf("%s", line.c_str());
    // The function returns to its caller; the cleared flag is what brings the run to an end.
    profiler_flags &= static_cast<uint8_t>(~PF_ACTIVE);
    profiler_flags |= PF_FATAL;
}

void print_prof_stack() {
    if (!(profiler_flags & PF_TRACE)) return;
    pdebug("*** Stack ***");
    // The index is unsigned, so it is tested before it is decremented. The loop prints from the
    // top down to entry 0 and does nothing for an empty stack.
    for (size_t i = pstack.size(); i-- > 0;) {
        const ps_node &n = pstack[i];
        pdebug("  S[%-2d] %s a:{%s} s:{%s}", static_cast<int>(i), trace_name(n.area),
               get_prof_area_flags(n.area->flags), get_prof_area_flags(n.flags));
    }
}

void push_area(prof_area *a) {
    mark_recursive(a);
    set_CTS_bps(a);
    // The new entry starts with a copy of the area's flags and its own zero totals, which pop_area
    // later compares with the area's maxima.
    pstack.push_back({a, a->flags, 0, 0});
    add32(a->entry_count, 1);
    add32(prof_stats.entry_count, 1);
    if (profiler_flags & PF_TRACE) pdebug("[%2d] %s pushed", static_cast<int>(pstack.size()), trace_name(a));
}

prof_area *pop_area() {
    if (pstack.empty()) return nullptr;
    // A copy is taken because pop_back destroys the entry while its totals are still needed for
    // the trace line.
    const ps_node top = pstack.back();
    prof_area *a = top.area;
    // The maximum is taken per activation, from the totals this one stack entry gathered.
    if (top.inclusive > a->max_inclusive) a->max_inclusive = top.inclusive;
    if (top.exclusive > a->max_exclusive) a->max_exclusive = top.exclusive;
    pstack.pop_back();
    clear_CTS_bps(a);
    unmark_recursive(a);
    if (profiler_flags & PF_TRACE)
        pdebug("[%2d] %s popped (%.0f, %.0f incl)", static_cast<int>(pstack.size()), trace_name(a),
               static_cast<double>(prof_stats.run_cycles), static_cast<double>(top.inclusive));
    return a;
}

void activate_areas(uint32_t addr) {
    if (pstack.empty()) return;
    ps_node &top = pstack.back();
    // addr is where execution now stands. The top area stops earning exclusive cycles while that
    // lies outside its range and resumes when it comes back.
    if (in_area(top.area, addr)) {
        top.flags &= static_cast<uint8_t>(~PA_INACTIVE);
        pdebug("Activating");
    } else {
        top.flags |= PA_INACTIVE;
        pdebug("Deactivating");
    }
    if (profiler_flags & PF_TRACE)
        pdebug("[%s %s at 0x%x]", trace_name(top.area), get_prof_area_flags(top.flags),
               static_cast<unsigned>(addr));
}

int is_return_instruction(uint32_t addr) {
    const int n = static_cast<int>(pstack.size());
    // Finds how many areas to pop for control to be back at addr. The search skips the top entry:
    // with main, f and g stacked and addr inside main, n is 3 and i is 0, which gives 2.
    for (int i = n - 2; i >= 0; --i) {
        const prof_area *a = pstack[static_cast<size_t>(i)].area;
        // The start address itself is excluded, since arriving there is an entry into the function
        // and not a return.
        if (addr > a->start_addr && addr < a->end_addr) return n - 1 - i;
    }
    return 0;
}

void increment_cycle_counts(int32_t cycles) {
    increment_inclusive(cycles);
    increment_exclusive(cycles);
    add32(prof_stats.run_cycles, cycles);
    add32(prof_stats.profile_cycles, cycles);
}

uint32_t run_to_BP(int32_t *cycles) {
    TRG_STATUS st = 0;
    if (!run_bench(&st)) {
        fatal_profiler_error("Cannot start target processor", nullptr, NO_ADDR);
        wprintf("Status is 0x%x.", static_cast<unsigned>(st));
    } else {
        profiler_flags |= PF_IN_RUN;
        // Polls until the target stops or profiling is switched off. A failed start skips the
        // loop, but the clock and pc are still read below.
        while ((profiler_flags & PF_ACTIVE) && (st & TRG_STAT_EMU_RUN))
            if (!run_status(&st)) {
                fatal_profiler_error("Cannot start target processor", nullptr, NO_ADDR);
                break;
            }
        profiler_flags &= static_cast<uint8_t>(~PF_IN_RUN);
    }
    // Read once per run and passed back, so the caller decides whether the cycles are charged;
    // startup_profiler drops them.
    const uint32_t c = getclk();
    clk_sum += c;
    *cycles = static_cast<int32_t>(c);
    const uint32_t pc = read_pc();
    stopped_at(pc, st);
    return pc;
}

uint32_t run_to_CTS_target(uint32_t addr) {
    uint32_t target = 0, next = 0, pc = addr;
    if (step_set_CTS_targets(addr, &target, &next)) {
        // Breakpoints go on both the jump target and the following instruction, because either may
        // be where execution continues.
        set_prof_BP(target);
        set_prof_BP(next);
        int32_t cycles = 0;
        pc = run_to_BP(&cycles);
        increment_cycle_counts(cycles);
        // Another breakpoint, such as one for C I/O, may stop the run before either address. One
        // more run is then allowed, with its cycles charged as well.
        if (pc != target && pc != next && (profiler_flags & PF_ACTIVE)) {
            pdebug("Bizarre case at %lx", static_cast<unsigned long>(pc));
            pc = run_to_BP(&cycles);
            increment_cycle_counts(cycles);
        }
        remove_prof_BP(target);
        remove_prof_BP(next);
    } else if (!step_once(&pc) || (pc == addr && !step_once(&pc))) {
        // Reached if the first step failed, or if the pc had not moved from addr and a second step
        // failed too.
        fatal_profiler_error("Cannot run over indirect CTS", nullptr, addr);
        pc = addr;
    }
    pdebug("Step from %lx to %lx", static_cast<unsigned long>(addr), static_cast<unsigned long>(pc));
    return pc;
}

void push_and_pop(uint32_t addr) {
    // One address can need several actions, such as a return that lands on an indirect jump of the
    // caller. No new breakpoint stop would report that, so the loop handles the address again.
    for (;;) {
        pdebug("push_and_pop(%lx)", static_cast<unsigned long>(addr));
        if (!pstack.empty()) {
            prof_area *t = pstack.back().area;
            if (profiler_flags & PF_TRACE) {
                print_prof_area_info(t);
                print_stack_between_rules();
            }
            bool restart = false;
            if (in_CTS_table(t->callis, addr)) {
                pdebug("(calli)");
                // addr becomes the place the call reached, so the entry test below can push the
                // called function in the same pass.
                addr = run_to_CTS_target(addr);
            } else if (in_CTS_table(t->exits, addr)) {
                pdebug("(exit)");
                pop_area();
                // Looks at the caller, which is on top after the pop. If the return address is one
                // of its indirect jumps, that jump must be followed before the target runs on.
                restart = !pstack.empty() && in_CTS_table(pstack.back().area->jumpis, addr);
            } else if (in_CTS_table(t->jumpis, addr)) {
                pdebug("(jumpi)");
                addr = run_to_CTS_target(addr);
                // A jump to the start of a function is treated as a call: the current area stays
                // on the stack and the new one is pushed below.
                if (addr_is_function(addr)) {
                    if (profiler_flags & PF_TRACE) {
                        const FuncRec *f = find_func_addr(addr, 255);
                        pdebug("--> Jumpi actually a call to %s", f ? f->f_name.c_str() : "");
                    }
                } else if (in_area(t, addr) && !in_CTS_table(t->exits, addr)) {
                    pdebug("--> Jumpi stayed within function");
                } else {
                    int levels = is_return_instruction(addr);
                    // With a single area left there is no caller to find. An address that belongs
                    // to no known function or symbol then counts as leaving that last area.
                    if (levels == 0 && pstack.size() == 1 && !find_func_addr(addr, 255) &&
                        !find_sym_addr(addr))
                        levels = 1;
                    // With no level to return to, the jump went into code outside the stack's
                    // functions: the area becomes inactive below, with no return point.
                    for (int k = 0; k < levels; ++k) pop_area();
                    restart = levels > 0 && !pstack.empty() && in_CTS_table(pstack.back().area->jumpis, addr);
                }
            }
            // Runs after any pops, so it judges the area that is now on top. With an empty stack
            // it does nothing.
            activate_areas(addr);
            if (restart) {
                pdebug("(return recurring push_and_pop)");
                continue;
            }
        }
        prof_area *a = prof_entry_addr(addr);
        // The flag test keeps a function from being pushed once the stop point has been reached.
        if (a && (profiler_flags & PF_ACTIVE)) {
            push_area(a);
            pdebug("(call to 0x%08x)", static_cast<unsigned>(addr));
            // The function's first instruction may itself be an indirect jump. Execution already
            // stands on it, so it is handled now.
            if (in_CTS_table(a->jumpis, addr)) {
                pdebug("(call recurring push_and_pop)");
                continue;
            }
        }
        return;
    }
}

// ---- start, engine, run ----

uint32_t find_func_sym(const char *name, const char *name2, const char *desc, bool warn) {
    // A function record is preferred. Only without one are both names tried as plain symbols, and
    // NO_ADDR reports that nothing was found.
    if (const FuncRec *f = find_func_name(name)) return f->f_astart;
    // Named, so that a program without functions is told apart from an empty name.
    if (warn)
        lprintf("Warning:  was %s compiled for profiling?\n", fname.empty() ? "the program" : fname.c_str());
    const SymRec *s = find_sym_name(name);
    if (!s) s = find_sym_name(name2);
    if (s) return static_cast<uint32_t>(s->value);
    lprintf("Warning:  can't find %s.\n", desc);
    return NO_ADDR;
}

namespace {

// A function's range as the file gives it must lie in one section of the program: its code
// is read instruction by instruction, and a range beyond the program's image would make the
// simulator back every page read.
bool in_program_code(uint32_t start, uint32_t end) {
    if (end < start) return false;
    // The end may equal the section's end. The 64-bit sum keeps a section at the top of the
    // address space from wrapping to a small limit.
    for (const SectHdr &s : curr_obj->sect_hdrs)
        if (s.s_size && start >= s.s_vaddr && uint64_t{end} <= uint64_t{s.s_vaddr} + s.s_size) return true;
    return false;
}

} // namespace

void mark_prof_functions() {
    if (!curr_obj) return;
    for (const FuncRec *f : curr_obj->fun_list) {
        if (!in_program_code(f->f_astart, f->f_aend)) {
            wprintf("Invalid profile area at %lx", static_cast<unsigned long>(f->f_astart));
            // A bad range costs only this function its profile; the remaining ones are still
            // marked.
            continue;
        }
        create_prof_view(create_prof_area(f->f_astart, f->f_aend));
        pdebug("\nmark_prof_area(0x%x, 0x%x)", static_cast<unsigned>(f->f_astart),
               static_cast<unsigned>(f->f_aend));
    }
}

uint32_t startup_profiler(uint32_t start) {
    remove_all_prof_BPs();
    // Removing all breakpoints took those for C I/O as well, so they are set again for requests
    // made before the start point. bp_index is itself a valid index.
    for (int i = 0; i <= bp_index; ++i)
        if (bp_list[i].bp_flags & BP_CIO) set_prof_BP(bp_list[i].bp_addr);
    profiler_flags |= PF_ACTIVE;
    if (!set_prof_BP(start)) {
        fatal_profiler_error("Start Point BP failure", nullptr, start);
        // The caller compares the result with a nonzero start, so 0 reads as not reached.
        return 0;
    }
    uint32_t pc = 0;
    // Stops on the way, for instance for C I/O, are passed over. The cycles of these runs are not
    // charged to any area.
    do {
        int32_t cycles = 0;
        pc = run_to_BP(&cycles);
    } while (pc != start && (profiler_flags & PF_ACTIVE));
    if (!(profiler_flags & PF_FATAL)) {
        // Entry breakpoints are set only after the start is reached, so functions called during
        // startup do not halt the run.
        for (prof_area *a : plist)
            for (uint32_t addr : a->entries.CTS_addr)
                if (!set_prof_BP(addr)) fatal_profiler_error("Cannot set breakpoint", a, addr);
        if (pstop_points().empty()) wprintf("Warning: No profile breakpoints");
        for (uint32_t addr : pstop_points())
            if (!set_prof_BP(addr)) fatal_profiler_error("Cannot set breakpoint", nullptr, addr);
    }
    remove_prof_BP(start);
    return pc;
}

void profile_engine() {
    const uint32_t pc = read_pc();
    wprintf("Start Point = %s", get_symbolic_info(prof_stats.start_point, 50).c_str());
    wprintf("Profiling... ");
    // Handles the start address before the first run, so that a function beginning there is on the
    // stack when its cycles arrive.
    push_and_pop(pc);
    int32_t hits = 0;
    while ((profiler_flags & PF_ACTIVE) && user_clr_errors(1) == 0) {
        int32_t cycles = 0;
        const uint32_t at = run_to_BP(&cycles);
        // Charging comes first because push_and_pop may replace the very areas that used these
        // cycles.
        increment_cycle_counts(cycles);
        push_and_pop(at);
        ++hits;
    }
    // A step over the last instruction may have run on to the stop point.
    prof_stats.stop_point = read_pc();
    prof_stats.bp_hits = hits;
    wprintf("Stop Point = %s", get_symbolic_info(prof_stats.stop_point, 50).c_str());
    wprintf("Run Cycles = %.0f   Profile Cycles = %.0f    Hits = %ld",
            static_cast<double>(prof_stats.run_cycles), static_cast<double>(prof_stats.profile_cycles),
            static_cast<long>(hits));
}

void profile_run(uint32_t start) {
    if (!valid_entry_point || start == 0) {
        wprintf("No profile start point");
        return;
    }
    // A start reached with a fatal error still returns its address; profile_engine then finds
    // PF_ACTIVE cleared and does not enter its loop.
    if (startup_profiler(start) == start && start != 0) {
        prof_stats.start_point = start;
        profile_engine();
    } else {
        prof_stats.start_point = 0;
        wprintf("Unable to reach profile Start Point");
    }
}

namespace {

// 32-bit Thumb-2 instructions exist on the Thumb-2 core only.
bool thumb2_core() {
    std::string name = proc_name;
    strlower(name);
    if (name == "thumb2") return true;
    if (name != "ql600" || !curr_obj) return false;
    // True only if bits 5 and 6 of the flags are both set: 0x60 shifted by 5 gives 3, while 0x40
    // gives 2.
    return (((curr_obj->file_hdr.f_flags & 0x2F0u) >> 5) & 3u) == 3u;
}

} // namespace

void profile_execute() {
    cfa_thumb2 = thumb2_core();
    // Drops earlier stop points, so that only the one added below applies to this run.
    pstop_reset();
    const uint32_t start = find_func_sym("main", "main", "program start", true);
    uint32_t stop = find_func_sym("C$$EXIT", "C$$EXIT", "program exit", false);
    // The c_int00 symbol serves as the stop point if the program has no C$$EXIT.
    if (stop == NO_ADDR) stop = find_func_sym("c_int00", "_c_int00", "program exit", false);
    pstop_add_addr(stop == NO_ADDR ? 0 : stop);
    // The areas must exist before profile_run, since startup_profiler sets breakpoints at their
    // entries.
    mark_prof_functions();
    profile_run(start);
    print_profile(profile_file_name(fname));
}

void prof_reset() {
    prof_area_reset();
    // The stack holds pointers to areas, so it must not outlive the reset of the area list.
    pstack.clear();
    prof_stats = ProfStats{};
    viewer.clear();
    cts_lists.clear();
    cfa_thumb2 = false;
}

} // namespace armload
