// Statistics freezing and the statistics report.
#include "hooks.h"
#include "varzo_pmc_memo.h"

#include <cstring>
#include <memory>

namespace {

// Frozen copies, zero-filled when first made; a cache copy exists once its cache did.
struct frozen_t {
    stats_t stats{};
    std::unique_ptr<cache_st> l1p, l1d, l2;
};
frozen_t *frozen;

constexpr std::size_t CACHE_STATS_FIRST = offsetof(cache_st, refs);
constexpr std::size_t CACHE_STATS_END = offsetof(cache_st, uses_sum) + sizeof(u32);

void copy_cache_stats(cache_st *to, const cache_st *from) {
    std::memcpy(reinterpret_cast<char *>(to) + CACHE_STATS_FIRST,
                reinterpret_cast<const char *>(from) + CACHE_STATS_FIRST,
                CACHE_STATS_END - CACHE_STATS_FIRST);
}

// The copies exist once global.frozen_stats points at them (a cleared state has none).
void make_copies() {
    static frozen_t storage;
    if (!global.frozen_stats) {
        storage = frozen_t{};
        frozen = &storage;
        global.frozen_stats = &frozen->stats;
    }
    for (auto [copy, cache] :
         {std::pair{&frozen->l1p, global.l1p_cache}, std::pair{&frozen->l1d, global.l1d_cache},
          std::pair{&frozen->l2, global.l2_cache}})
        if (cache && !*copy) *copy = std::make_unique<cache_st>();
}

} // namespace

// Both copy the counts, so the fetch memo's pending ones are settled first.
void stop_stats() {
    pmcmemo::settle();
    make_copies();
    global.stats_enabled = 0;
    frozen->stats = global.stats;
    if (global.l1p_cache) copy_cache_stats(frozen->l1p.get(), global.l1p_cache);
    if (global.l1d_cache) copy_cache_stats(frozen->l1d.get(), global.l1d_cache);
    if (global.l2_cache) copy_cache_stats(frozen->l2.get(), global.l2_cache);
}

void start_stats() {
    pmcmemo::settle();
    make_copies();
    global.stats_enabled = 1;
    global.stats = frozen->stats;
    if (global.l1p_cache) copy_cache_stats(global.l1p_cache, frozen->l1p.get());
    if (global.l1d_cache) copy_cache_stats(global.l1d_cache, frozen->l1d.get());
    if (global.l2_cache) copy_cache_stats(global.l2_cache, frozen->l2.get());
}
