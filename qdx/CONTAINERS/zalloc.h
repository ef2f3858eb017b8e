#ifndef QDX_ZALLOC_H
#define QDX_ZALLOC_H

// Memory zones: many small zero-filled objects of one owner, carved from chained pools
// and released all at once. Plus heap allocation that never returns null.

#include <cstddef>
#include <cstdint>

struct MEM_POOL {
    unsigned char *pool; // zero-filled memory from ralloc
    uint32_t size;
    MEM_POOL *next; // next older pool
};

class MZONE {
public:
    explicit MZONE(uint32_t min_alloc = 1024);
    ~MZONE();
    MZONE(const MZONE &) = delete;
    MZONE &operator=(const MZONE &) = delete;

    void *alloc(uint32_t n);
    void reset();
    void set_min_alloc(uint32_t n) { min_alloc = n; }
    uint32_t id() const { return id_m; }
    void dump(bool verbose = false) const;

    // Read-only views of the bookkeeping (reports and tests).
    uint32_t free_bytes() const { return avail; }
    uint32_t current_size() const { return cur_size; }
    uint32_t maximum_size() const { return max_size; }
    uint32_t minimum_alloc() const { return min_alloc; }
    int pool_count() const;

private:
    uint32_t min_alloc;
    uint32_t avail = 0;
    MEM_POOL *pool = nullptr;
    uint32_t cur_size = 0;
    uint32_t max_size = 0;
    uint32_t id_m;
    static uint32_t next_id;
};

void *operator new(std::size_t size, MZONE *zone);
void *operator new[](std::size_t size, MZONE *zone);
void *operator new(std::size_t size, MZONE &zone);
// Never called for objects that construct without throwing; present so that a throwing
// constructor leaves the block in the zone instead of calling the global delete.
void operator delete(void *, MZONE *) noexcept;
void operator delete[](void *, MZONE *) noexcept;
void operator delete(void *, MZONE &) noexcept;

// Zero-filled heap block; ends the process with "OUT OF MEMORY - APPLICATION ABORTED" on
// failure.
void *ralloc(std::size_t size);
void *rrealloc(void *ptr, std::size_t size);

#define RALLOC(type, count) (static_cast<type *>(ralloc(sizeof(type) * (count))))
#define RREALLOC(ptr, type, count) (static_cast<type *>(rrealloc((ptr), sizeof(type) * (count))))
#define STRDUP(s) (qdx_strdup(s))
char *qdx_strdup(const char *s);

// Process-wide statistics over the pools of all live zones.
extern unsigned long cur_alloced;
extern unsigned long max_alloced;

const char *size_str(uint32_t bytes);
void zdump_zones(bool verbose = false);
void zreport();

// Number of live zones and the capacity of the zone list (reports and tests).
int zone_count();
int zone_list_capacity();

// Test hook: the n-th following heap allocation (0 = the next one) fails as if the C
// allocator returned null; a negative value disables the hook.
void ralloc_fail_after(int n);

#endif
