// Program-cache conflict graph. Blocks live in an ideal LRU list with a 2,048-bucket hash;
// when a block is found again, every other function whose blocks were used since its last
// use counts one conflict with the block's function.
#include "layout.h"

#include "cache.h"
#include "cload.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A power of two, so that block & (BUCKETS - 1) picks the bucket.
constexpr u32 BUCKETS = 2048;
constexpr i32 NONE = -1;

// All links are indices into lru_t::nodes, with NONE as the end mark. The owner is set when the
// block is loaded and does not change on later hits.
struct block_node {
    u32 block;
    u32 owner;        // function record
    i32 newer, older; // towards the most- and least-recently-used ends
    i32 chain;        // next in the bucket
};

// A block is resident while it is both in the recency list and in its bucket's chain; the two are
// entered and left together.
struct lru_t {
    bool ready = false;
    u32 count = 0, capacity = 0, shift = 0;
    std::vector<i32> bucket;
    std::vector<block_node> nodes; // capacity entries: at most capacity - 1 stay resident
    i32 mru = NONE, lru = NONE;
    i32 free_node = NONE; // the entry freed by the last eviction
    // Counts up through nodes until the first eviction. From then on each miss takes the entry the
    // previous miss freed, so this never passes capacity.
    u32 next_unused = 0;
};

// Records 0 to num_functions - 1 belong to the functions or sections; the extra record
// num_functions collects addresses that match none.
struct graph_t {
    std::vector<conflict_vertex_t> functions;
    u32 num_functions = 0;
    std::vector<std::unique_ptr<u32[]>> rows; // row i: counts of pairs (i, j < i)
    u32 num_conflict_edges = 0;
    double total_conflicts = 0.0;
    bool has_active = false;
    u32 active_func = 0;
    // Starts above the records' zero last-reference numbers: a first number of 0 would match
    // every record and lose the conflicts of the first counted reference.
    u64 global_val_seq_no = 1;
    lru_t lru;
};

graph_t g;

const char *const UNKNOWN = "unknown";

// Before the first counted block builds the records, the limit comes from the exec file, the same
// count that build_records will get. A lookup result above the limit is clamped to the catch-all
// record, so the result is a valid index once the records exist.
u32 record_of(u32 address) {
    exec_file_t *e = global.exec_file;
    if (!e) return 0;
    const u32 n = global.conflict_by_section ? lookup_section_num_by_address(e, address)
                                             : lookup_function_num_by_address(e, address);
    const u32 limit = g.functions.empty() ? (global.conflict_by_section ? e->num_sections : e->num_functions)
                                          : g.num_functions;
    return n > limit ? limit : n;
}

void build_records(u32 n) {
    g.num_functions = n;
    g.functions.assign(n + 1, conflict_vertex_t{});
    for (u32 i = 0; i <= n; ++i) g.functions[i] = {i, UNKNOWN, UNKNOWN, 0, 0, 0, 0};
    g.rows.clear();
    // Rows start null and are allocated by add_conflict on the first conflict that needs them.
    g.rows.resize(n + 1);
}

// Leaves x's own links stale: the caller must push it again or free it, and push_mru overwrites
// both links.
void unlink(i32 x) {
    block_node &b = g.lru.nodes[x];
    if (b.newer != NONE)
        g.lru.nodes[b.newer].older = b.older;
    else
        g.lru.mru = b.older;
    if (b.older != NONE)
        g.lru.nodes[b.older].newer = b.newer;
    else
        g.lru.lru = b.newer;
}

void push_mru(i32 x) {
    block_node &b = g.lru.nodes[x];
    b.newer = NONE;
    b.older = g.lru.mru;
    if (g.lru.mru != NONE)
        g.lru.nodes[g.lru.mru].newer = x;
    else
        g.lru.lru = x;
    g.lru.mru = x;
}

// Walks the links themselves rather than the nodes, so the bucket head and a link in mid-chain are
// patched the same way. Needs the node's block number intact, so it must run before the entry is
// reused.
void unhash(i32 x) {
    i32 *at = &g.lru.bucket[g.lru.nodes[x].block & (BUCKETS - 1)];
    while (*at != NONE && *at != x) at = &g.lru.nodes[*at].chain;
    if (*at == x) *at = g.lru.nodes[x].chain;
}

