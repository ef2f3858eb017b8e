// Address hooks and function site hooks, spliced into decode-store entries in front of the
// instruction's handler.
#include "hooks.h"

#include "cache.h"
#include "layout.h"
#include "semantics.h"
#include "utils.h"

namespace {

// Ties a hook list, named by its member pointer in global_t, to the handler spliced in for its
// addresses. The handler must pass that same list to address_hook, because the decode-store entry
// holds a bare index with no record of which list it belongs to.
struct hook_kind_t {
    hook_list_t global_t::*list;
    sem_func_t handler;
};

// Scan order of the splice. The data-cache and L2 invalidation lists come after the program
// cache's so that their options take effect.
const hook_kind_t hook_kinds[] = {
    {&global_t::exit_hooks, exit_func},
    {&global_t::start_pc_trace_hooks, pc_trace_start_func},
    {&global_t::stop_pc_trace_hooks, pc_trace_end_func},
    {&global_t::start_prof_hooks, profile_start_func},
    {&global_t::stop_prof_hooks, profile_end_func},
    {&global_t::clear_stats_hooks, clear_stats_func},
    {&global_t::inv_l1p_hooks, inv_l1p_func},
    {&global_t::inv_l1d_hooks, inv_l1d_func},
    {&global_t::inv_l2_hooks, inv_l2_func},
    {&global_t::start_stats_hooks, start_stats_func},
    {&global_t::stop_stats_hooks, stop_stats_func},
    {&global_t::print_stats_hooks, print_stats_func},
};

struct site_kind_t {
    site_list_t global_t::*list;
    sem_func_t handler;
    u8 kind; // site kind under call discovery
};

const site_kind_t site_kinds[] = {
    {&global_t::call_site_list, call_point_func, 1},
    {&global_t::return_site_list, return_point_func, 2},
    {&global_t::call_return_site_list, call_return_point_func, 1},
};

// Pushes handler in front of whatever the entry runs now. Records on one address form a chain
// through saved_func and saved_hook, and the last one spliced runs first: with exit record 2 and
// then start-stats record 0, start_stats_func runs, restores exit_func with index 2, and that in
// turn restores the instruction's handler.
void splice(action_t &a, hook_rec_t &r, sem_func_t handler, u32 index) {
    r.saved_func = a.sem_func;
    r.saved_hook = a.hook;
    a.sem_func = handler;
    a.hook = index;
}

// Runs the handler record r displaced, then puts this hook back in front of it.
void run_displaced(hook_rec_t &r, sem_func_t self) {
    action_t *a = global.cur_action;
    const u32 h = a->hook;
    // The displaced handler may itself be a hook that looks up its record through a->hook, so
    // index and handler must both be restored before the call.
    a->hook = r.saved_hook;
    a->sem_func = r.saved_func;
    r.saved_func();
    a->sem_func = self;
    a->hook = h;
}

void address_hook(hook_list_t &list, sem_func_t self, void (*action)()) {
    const u32 h = global.cur_action->hook;
    if (h >= list.count) return;
    hook_rec_t &r = list.rec[h];
    // The test comes before the count, so trigger is the number of passes let through between
    // actions. Starting from hits 0, a trigger of 0 acts on every pass and a trigger of 2 on the
    // third, sixth and so on.
    if (r.hits == r.trigger) {
        r.hits = 0;
        action();
    } else {
        r.hits += 1;
    }
    run_displaced(r, self);
}

void site_hook(site_list_t &list, sem_func_t self) {
    action_t *a = global.cur_action;
    const u32 h = a->hook;
    if (h >= list.count) return;
    // The displaced handler runs first, so branch_target is read after the instruction has
    // executed. An entry without a predicate leaves the active function alone.
    run_displaced(list.rec[h], self);
    if (a->pred && a->pred()) set_active_function(global.branch_target);
}

void do_exit() { sem_func_sim_exit(); }
void do_profile_start() { global.prof_counting = 1; }
void do_profile_end() { global.prof_counting = 0; }
void do_inv_l1p() {
    if (global.l1p_cache) cache_inv_l1(global.l1p_cache);
}
void do_inv_l1d() {
    if (global.l1d_cache) cache_inv_l1(global.l1d_cache);
}
void do_inv_l2() {
    if (global.l2_cache) cache_inv(global.l2_cache);
}

} // namespace

// Expects an entry that still holds its plain handler. Splicing the same record into it twice
// would overwrite saved_func with the hook itself, and run_displaced would then recurse without
// end.
void splice_hooks(action_t &a) {
    for (const hook_kind_t &k : hook_kinds) {
        hook_list_t &list = global.*k.list;
        for (u32 i = 0; i < list.count && i < HOOK_LIST_MAX; i++)
            if (list.rec[i].addr == a.addr) splice(a, list.rec[i], k.handler, i);
    }
    for (const site_kind_t &k : site_kinds) {
        site_list_t &list = global.*k.list;
        for (u32 i = 0; i < list.count; i++) {
            if (list.rec[i].addr != a.addr) continue;
            // Under function profiling the site is just marked and no handler is spliced. The
            // lists are scanned in table order, so an address in both the return and call-return
            // lists ends up as kind 1.
            if (global.func_profiling)
                a.func_entry = k.kind;
            else
                splice(a, list.rec[i], k.handler, i);
            break;
        }
    }
}

void exit_func() { address_hook(global.exit_hooks, exit_func, do_exit); }
void pc_trace_start_func() { address_hook(global.start_pc_trace_hooks, pc_trace_start_func, pc_trace_start); }
void pc_trace_end_func() { address_hook(global.stop_pc_trace_hooks, pc_trace_end_func, pc_trace_stop); }
void profile_start_func() { address_hook(global.start_prof_hooks, profile_start_func, do_profile_start); }
void profile_end_func() { address_hook(global.stop_prof_hooks, profile_end_func, do_profile_end); }
void clear_stats_func() { address_hook(global.clear_stats_hooks, clear_stats_func, clear_stats); }
void inv_l1p_func() { address_hook(global.inv_l1p_hooks, inv_l1p_func, do_inv_l1p); }
void inv_l1d_func() { address_hook(global.inv_l1d_hooks, inv_l1d_func, do_inv_l1d); }
void inv_l2_func() { address_hook(global.inv_l2_hooks, inv_l2_func, do_inv_l2); }
void start_stats_func() { address_hook(global.start_stats_hooks, start_stats_func, start_stats); }
void stop_stats_func() { address_hook(global.stop_stats_hooks, stop_stats_func, stop_stats); }
void print_stats_func() { address_hook(global.print_stats_hooks, print_stats_func, print_stats); }

void call_point_func() { site_hook(global.call_site_list, call_point_func); }
void return_point_func() { site_hook(global.return_site_list, return_point_func); }
void call_return_point_func() { site_hook(global.call_return_site_list, call_return_point_func); }
