// Program-fetch models of the fixed-point sets: the DZV-A model (raw words, a fixed miss
// cost; also used by DZV-F) and the four-stage DZV-B model; and the choice of model.
#include "fetch_dzvb.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_decode_store.h"
#include "sim_run.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr u32 DZVA_MISS_CYCLES = 5;
// Packets are walked at most this far: memory whose p-bits never end cannot hold a walk.
constexpr u32 WALK_LIMIT = 256;

// Stall cycles of a fetch model, spent at once.
[[gnu::noinline]] void spend_stall(u32 stall, u32 cause) {
    global.l1p_cache->stall_cycles += stall;
    do_cycle_boundary(stall);
    global.cycle_count += stall;
    global.stats.cycles += stall;
    if (cause) global.stats.cycles_by_stall[cause] += stall;
}

// The p-bit of the raw word at a, false when a is not mapped.
bool mapped_with_p_bit(u32 a, bool *mapped) {
    u8 *host = iMap(a);
    *mapped = host && iMap(a + 3) == host + 3;
    if (!*mapped) return false;
    u32 word = 0;
    if (mem.templ.handler[MA_READ_W])
        mem.templ.handler[MA_READ_W](&word, host);
    else
        std::memcpy(&word, host, 4);
    return word & 1;
}

inline void spend_fetch_stall(u32 stall, u32 cause) {
    if (stall) spend_stall(stall, cause);
}

using dzva_fetch::segment_counts;

void clear_walks() {
    dzva_fetch::walk_table &t = dzva_fetch::walk_memos;
    for (dzva_fetch::walk_memo &m : t.walks) m = dzva_fetch::walk_memo{};
    t.code_gen = code_generation;
    t.segments = segment_counts();
}

} // namespace

// The DZV-A model steps over a packet by the raw words' p-bits.
[[gnu::noinline]] void dzva_fetch::walk_dispatch_pc() {
    if (walk_memos.code_gen != code_generation || walk_memos.segments != segment_counts()) clear_walks();
    const u32 start = global.pf_dispatch_pc;
    u32 a = start;
    bool mapped = false;
    for (u32 k = 0; k < WALK_LIMIT && mapped_with_p_bit(a, &mapped); ++k) a += 4;
    global.pf_dispatch_pc = a + 4;
    walk_memos.walks[(start >> 2) & 255] = {start, a + 4};
}

namespace {

using dzva_fetch::plain_l1p;
using dzva_fetch::step_dispatch_pc;

void choose_plain_l1p() {
    const cache_st *c = global.l1p_cache;
    const bool plain = c && l1p_read == i_cache_read && c->primary && c->lines && !c->sram_count &&
                       !c->shadow && !global.time_prof_on;
    plain_l1p = plain ? c : nullptr;
}

// A fetch the cache would count as a plain hit, answered as i_cache_read would leave it.
[[gnu::always_inline]] inline bool plain_hit(u32 address) {
    cache_st *c = global.l1p_cache;
    return c == plain_l1p && c && dzva_fetch::plain_hit_of(c, address);
}

[[gnu::noinline]] u32 dzva_read_full(u32 address) {
    return l1p_read(address, global.l1p_cache) == 0 ? DZVA_MISS_CYCLES : 0;
}

// One fetch packet read of the DZV-A model; the stall it costs. A plain hit is answered in
// line.
[[gnu::always_inline]] inline u32 dzva_read(u32 address) {
    return plain_hit(address) ? 0 : dzva_read_full(address);
}

} // namespace

