/*
 * Hands out zeroed memory from zones, which cut blocks from larger pools and give them back
 * together. A block is not freed singly: the matching operator delete forms do nothing, and memory
 * returns through reset() or the zone's destructor. Each zone enters itself in zonelist, which the
 * reports walk, while cur_alloced and max_alloced total the pool bytes of all zones. Failure to
 * get memory ends the program, so callers need no null check.
 */
#include "zalloc.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned long cur_alloced = 0;
unsigned long max_alloced = 0;
uint32_t MZONE::next_id = 0;

namespace {
MZONE **zonelist = nullptr;
int zl_avail = 0;
int zl_capacity = 0;
int fail_countdown = -1;

[[noreturn]] void out_of_memory() {
    fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
    exit(1);
}

// With the countdown at 2, two allocations succeed and the third fails; the counter is then back
// at -1, which switches the mechanism off.
bool injected_failure() {
    if (fail_countdown < 0) return false;
    if (fail_countdown-- == 0) return true;
    return false;
}

void count_pool(uint32_t size) {
    cur_alloced += size;
    if (cur_alloced > max_alloced) max_alloced = cur_alloced;
}

void free_pool(MEM_POOL *p) {
    cur_alloced -= p->size;
    free(p->pool);
    free(p);
}
} // namespace

void ralloc_fail_after(int n) { fail_countdown = n; }

// Size 0 is ruled out because calloc() may then return null, which would be mistaken for lack of
// memory.
void *ralloc(std::size_t size) {
    assert(size != 0);
    void *p = injected_failure() ? nullptr : calloc(1, size);
    if (!p) out_of_memory();
    return p;
}

// Unlike ralloc(), this does not clear the bytes gained by growing.
void *rrealloc(void *ptr, std::size_t size) {
    if (!ptr) return ralloc(size);
    assert(size != 0);
    void *p = injected_failure() ? nullptr : realloc(ptr, size);
    if (!p) out_of_memory();
    return p;
}

char *qdx_strdup(const char *s) {
    size_t n = strlen(s) + 1;
    char *d = RALLOC(char, n);
    memcpy(d, s, n);
    return d;
}

MZONE::MZONE(uint32_t min_alloc_) : min_alloc(min_alloc_), id_m(next_id++) {
    // The list is full whenever the count is a multiple of 64. After removals the count can reach
    // such a value again; the list is then just copied to a new block, possibly of the same size.
    if (zl_avail % 64 == 0) {
        int cap = zl_avail + 64;
        MZONE **grown = RALLOC(MZONE *, cap);
        if (zonelist) {
            memcpy(grown, zonelist, sizeof(MZONE *) * zl_avail);
            free(zonelist);
        }
        zonelist = grown;
        zl_capacity = cap;
    }
    zonelist[zl_avail++] = this;
}

MZONE::~MZONE() {
    while (pool) {
        MEM_POOL *next = pool->next;
        free_pool(pool);
        pool = next;
    }
    for (int i = 0; i < zl_avail; ++i) {
        if (zonelist[i] == this) {
            // The last entry fills the gap, so the list does not keep the order of creation.
            zonelist[i] = zonelist[--zl_avail];
            break;
        }
    }
}

// Blocks start at multiples of 8 within a pool. A request for 5 bytes uses 8, one for 12 uses 16,
// and one for 8 also uses 16, since a full 8 is added after rounding down. When the current pool
// is too small, a new one goes to the front and the rest of the old one lies idle until the zone
// is reset or destroyed.
void *MZONE::alloc(uint32_t n) {
    assert(n != 0);
    if (avail < n) {
        uint32_t size = n > min_alloc ? n : min_alloc;
        MEM_POOL *p = RALLOC(MEM_POOL, 1);
        p->pool = RALLOC(unsigned char, size);
        p->size = size;
        p->next = pool;
        pool = p;
        avail = size;
        count_pool(size);
    }
    unsigned char *block = pool->pool + (pool->size - avail);
    // Blocks are promised to be zeroed, so a first byte that is not 0 shows that someone wrote
    // past the end of an earlier block.
    assert(*block == 0 && "zone block overwritten by an earlier owner");
    // With 7 bytes or fewer left over, the rounded size could exceed avail and wrap the unsigned
    // value, so the pool is marked full instead.
    if (avail - n <= 7)
        avail = 0;
    else
        avail -= (n & ~7u) + 8;
    cur_size += n;
    if (cur_size > max_size) max_size = cur_size;
    return block;
}

