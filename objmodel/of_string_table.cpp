// String pools that hand out offsets, reusing a string or a tail already in the pool.

#include "of_string_table.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_support.h"
#include "text_table.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Rows of the index: texts fall into rows by the string hash, as in the hash table this
// index stands in for (its row count decides which occurrence a shared text names).
constexpr uint32_t kRows = 4099;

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

// The first eight bytes of a text, zero after its end, as a number that orders like the
// texts: most comparisons end here without reaching the pool.
uint64_t text_prefix(const char *s) {
    uint64_t k = 0;
    for (int i = 0; i < 8 && s[i]; i++) k |= uint64_t(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
    return k;
}

} // namespace

// The index keeps, for every text, how many entries it has and the offset that a lookup
// answers; and per row a treap of its texts in compare order, each node weighted by its
// entry count. That is all the lookup rule needs (see add_entry), in log time per entry.
struct OF_STRING_TABLE_MANAGER::STRING_INDEX {
    struct NODE {
        uint64_t prefix; // text_prefix of the text
        uint32_t text;   // offset of an occurrence of the text
        uint32_t first;  // offset a lookup answers
        uint32_t count;  // entries of this text
        uint32_t total;  // entries in this subtree
        uint32_t priority;
        NODE *left, *right;
    };
    NODE **rows;
    NODE *spare = nullptr; // nodes come from the zone in blocks that grow with the index
    uint32_t spare_count = 0;
    uint32_t block = 32;
    uint32_t entries = 0;
    uint32_t seed = 0x9E3779B9u;
    const uint8_t *pool = nullptr;
    uint32_t pool_size = 0;

    static uint32_t total(const NODE *n) { return n ? n->total : 0; }
    // s against node n; p is text_prefix (s). Equal prefixes without a zero byte leave the
    // rest to the pool.
    int cmp(const char *s, uint64_t p, const NODE *n) const {
        if (p != n->prefix) return p < n->prefix ? -1 : 1;
        if ((p & 0xFF) == 0) return 0;
        return -compare_texts(pool, pool_size, n->text + 8, s + 8);
    }

    // The node of text s in its row; *below counts the row's entries ordered before it.
    NODE *find(uint32_t row, const char *s, uint64_t p, uint32_t *below) const {
        uint32_t l = 0;
        for (NODE *n = rows[row]; n;) {
            const int c = cmp(s, p, n);
            if (c == 0) {
                if (below) *below = l + total(n->left);
                return n;
            }
            if (c < 0) {
                n = n->left;
            } else {
                l += total(n->left) + n->count;
                n = n->right;
            }
        }
        return nullptr;
    }

    NODE *insert(NODE *n, NODE *fresh, const char *s) {
        if (!n) return fresh;
        n->total++;
        if (cmp(s, fresh->prefix, n) < 0) {
            n->left = insert(n->left, fresh, s);
            if (n->left->priority > n->priority) {
                NODE *l = n->left;
                n->left = l->right;
                l->right = n;
                l->total = n->total;
                n->total = total(n->left) + total(n->right) + n->count;
                return l;
            }
        } else {
            n->right = insert(n->right, fresh, s);
            if (n->right->priority > n->priority) {
                NODE *r = n->right;
                n->right = r->left;
                r->left = n;
                r->total = n->total;
                n->total = total(n->left) + total(n->right) + n->count;
                return r;
            }
        }
        return n;
    }

    void add_entry(MZONE *zone, uint32_t offset) {
        const char *s = reinterpret_cast<const char *>(pool + offset);
        const uint32_t row = static_cast<uint32_t>(SHASH::str_hash_value(s) % kRows);
        const uint64_t p = text_prefix(s);
        uint32_t below = 0;
        entries++;
        if (NODE *n = find(row, s, p, &below)) {
            // A row is a sorted array searched by bisection; a new entry goes before the
            // equal entry the bisection meets, and a lookup answers the first of the equal
            // run. So the new entry is answered from now on exactly when the bisection meets
            // the run at its start.
            int64_t lo = 0, hi = static_cast<int64_t>(total(rows[row])) - 1, mid = 0;
            while (lo <= hi) {
                mid = (lo + hi) / 2;
                if (mid < below) {
                    lo = mid + 1;
                } else if (mid >= below + n->count) {
                    hi = mid - 1;
                } else {
                    break;
                }
            }
            if (mid == below) n->first = offset;
            n->count++;
            for (NODE *at = rows[row]; at != n;) {
                at->total++;
                at = cmp(s, p, at) < 0 ? at->left : at->right;
            }
            n->total++;
            return;
        }
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        if (!spare_count) {
            if (block < 4096) block *= 2;
            spare = static_cast<NODE *>(of_zalloc(zone, sizeof(NODE) * block));
            spare_count = block;
        }
        NODE *fresh = spare++;
        spare_count--;
        *fresh = NODE{p, offset, offset, 1, 1, seed, nullptr, nullptr};
        rows[row] = insert(rows[row], fresh, s);
    }
};

const char *OF_STRING_TABLE_MANAGER::get_string(uint32_t offset) {
    if (offset >= pool->size()) return nullptr;
    pool->seek(offset);
    return pool->string_read();
}

void OF_STRING_TABLE_MANAGER::clear() {
    pool->clear();
    if (index) {
        memset(index->rows, 0, sizeof(STRING_INDEX::NODE *) * kRows);
        index->entries = 0;
    }
}

void OF_STRING_TABLE_MANAGER::index_string(uint32_t offset, uint32_t length) {
    // The string and each of its proper tails; an empty string is an entry of its own.
    index->pool = pool->data();
    index->pool_size = pool->size();
    for (uint32_t k = 0; k < length || (k == 0 && length == 0); k++) {
        index->add_entry(zone, offset + k);
        if (length == 0) break;
    }
}

void OF_STRING_TABLE_MANAGER::index_pool() {
    const uint32_t n = pool->size();
    const uint8_t *p = pool->data();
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
        index->rows =
            static_cast<STRING_INDEX::NODE **>(of_zalloc(zone, sizeof(STRING_INDEX::NODE *) * kRows));
    }
    if (pool->size() > 0 && index->entries == 0) index_pool();
    index->pool = pool->data();
    index->pool_size = pool->size();
    if (const STRING_INDEX::NODE *n =
            index->find(static_cast<uint32_t>(SHASH::str_hash_value(s) % kRows), s, text_prefix(s), nullptr))
        return n->first;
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
