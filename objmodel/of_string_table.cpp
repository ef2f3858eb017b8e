// String pools that hand out offsets, reusing a string or a tail already in the pool.

#include "of_string_table.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_support.h"
#include "text_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace {

// Rows of the hash table whose lookups the index answers like: texts fall into rows by the
// string hash, and the row count decides which occurrence a shared text names.
constexpr uint32_t kRows = 4099;
constexpr uint32_t kUnread = 0xFFFFFFFFu; // a text past the pool's end when its row was due

// Texts are compared through their pool offsets (the pool moves when it grows); the end of
// the pool ends a text, so a pool changed under the index cannot be overrun.
int compare_texts(const uint8_t *pool, uint32_t size, uint32_t a, const char *b) {
    const uint8_t *x = a < size ? pool + a : nullptr;
    uint32_t left = a < size ? size - a : 0;
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (;; x++, y++, left--) {
        const unsigned ca = left ? *x : 0;
        if (ca != *y) return ca < *y ? -1 : 1;
        if (!ca) return 0;
    }
}

// The row (SHASH::str_hash_value % kRows) of the tails of s (n bytes) that start before
// `count` into rows[0..count), and maybe of a few more up to rows[n); wide[0..n) is
// scratch. Each byte goes into the tails that start at or before it, sixteen tails at a
// time in two sets of eight lanes.
typedef uint32_t HASH_LANES __attribute__((vector_size(32)));
typedef uint16_t ROW_LANES __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void tail_rows(const uint8_t *s, uint32_t n, uint32_t count, uint32_t *wide, uint16_t *rows) {
    // started[i]: the lanes that have started after byte k0 + i.
    static const HASH_LANES started[8] = {{~0u},
                                          {~0u, ~0u},
                                          {~0u, ~0u, ~0u},
                                          {~0u, ~0u, ~0u, ~0u},
                                          {~0u, ~0u, ~0u, ~0u, ~0u},
                                          {~0u, ~0u, ~0u, ~0u, ~0u, ~0u},
                                          {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u},
                                          {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}};
    // The bytes as the hash adds them (signed), one lane wide.
    for (uint32_t i = 0; i < n; i++)
        wide[i] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(s[i])));
    // The hash's step; clearing the top nibble by xor is the hash's "& ~g".
    const auto step = [](HASH_LANES &v, uint32_t c) {
        v = (v << 4) + c;
        const HASH_LANES g = v & 0xF0000000u;
        v ^= g ^ (g >> 24);
    };
    const auto put = [&](const HASH_LANES &v, uint32_t k0) {
        const ROW_LANES r = __builtin_convertvector(v % kRows, ROW_LANES);
        if (n - k0 >= 8)
            memcpy(rows + k0, &r, sizeof r);
        else
            for (uint32_t j = 0; k0 + j < n; j++) rows[k0 + j] = r[j];
    };
    // Lane j of set a starts with byte k0 + j, of set b with byte k0 + 8 + j.
    for (uint32_t k0 = 0; k0 < count; k0 += 16) {
        HASH_LANES a = {}, b = {};
        uint32_t i = k0;
        for (const uint32_t ramp = n < k0 + 8 ? n : k0 + 8; i < ramp; i++) {
            step(a, wide[i]);
            a &= started[i - k0];
        }
        if (count - k0 <= 8) { // set b would hold no tail wanted
            for (; i < n; i++) step(a, wide[i]);
            put(a, k0);
            break;
        }
        for (const uint32_t ramp = n < k0 + 16 ? n : k0 + 16; i < ramp; i++) {
            step(a, wide[i]);
            step(b, wide[i]);
            b &= started[i - k0 - 8];
        }
        for (; i < n; i++) {
            step(a, wide[i]);
            step(b, wide[i]);
        }
        put(a, k0);
        put(b, k0 + 8);
    }
}

// A growable array in a zone; an outgrown block stays in the zone until the zone goes.
template <class T> struct ZVEC {
    T *at = nullptr;
    uint32_t size = 0, cap = 0;
    void reserve(MZONE *zone, uint32_t need) {
        if (need <= cap) return;
        uint64_t n = cap ? uint64_t{cap} * 2 : 16;
        while (n < need) n *= 2;
        if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
        T *fresh = static_cast<T *>(of_zalloc(zone, sizeof(T) * n));
        if (size) memcpy(fresh, at, sizeof(T) * size);
        at = fresh;
        cap = static_cast<uint32_t>(n);
    }
    void push(MZONE *zone, const T &v) {
        if (size == cap) reserve(zone, size + 1);
        at[size++] = v;
    }
};

} // namespace