void first_reference() {
    lru_t &l = g.lru;
    l.ready = true;
    l.bucket.assign(BUCKETS, NONE);
    l.shift = mylog2(global.conflict_block_size);
    // For example, a 4096-byte segment with 64-byte blocks gives 64 entries. The block size is
    // tested before it divides.
    l.capacity = global.l1p_cache && global.conflict_block_size
                     ? global.conflict_segment_size / global.conflict_block_size
                     : 1024;
    if (l.capacity == 0) l.capacity = 1; // keeps nothing resident, but never grows without bound
    l.nodes.assign(l.capacity, block_node{});
    if (global.conflict_by_section)
        init_sections();
    else
        init_functions();
}

} // namespace

void init_functions() {
    exec_file_t *e = global.exec_file;
    build_records(e ? e->num_functions : 0);
    if (!e) return;
    for (exec_function *f = e->function_list; f; f = f->next) {
        // The number test also keeps the catch-all record under its unknown name.
        if (f->number >= g.num_functions || !f->name) continue;
        conflict_vertex_t &v = g.functions[f->number];
        v.name = f->name;
        v.file = f->file ? f->file : "";
        // The last address is that of the final word, hence the 4: 0x100 to 0x10C is 16 bytes.
        v.size = f->last - f->first + 4;
    }
}

void init_sections() {
    exec_file_t *e = global.exec_file;
    build_records(e ? e->num_sections : 0);
    if (!e) return;
    for (exec_section *s = e->section_list; s; s = s->next) {
        if (s->number >= g.num_functions || !s->name) continue;
        conflict_vertex_t &v = g.functions[s->number];
        // Compares pointers, not text: a record still holding UNKNOWN has not been filled yet.
        if (v.name != UNKNOWN) continue; // merged twins: the first one speaks for the section
        v.name = s->name;
        v.file = "";
        // Masking accepts a last address inside the final word: first 0x100 and last 0x10F give
        // 0x10C - 0x100 + 4 = 16.
        v.size = (s->last & ~3u) - s->first + 4; // last word, as for functions
    }
}

u64 get_next_seq_no() { return g.global_val_seq_no++; }

void set_active_function(u32 address) {
    if (!global.conflict_graph_on) return;
    g.active_func = record_of(address);
    g.has_active = true;
}

// The pair is unordered and stored once, under the higher number: (2, 5) and (5, 2) both count in
// row 5, cell 2. A record has no cell for itself, so equal numbers must return early.
void add_conflict(u32 i, u32 j) {
    if (i == j) return;
    const u32 hi = std::max(i, j), lo = std::min(i, j);
    if (hi >= g.rows.size()) return;
    // make_unique zeroes the array, which the test for a new edge below relies on.
    if (!g.rows[hi]) g.rows[hi] = std::make_unique<u32[]>(hi);
    u32 &c = g.rows[hi][lo];
    if (c == 0) g.num_conflict_edges++;
    c++;
    g.total_conflicts += 1.0;
}

// A hit moves the block to the recent end, after counting conflicts if profiling counts; a miss
// loads it for the active function and may evict the oldest. With A owned by 1 and B and C by 2,
// the sequence A B C A adds a single conflict between 1 and 2.
void block_reference(u32 address) {
    lru_t &l = g.lru;
    if (!l.ready) first_reference();
    const u32 block = address >> l.shift;
    i32 x = l.bucket[block & (BUCKETS - 1)];
    while (x != NONE && l.nodes[x].block != block) x = l.nodes[x].chain;

    if (x != NONE) {
        // Nothing was used since this block, so there is no conflict to count and no move to make.
        if (x == l.mru) return;
        if (global.prof_counting) {
            const u64 s = get_next_seq_no();
            conflict_vertex_t &f = g.functions[l.nodes[x].owner];
            f.mark |= global.prof_counting;
            f.last_seq = s;
            // The nodes newer than x are exactly the blocks used since its last use. This must run
            // before x is unlinked and moved.
            for (i32 y = l.mru; y != x && y != NONE; y = l.nodes[y].older) {
                conflict_vertex_t &o = g.functions[l.nodes[y].owner];
                // Stamping last_seq with s makes a function with several blocks in the walk count
                // once.
                if (o.number == f.number || o.last_seq == s) continue;
                // An owner unmarked so far has had no reference while counting was on, and is
                // passed over.
                if (o.mark) add_conflict(f.number, o.number);
                o.last_seq = s;
            }
        }
        unlink(x);
        push_mru(x);
        return;
    }

    if (l.free_node != NONE) {
        x = l.free_node;
        l.free_node = NONE;
    } else {
        x = static_cast<i32>(l.next_unused++);
    }
    // With no function announced, the first loaded block's address chooses the owner, which then
    // stays until set_active_function changes it.
    if (!g.has_active) {
        g.active_func = record_of(address);
        g.has_active = true;
    }
    block_node &b = l.nodes[x];
    b.block = block;
    b.owner = g.active_func;
    b.chain = l.bucket[block & (BUCKETS - 1)];
    l.bucket[block & (BUCKETS - 1)] = x;
    g.functions[b.owner].mark |= global.prof_counting;
    push_mru(x);
    // Evicting as soon as the count reaches capacity leaves a free entry for the next miss: with
    // capacity 4, the fourth block pushes out the oldest and three remain. With capacity 1, the
    // new block itself goes.
    if (++l.count == l.capacity) {
        const i32 old = l.lru;
        unlink(old);
        unhash(old);
        l.free_node = old;
        l.count--;
    }
}

