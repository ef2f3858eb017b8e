// In-process fixture for the operand actions and helpers: a zeroed CPU record, chosen
// features and one decode-cache entry with its persistent record.
#ifndef VQARMSIM_TESTS_FIXTURE_H
#define VQARMSIM_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "sim_lib.h"

class SimState : public ::testing::Test {
protected:
    tid_t entry{};
    persist_t rec{};
    void SetUp() override {
        std::memset(&global, 0, sizeof global);
        feature_set.reset();
        cur_insn_cycle_count = 0;
        entry.persist = &rec;
        global.iptr = &entry;
    }
    void TearDown() override {
        feature_set.reset();
        global.iptr = nullptr;
    }
    static void features(std::initializer_list<feature_t> fs) {
        feature_set.reset();
        for (feature_t f : fs) feature_set.set(f);
    }
    static void carry(uint32_t c) { global.shadow_cpsr.flag_c = c; }
    static uint32_t &r(int n) { return global.reg[n].u; }
};

#endif