// Every string of the pool and every proper tail is an entry keyed by its text; a lookup
// answers one entry of the text. Two parts make that cheap:
//
// - A trie of the strings read backwards, with one node per branch or string end: the
//   tails of a string are the places on its path, so a string costs one walk, and the
//   entry count of a text is the count of strings below its place. A text with one entry
//   is answered from the string below it.
// - For a text with more entries, the answer is the occurrence a hash table of kRows
//   sorted rows gives (see replay). The rows are built only when such a text is asked
//   for, from the entries in the order they came.
struct OF_STRING_TABLE_MANAGER::STRING_INDEX {
    struct EDGE {       // an edge and the node it leads to, found by its key
        uint64_t key;   // (parent + 1) << 8 | first byte; 0 when the slot is free
        uint32_t child; // the node
        uint32_t depth; // length of the text at the node
        uint32_t end;   // end of a string below the node: the edge's bytes are its bytes
        uint32_t text;  // that string's text
    };
    struct NODE {
        uint32_t ends; // strings that end at the node
        uint32_t kids; // edges that leave it
    };
    struct WHOLE { // a string of the pool: where it is and the node it ends at (0: free)
        uint32_t hash, offset, length, node;
    };
    struct TEXT { // an indexed string, in entry order
        uint32_t offset, length;
        // Its tails up to `shared` bytes long are tails of text `from` too (whose rows
        // they share); `base`: the row_of index of its first entry.
        uint32_t shared, from, base;
    };
    struct REPLAY { // the walk of one text's row so far, keyed by its place in the trie
        uint64_t key;
        uint32_t first, pos, below, count;
    };

    ZVEC<NODE> nodes;
    EDGE *edges = nullptr;
    uint32_t edge_mask = 0, edge_used = 0;
    ZVEC<TEXT> texts;
    WHOLE *whole = nullptr;
    uint32_t whole_mask = 0, whole_used = 0;
    uint32_t entries = 0;
    uint32_t empties = 0, empty_at = 0; // empty strings: their count and the first one
    // The rows: entry offsets in row order (each row in entry order) for the first `built`
    // entries, and per row the entries put in since.
    ZVEC<uint16_t> row_of;           // row of every entry hashed so far, in entry order
    uint32_t rows_done = 0;          // texts whose entries are hashed
    uint32_t first_unplaced = 0;     // first text whose entries are in no row yet
    uint32_t built = 0;              // entries in row_entries
    uint32_t *row_start = nullptr;   // kRows + 1 starts in row_entries
    uint32_t *row_entries = nullptr; //
    ZVEC<uint32_t> *extra = nullptr; // per row, entries after the first `built`
    ZVEC<uint32_t> tails;            // scratch of tail_rows
    REPLAY *replays = nullptr;
    uint32_t replay_mask = 0, replay_used = 0;
    const uint8_t *pool = nullptr;
    uint32_t pool_size = 0;

    void init(MZONE *zone) {
        nodes.push(zone, NODE{0, 0});
        edge_mask = 255;
        edges = static_cast<EDGE *>(of_zalloc(zone, sizeof(EDGE) * (edge_mask + 1)));
    }

    void reset() {
        nodes.size = 1;
        nodes.at[0] = NODE{0, 0};
        memset(edges, 0, sizeof(EDGE) * (uint64_t{edge_mask} + 1));
        edge_used = 0;
        texts.size = 0;
        if (whole) memset(whole, 0, sizeof(WHOLE) * (uint64_t{whole_mask} + 1));
        whole_used = 0;
        entries = empties = empty_at = 0;
        if (extra)
            for (uint32_t r = 0; r < kRows; r++) extra[r].size = 0;
        row_of.size = 0;
        rows_done = first_unplaced = built = 0;
        row_start = row_entries = nullptr;
        if (replays) memset(replays, 0, sizeof(REPLAY) * (uint64_t{replay_mask} + 1));
        replay_used = 0;
    }

    static uint32_t slot_of(uint64_t key, uint32_t mask) {
        return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    }
    static uint64_t edge_key(uint32_t parent, uint8_t byte) { return (uint64_t{parent} + 1) << 8 | byte; }