namespace {

using dzva_fetch::runs;

// The line a fetch of the plain L1P c would hit, touching nothing; null for a miss.
cache_line *plain_line(cache_st *c, u32 address) {
    const u32 tag = address >> c->block_shift;
    if (c->assoc == 1) {
        cache_line *l = c->lines + (tag & c->set_mask);
        return l->tag == tag && l->valid ? l : nullptr;
    }
    return cache_detail::find_line(c, tag);
}

// The recording ends, with the steps made so far when keep and they are enough for the
// branch's entries to have landed (a replay then always ends with none to come).
void end_recording(bool keep) {
    dzva_fetch::fetch_run &r = *runs.run;
    r.len = keep && runs.k >= dzva_fetch::RUN_SETTLED ? runs.k : 0;
    r.step[r.len] = {dzva_fetch::NO_EPOCH, nullptr, 1};
    runs.mode = runs.k >= runs.settle_at ? dzva_fetch::SETTLED : dzva_fetch::COUNTING;
}

// Steps of the replay made so far.
u32 replayed() { return static_cast<u32>(runs.next - runs.run->step); }

// The words where a replay has come to, k steps made.
const dzva_fetch::pf_words &replay_words(u32 k) { return k ? runs.run->post[k - 1] : runs.run->key.words; }

} // namespace

namespace {

// The entries of a branch slot by slot, as they are stored (the target's words filled in): two
// at 2 cycles on, four at 5 and one at 6.
const wb_entry_t branch_entries[7] = {{&global.pf_fetch_addr, 0},  {&global.pf_branch_start, 1},
                                      {&global.pf_dispatch_pc, 0}, {&global.pf_request, 1},
                                      {&global.pf_branch_end, 1},  {&global.pf_fetch_needed, 1},
                                      {&global.pf_fetch_needed, 1}};
struct branch_slot {
    u32 delay, first, n;
};
constexpr branch_slot branch_slots[3] = {{2, 0, 2}, {5, 2, 4}, {6, 6, 1}};

// How many slots have come since the held branch: its slot `delay` on has come once that many
// have. Its entries can be still to come only while its replay has made fewer than
// RUN_SETTLED steps; past them every slot of its has come (and the count may have gone round).
u32 held_slots_passed() { return (global.wb_slot - runs.hook_slot) & (WB_SLOTS - 1); }
bool held_pending() { return runs.held && replayed() < dzva_fetch::RUN_SETTLED; }

} // namespace

void dzva_fetch::enter_held_branch() {
    const bool pending = held_pending();
    runs.held = false;
    if (!pending) return;
    const u32 passed = held_slots_passed(), target = runs.run->key.target;
    for (const branch_slot &b : branch_slots) {
        if (b.delay <= passed) continue;
        const u32 slot = (runs.hook_slot + b.delay) & (WB_SLOTS - 1);
        // The room was held: the slot has it.
        wb_entry_t *e = &global.wb_ring[slot][global.wb_ring_count[slot]];
        global.wb_ring_count[slot] += b.n;
        std::memcpy(e, branch_entries + b.first, b.n * sizeof(wb_entry_t));
        if (b.first == 0) e[0].value = target & ~31u;
        if (b.first == 2) e[0].value = target;
    }
}

u32 wb_held_entries(u32 slot) {
    if (!held_pending()) return 0;
    const u32 delay = (slot - runs.hook_slot) & (WB_SLOTS - 1);
    if (delay <= held_slots_passed()) return 0;
    for (const branch_slot &b : branch_slots)
        if (b.delay == delay) return b.n;
    return 0;
}

void dzva_fetch::start_runs() {
    runs.held = false;
    for (fetch_run &r : runs.runs) {
        r.len = 0;
        r.lines_epoch = NO_EPOCH;
        r.then = &no_run;
    }
    runs.on = true;
    runs.mode = COUNTING; // the ring may hold entries of a branch before the loop
    runs.settle_at = RUN_SETTLED + 1;
    end_replay();
    runs.k = 0;
    runs.run = &no_run;
}

void dzva_fetch::leave_replay() {
    if (runs.held) enter_held_branch();
    // After the last step, the words it left (no entries are to land); else those the step finds.
    runs.k = replayed();
    const bool ended = runs.k == runs.run->len;
    set_live_words(ended ? runs.run->post[runs.k - 1] : runs.run->pre[runs.k]);
    runs.mode = ended ? SETTLED : COUNTING;
    end_replay();
}

