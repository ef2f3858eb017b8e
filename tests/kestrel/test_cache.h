// Fixture of the cache-model tests: a fresh state with the default hooks, caches made through
// new_cache and freed afterwards, and time-interval profiles whose event bits can be read.
#pragma once

#include "cache.h"
#include "kestrel_test_util.h"
#include "tip.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace ctest {

inline void free_cache(cache_st *c) {
    if (!c) return;
    std::free(c->lines);
    std::free(c->sram_ranges);
    std::free(c);
}

class CacheTest : public ::testing::Test {
protected:
    std::vector<cache_st *> owned;

    void SetUp() override {
        ktest::reset_state();
        snoop_read = snoop_read_null;
        snoop_write = snoop_write_null;
        l1p_read = i_cache_read;
        l1d_read = d_cache_read;
        l1d_write = d_cache_write;
        l2p_read = l2_cache_inst_read;
        l2d_read = l2_cache_data_read;
        l2d_write = l2_cache_data_write;
        l2_result = 0;
        umc_victim_indx = 0;
        dmc_victim = 0;
    }
    void TearDown() override {
        for (cache_st *c : owned) free_cache(c);
        std::free(l2_pd.pd_entries);
        l2_pd = {};
    }

    cache_st *keep(cache_st *c) {
        owned.push_back(c);
        return c;
    }
    cache_st *make(u32 size, u32 block, u32 assoc, u32 write_allocate = 1, u32 primary = 1) {
        return keep(new_cache(size, block, assoc, write_allocate, primary, 1));
    }
    // The fully associative conflict shadow of a configured cache.
    cache_st *add_shadow(cache_st *c) {
        c->shadow = make(c->size, c->block_size, c->size / c->block_size, c->write_allocate, 0);
        return c->shadow;
    }
    static cache_line *way(cache_st *c, u32 set, u32 w) { return &c->lines[(set << c->way_shift) + w]; }
};

// Event bits that one access leaves in the program, data and cross profiles (each profile
// must see at most one address).
struct tip_bits {
    u32 inst = 0, data = 0, cross = 0;
    bool operator==(const tip_bits &o) const { return inst == o.inst && data == o.data && cross == o.cross; }
};

inline std::ostream &operator<<(std::ostream &os, const tip_bits &b) {
    return os << "{inst " << b.inst << ", data " << b.data << ", cross " << b.cross << "}";
}

class tip_probe {
    struct one {
        std::string path;
        time_prof_t *tp = nullptr;
    } files[3];

    static u32 be32(const std::vector<u8> &b, std::size_t at) {
        if (at + 4 > b.size()) return 0;
        return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3];
    }
    static u32 bits_of(one &f) {
        tip_interval(f.tp);
        tip_close(f.tp);
        std::ifstream in(f.path, std::ios::binary);
        const std::vector<u8> b{std::istreambuf_iterator<char>(in), {}};
        const u32 dir = be32(b, 20);
        const u32 len = be32(b, std::size_t(dir) + 16);
        return len > 4 && b.size() > 52 ? b[52] : 0;
    }

public:
    tip_probe() {
        set_host_time(0x5F000000);
        for (one &f : files) {
            char name[] = "/tmp/kcachetipXXXXXX";
            ::close(mkstemp(name));
            f.path = name;
            f.tp = tip_new(std::fopen(name, "wb+"), nullptr, 0, 1000.0, 1);
        }
        global.tip_inst = files[0].tp;
        global.tip_data = files[1].tp;
        global.tip_cross = files[2].tp;
        global.time_prof_on = 1;
    }
    ~tip_probe() {
        for (one &f : files) std::remove(f.path.c_str());
        set_host_time(-1);
    }
    // Closes the profiles: call once, after the access.
    tip_bits bits() {
        global.time_prof_on = 0;
        global.tip_inst = global.tip_data = global.tip_cross = nullptr;
        return {bits_of(files[0]), bits_of(files[1]), bits_of(files[2])};
    }
};

} // namespace ctest
