// Decoder test helpers: a code segment at 0x1000 in either byte order, words written as the
// program holds them, and the configurations the decoder serves.
#pragma once

#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode.h"
#include "store_helpers.h"

#include <cstring>
#include <vector>

namespace dtest {

constexpr u32 CODE = 0x1000;

struct image {
    bool cross = false;
    u8 *code = nullptr;
    void put(u32 addr, u32 word) const {
        if (cross) word = swap32(word);
        std::memcpy(code + (addr - CODE), &word, 4);
    }
};

// A fresh state in configuration `isa`, with an empty code segment 0x1000-0x1FFF.
inline image setup(u32 isa, bool cross = false) {
    ktest::configure(cross);
    store::setup_store(1024, (isa & ISA_VARZO) ? 1 : 2);
    global.isa_flags = isa;
    global.csr_en = cross ? 0 : 1;
    global.cio_addr = global.exit_addr = 0xFFFFFFF0;
    global.lowest_pc = 0xFFFFFFFF;
    return image{cross, ktest::add_code(CODE, CODE + 0xFFF)};
}

// Decodes one word at an address (not fatal) and returns the entry.
inline action_t &decode_word(const image &im, u32 word, u32 addr = CODE) {
    im.put(addr & ~3u, word);
    decode(addr, 0);
    return *global.cur_action;
}

inline u32 cell_of(const reg_t *p) { return static_cast<u32>(p - global.regs); }

// Every configuration, with and without the new encodings and the test additions.
inline std::vector<u32> all_configurations() {
    std::vector<u32> out;
    for (u32 base :
         {DZV_A, DZV_B, DZV_F, VARZO, LUMEN, VARZO | ISA_SISKIN, VARZO | ISA_PLOVER, VARZO | ISA_HERON})
        for (bool fresh : {false, true})
            for (bool test : {false, true}) {
                u32 f = base;
                if (fresh)
                    f = (f & ~(ISA_BASE_OLD | ISA_FP_OLD)) | ((f & ISA_BASE_OLD) ? ISA_BASE_NEW : 0) |
                        ((f & ISA_FP_OLD) ? ISA_FP_NEW : 0);
                if (test) f |= ISA_TEST;
                out.push_back(f);
            }
    return out;
}

} // namespace dtest