    const EDGE *edge(uint32_t parent, uint8_t byte) const {
        const uint64_t key = edge_key(parent, byte);
        for (uint32_t i = slot_of(key, edge_mask);; i = (i + 1) & edge_mask) {
            if (edges[i].key == key) return &edges[i];
            if (edges[i].key == 0) return nullptr;
        }
    }

    // Adds the edge, or points the existing one elsewhere.
    void set_edge(MZONE *zone, uint32_t parent, uint8_t byte, uint32_t child, uint32_t depth, uint32_t end,
                  uint32_t text) {
        if (uint64_t{edge_used + 1} * 3 > (uint64_t{edge_mask} + 1) * 2) grow_edges(zone);
        const uint64_t key = edge_key(parent, byte);
        uint32_t i = slot_of(key, edge_mask);
        while (edges[i].key && edges[i].key != key) i = (i + 1) & edge_mask;
        if (!edges[i].key) {
            edge_used++;
            nodes.at[parent].kids++;
        }
        edges[i] = EDGE{key, child, depth, end, text};
    }

    // Makes the edge table at least `slots` long (a power of two).
    void grow_edges(MZONE *zone, uint64_t slots = 0) {
        uint64_t n = (uint64_t{edge_mask} + 1) * 2;
        while (n < slots) n *= 2;
        if (n > (uint64_t{1} << 31) / sizeof(EDGE)) return; // the table still finds every key
        EDGE *old = edges;
        const uint32_t old_mask = edge_mask;
        edge_mask = static_cast<uint32_t>(n - 1);
        edges = static_cast<EDGE *>(of_zalloc(zone, sizeof(EDGE) * n));
        for (uint64_t i = 0; i <= old_mask; i++) {
            if (!old[i].key) continue;
            uint32_t k = slot_of(old[i].key, edge_mask);
            while (edges[k].key) k = (k + 1) & edge_mask;
            edges[k] = old[i];
        }
    }

    // Sizes the tables once for about `strings` more strings (a table read from a file), so
    // that they do not grow, and leave their outgrown copies in the zone, string by string.
    void expect(MZONE *zone, uint32_t strings) {
        // A string adds an edge and splits another about every second time; a table that
        // branches more grows once.
        const uint64_t edges_needed = edge_used + uint64_t{strings} * 3 / 2;
        if (edges_needed * 3 > (uint64_t{edge_mask} + 1) * 2) grow_edges(zone, edges_needed * 3 / 2 + 1);
        const uint64_t whole_needed = whole_used + uint64_t{strings};
        if (!whole || whole_needed * 2 > uint64_t{whole_mask} + 1) grow_whole(zone, whole_needed * 2);
        const uint64_t node_count = nodes.size + uint64_t{strings} * 2,
                       text_count = texts.size + uint64_t{strings};
        if (node_count <= 0xFFFFFFFFu) nodes.reserve(zone, static_cast<uint32_t>(node_count));
        if (text_count <= 0xFFFFFFFFu) texts.reserve(zone, static_cast<uint32_t>(text_count));
    }

    uint32_t new_node(MZONE *zone, uint32_t ends) {
        nodes.push(zone, NODE{ends, 0});
        return nodes.size - 1;
    }

    // The edge's bytes can be read while its string lies inside the pool (end >= depth
    // always holds).
    bool readable(const EDGE &e) const { return e.end < pool_size; }

    // Whether the n bytes before a and before b are the same; edges are mostly short.
    static bool same_before(const uint8_t *a, const uint8_t *b, uint32_t n) {
        if (n > 8) return memcmp(a - n, b - n, n) == 0;
        for (uint32_t i = 1; i <= n; i++)
            if (a[-static_cast<ptrdiff_t>(i)] != b[-static_cast<ptrdiff_t>(i)]) return false;
        return true;
    }

    // The edge into the node at or below the place of text s (n bytes, n > 0), or none.
    const EDGE *locate(const uint8_t *s, uint32_t n) const {
        uint32_t cur = 0, d = 0;
        for (;;) {
            const EDGE *e = edge(cur, s[n - 1 - d]);
            if (!e || !readable(*e)) return nullptr;
            // Bytes d + 1 up to the edge's end (or the text's), counted from the ends.
            const uint32_t lim = e->depth < n ? e->depth : n;
            if (lim > d + 1 && !same_before(s + n - 1 - d, pool + e->end - 1 - d, lim - d - 1))
                return nullptr;
            if (e->depth >= n) return e;
            cur = e->child;
            d = e->depth;
        }
    }