[[gnu::noinline]] bool dzva_fetch::lines_hold(fetch_run &r) {
    if (!r.len || r.code_gen != code_generation) return false;
    for (u32 k = 0; k < r.len; ++k)
        if (const cache_line *l = r.step[k].line; l && line_word(l) != r.step[k].word) return false;
    r.lines_epoch = global.fetch_epoch;
    for (u32 k = 0; k < r.len; ++k) r.step[k].epoch = r.lines_epoch;
    return true;
}

[[gnu::noinline]] void dzva_fetch::tracked_step(cache_st *c) {
    if (runs.mode == REPLAYING) leave_replay();
    if (runs.mode == RECORDING) {
        fetch_run &r = *runs.run;
        const u32 k = runs.k;
        const pf_words pre = live_words();
        cache_line *line = nullptr;
        const u32 in_flight = pre.in_flight - pre.branch_end + pre.branch_start;
        // Kept: a branch whose entries land as an execute packet's, the code as it was.
        bool recorded =
            (k || ((global.wb_slot - runs.hook_slot) & (WB_SLOTS - 1)) == 1) && r.code_gen == code_generation;
        if (recorded && (pre.request | in_flight)) {
            line = plain_line(c, pre.fetch_addr);
            recorded = line != nullptr;
        }
        if (!recorded) {
            end_recording(k != 0);
        } else {
            plain_every_cycle_step(c);
            r.step[k] = {NO_EPOCH, line, line ? dzva_fetch::line_word(line) : 0};
            r.pre[k] = pre;
            r.post[k] = live_words();
            runs.k = k + 1;
            // The walk ends on the word before the new dispatch pc.
            bool mapped = false;
            mapped_with_p_bit(r.post[k].dispatch_pc - 4, &mapped);
            if (!mapped)
                end_recording(false);
            else if (k + 1 == RUN_STEPS)
                end_recording(true);
            return;
        }
    }
    plain_every_cycle_step(c);
    runs.k += 1;
    if (runs.mode == COUNTING && runs.k >= runs.settle_at) runs.mode = SETTLED;
}

[[gnu::noinline]] void dzva_fetch::note_branch(u32 target) {
    // An interrupt's or exception's branch (the fetch restarts at the new pc with six NOP cycles
    // set) comes after the cycle's write-back: its entries land a step earlier, and the words
    // are those the coming step finds.
    const bool late = global.nop_left == 6 && global.pc == target;
    // The words at the branch: the live ones unless a replay holds them.
    run_key key;
    bool held = false;
    fetch_run *ended = nullptr; // a replay that has made its last step
    if (runs.mode == REPLAYING) {
        held = true;
        runs.k = replayed();
        if (runs.k == runs.run->len) ended = runs.run;
        key.words = late && !ended ? runs.run->pre[runs.k] : replay_words(runs.k);
    } else {
        if (runs.mode == RECORDING) end_recording(true);
        key.words = live_words();
    }
    key.target = target;
    const bool settled = !late && (runs.mode == SETTLED || runs.k >= runs.settle_at);
    runs.k = 0;
    runs.settle_at = late ? RUN_SETTLED + 1 : RUN_SETTLED;
    runs.hook_slot = global.wb_slot;
    if (settled) {
        fetch_run &r = runs.runs[((target >> 2) ^ (key.words.dispatch_pc >> 2)) & 31];
        runs.run = &r;
        if (std::memcmp(&r.key, &key, sizeof key) == 0 && run_holds(r)) {
            runs.mode = REPLAYING;
            runs.next = r.step;
            runs.replay_gen = r.lines_epoch;
            if (ended) {
                ended->then = &r;
                ended->then_target = target;
                ended->then_stamp = r.stamp;
            }
            return;
        }
    }
    if (held) set_live_words(key.words);
    runs.mode = COUNTING;
    end_replay();
    if (!settled) return;
    fetch_run &r = *runs.run;
    r.len = 0;
    r.lines_epoch = NO_EPOCH;
    r.step[0] = {NO_EPOCH, nullptr, 1};
    r.key = key;
    r.stamp = ++runs.stamps;
    r.then = &no_run;
    r.code_gen = code_generation;
    runs.mode = RECORDING;
    if (ended && ended != &r) {
        ended->then = &r;
        ended->then_target = target;
        ended->then_stamp = r.stamp;
    }
}

