// Decoder speed: decodes per second of every row's word in every configuration, and the cost
// of a decode-store hit (index, address compare) that the loops pay per instruction instead.
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "sim_decode.h"
#include "sim_decode_store.h"

#include <chrono>
#include <cstring>
#include <vector>

// Measures two costs in one run. It builds a list of instruction words from the form table, then
// for each configuration sets up a new decode store, copies the words into a buffer mapped at
// 0x10000 and times 50 rounds of decode() over them. The store left by the last configuration then
// serves the look-up loop.
int main() {
    static u8 code[0x10000];
    configure_mem(0);
    // The offset is host minus target address, so target address 0x10000 corresponds to code[0].
    add_iMap(0x10000, 0x1FFFF, reinterpret_cast<std::ptrdiff_t>(code) - 0x10000, nullptr, nullptr);
    const u32 configs[] = {DZV_A, DZV_B, DZV_F, VARZO, LUMEN, VARZO | ISA_PLOVER};
    std::vector<u32> words;
    for (u32 i = 0; i < form_row_count; ++i)
        if (form_rows[i].type == FT_FORM)
            words.push_back((form_rows[i].value & 0x0FFFFFFF) |
                            (form_rows[i].mask & 0xF0000000 ? form_rows[i].value & 0xF0000000 : 2u << 28));
    using clock = std::chrono::steady_clock;
    u64 decodes = 0;
    double seconds = 0;
    for (u32 isa : configs) {
        global.isa_flags = isa;
        global.decode_shift = (isa & ISA_VARZO) ? 1 : 2;
        global.decode_request = 0x4000;
        std::free(global.decode_store);
        setup_inst_store();
        // The modulo keeps the copies within the first 0xC000 bytes of the buffer; the decode loop
        // uses the same one, so it meets the same addresses. Copying ends before t0 and is not
        // timed.
        for (std::size_t i = 0; i < words.size(); ++i) std::memcpy(code + 4 * (i % 0x3000), &words[i], 4);
        auto t0 = clock::now();
        for (int round = 0; round < 50; ++round)
            for (std::size_t i = 0; i < words.size(); ++i) {
                decode(0x10000 + 4 * static_cast<u32>(i % 0x3000), 0);
                ++decodes;
            }
        seconds += std::chrono::duration<double>(clock::now() - t0).count();
    }
    std::printf("dsp_decode: %.0f decodes/s over %zu rows x %zu configurations\n", decodes / seconds,
                words.size(), sizeof configs / sizeof configs[0]);

    // A hit: the entry of the address, its address compared, its handler taken.
    volatile u32 pc = 0x10000;
    u64 hits = 0;
    auto t0 = clock::now();
    for (u32 n = 0; n < 50000000; ++n) {
        // n & 1023 cycles through 1024 word addresses, 0x10000 to 0x10FFC; pc is volatile, so it
        // is read again on each pass.
        u32 a = pc + 4 * (n & 1023);
        action_t &e = global.decode_store[(a >> global.decode_shift) & global.decode_mask];
        // Masking lets different addresses share an entry, so only the stored address proves a
        // hit.
        if (e.addr == a)
            ++hits;
        else
            decode(a, 0);
    }
    double t = std::chrono::duration<double>(clock::now() - t0).count();
    std::printf("dsp_decode: %.2f ns per decode-store look-up (%llu hits of 50000000)\n", t * 1e9 / 50000000,
                static_cast<unsigned long long>(hits));
    std::free(global.decode_store);
    return 0;
}
