// The program-fetch memo's full steps: each runs the model's step, reports what it did, and
// remembers it as an edge from the state it started in to the state it left.
#include "varzo_pmc_memo.h"

#include <cstring>
#include <type_traits>

namespace pmcmemo {

u32 dispatch_none;
const u32 span_none = 0;
const u32 walk_pad = 0;
cache_line never_line{};
const cache_line any_line{};
u32 tail_sink[3];
u32 l2_sink;

namespace {

// A node's edges as they stand before the steps are made: no_state's.
void blank_edges(node &n) {
    n.go.walk_n = 1;
    n.go.walk_at[0] = &walk_pad;
    n.go.walk_a[0] = 1;
    n.go.line = &never_line;
    n.go.line_key = 1;
    n.go.probe = n.held.probe = &never_line;
    n.go.probe_key = n.held.probe_key = 1;
    n.go.epoch = n.held.epoch = 1;
    n.go.l2_code = n.held.l2_code = &l2_sink;
    n.advance.span_at = n.advance.test_at = &span_none;
    n.advance.span_word = n.advance.test_word = 1;
    n.branch.target = n.branch.pc = ~0u; // an odd packet address
    n.land.not_branch = 1;
}

node blank_node() {
    node n{};
    blank_edges(n);
    return n;
}

} // namespace

node no_state = blank_node();

namespace {

// A state is of one position of PR: a loop whose pass moves PR on meets its states at up to 32.
constexpr u32 MAX_NODES = 16384;
constexpr u32 BUCKETS = 8192;
// Steps in a row that find nothing to replay before the memo rests (a loop of up to about a
// thousand cycles is learnt before), and how long it rests: code whose pipe never repeats
// then pays for the full steps alone most of the time.
constexpr u32 MISS_LIMIT = 4096;
constexpr u32 REST_STEPS = 65536;

// Plain data with no initialiser, so that the table costs no memory until it is used.
static_assert(std::is_trivially_default_constructible_v<node>);
node nodes[MAX_NODES];
node *buckets[BUCKETS];
u32 node_count = 0;
// The fetch edges with counts to settle (memo.listed of them), each one once.
fetch_edge *listed_edges[2 * MAX_NODES];

// What the step being recorded reported.
struct report_t {
    u32 other;
    u32 *dispatch;
    u32 hidden;
    cache_line *line;
    u32 *ref;
    u32 span_used, span_slot, span_word;
    u32 stall, clear_elastic;
};
report_t rep;

struct recording {
    static void other() { rep.other = 1; }
    static void hit(cache_st *c, u32 *ref) {
        rep.line = c ? c->last_fetch : nullptr;
        rep.ref = ref;
    }
    static void dispatch(u32 *stat) { rep.dispatch = stat; }
    static void hidden() { rep.hidden = 1; }
    static void span(u32 slot, u32 word) {
        if (rep.span_used) rep.other = 1; // one read per advance is all an edge holds
        rep.span_used = 1;
        rep.span_slot = slot;
        rep.span_word = word;
    }
    static void stall() { rep.stall = 1; }
    static void clear_elastic() { rep.clear_elastic = 1; }
};

void get(fields &f, const pmc_rec_t &r) {
    std::memcpy(&f.address, &r.pq_address, 8 * sizeof(u32));
    std::memcpy(&f.spanning, &r.pq_spanning, 3 * sizeof(u32));
}

u32 stage(u32 i) {
    switch (i) {
    case 0: return pmc.pmc_PR;
    case 1: return pmc.pmc_PW;
    case 2: return pmc.pmc_PS;
    default: return pmc.pmc_PG;
    }
}

// The node the pipe is known to be in, null when unknown.
node *position() { return memo.cur == &no_state ? nullptr : memo.cur; }
bool known() { return memo.cur && memo.cur != &no_state; }

// The state's bytes that twins share.
constexpr std::size_t TWIN_BYTES = offsetof(state, pr);
static_assert(TWIN_BYTES + sizeof(u32) == sizeof(state));

bool twins(const node &n, const state &s, u32 hash) {
    return n.hash == hash && std::memcmp(&n.s, &s, TWIN_BYTES) == 0;
}

// A node of state s with no edges yet, in hash's chain; the first of its twins when twin is
// null.
node *make_node(const state &s, u32 hash, node *twin) {
    node *n = &nodes[node_count++];
    *n = node{};
    blank_edges(*n);
    n->s = s;
    n->hash = hash;
    n->twin = twin ? twin : n;
    n->chain = buckets[hash % BUCKETS];
    buckets[hash % BUCKETS] = n;
    return n;
}

void clear_nodes() {
    settle();
    std::memset(buckets, 0, sizeof buckets);
    node_count = 0;
    memo.cur = &no_state;
    memo.code_gen = code_generation;
    memo.store = global.decode_store;
}

// The pipe's state in pmc as a node, found or made; null for a state the memo does not hold
// (a record waiting for the L2 or the data side, or with dropped responses to absorb).
// cleared is set when the nodes were dropped to make room.
node *locate(bool &cleared, bool g_fresh) {
    cleared = false;
    state s;
    std::memset(&s, 0, sizeof s);
    s.g_fresh = g_fresh;
    for (u32 i = 0; i < (g_fresh ? 4 : 3); ++i) {
        const pmc_rec_t &r = pmc.pmc_q[stage(i) % PMC_RECORDS];
        if (r.pq_dropped_count || (r.pq_data && r.pq_l2)) return nullptr;
        fields &f = s.rec[i];
        get(f, r);
        if (!f.demand) {
            f.dist = f.forward = 0;
            if (i) f.spanning = 0;
        }
    }
    const u32 pr = pmc.pmc_PR;
    if (pr >= PMC_RECORDS || pmc.pmc_PW >= PMC_RECORDS || pmc.pmc_PS >= PMC_RECORDS ||
        pmc.pmc_PG >= PMC_RECORDS)
        return nullptr;
    s.pr = pr;
    s.dw = (pmc.pmc_PW - pr) % PMC_RECORDS;
    s.ds = (pmc.pmc_PS - pr) % PMC_RECORDS;
    s.dg = (pmc.pmc_PG - pr) % PMC_RECORDS;
    s.next = pmc.pg_next_address;
    s.w = {global.pf_dispatch_pc,   global.DS_dispatch_stall, global.DS_elastic_valid,
           global.DS_branch_target, varzo_ds.mcnop,           varzo_ds.stall_run};
    u32 ws[TWIN_BYTES / sizeof(u32)];
    std::memcpy(ws, &s, TWIN_BYTES);
    u32 h = 2166136261u;
    for (u32 w : ws) h = (h ^ w) * 16777619u;
    node *twin = nullptr;
    for (node *n = buckets[h % BUCKETS]; n; n = n->chain) {
        if (!twins(*n, s, h)) continue;
        if (n->s.pr == pr) return n;
        twin = n->twin;
    }
    if (node_count == MAX_NODES) {
        clear_nodes();
        cleared = true;
        twin = nullptr;
    }
    return make_node(s, h, twin);
}

// The twin of x at PR's position d records on from x's, found or made; null when there is
// no room for it.
node *twin_at(node *x, u32 d) {
    const u32 pr = (x->s.pr + d) % PMC_RECORDS;
    if (pr == x->s.pr) return x;
    for (node *n = buckets[x->hash % BUCKETS]; n; n = n->chain)
        if (n->s.pr == pr && twins(*n, x->s, x->hash)) return n;
    if (node_count == MAX_NODES) return nullptr;
    state s = x->s;
    s.pr = pr;
    return make_node(s, x->hash, x->twin);
}

// An edge moved d records on, as the twin d records on from its node would have made it: its
// positions and the node it leads to. False when that node cannot be made.
bool moved_to(node *&to, u32 d) {
    node *const t = twin_at(to, d);
    to = t;
    return t != nullptr;
}
bool moved(fetch_edge &e, u32 d) {
    // A copy is not on the list: its first replay takes the longer way, which puts it there.
    e.pending = e.on_list = 0;
    e.epoch = 1;
    if (e.line) {
        const auto at = reinterpret_cast<const char *>(e.l2_code) - reinterpret_cast<const char *>(pmc.pmc_q);
        e.l2_code = &pmc.pmc_q[(static_cast<u32>(at / sizeof(pmc_rec_t)) + d) % PMC_RECORDS].pq_l2_code;
    }
    return moved_to(e.to, d);
}
// Where a record leaving from position at stores its tail words.
void tail_dst(advance_edge &e, u32 i) {
    pmc_rec_t &r = pmc.pmc_q[e.dep_at[i]];
    const u32 tail = e.dep[i].tail;
    e.span_dst[i] = tail == TAIL_NONE ? &tail_sink[0] : &r.pq_spanning;
    e.dist_dst[i] = tail == TAIL_ALL ? &r.pq_dist : &tail_sink[1];
}
bool moved(advance_edge &e, u32 d) {
    for (u32 i = 0; i < e.n_dep; ++i) {
        e.dep_at[i] = (e.dep_at[i] + d) % PMC_RECORDS;
        tail_dst(e, i);
    }
    return moved_to(e.to, d);
}
bool moved(branch_edge &e, u32 d) { return moved_to(e.to, d); }
bool moved(land_edge &e, u32 d) { return moved_to(e.to, d); }

// A step n has not made, taken from the first of its twins when that one has made it.
template <class E> void adopt(node *n, E node::*edge) {
    const node *const t = n->twin;
    if (!t || t == n || (n->*edge).to || !(t->*edge).to) return;
    E e = t->*edge;
    if (moved(e, (n->s.pr - t->s.pr) % PMC_RECORDS)) n->*edge = e;
}

// A step n has just made, taught to the first of its twins.
template <class E> void teach(node *n, E node::*edge) {
    node *const t = n->twin;
    if (t == n) return;
    E e = n->*edge;
    if (moved(e, (t->s.pr - n->s.pr) % PMC_RECORDS)) t->*edge = e;
}

// The pipe in pmc as cur holds it: first what the records that left it left, then the live
// records over them (a record at PG not set up yet keeps what it left). Replayed advances and
// branches leave stale as it is, so this runs at every write-back: with no step replayed since
// the last one it writes what pmc holds.
void write_back_records() {
    if (memo.stale) memo.misses = 0;
    for (u32 i = 0; i < PMC_RECORDS; ++i) {
        if (const left_rec *l = memo.left[i]) {
            put_head(pmc.pmc_q[i], l->f);
            memo.left[i] = nullptr;
        }
    }
    const node *n = memo.cur;
    const u32 b = n->s.pr;
    const u32 at[4] = {b, (b + n->s.dw) % PMC_RECORDS, (b + n->s.ds) % PMC_RECORDS,
                       (b + n->s.dg) % PMC_RECORDS};
    for (u32 i = 0; i < (n->s.g_fresh ? 4 : 3); ++i) put(pmc.pmc_q[at[i]], n->s.rec[i], i == 0);
    pmc.pmc_PR = at[0];
    pmc.pmc_PW = at[1];
    pmc.pmc_PS = at[2];
    pmc.pmc_PG = at[3];
    pmc.pg_next_address = n->s.next;
    memo.stale = 0;
}

// The dispatch words as cur holds them, but for those that ring entries wrote since.
void write_back_words() {
    const words &w = memo.cur->s.w;
    if (global.DS_branch_target == HELD) {
        global.pf_dispatch_pc = w.pc;
        global.DS_dispatch_stall = w.dss;
        global.DS_branch_target = w.bt;
        varzo_ds.mcnop = w.mcnop;
    }
    global.DS_elastic_valid = w.elastic;
    varzo_ds.stall_run = w.stall_run;
}

// The fetch model in pmc and the words as the memo holds them, and the counts settled.
void write_back() {
    settle();
    if (!known()) return;
    write_back_records();
    write_back_words();
}

// The start of a full step: the model written back; false while the memo rests.
bool begin() {
    write_back();
    if (memo.resting) {
        memo.cur = &no_state;
        return false;
    }
    rep = report_t{};
    return true;
}

// The end of a full step: the position found, and the memo set to rest after many misses.
// A branch or an advance from a state whose PG record is not set up yet starts no position:
// the record would be partly what its earlier use left.
node *finish(bool &cleared, bool g_fresh, bool known = true) {
    cleared = false;
    node *to = known ? locate(cleared, g_fresh) : nullptr;
    memo.cur = to ? to : &no_state;
    if (++memo.misses >= MISS_LIMIT) {
        memo.misses = 0;
        memo.resting = REST_STEPS;
        memo.cur = &no_state;
    }
    if (memo.cur != &no_state) global.DS_branch_target = HELD;
    return to;
}

// The entries the decision's walk from a reads, as the walk finds them now.
bool record_walk(fetch_edge &e, u32 a) {
    const action_t *const store = global.decode_store;
    const u32 shift = global.decode_shift, mask = global.decode_mask;
    for (u32 k = 0; k < WALK_MAX; ++k) {
        const action_t *x = &store[(a >> shift) & mask];
        if (x->addr != a) return false;
        e.walk_at[k] = &x->addr;
        e.walk_a[k] = a;
        e.walk_n = k + 1;
        a += x->size ? x->size : 4;
        if (!x->p_bit) return true;
    }
    return false;
}

} // namespace

void reset() {
    clear_nodes();
    std::memset(memo.left, 0, sizeof memo.left);
    memo.stale = 0;
    memo.misses = 0;
    memo.resting = 0;
}

void enable(bool on) {
    sync();
    reset();
    memo.enabled = on;
}

// Each edge's pending replays added to its counts, and the line's last use moved to the
// latest of them (every change of the L1P's lines settles first, and the cycle count only
// grows, so the latest use of a line is the largest of its edges' and its own). The edges
// leave the list, and so the epoch that lets the loops replay them without a test: their
// next replay takes the longer way, which lists them again.
void settle_edges() {
    cache_st *const c = global.l1p_cache;
    for (u32 i = 0; i < memo.listed; ++i) {
        fetch_edge &e = *listed_edges[i];
        if (const u32 p = e.pending) {
            *e.dispatch += p;
            if (cache_line *const l = e.line) {
                l->uses += p;
                if (e.last > l->last_use) l->last_use = e.last;
                c->refs += p;
                *e.ref += p;
            }
        }
        e.pending = e.on_list = 0;
        e.epoch = 1;
    }
    memo.listed = 0;
}

bool walk_holds(fetch_edge &e) {
    if (code_generation != memo.code_gen) return false;
    for (u32 i = 0; i < e.walk_n; ++i)
        if (*e.walk_at[i] != e.walk_a[i]) return false;
    e.stamp = decode_stamp();
    return true;
}

void sync() {
    write_back();
    memo.cur = &no_state;
}

void fetch_full(const pmcstep::run_consts &k) {
    if (memo.resting) memo.resting--;
    if (known() && (code_generation != memo.code_gen || global.decode_store != memo.store)) {
        sync();
        clear_nodes();
    }
    node *const from = position();
    if (!begin()) {
        pmcstep::fetch_cycle(k);
        return;
    }
    fetch_edge e{};
    const bool decided = global.stall_flags == 0;
    const u32 in_pc = global.pf_dispatch_pc;
    pmc_rec_t &looked = pmc.pmc_q[pmc.pmc_PS % PMC_RECORDS];
    const u32 looked_at = looked.pq_address;
    pmcstep::fetch_cycle<recording>(k);
    bool cleared;
    node *const to = finish(cleared, true);
    if (!from || !to || cleared || rep.other) return;
    if (decided && !record_walk(e, in_pc)) return;
    e.stamp = decode_stamp();
    e.l2_code = &l2_sink;
    if (rep.ref) {
        const cache_st *c = global.l1p_cache;
        const u32 tag = looked_at >> c->block_shift;
        if (!rep.line || rep.line->tag != tag || !rep.line->valid) return;
        e.line = rep.line;
        e.line_key = pmcstep::rec_pair(rep.line->tag);
        e.ref = rep.ref;
        e.l2_code = &looked.pq_l2_code;
    }
    e.stall_or = rep.stall;
    e.hidden = rep.hidden;
    e.probe = rep.stall | rep.hidden ? &never_line : e.line ? e.line : &any_line;
    e.probe_key = rep.stall | rep.hidden ? 1 : e.line_key;
    // Its first replay takes the longer way, which lists it for the counts to settle.
    e.epoch = 1;
    e.dispatch = rep.dispatch ? rep.dispatch : &dispatch_none;
    e.to = to;
    fetch_edge node::*const kind = decided ? &node::go : &node::held;
    from->*kind = e;
    teach(from, kind);
}

void fetch_other(const pmcstep::run_consts &k) {
    node *const n = memo.cur;
    fetch_edge node::*const kind = global.stall_flags ? &node::held : &node::go;
    adopt(n, kind);
    fetch_edge &e = n->*kind;
    if (e.to && (e.stamp == decode_stamp() || walk_holds(e)) && line_holds(e)) {
        global.stall_flags |= e.stall_or;
        global.stats.nop_hidden_stalls += e.hidden;
        // Counted as the loops' replay counts, the edge put on the list to settle; then an
        // edge that neither stalls nor counts a hidden stall is one the loops may replay so.
        if (!e.on_list) {
            e.on_list = 1;
            listed_edges[memo.listed++] = &e;
        }
        e.pending += 1;
        e.last = global.cycle_count;
        *e.l2_code = l2_result;
        if (!(e.stall_or | e.hidden)) e.epoch = global.fetch_epoch;
        memo.cur = e.to;
        memo.stale = 1;
        return;
    }
    fetch_full(k);
}

void advance_other() {
    adopt(memo.cur, &node::advance);
    const advance_edge &e = memo.cur->advance;
    if (*e.span_at == e.span_word) {
        leave(e);
        if (e.stall_or) global.stall_flags |= 1;
        memo.cur = e.to;
        return;
    }
    advance_full();
}

void advance_full() {
    node *const from = position();
    if (!begin()) {
        pmcstep::advance_pipe();
        return;
    }
    const u32 old[4] = {pmc.pmc_PR, pmc.pmc_PW, pmc.pmc_PS, pmc.pmc_PG};
    advance_edge e{};
    pmcstep::advance_pipe<recording>();
    bool cleared;
    const bool fresh = from && from->s.g_fresh;
    node *const to = finish(cleared, fresh && pmc.pmc_PG == old[3], fresh);
    if (!from || !to || cleared || rep.other) return;
    const u32 now[4] = {pmc.pmc_PR, pmc.pmc_PW, pmc.pmc_PS, pmc.pmc_PG};
    for (u32 i = 0; i < 4; ++i) {
        if (old[i] == now[0] || old[i] == now[1] || old[i] == now[2] || old[i] == now[3]) continue;
        if (e.n_dep == 3) return;
        e.dep_at[e.n_dep] = old[i] % PMC_RECORDS;
        get(e.dep[e.n_dep].f, pmc.pmc_q[old[i] % PMC_RECORDS]);
        left_rec &d = e.dep[e.n_dep];
        d.tail = d.f.demand ? TAIL_ALL : old[i] == old[0] ? TAIL_SPANNING : TAIL_NONE;
        tail_dst(e, e.n_dep);
        e.n_dep++;
    }
    e.span_word = rep.span_used ? rep.span_word : 0;
    e.span_at = rep.span_used ? &pmc.spanning_store[rep.span_slot] : &span_none;
    e.test_at = rep.stall ? &span_none : e.span_at;
    e.test_word = rep.stall ? 1 : e.span_word;
    e.stall_or = rep.stall;
    e.to = to;
    from->advance = e;
    teach(from, &node::advance);
}

void branch_full(u32 target) {
    node *const from = position();
    if (!begin()) {
        pmcstep::enter_read(target);
        return;
    }
    const u32 pc = global.cur_action ? global.cur_action->addr : global.pc;
    pmcstep::enter_read(target);
    bool cleared;
    node *const to = finish(cleared, true, from && from->s.g_fresh);
    if (!from || !to || cleared) return;
    from->branch = {to, target, pc};
    teach(from, &node::branch);
}

void branch_landing(u32 target) {
    if (global.DS_branch_target != HELD) land();
    if (branch_known(target)) return;
    adopt(memo.cur, &node::branch);
    if (!branch_known(target)) branch_full(target);
}

void land_full() {
    node *const from = position();
    if (!from) return;
    adopt(from, &node::land);
    if (land_known()) return;
    write_back();
    const u32 g_fresh = from->s.g_fresh;
    bool cleared;
    node *const to = locate(cleared, g_fresh);
    memo.cur = to ? to : &no_state;
    if (!to) return;
    global.DS_branch_target = HELD;
    if (cleared) return;
    const words &w = to->s.w;
    from->land = {to, w.pc, w.mcnop, w.dss, w.bt, w.mcnop | w.dss | (w.bt ^ 1)};
    teach(from, &node::land);
}

} // namespace pmcmemo
