// The four-stage DZV-B program-fetch model's cycle step, in line for the DZV-B loop: the
// packet walk comes from its memo and a plain hit is answered here; walks, misses and
// stalls are the model's own (fetch_dzv.cpp).
#pragma once

#include "fetch_dzva.h"
#include "sim_decode.h"

#include <cstddef>
#include <cstring>

namespace dzvb_fetch {

// Packet walks already made, by start address. A walk's answer stands while the code, the
// segment table and the decode entries it read stand: an entry still holding its address was
// decoded from the same code, and one that is gone sends the step back to the walk, which
// decodes it again. Entries change only by a decode or with the code generation, so a memo
// found to hold them holds while the sum of the two counts (its stamp) is unchanged. A new
// segment maps only addresses that were not mapped, so it cannot change a walk whose every
// word was: only such a memo is stamped.
struct packet_memo {
    static constexpr u32 MAX_WORDS = 6;
    u32 start = 0xFFFFFFFF;
    u32 end = 0;
    u32 nop = 0;
    u32 words = 0;
    u32 room = 0;                          // whether the packet after it starts in the same fetch packet
    u32 mapped = 0;                        // whether every word walked was mapped
    u32 stamp = 0;                         // the decode stamp its entries were last found to hold at
    const action_t *entry[MAX_WORDS] = {}; // the decode entry of each word, by its address
};
// The table with the code generation and segment counts it stands for, side by side.
struct packet_table {
    u32 code_gen = 0;
    u64 segments = 0;
    packet_memo packets[64];
};
inline packet_table packet_memos;

inline packet_memo &packet_slot(u32 start) { return packet_memos.packets[(start >> 2) & 63]; }

[[gnu::always_inline]] inline u32 decode_stamp() { return code_generation + decode_count; }

// The memo's entries still hold their addresses, each word following the last by its size.
inline bool entries_hold(const packet_memo &m) {
    u32 a = m.start;
    for (u32 k = 0; k < m.words; ++k) {
        const action_t *e = m.entry[k];
        if (e->addr != a) return false;
        a += e->size ? e->size : 4;
    }
    return true;
}

// The memo checked again under the current code and segments: whether it holds, stamped if
// it can be.
bool restamp(packet_memo &m);

[[gnu::always_inline]] inline const packet_memo *find_packet(u32 start) {
    packet_memo &m = packet_slot(start);
    if (m.start != start) return nullptr;
    if (m.stamp == decode_stamp()) return &m;
    return restamp(m) ? &m : nullptr;
}

// The packet after the one at start, at end, starts in the same fetch packet.
[[gnu::always_inline]] inline bool same_fetch_packet(u32 start, u32 end) {
    return (start & 30) + (end - start) < 32;
}

u32 walk_packet(u32 start, u32 *nop); // the walk, remembered when it can be
u32 read_full(u32 address);           // a read that is no plain hit: its latency
void spend_stall(u32 stall);          // the stall of a stage, spent at once

// What a step read and met, noted while its steps are recorded (see fetch_run below): the
// lines it hit, whether it walked and whether it can be replayed (every read a plain hit, no stall, every
// walk a memo whose words were all mapped, answering at the current decode stamp).
struct step_note {
    cache_line *line[2];
    u64 word[2]; // their line_word
    u32 reads;
    bool replayable;
    bool walked; // whether it read a packet walk
};

// The line a fetch of the plain L1P c would hit, touching nothing; null for a miss.
[[gnu::always_inline]] inline cache_line *hit_line(cache_st *c, u32 address) {
    const u32 tag = address >> c->block_shift;
    if (c->assoc == 1) {
        cache_line *l = c->lines + (tag & c->set_mask);
        return l->tag == tag && l->valid ? l : nullptr;
    }
    return cache_detail::find_line(c, tag);
}

// Latency of one fetch-packet read; a miss also keeps the cache busy for the next.
template <bool R> [[gnu::always_inline]] inline u32 read(cache_st *plain, u32 address, step_note *note) {
    if constexpr (R) {
        cache_line *l = plain ? hit_line(plain, address) : nullptr;
        if (l) {
            note->line[note->reads] = l;
            note->word[note->reads] = dzva_fetch::line_word(l);
        } else {
            note->replayable = false;
        }
        note->reads += 1;
    }
    if (plain && dzva_fetch::plain_hit_of(plain, address)) return 0;
    return read_full(address);
}

// Dispatch step: walks the packet at stage 2; returns whether the next packet starts in the
// same fetch packet.
template <bool R> [[gnu::always_inline]] inline u32 dzvb_dispatch(step_note *note) {
    if (global.zpf_hold) {
        global.zpf_hold -= 1;
        return 1;
    }
    const u32 start = global.zpf_stage_addr[2] & ~1u;
    u32 a, n, room;
    if (const packet_memo *m = find_packet(start)) {
        a = m->end;
        n = m->nop;
        room = m->room;
    } else {
        a = walk_packet(start, &n);
        room = same_fetch_packet(start, a);
    }
    if constexpr (R) {
        note->walked = true;
        const packet_memo &m = packet_slot(start);
        if (m.start != start || !m.mapped || m.stamp != decode_stamp()) note->replayable = false;
    }
    global.zpf_hold = global.zpf_hold_next;
    global.zpf_hold_next = n;
    global.zpf_stage_addr[2] = a;
    return room;
}

// The cycle step; plain is the L1P when its hits can be answered here, else null. R notes
// what the step does in *note.
template <bool R = false>
[[gnu::always_inline]] inline void step(cache_st *plain, step_note *note = nullptr) {
    u32 *addr = global.zpf_stage_addr, *wait = global.zpf_stage_wait;
    u32 stall = 0;
    if (global.zpf_miss_wait) global.zpf_miss_wait -= 1;
    const u32 room = dzvb_dispatch<R>(note);
    // The top stage of 0 to 2 that is marked, -1 for none.
    const int k = !((addr[0] | addr[1] | addr[2]) & 1) ? -1 : addr[2] & 1 ? 2 : addr[1] & 1 ? 1 : 0;
    bool fetch_due = false;
    if (k >= 0 || !room) {
        if (addr[1] & 1) {
            global.zpf_hold = global.zpf_hold ? 1 : 0;
            global.zpf_hold_next = 0;
            if (room) wait[2] = 0;
            addr[1] &= ~1u;
        } else {
            addr[1] = addr[2];
        }
        stall = wait[2];
        // Stages top down to 0 move one on (top is at most 2).
        switch (room ? k : 1) {
        case 2: addr[3] = addr[2], wait[3] = wait[2]; [[fallthrough]];
        case 1: addr[2] = addr[1], wait[2] = wait[1]; [[fallthrough]];
        case 0: addr[1] = addr[0], wait[1] = wait[0]; break;
        default: break;
        }
        wait[0] = 0;
        fetch_due = true;
    }
    if (wait[0] | wait[1] | wait[2]) {
        const u32 passed = stall + 1;
        for (int s = 0; s < 3; ++s) wait[s] = wait[s] > passed ? wait[s] - passed : 0;
    }
    if (fetch_due || (global.zpf_next_fetch & 1)) {
        const u32 next = global.zpf_next_fetch;
        addr[0] = next;
        u32 latency = read<R>(plain, (next + 32) & ~31u, note);
        if (next & 1) {
            const u32 target = read<R>(plain, next & ~31u, note);
            if (target > latency) latency = target;
        }
        wait[1] = latency;
        global.zpf_next_fetch = (next + 32) & ~1u;
    }
    if (stall) global.zpf_miss_wait = 0;
    if (stall) {
        if constexpr (R) note->replayable = false;
        spend_stall(stall);
    }
}

// The plain L1P when its hits can be answered in line, else null.
inline cache_st *plain_cache() {
    cache_st *c = global.l1p_cache;
    return c && c == dzva_fetch::plain_l1p ? c : nullptr;
}

// The model's words: zpf_next_fetch to zpf_miss_wait, then the four stages' addresses and
// waits (the stages above them are never used).
struct zpf_words {
    u32 head[4];
    u32 addr[4];
    u32 wait[4];
};
static_assert(offsetof(global_t, zpf_miss_wait) == offsetof(global_t, zpf_next_fetch) + 3 * sizeof(u32));
inline zpf_words live_words() {
    zpf_words w;
    std::memcpy(w.head, &global.zpf_next_fetch, sizeof w.head);
    std::memcpy(w.addr, global.zpf_stage_addr, sizeof w.addr);
    std::memcpy(w.wait, global.zpf_stage_wait, sizeof w.wait);
    return w;
}
inline void set_live_words(const zpf_words &w) {
    std::memcpy(&global.zpf_next_fetch, w.head, sizeof w.head);
    std::memcpy(global.zpf_stage_addr, w.addr, sizeof w.addr);
    std::memcpy(global.zpf_stage_wait, w.wait, sizeof w.wait);
}

// The steps that follow a branch, recorded once and then replayed. The branch writes only
// zpf_next_fetch, and between branches the steps depend only on the words at the branch, the
// packet walks and the lines hit. A step is kept only when its reads were plain hits, it
// spent no stall and its walk was a memo of mapped words answering at the decode stamp the
// recording started at; the stamp stays the same through the recording, else the run is
// dropped. While the stamp is unchanged, no code word and no decode entry has changed, so
// every walk answers as recorded: a step that walks is replayed only at that stamp, one that
// holds reads no code. A replay touches the lines and counts the references as the steps
// would and leaves the words alone; the words the steps would have left are written when a
// step cannot be replayed (the stamp has moved or a line is gone), when the run ends and when
// a branch comes, before anything reads them. A replay that runs out before the next branch
// goes on recording at its end. A branch that comes when a replay has made its last step, to
// the target the run's successor was found at last time, goes on to that run without writing
// the words. Only the in-line loop replays (runs.on): no one else reads the words meanwhile.
// A step's kind: whether it walks, its reads in units of STEP_READ (at most two), or the end
// of a run.
constexpr u32 STEP_WALKS = 1, STEP_READ = 2, STEP_STOP = 6;
struct run_step {
    cache_line *line[2]; // the lines read, in order
    u64 word[2];         // their line_word then
    u32 kind;
};
constexpr u32 RUN_STEPS = 32;
struct fetch_run {
    zpf_words key{}; // the words after the branch
    u32 len = 0;     // steps recorded, 0 for none
    u32 stamp = 0;   // the decode stamp of the recording
    u32 serial = 0;  // changes whenever the run is recorded again
    // The run that came after this one's last step the last time, at a branch to then_target.
    fetch_run *then = nullptr;
    u32 then_target = 0;
    u32 then_serial = 0;
    run_step step[RUN_STEPS + 1]; // ended by a step that is never replayed
    zpf_words post[RUN_STEPS];    // the words after each step
};
// The step a replay that is none stands at.
inline const run_step no_replay{{nullptr, nullptr}, {0, 0}, STEP_STOP};
struct run_tracker {
    const run_step *next = &no_replay; // the replay's next step
    u32 replay_stamp = 0;              // the decode stamp the replayed run was recorded at
    u32 busy = 0;                      // replaying or recording
    bool recording = false;
    u32 serials = 0;
    bool on = false;
    fetch_run *run = nullptr; // the run replayed or recorded
    fetch_run runs[32];
};
inline run_tracker runs;

void start_runs();              // the in-line loop's start, with a plain L1P
void note_branch(u32 target);   // a branch that does not go on to the run's successor
void tracked_step(cache_st *c); // a step that is not a replay's, while replaying or recording

// A step of the replay; false when it cannot be replayed. Each kind takes its own straight path.
[[gnu::always_inline]] inline bool replay_step(cache_st *c) {
    const run_step *s = runs.next;
    switch (s->kind & 7) {
    case 0: break;
    case STEP_WALKS:
        if (decode_stamp() != runs.replay_stamp) return false;
        break;
    case STEP_WALKS | STEP_READ:
        if (decode_stamp() != runs.replay_stamp) return false;
        [[fallthrough]];
    case STEP_READ:
        if (dzva_fetch::line_word(s->line[0]) != s->word[0]) return false;
        cache_detail::touch(s->line[0]);
        c->refs += 1;
        break;
    case STEP_WALKS | 2 * STEP_READ:
        if (decode_stamp() != runs.replay_stamp) return false;
        [[fallthrough]];
    case 2 * STEP_READ:
        if (dzva_fetch::line_word(s->line[0]) != s->word[0] ||
            dzva_fetch::line_word(s->line[1]) != s->word[1])
            return false;
        cache_detail::touch(s->line[0]);
        cache_detail::touch(s->line[1]);
        c->refs += 2;
        break;
    case STEP_STOP:
    case 7: return false;
    default: __builtin_unreachable();
    }
    runs.next = s + 1;
    return true;
}

// A branch that comes when a replay has made its last step, to the target the run's
// successor was found at last time: that run, when it still stands.
[[gnu::always_inline]] inline bool chain_branch(u32 target) {
    const fetch_run &p = *runs.run;
    fetch_run *n = p.then;
    if (!n || runs.next != p.step + p.len || p.then_target != target || n->serial != p.then_serial ||
        !n->len || n->stamp != decode_stamp())
        return false;
    runs.run = n;
    runs.next = n->step;
    runs.replay_stamp = n->stamp;
    return true;
}

// The cycle step of the in-line loop with the plain L1P c.
[[gnu::always_inline]] inline void run_step_of(cache_st *c) {
    if (replay_step(c)) return;
    if (runs.busy) {
        tracked_step(c);
        return;
    }
    step(c);
}

} // namespace dzvb_fetch