// Keeps just the newest pool for reuse, so every block handed out before becomes invalid.
void MZONE::reset() {
    if (!pool) return;
    MEM_POOL *p = pool->next;
    while (p) {
        MEM_POOL *next = p->next;
        free_pool(p);
        p = next;
    }
    // Clears only the part already handed out, as the rest is still zero. This must happen before
    // avail is set back, because the length is worked out from it.
    memset(pool->pool, 0, pool->size - avail);
    avail = pool->size;
    pool->next = nullptr;
    cur_size = 0;
}

int MZONE::pool_count() const {
    int n = 0;
    for (const MEM_POOL *p = pool; p; p = p->next) ++n;
    return n;
}

void MZONE::dump(bool verbose) const {
    if (max_size == 0) return;
    printf("--> Zone 0x%p\n", static_cast<const void *>(this));
    printf("id     :  0x%p\n", static_cast<const void *>(this));
    printf("size   :  %s bytes\n", size_str(cur_size));
    printf("# pools:  %d\n", pool_count());
    if (!verbose) return;
    printf("       size:      %d\n", static_cast<int>(min_alloc));
    printf("       avail:     %d\n", static_cast<int>(avail));
    printf("       pool:    0x%p\n", static_cast<const void *>(pool));
    printf("       cur_size:  %d\n", static_cast<int>(cur_size));
    printf("       max_size:  %d\n", static_cast<int>(max_size));
    for (const MEM_POOL *p = pool; p; p = p->next) {
        printf("...       size:  %d\n", static_cast<int>(p->size));
        printf("          pool:0x%p\n", static_cast<const void *>(p->pool));
        printf("          next:0x%p\n", static_cast<const void *>(p->next));
    }
}

static uint32_t zone_size(std::size_t size) {
    if (size == 0) size = 1; // an empty object still needs a distinct address
    // Zones count in 32 bits, so a larger size is refused here rather than cut down to a block
    // that is too small.
    if (size > UINT32_MAX) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    return static_cast<uint32_t>(size);
}

void *operator new(std::size_t size, MZONE *zone) { return zone->alloc(zone_size(size)); }
void *operator new[](std::size_t size, MZONE *zone) { return zone->alloc(zone_size(size)); }
void *operator new(std::size_t size, MZONE &zone) { return zone.alloc(zone_size(size)); }
// The language calls these forms when a constructor throws after the matching new; the block
// simply stays in its zone.
void operator delete(void *, MZONE *) noexcept {}
void operator delete[](void *, MZONE *) noexcept {}
void operator delete(void *, MZONE &) noexcept {}

// The result sits in one static buffer, so use it before the next call; zreport() prints one size
// per printf() for that reason. Division drops the remainder: 1999 gives "1K".
const char *size_str(uint32_t bytes) {
    static char buf[16];
    if (bytes > 999999)
        snprintf(buf, sizeof buf, "%dM", static_cast<int>(bytes / 1000000));
    else if (bytes <= 999)
        snprintf(buf, sizeof buf, "%d", static_cast<int>(bytes));
    else
        snprintf(buf, sizeof buf, "%dK", static_cast<int>(bytes / 1000));
    return buf;
}

void zdump_zones(bool verbose) {
    for (int i = 0; i < zl_avail; ++i) zonelist[i]->dump(verbose);
}

void zreport() {
    printf("\nMemory zone usage\n-----------------\n");
    printf("Maximum allocated  :  %s bytes\n", size_str(static_cast<uint32_t>(max_alloced)));
    printf("Currently allocated:  %s bytes\n\n", size_str(static_cast<uint32_t>(cur_alloced)));
    zdump_zones(false);
}

int zone_count() { return zl_avail; }
int zone_list_capacity() { return zl_capacity; }