    // Adds text `me`, the string at offset o (n bytes, n > 0), to the trie; the node it ends
    // at, or 0. Notes in the text how many of its tails earlier texts hold.
    uint32_t insert(MZONE *zone, uint32_t me, uint32_t o, uint32_t n) {
        const uint8_t *s = pool + o;
        uint32_t cur = 0, d = 0, via = 0;
        const auto shares = [&](uint32_t length, uint32_t from) {
            texts.at[me].shared = length;
            texts.at[me].from = from;
        };
        for (;;) {
            if (d == n) {
                nodes.at[cur].ends++;
                shares(n, via);
                return cur;
            }
            const uint8_t b = s[n - 1 - d];
            const EDGE *found = edge(cur, b);
            if (!found) {
                const uint32_t leaf = new_node(zone, 1);
                set_edge(zone, cur, b, leaf, n, o + n, me);
                shares(d, via);
                return leaf;
            }
            const EDGE e = *found;
            if (!readable(e)) return 0;
            const uint8_t *other = pool + e.end - 1; // other[-j]: the edge's byte at depth j
            const uint32_t lim = e.depth < n ? e.depth : n;
            uint32_t j = d + 1;
            if (lim > j && same_before(s + n - j, pool + e.end - j, lim - j)) j = lim;
            while (j < lim && s[n - 1 - j] == *(other - j)) j++;
            if (j == e.depth) {
                cur = e.child;
                d = j;
                via = e.text;
                continue;
            }
            // The string leaves the edge, or ends on it, after j bytes.
            shares(j, e.text);
            const uint32_t mid = new_node(zone, j == n ? 1 : 0);
            set_edge(zone, cur, b, mid, j, e.end, e.text);
            set_edge(zone, mid, *(other - j), e.child, e.depth, e.end, e.text);
            if (j == n) return mid;
            const uint32_t leaf = new_node(zone, 1);
            set_edge(zone, mid, s[n - 1 - j], leaf, n, o + n, me);
            return leaf;
        }
    }

    void add_text(MZONE *zone, uint32_t offset, uint32_t length) {
        texts.push(zone, TEXT{offset, length, 0, 0, 0});
        entries += length ? length : 1;
        if (length == 0) {
            if (empties++ == 0) empty_at = offset;
        } else if (offset < pool_size && length < pool_size - offset) {
            if (const uint32_t node = insert(zone, texts.size - 1, offset, length))
                add_whole(zone, offset, length, node);
        }
    }