void init_dzva_icache() {
    runs.on = false;
    runs.held = false;
    // No replay until the in-line loop starts the runs: a branch does not go on to one.
    runs.mode = dzva_fetch::COUNTING;
    runs.run = &dzva_fetch::no_run;
    dzva_fetch::end_replay();
    // A run starts from a segment table of its own: walks of an earlier one do not count.
    clear_walks();
    choose_plain_l1p();
    global.pf_fetch_addr = global.pc & ~31u;
    for (int k = 0; k < 3; ++k) {
        dzva_read(global.pf_fetch_addr);
        global.pf_fetch_addr += 32;
    }
    global.pf_dispatch_pc = global.pc;
    dzva_read(global.pf_fetch_addr);
    step_dispatch_pc();
    if (global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        dzva_read(global.pf_fetch_addr);
    }
    step_dispatch_pc();
    if (global.pf_dispatch_pc % 32 == 0) {
        global.pf_fetch_addr += 32;
        global.pf_request = 1;
    }
}

[[gnu::noinline]] void dzva_fetch::full_step() {
    global.pf_in_flight = global.pf_in_flight - global.pf_branch_end + global.pf_branch_start;
    u32 stall = 0;
    if (global.pf_fetch_needed) {
        if (global.pf_request || global.pf_in_flight) {
            stall = dzva_read(global.pf_fetch_addr);
            global.pf_request = 0;
        }
        step_dispatch_pc();
        if (global.pf_in_flight || global.pf_dispatch_pc % 32 == 0) {
            global.pf_fetch_addr += 32;
            global.pf_request = 1;
        }
    } else if (global.pf_in_flight) {
        stall = dzva_read(global.pf_fetch_addr);
        global.pf_fetch_addr += 32;
        global.pf_request = 0;
    }
    spend_fetch_stall(stall, 0);
    global.pf_fetch_needed = global.pf_branch_start = global.pf_branch_end = 0;
}

// The hook of runs whose loop does not take the step in line.
void dzva_icache() {
    cache_st *c = global.l1p_cache;
    if (c && c == plain_l1p)
        dzva_fetch::step(c);
    else
        dzva_fetch::full_step();
}

namespace {

// The runs' part of a branch, its entries entered.
[[gnu::always_inline]] inline void track_branch(u32 target) {
    if (dzva_fetch::runs.on && !dzva_fetch::chain_branch(target)) dzva_fetch::note_branch(target);
}

// The branch's entries word by word: a slot without room is reported as any entry's.
[[gnu::noinline]] void branch_one_by_one(u32 target) {
    enter_word(&global.pf_fetch_addr, target & ~31u, 2);
    enter_word(&global.pf_dispatch_pc, target, 5);
    enter_word(&global.pf_request, 1, 5);
    enter_word(&global.pf_branch_end, 1, 5);
    enter_word(&global.pf_branch_start, 1, 2);
    enter_word(&global.pf_fetch_needed, 1, 5);
    enter_word(&global.pf_fetch_needed, 1, 6);
    track_branch(target);
}

} // namespace

