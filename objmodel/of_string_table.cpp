// String pools that hand out offsets, reusing a string or a tail already in the pool.

#include "of_string_table.h"

#include "CONTAINERS/pqmhash.h"
#include "CONTAINERS/zalloc.h"
#include "file_manager.h"
#include "of_support.h"
#include "text_table.h"

#include <cstring>
#include <new>

namespace {

// Index keys are offsets into the pool, not pointers: the pool moves when it grows. The
// hash and compare functions reach the pool through this, set around each use.
DATA_MAP *active_pool = nullptr;

// A probe is a string outside the pool.
struct KEY {
    uint32_t offset;
    const char *probe;
};

const char *key_text(const void *key) {
    const KEY *k = static_cast<const KEY *>(key);
    if (k->probe) return k->probe;
    if (!active_pool || k->offset >= active_pool->size()) return "";
    return reinterpret_cast<const char *>(active_pool->data() + k->offset);
}

const KEY *stored_key(const void *key_addr) {
    const KEY *k;
    memcpy(&k, key_addr, sizeof k);
    return k;
}

unsigned long key_hash(const void *key_addr, unsigned long rows) {
    return SHASH::str_hash_value(key_text(stored_key(key_addr))) % rows;
}

int key_cmp(const void *a, const void *b) {
    return strcmp(key_text(stored_key(static_cast<const SHASH::LIST_ITEM *>(a)->key)),
                  key_text(stored_key(static_cast<const SHASH::LIST_ITEM *>(b)->key)));
}

struct POOL_SCOPE {
    DATA_MAP *saved;
    explicit POOL_SCOPE(DATA_MAP *p) : saved(active_pool) { active_pool = p; }
    ~POOL_SCOPE() { active_pool = saved; }
};

} // namespace

const char *OF_STRING_TABLE_MANAGER::get_string(uint32_t offset) {
    if (offset >= pool->size()) return nullptr;
    pool->seek(offset);
    return pool->string_read();
}

void OF_STRING_TABLE_MANAGER::clear() {
    pool->clear();
    if (index) index->clear();
}

void OF_STRING_TABLE_MANAGER::index_string(uint32_t offset, uint32_t length) {
    for (uint32_t k = 0; k < length || (k == 0 && length == 0); k++) {
        // A text already in the index keeps its first occurrence, and so do its tails,
        // which came in with it: short tails ("1", "_1") recur in most names, and entries
        // for every copy would pile up in one row, each new one costing that row's length.
        const KEY at{offset + k, nullptr};
        KEY probe{0, key_text(&at)};
        if (index->find(static_cast<const void *>(&probe))) break;
        auto *key = new (of_zalloc(zone, sizeof(KEY))) KEY{offset + k, nullptr};
        auto *value = new (of_zalloc(zone, sizeof(uint32_t))) uint32_t(offset + k);
        index->add(static_cast<const void *>(key), value);
        if (index->size() > 4 * index->rows()) grow_index();
        if (length == 0) break;
    }
}

void OF_STRING_TABLE_MANAGER::grow_index() {
    // The rows keep their chains short as the pool grows; every text has one entry, so
    // lookups give the same offsets in any number of rows.
    auto *bigger = new (zone) SHASH(zone, key_hash, key_cmp, index->rows() * 4 + 1);
    EACH_ITEM_IN_SHASH(index, node) {
        auto *item = static_cast<SHASH::LIST_ITEM *>(node->item);
        bigger->add(item->key_types.pointer, item->item);
    }
    index = bigger;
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
    POOL_SCOPE scope(pool);
    if (!index) index = new (zone) SHASH(zone, key_hash, key_cmp, 4099);
    if (pool->size() > 0 && index->size() == 0) index_pool();
    KEY probe{0, s};
    if (SLIST::NODE *node = index->find(static_cast<const void *>(&probe))) {
        const uint32_t *value = static_cast<const uint32_t *>(SHASH_ITEM(node, void *));
        if (value) return *value;
    }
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
        const char *s = pool->string_read();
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