// Heaviest edges first. Weights are compared, not subtracted, since an unsigned difference would
// wrap.
int cmp_edges(const void *a, const void *b) {
    const auto *x = static_cast<const conflict_edge_t *>(a);
    const auto *y = static_cast<const conflict_edge_t *>(b);
    if (x->weight != y->weight) return x->weight > y->weight ? -1 : 1;
    if (x->src != y->src) return x->src < y->src ? -1 : 1; // equal weights: by source, then destination
    if (x->dst != y->dst) return x->dst < y->dst ? -1 : 1;
    return 0;
}

void print_conflicts(FILE *out) {
    if (g.num_conflict_edges == 0) {
        std::fputs("Conflict graph empty\n", out);
        return;
    }
    std::vector<conflict_edge_t> edges;
    // Row 0 has no cells, and the catch-all record num_functions is included.
    for (u32 i = 1; i <= g.num_functions; ++i) {
        if (!g.rows[i]) continue;
        for (u32 j = 0; j < i; ++j)
            if (g.rows[i][j]) {
                edges.push_back({i, j, g.rows[i][j]});
                g.functions[i].neighbours++;
                g.functions[j].neighbours++;
            }
    }
    std::qsort(edges.data(), edges.size(), sizeof(conflict_edge_t), cmp_edges);
    // Rounds up to a multiple of 32: 32 stays 32, 36 becomes 64.
    auto rounded = [](u32 size) { return (size + 31) & ~31u; };
    const bool xml = global.xml_output;
    if (xml) {
        std::fputs("<?program_cache_conflict_graph version=\"1\"?>\n", out);
        std::fprintf(out,
                     "<ProgramCacheConflictGraph outfile=\"%s\" segment_size=\"%u\" block_size=\"%u\" >\n",
                     global.prog_file ? global.prog_file : "", global.conflict_segment_size,
                     global.conflict_block_size);
        std::fputs("  <Vertices>\n", out);
    }
    for (const conflict_vertex_t &v : g.functions) {
        if (!v.neighbours) continue;
        if (xml)
            std::fprintf(out, "    <Vertex filename=\"%s\" name=\"%s\" id=\"%u\" size=\"%u\"/>\n", v.file,
                         v.name, v.number, rounded(v.size));
        else
            std::fprintf(out, "%s    // %u\n", v.name, rounded(v.size));
    }
    if (xml) std::fputs("  </Vertices>\n  <Edges>\n", out);
    for (const conflict_edge_t &e : edges) {
        if (xml)
            std::fprintf(out, "    <Edge weight=\"%u.0\" src_id=\"%u\" dst_id=\"%u\"/>\n", e.weight, e.src,
                         e.dst);
        else
            std::fprintf(out, "%s -- %s    // %u\n", g.functions[e.src].name, g.functions[e.dst].name,
                         e.weight);
    }
    if (xml) std::fputs("  </Edges>\n</ProgramCacheConflictGraph>\n", out);
    // Cleared so that another print counts neighbours afresh; the conflict counts themselves are
    // kept.
    for (conflict_vertex_t &v : g.functions) v.neighbours = 0;
}

u32 conflict_count(u32 i, u32 j) {
    const u32 hi = std::max(i, j), lo = std::min(i, j);
    // The bounds and null tests must come before the cell is read; a pair that never conflicted
    // gives 0.
    return hi < g.rows.size() && g.rows[hi] && hi != lo ? g.rows[hi][lo] : 0;
}
u32 conflict_resident_blocks() { return g.lru.count; }
u32 conflict_edge_count() { return g.num_conflict_edges; }
double conflict_total() { return g.total_conflicts; }
// Also clears ready, so the next block_reference rebuilds the list and records from the settings
// then in force.
void reset_conflict_graph() { g = graph_t{}; }