namespace {

// The slots the branch's entries go to, and their counts.
struct branch_counts {
    u32 s2, s5, s6, n2, n5, n6;
};
[[gnu::always_inline]] inline branch_counts counts_at_branch() {
    const u32 *const count = global.wb_ring_count;
    branch_counts b;
    b.s2 = (global.wb_slot + 2) & (WB_SLOTS - 1);
    b.s5 = (global.wb_slot + 5) & (WB_SLOTS - 1);
    b.s6 = (global.wb_slot + 6) & (WB_SLOTS - 1);
    b.n2 = count[b.s2];
    b.n5 = count[b.s5];
    b.n6 = count[b.s6];
    return b;
}
// While each of the three slots holds fewer than 32 there is room for them all.
static_assert(WB_SLOT_ENTRIES >= 32 + 4);
[[gnu::always_inline]] inline bool room_at_once(const branch_counts &b) { return (b.n2 | b.n5 | b.n6) < 32; }

// A branch that does not hold its entries: a held branch's entries still to come go first, as
// they were entered first. The entries are stored at once, in the order the word-by-word entry
// gives each slot (the counts read once: no entry's cell is a count), when there is room; else
// they are entered word by word.
[[gnu::noinline]] void enter_branch(u32 target) {
    if (runs.held) dzva_fetch::enter_held_branch();
    const branch_counts b = counts_at_branch();
    if (!room_at_once(b)) return branch_one_by_one(target);
    u32 *const count = global.wb_ring_count;
    count[b.s2] = b.n2 + 2;
    count[b.s5] = b.n5 + 4;
    count[b.s6] = b.n6 + 1;
    wb_entry_t *e = &global.wb_ring[b.s2][b.n2];
    std::memcpy(e, branch_entries, 2 * sizeof(wb_entry_t));
    e[0].value = target & ~31u;
    e = &global.wb_ring[b.s5][b.n5];
    std::memcpy(e, branch_entries + 2, 4 * sizeof(wb_entry_t));
    e[0].value = target;
    global.wb_ring[b.s6][b.n6] = branch_entries[6];
    // With room, a run's branch has already been found not to go on to its successor.
    if (runs.on) dzva_fetch::note_branch(target);
}

// A branch that goes on to its successor's replay, with room for its entries, holds their
// room instead. It comes when the replay has made its last step, so no held branch's entries
// are still to come. Only a run's loop replays (runs.on).
void hold_branch(dzva_fetch::fetch_run *n) {
    dzva_fetch::go_on(n);
    runs.held = true;
}

// The branch whose successor n stands, its code and lines not yet found as recorded at this
// epoch.
[[gnu::noinline]] void branch_to_checked(u32 target, dzva_fetch::fetch_run *n) {
    if (dzva_fetch::lines_hold(*n))
        hold_branch(n);
    else
        enter_branch(target);
}

} // namespace

void dzva_icache_branch(u32 target) {
    if (room_at_once(counts_at_branch()))
        if (dzva_fetch::fetch_run *n = dzva_fetch::successor(target)) {
            if (n->lines_epoch != global.fetch_epoch) return branch_to_checked(target, n);
            hold_branch(n);
            return;
        }
    enter_branch(target);
}

namespace {

// The code segment of the last walk. It answers while it is still an entry of the current
// tables and holds the address: segments never overlap, so it is the one iMap would find.
const tlb_entry_t *code_seg = nullptr;

bool in_table(const tlb_entry_t *s, const tlb_entry_t *segs, u32 n) {
    const auto p = reinterpret_cast<std::uintptr_t>(s), base = reinterpret_cast<std::uintptr_t>(segs);
    return segs && p >= base && p < base + n * sizeof(tlb_entry_t);
}

bool code_mapped(u32 a) {
    const tlb_entry_t *s = code_seg;
    if (s && (in_table(s, mem.isegs, mem.num_isegs) || in_table(s, mem.dsegs, mem.num_dsegs)) &&
        s->low <= a && a <= s->high)
        return true;
    if (!iMap(a)) return false;
    for (const auto &[segs, n] : {std::pair{mem.isegs, mem.num_isegs}, std::pair{mem.dsegs, mem.num_dsegs}})
        for (u32 i = 0; i < n; ++i)
            if (segs[i].low <= a && a <= segs[i].high) {
                code_seg = &segs[i];
                return true;
            }
    return true;
}

void clear_packets() {
    dzvb_fetch::packet_table &t = dzvb_fetch::packet_memos;
    for (dzvb_fetch::packet_memo &m : t.packets) m = dzvb_fetch::packet_memo{};
    t.code_gen = code_generation;
    t.segments = segment_counts();
}

} // namespace