    // Whole strings by their bytes: the names added again are mostly strings of the pool,
    // found here without a walk.
    static uint32_t whole_hash(const uint8_t *s, uint32_t n) {
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, s + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        uint64_t w = 0;
        memcpy(&w, s + i, n - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        return static_cast<uint32_t>(h >> 32);
    }

    // Makes the table of whole strings at least `slots` long (a power of two).
    void grow_whole(MZONE *zone, uint64_t slots = 0) {
        uint64_t n = whole ? (uint64_t{whole_mask} + 1) * 2 : 1024;
        while (n < slots) n *= 2;
        if (n > (uint64_t{1} << 31) / sizeof(WHOLE)) return;
        WHOLE *old = whole;
        const uint64_t old_n = whole ? uint64_t{whole_mask} + 1 : 0;
        whole = static_cast<WHOLE *>(of_zalloc(zone, sizeof(WHOLE) * n));
        whole_mask = static_cast<uint32_t>(n - 1);
        for (uint64_t i = 0; i < old_n; i++) {
            if (!old[i].node) continue;
            uint32_t k = old[i].hash & whole_mask;
            while (whole[k].node) k = (k + 1) & whole_mask;
            whole[k] = old[i];
        }
    }

    void add_whole(MZONE *zone, uint32_t offset, uint32_t length, uint32_t node) {
        if (!whole || uint64_t{whole_used + 1} * 2 > uint64_t{whole_mask} + 1) grow_whole(zone);
        // A table that cannot grow keeps room: the string is then found by the walk.
        if (uint64_t{whole_used + 1} * 2 > uint64_t{whole_mask} + 1) return;
        const uint32_t h = whole_hash(pool + offset, length);
        uint32_t k = h & whole_mask;
        for (; whole[k].node; k = (k + 1) & whole_mask)
            if (whole[k].node == node && whole[k].length == length) return; // the same text again
        whole[k] = WHOLE{h, offset, length, node};
        whole_used++;
    }

    // The entry of whole string s (n bytes) of the pool, or null.
    const WHOLE *find_whole(const uint8_t *s, uint32_t n) const {
        if (!whole) return nullptr;
        const uint32_t h = whole_hash(s, n);
        for (uint32_t k = h & whole_mask; whole[k].node; k = (k + 1) & whole_mask) {
            const WHOLE &w = whole[k];
            if (w.hash == h && w.length == n && w.offset < pool_size && n < pool_size - w.offset &&
                memcmp(pool + w.offset, s, n) == 0)
                return &w;
        }
        return nullptr;
    }

    // Puts the entries of every text indexed since the last call into their rows. The rows
    // are one array in row order, rebuilt when the entries put in since the last build
    // (kept per row beside it) outnumber the entries in it.
    __attribute__((noinline)) void fill_rows(MZONE *zone) {
        if (!extra) {
            extra = static_cast<ZVEC<uint32_t> *>(of_zalloc(zone, sizeof(ZVEC<uint32_t>) * kRows));
            for (uint32_t r = 0; r < kRows; r++) new (&extra[r]) ZVEC<uint32_t>;
        }
        const uint32_t from = row_of.size;
        const bool rebuild = entries - from > built;
        row_of.reserve(zone, entries); // one block: every entry has a row
        for (; rows_done < texts.size; rows_done++) {
            TEXT &t = texts.at[rows_done];
            if (t.length == 0) {
                row_of.push(zone, 0); // the empty text hashes to 0
                continue;
            }
            if (t.offset >= pool_size || t.length >= pool_size - t.offset) {
                t.length = kUnread;
                continue;
            }
            tails.reserve(zone, t.length);
            row_of.reserve(zone, row_of.size + t.length);
            t.base = row_of.size;
            uint16_t *to = row_of.at + t.base;
            // The tails an earlier text holds too have its rows: only the longer ones
            // are hashed.
            const TEXT &from = texts.at[t.from];
            const uint32_t shared = t.shared && t.from < rows_done && from.length != kUnread ? t.shared : 0;
            tail_rows(pool + t.offset, t.length, t.length - shared, tails.at, to);
            if (shared)
                memcpy(to + t.length - shared, row_of.at + from.base + from.length - shared,
                       sizeof(uint16_t) * shared);
            row_of.size += t.length;
        }
        if (rebuild) {
            build_rows(zone);
            return;
        }
        // Walk the new texts again for the offsets of their entries.
        uint32_t e = from;
        for (uint32_t i = first_unplaced; i < texts.size; i++) {
            const TEXT t = texts.at[i];
            if (t.length == kUnread) continue;
            for (uint32_t k = 0; k < (t.length ? t.length : 1); k++)
                extra[row_of.at[e++]].push(zone, t.offset + k);
        }
        first_unplaced = texts.size;
    }

    // Counting sort of every entry by row, in entry order within a row.
    __attribute__((noinline)) void build_rows(MZONE *zone) {
        const uint32_t n = row_of.size;
        uint32_t *start = static_cast<uint32_t *>(of_zalloc(zone, sizeof(uint32_t) * (kRows + 1)));
        for (const uint16_t *row = row_of.at, *end = row + n; row < end; row++) start[*row + 1]++;
        for (uint32_t r = 0; r < kRows; r++) start[r + 1] += start[r];
        uint32_t *at = static_cast<uint32_t *>(of_zalloc(zone, sizeof(uint32_t) * (n ? n : 1)));
        uint32_t *fill = static_cast<uint32_t *>(of_zalloc(zone, sizeof(uint32_t) * kRows));
        memcpy(fill, start, sizeof(uint32_t) * kRows);
        const uint16_t *row = row_of.at;
        for (uint32_t i = 0; i < texts.size; i++) {
            const TEXT t = texts.at[i];
            if (t.length == kUnread) continue;
            const uint32_t m = t.length ? t.length : 1;
            for (uint32_t k = 0; k < m; k++) at[fill[row[k]]++] = t.offset + k;
            row += m;
        }
        row_start = start;
        row_entries = at;
        built = n;
        for (uint32_t r = 0; r < kRows; r++) extra[r].size = 0;
        first_unplaced = texts.size;
    }

    REPLAY &replay_of(MZONE *zone, uint64_t key) {
        if (!replays || uint64_t{replay_used + 1} * 2 > uint64_t{replay_mask} + 1) {
            REPLAY *old = replays;
            const uint64_t old_n = replays ? uint64_t{replay_mask} + 1 : 0;
            const uint64_t n = old_n ? old_n * 2 : 64;
            replays = static_cast<REPLAY *>(of_zalloc(zone, sizeof(REPLAY) * n));
            replay_mask = static_cast<uint32_t>(n - 1);
            for (uint64_t i = 0; i < old_n; i++) {
                if (!old[i].key) continue;
                uint32_t k = slot_of(old[i].key, replay_mask);
                while (replays[k].key) k = (k + 1) & replay_mask;
                replays[k] = old[i];
            }
        }
        uint32_t i = slot_of(key, replay_mask);
        while (replays[i].key && replays[i].key != key) i = (i + 1) & replay_mask;
        if (!replays[i].key) {
            replays[i].key = key;
            replay_used++;
        }
        return replays[i];
    }

    // The answer for text s of many entries. Each row of the hash table is a sorted array
    // searched by bisection; a new entry goes before the equal entry the bisection meets,
    // and a lookup answers the first of the equal run. So an entry becomes the answer
    // exactly when the bisection over its row meets the run of its text at its start.
    // The walk goes through the row in entry order, counting the entries ordered before
    // the text.
    __attribute__((noinline)) uint32_t replay(MZONE *zone, const char *s, uint64_t key) {
        fill_rows(zone);
        const uint32_t row = static_cast<uint32_t>(SHASH::str_hash_value(s) % kRows);
        const uint32_t *head = row_entries + row_start[row];
        const uint32_t in_head = row_start[row + 1] - row_start[row];
        const ZVEC<uint32_t> &tail = extra[row];
        REPLAY &r = replay_of(zone, key);
        const unsigned s0 = static_cast<unsigned char>(s[0]);
        for (; r.pos < in_head + tail.size; r.pos++) {
            const uint32_t x = r.pos < in_head ? head[r.pos] : tail.at[r.pos - in_head];
            // Texts of one row mostly differ in their first byte.
            const int c = x < pool_size && pool[x] != s0 ? (pool[x] < s0 ? -1 : 1)
                                                         : compare_texts(pool, pool_size, x, s);
            if (c < 0) {
                r.below++;
            } else if (c == 0) {
                if (r.count == 0 || meets_run_start(r.pos, r.below, r.count)) r.first = x;
                r.count++;
            }
        }
        return r.first;
    }

    // Whether a bisection over n entries, whose equal run is [below, below + count), first
    // meets the run at its start.
    static bool meets_run_start(uint32_t n, uint32_t below, uint32_t count) {
        int64_t lo = 0, hi = static_cast<int64_t>(n) - 1, mid = 0;
        while (lo <= hi) {
            mid = (lo + hi) / 2;
            if (mid < below)
                lo = mid + 1;
            else if (mid >= int64_t{below} + count)
                hi = mid - 1;
            else
                break;
        }
        return mid == below;
    }

    // The offset of text s when it has an entry.
    bool find(MZONE *zone, const char *s, uint32_t *offset) {
        const uint32_t n = static_cast<uint32_t>(strlen(s));
        if (n == 0) {
            if (empties == 0) return false;
            *offset = empties == 1 ? empty_at : replay(zone, s, 1); // no place has the key 1
            return true;
        }
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(s);
        if (const WHOLE *w = find_whole(bytes, n)) {
            const NODE &c = nodes.at[w->node];
            *offset = c.kids == 0 && c.ends == 1 ? w->offset : replay(zone, s, uint64_t{w->node} << 32 | n);
            return true;
        }
        const EDGE *e = locate(bytes, n);
        if (!e) return false;
        // One entry: the node ends one string and has no edges; its edge names the string.
        const NODE &c = nodes.at[e->child];
        if (c.kids == 0 && c.ends == 1) {
            *offset = e->end - n;
            return true;
        }
        *offset = replay(zone, s, uint64_t{e->child} << 32 | n);
        return true;
    }
};

const char *OF_STRING_TABLE_MANAGER::get_string(uint32_t offset) {
    if (offset >= pool->size()) return nullptr;
    pool->seek(offset);
    return pool->string_read();
}

void OF_STRING_TABLE_MANAGER::clear() {
    pool->clear();
    if (index) index->reset();
}

void OF_STRING_TABLE_MANAGER::index_string(uint32_t offset, uint32_t length) {
    // The string and each of its proper tails; an empty string is an entry of its own.
    index->pool = pool->data();
    index->pool_size = pool->size();
    index->add_text(zone, offset, length);
}

void OF_STRING_TABLE_MANAGER::index_pool() {
    const uint32_t n = pool->size();
    const uint8_t *p = pool->data();
    const uint32_t first = get_first_offset();
    if (p && first < n) index->expect(zone, static_cast<uint32_t>(std::count(p + first, p + n, 0)));
    for (uint32_t o = get_first_offset(); o < n;) {
        const void *nul = memchr(p + o, 0, n - o);
        uint32_t len = nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - (p + o)) : n - o;
        if (!nul) break; // an unterminated tail cannot be shared
        index_string(o, len);
        o += len + 1;
    }
}