// The walk of the packet at start: its end and its largest NOP count.
[[gnu::noinline]] u32 dzvb_fetch::walk_packet(u32 start, u32 *nop) {
    if (packet_memos.code_gen != code_generation || packet_memos.segments != segment_counts())
        clear_packets();
    action_t *const saved = global.cur_action;
    packet_memo m;
    bool keep = true, mapped = true;
    u32 a = start, o = start & 30, n = 0;
    for (u32 k = 0; k < WALK_LIMIT; ++k) {
        if (!code_mapped(a)) {
            mapped = false;
            a += 4, o += 4;
            break;
        }
        action_t *e = &global.decode_store[(a >> global.decode_shift) & global.decode_mask];
        global.cur_action = e;
        if (e->addr != a) decode(a, 0);
        if (m.words < packet_memo::MAX_WORDS)
            m.entry[m.words++] = e;
        else
            keep = false;
        if (e->nop_cycles > n) n = e->nop_cycles;
        const u32 size = e->size ? e->size : 4;
        a += size, o += size;
        if (!e->p_bit || o >= 64) break;
    }
    global.cur_action = saved;
    if (keep) {
        m.start = start;
        m.end = a;
        m.nop = n;
        m.room = same_fetch_packet(start, a);
        m.mapped = mapped;
        // A later word's decode may have taken an earlier word's entry: then the memo is checked
        // again when next found.
        m.stamp = mapped && entries_hold(m) ? decode_stamp() : decode_stamp() - 1;
        packet_slot(start) = m;
    }
    *nop = n;
    return a;
}

[[gnu::noinline]] bool dzvb_fetch::restamp(packet_memo &m) {
    if (packet_memos.code_gen != code_generation || packet_memos.segments != segment_counts() ||
        !entries_hold(m))
        return false;
    if (m.mapped) m.stamp = decode_stamp();
    return true;
}

[[gnu::noinline]] u32 dzvb_fetch::read_full(u32 address) {
    if (l1p_read(address, global.l1p_cache) == 0) {
        const u32 latency = global.l1p_cache->miss_penalty + global.zpf_miss_wait;
        global.zpf_miss_wait += global.l1p_cache->miss_occupancy;
        return latency;
    }
    return 0;
}

void dzvb_fetch::spend_stall(u32 stall) { ::spend_stall(stall, 0x01); }

// The hook of runs whose loop does not take the step in line.
void z_dzvb_icache() { dzvb_fetch::step(dzvb_fetch::plain_cache()); }

namespace {

// The DZV-B model's runs.
dzvb_fetch::run_tracker &zruns() { return dzvb_fetch::runs; }

// The line that ends a run: it never holds a tag.
cache_line run_end_line{};

// The recording ends, with its first len steps.
void end_dzvb_recording(u32 len) {
    dzvb_fetch::fetch_run &r = *zruns().run;
    r.len = len;
    r.step[len] = {{&run_end_line, &run_end_line}, {1, 1}, dzvb_fetch::STEP_STOP};
    zruns().recording = false;
    zruns().busy = 0;
}

// Steps of the replay made so far.
u32 dzvb_replayed() { return static_cast<u32>(zruns().next - zruns().run->step); }

// The replay ends: the words as its steps have left them.
void leave_dzvb_replay() {
    dzvb_fetch::run_tracker &t = zruns();
    const u32 k = dzvb_replayed();
    dzvb_fetch::fetch_run &r = *t.run;
    dzvb_fetch::set_live_words(k ? r.post[k - 1] : r.key);
    t.next = &dzvb_fetch::no_replay;
    // Run out before its branch, at the stamp it was recorded at: its recording goes on, and
    // its last step is no longer the one its successor came after.
    t.recording = k == r.len && k < dzvb_fetch::RUN_STEPS && r.stamp == dzvb_fetch::decode_stamp();
    if (t.recording) r.then = nullptr;
    t.busy = t.recording;
}

} // namespace