uint32_t OF_STRING_TABLE_MANAGER::add_string(const char *s) {
    if (!s) s = "";
    if (!index) {
        index = new (of_zalloc(zone, sizeof(STRING_INDEX))) STRING_INDEX;
        index->init(zone);
    }
    if (pool->size() > 0 && index->entries == 0) index_pool();
    index->pool = pool->data();
    index->pool_size = pool->size();
    uint32_t found = 0;
    if (index->find(zone, s, &found)) return found;
    uint32_t first = get_first_offset();
    uint32_t at = pool->size() > first ? pool->size() : first;
    pool->seek(at);
    pool->string_write(s);
    index_string(at, static_cast<uint32_t>(strlen(s)));
    return at;
}

int OF_STRING_TABLE_MANAGER::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp || pool->size() == 0) return 0;
    fprintf(fp, "\n String Table");
    if (*get_name()) fprintf(fp, " \"%s\"", get_name());
    fprintf(fp, "\n\n");
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(2);
    t.set_column_align(0, TT_RIGHT);
    t.set_cell(0, 0, "offset");
    t.set_cell(0, 1, "string");
    t.set_cell(1, 0, "------");
    t.set_cell(1, 1, "------");
    int r = 2;
    const uint32_t n = pool->size();
    pool->seek(get_first_offset());
    while (pool->tell() < n) {
        uint32_t o = pool->tell();
        // A last string without its NUL (a damaged file) is shown as far as the pool goes.
        const uint8_t *bytes = pool->data() + o;
        const bool terminated = memchr(bytes, 0, n - o) != nullptr;
        const std::string tail =
            terminated ? std::string() : std::string(reinterpret_cast<const char *>(bytes), n - o);
        const char *s = terminated ? pool->string_read() : tail.c_str();
        if (!terminated) pool->seek(n);
        size_t len = strlen(s);
        t.set_cell(r, 0, "%d", static_cast<int>(o));
        size_t pos = 0;
        bool first = true;
        while (len - pos > 60) {
            t.set_cell(r++, 1, "%s%.60s", first ? "\"" : " ", s + pos);
            pos += 60;
            first = false;
        }
        t.set_cell(r++, 1, "%s%s\"", first ? "\"" : " ", s + pos);
    }
    t.print(fp);
    return 0;
}

OF_STRING_TABLE::OF_STRING_TABLE(OBJECT_FILE *f, DATA_MAP *pool)
    : OF_STRING_TABLE_MANAGER(pool, f->mzone()), OF_STATE_MACHINE(f), file(f) {}

void OF_STRING_TABLE::clear() {
    require_at_most(OFS_OPEN);
    OF_STRING_TABLE_MANAGER::clear();
}

uint32_t OF_STRING_TABLE::add_string(const char *s) {
    require_at_most(OFS_OPEN);
    return OF_STRING_TABLE_MANAGER::add_string(s);
}

ELF_STRING_TABLE *OF_STRING_TABLE::elf_interface() {
    if (file->format() != OFF_ELF) {
        file->set_error(OFE_CORRUPT, "attempting to get ELF interface for non-ELF file");
        return nullptr;
    }
    return as_elf();
}

VQCOFF_STRING_TABLE *OF_STRING_TABLE::vqcoff_interface() {
    if (file->format() != OFF_VQCOFF) {
        file->set_error(OFE_CORRUPT, "attempting to get VQ-COFF interface for non-VQ-COFF file");
        return nullptr;
    }
    return as_vqcoff();
}