void dzvb_fetch::start_runs() {
    for (fetch_run &r : runs.runs) {
        r.len = 0;
        r.then = nullptr;
    }
    runs.next = &no_replay;
    runs.busy = 0;
    runs.recording = false;
    runs.run = nullptr;
    runs.on = true;
}

[[gnu::noinline]] void dzvb_fetch::tracked_step(cache_st *c) {
    if (runs.next != &no_replay) leave_dzvb_replay();
    if (!runs.recording) {
        step(c);
        return;
    }
    fetch_run &r = *runs.run;
    const u32 k = r.len;
    step_note note{{&run_end_line, &run_end_line}, {1, 1}, 0, true, false};
    step<true>(c, &note);
    if (decode_stamp() != r.stamp) {
        end_dzvb_recording(0); // its walks may no longer answer as they did
    } else if (!note.replayable) {
        end_dzvb_recording(k);
    } else {
        r.step[k] = {{note.line[0], note.line[1]},
                     {note.word[0], note.word[1]},
                     (note.walked ? STEP_WALKS : 0) | note.reads * STEP_READ};
        r.post[k] = live_words();
        end_dzvb_recording(k + 1);
        runs.recording = k + 1 < RUN_STEPS;
        runs.busy = runs.recording;
    }
}

[[gnu::noinline]] void dzvb_fetch::note_branch(u32 target) {
    fetch_run *ended = nullptr; // a replay that has made its last step
    if (runs.next != &no_replay) {
        if (runs.next == runs.run->step + runs.run->len) ended = runs.run;
        leave_dzvb_replay();
    }
    runs.recording = false;
    runs.busy = 0;
    global.zpf_next_fetch = target | 1;
    const zpf_words key = live_words();
    fetch_run &r = runs.runs[((target >> 2) ^ (key.addr[0] >> 5) ^ key.head[1]) & 31];
    runs.run = &r;
    const u32 stamp = decode_stamp();
    if (!(r.len && r.stamp == stamp && std::memcmp(&r.key, &key, sizeof key) == 0)) {
        r.key = key;
        r.stamp = stamp;
        r.serial = ++runs.serials;
        r.then = nullptr;
        end_dzvb_recording(0);
        runs.recording = true;
        runs.busy = 1;
    } else {
        runs.next = r.step;
        runs.replay_stamp = stamp;
        runs.busy = 1;
    }
    if (ended) {
        ended->then = &r;
        ended->then_target = target;
        ended->then_serial = r.serial;
    }
}

void z_dzvb_icache_branch(u32 target) {
    using dzvb_fetch::runs;
    if (!runs.on)
        global.zpf_next_fetch = target | 1;
    else if (runs.next == &dzvb_fetch::no_replay || !dzvb_fetch::chain_branch(target))
        dzvb_fetch::note_branch(target);
}

void init_z_dzvb_icache() {
    dzvb_fetch::runs.on = false;
    code_seg = nullptr;
    clear_packets();
    choose_plain_l1p();
    global.zpf_hold = global.zpf_hold_next = 10000;
    for (u32 s = 0; s < 7; ++s) global.zpf_stage_addr[s] = global.zpf_stage_wait[s] = 0;
    global.zpf_miss_wait = 0;
    z_dzvb_icache_branch(global.pc);
    for (int k = 0; k < 6; ++k) z_dzvb_icache();
}

void install_fetch_model() {
    if (!global.l1p_cache || global.pcache_access) return;
    switch (global.pcache_kind) {
    case 0:
        global.pcache_init = init_dzva_icache;
        global.pcache_access = dzva_icache;
        global.icache_branch_hook = dzva_icache_branch;
        break;
    case 1:
        global.pcache_init = init_z_dzvb_icache;
        global.pcache_access = z_dzvb_icache;
        global.icache_branch_hook = z_dzvb_icache_branch;
        break;
    default:
        global.pcache_init = init_varzo_icache;
        global.icache_branch_hook = varzo_icache_branch;
        break;
    }
}
