// The form lists row by row: values inside their masks, every row decoded in every
// configuration, the rows a later form takes over, and kind names against handler names.
#include "test_dsp_decode_util.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

using namespace dtest;

namespace {

bool applies(const form_row_t &r, u32 isa) { return r.type == FT_CLASS || (isa & r.set); }
bool mode_row(const form_row_t &r) { return r.k >= K_AM0 && r.k <= K_NA3U; }

// A word of the row with don't-care bits from `rnd`: a plain condition (not 0001, 1110 or
// 1111, whose meanings the takeover test covers) and, for loads and stores, a real mode.
u32 row_word(const form_row_t &r, u32 rnd) {
    u32 w = r.value | (rnd & ~r.mask);
    if (!(r.mask & 0xF0000000)) w = (w & 0x0FFFFFFF) | (2 + rnd % 12) << 28;
    if (mode_row(r)) {
        static const u32 modes[] = {0, 1, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
        w = (w & ~0x1E00u) | modes[(rnd >> 5) % 12] << 9;
    }
    return w;
}

// The last row of the list that matches the word in the configuration (classes left out).
const form_row_t *last_match(u32 w, u32 isa) {
    const form_row_t *last = nullptr;
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        if (r.type != FT_CLASS && (w & r.mask) == r.value && applies(r, isa)) last = &r;
    }
    return last;
}

u32 unit_of(const form_row_t &r, u32 w, u32 isa) {
    u32 s = bit(w, 1), y = bit(w, 7);
    switch (r.unit) {
    case U_L: return 1u << (4 * s);
    case U_M: return 2u << (4 * s);
    case U_D: return 4u << (4 * s);
    case U_S: return 8u << (4 * s);
    case U_BR: return (isa & ISA_VARZO) ? 0x400 : 8u << (4 * s);
    case U_LDST: return (4u << (4 * y)) | (0x100u << s);
    case U_LO: return 0x40 | (0x100u << s);
    default: return 0;
    }
}

} // namespace

TEST(DspDecodeRows, ListsAreInOrderWithValuesInsideMasksAndNoRowTwice) {
    std::set<u32> nums;
    std::set<std::tuple<u32, u32, u32, u32>> seen;
    u32 prev = 0;
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        if (r.num != 539) { // mark: its value bit 16 lies outside its mask, so it never matches
            EXPECT_EQ(r.value & ~r.mask, 0u) << r.num;
        }
        if (i) {
            EXPECT_GT(r.num, prev);
        }
        prev = r.num;
        if (r.type == FT_FORM) {
            EXPECT_TRUE(seen.insert({r.mask, r.value, r.set, r.kind}).second) << "row " << r.num << " twice";
        }
    }
    // 548 places: the moves 154-283 are one map row, 545-547 act on the condition field.
    EXPECT_EQ(form_rows[form_row_count - 1].num, 544);
    EXPECT_EQ(form_row_count, 545u - 130u + 1u);
    ASSERT_EQ(compact_row_count, 128u);
    for (u32 i = 0; i < compact_row_count; ++i) {
        EXPECT_EQ(compact_rows[i].num, i);
        if (i != 72) { // the second spkernel row: an odd value under a mask without bit 0
            EXPECT_EQ(compact_rows[i].value & ~compact_rows[i].mask, 0u) << i;
        }
    }
}

// Each row's word with random don't-care bits, in every configuration: the row's own result
// where it is the last matching row, and never its handler where its set excludes it.
TEST(DspDecodeRows, EveryRowDecodesInEveryConfiguration) {
    std::mt19937 gen(41);
    for (u32 isa : all_configurations()) {
        image im = setup(isa);
        global.bank_width_log2 = 1;
        for (u32 i = 0; i < form_row_count; ++i) {
            const form_row_t &r = form_rows[i];
            if (r.type != FT_FORM) continue;
            for (int n = 0; n < 3; ++n) {
                u32 w = row_word(r, gen());
                action_t &e = decode_word(im, w);
                const form_row_t *last = last_match(w, isa);
                if (last != &r) {
                    bool dzvb_swbp = (isa & ISA_DZVB) && !(isa & ISA_VARZO) && (w >> 28) == 1;
                    if (!applies(r, isa) && !(last && last->kind == r.kind) && !dzvb_swbp) {
                        EXPECT_NE(e.inst_type, r.kind)
                            << r.num << " word " << std::hex << w << " isa " << isa;
                    }
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << "row " << r.num << " word " << std::hex << w << " isa " << isa);
                ASSERT_EQ(e.inst_type, r.kind);
                EXPECT_EQ(e.sem_func, pick_handler(r.h, r.hv, isa));
                EXPECT_EQ(e.unit_bit, unit_of(r, w, isa));
                u32 s = bit(w, 1), dn = bits(w, 27, 23);
                if (r.d == D_R) {
                    EXPECT_EQ(cell_of(e.dst), s * 32 + dn);
                }
                if (r.d == D_RE) {
                    EXPECT_EQ(cell_of(e.dst), s * 32 + (dn & ~1u));
                }
                if (r.s2 == S2_X) {
                    EXPECT_EQ(cell_of(e.src2), (s ^ bit(w, 12)) * 32 + bits(w, 22, 18));
                }
                if (r.s1 == S1_X) {
                    EXPECT_EQ(cell_of(e.src1), (s ^ bit(w, 12)) * 32 + bits(w, 17, 13));
                }
                if (r.wm == WM_DST) {
                    EXPECT_EQ(e.write_mask, 1u << dn);
                }
                if (r.wm == WM_PAIR) {
                    EXPECT_EQ(e.write_mask, (1u << dn) | (1u << (dn | 1)));
                }
                if (r.wm == WM_0) {
                    EXPECT_EQ(e.write_mask, 0u);
                }
                if (r.lat) {
                    EXPECT_EQ(e.write_latency, r.lat);
                }
                if (r.k == K_IMM_S1713) {
                    EXPECT_EQ(e.imm, sext(bits(w, 17, 13), 5));
                }
                if (r.k == K_CST_U1713) {
                    EXPECT_EQ(e.cst, bits(w, 17, 13));
                }
                EXPECT_EQ(e.size, 4);
            }
        }
    }
}

// Where a row's own word (conditions 0000 and 0001) decodes as something else in a
// configuration that has the row, a later form took it over. Only these do.
TEST(DspDecodeRows, TakeoversAreTheReviewedOnes) {
    std::map<u32, std::set<u32>> got; // row -> kinds it became
    for (u32 isa : all_configurations()) {
        image im = setup(isa);
        for (u32 i = 0; i < form_row_count; ++i) {
            const form_row_t &r = form_rows[i];
            if (r.type != FT_FORM || !applies(r, isa) || r.num == 539) continue;
            for (u32 cond : {0u, 1u}) {
                if ((r.mask & 0xF0000000) && cond) continue;
                u32 w = r.value | cond << 28;
                if (mode_row(r)) w |= 1u << 9;
                action_t &e = decode_word(im, w);
                if ((isa & ISA_DZVB) && !(isa & ISA_VARZO) && cond == 1) {
                    EXPECT_EQ(e.sem_func, sem_func_swbp) << r.num; // whatever the other bits
                    EXPECT_EQ(e.inst_type, 561);
                    continue;
                }
                if (e.inst_type != r.kind) got[r.num].insert(e.inst_type);
            }
        }
    }
    const std::map<u32, std::set<u32>> reviewed = {
        // "landpp (form 488, test additions) and addsp on .S (form 433, Lumen) test the same
        // bits; with both enabled the later form, landpp, wins" - and so for every Lumen .S form
        {431, {564}},
        {433, {562}},
        {477, {565}},
        {479, {574}},
        {481, {563}},
        {483, {568}},
        // "Under Varzo a word with condition field 0001 and bits 5..2 0100 is callp"
        {41, {57}},
        {56, {57}},
        // "Under Varzo a word with condition field 0001 and bits 11..2 0x670 is smpy32 (form
        // 510, unconditional), although mpy32us_l (form 508) matched it first"; the other
        // unconditional 0001 forms of .M, .L and .S likewise
        {96, {529}},
        {97, {528}},
        {133, {532}},
        {144, {534}},
        {507, {535}},
        {508, {526}},
        {373, {539}},
        {375, {537}},
        {531, {545}},
        // "addkb, addkh and addkw (condition field 0001, unconditional) share their opcode bits
        // with the constant-offset stores stb_i, sth_i and stw_i, which match first"
        {378, {29}},
        {381, {30}},
        {387, {31}},
        // "The Varzo forms with condition field 0001 whose bits 17 and 12..1 are 0 (swe, ...,
        // swbp) also match the multi-cycle NOP form 290 first"
        {290, {238}},
        {291, {238}},
        {292, {238}},
        {293, {561}},
    };
    EXPECT_EQ(got, reviewed);
}

// A handler's name gives its operation and unit: sem_func_add_i_L is "add_i .L". The name
// table is for display only, and a few of its names show another unit than the one installed.
TEST(DspDecodeRows, KindNamesAgreeWithHandlerNames) {
    const std::set<u32> display_quirks = {19, 52, 53, 64, 65, 70, 75, 520};
    auto handler_key = [](std::string h) {
        h = h.substr(std::string("sem_func_").size());
        if (h.rfind("test_", 0) == 0) h = h.substr(5);
        for (const char *cut : {"_cache", "_le", "_be", "_e1", "_V"}) {
            std::size_t at = h.find(cut);
            if (at != std::string::npos) h.erase(at, std::string(cut).size());
        }
        if (h.size() > 2 && h.compare(h.size() - 3, 3, "_eD") == 0) return h.substr(0, h.size() - 1) + " .D";
        std::size_t u = h.rfind('_');
        std::string name = h.substr(0, u);
        if (name == "bnop_c") name = "bnop";
        return name + " ." + h.substr(u + 1);
    };
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        if (r.type != FT_FORM || display_quirks.count(r.kind) || (r.kind >= 144 && r.kind <= 220)) continue;
        std::string shown = inst_name[r.kind];
        std::size_t blank = shown.find(' ');
        std::string mnemonic = shown.substr(0, blank);
        std::size_t dot = shown.find('.');
        if (dot == std::string::npos) continue; // no unit: nop, idle, the loop-buffer and debug forms
        std::string key = mnemonic + " " + shown.substr(dot);
        for (u32 v : {0u, 2u})
            if (r.h_name[v] && std::string(r.h_name[v]) != "nullptr") {
                EXPECT_EQ(handler_key(r.h_name[v]), key) << "row " << r.num;
            }
    }
}

// Each compact row's halfword with random don't-care bits, under headers that meet its test:
// the row's kind and handler where it is the last kind-writing row to match.
TEST(DspDecodeRows, EveryCompactRowDecodes) {
    auto refinement = [](compact_recipe_t r) {
        return r == R_PART || r == R_NOP0 || r == R_COND12 || r == R_COND13 || r == R_COND2 || r == R_COND3;
    };
    auto meets = [](hdr_test_t t, u32 hdr) {
        u32 sat = hdr >> 14 & 1, br = hdr >> 15 & 1;
        switch (t) {
        case H_SAT0: return !sat;
        case H_SAT1: return sat == 1;
        case H_BR0: return !br;
        case H_BR1: return br == 1;
        case H_BR0_SAT0: return !br && !sat;
        case H_BR0_SAT1: return !br && sat;
        default: return true;
        }
    };
    std::mt19937 gen(7);
    image im = setup(VARZO);
    u32 checked = 0;
    for (u32 i = 0; i < compact_row_count; ++i) {
        const compact_row_t &r = compact_rows[i];
        if (refinement(r.recipe) || r.recipe == R_SPKERNEL2) continue;
        for (int n = 0; n < 8; ++n) {
            u32 hdr = 0xE0200000 | (gen() & 0x001FC000);
            if (!meets(r.hdr, hdr)) continue;
            u32 hw = r.value | (gen() & ~r.mask & 0xFFFF);
            const compact_row_t *last = nullptr;
            for (u32 j = 0; j < compact_row_count; ++j)
                if ((hw & compact_rows[j].mask) == compact_rows[j].value && meets(compact_rows[j].hdr, hdr) &&
                    !refinement(compact_rows[j].recipe))
                    last = &compact_rows[j];
            if (last != &r) continue;
            im.put(CODE + 0x1C, hdr);
            action_t &e = decode_word(im, 0xFFFF0000 | hw);
            SCOPED_TRACE(testing::Message()
                         << "compact row " << r.num << " hw " << std::hex << hw << " hdr " << hdr);
            ASSERT_NE(e.inst_type, INST_SIM_ERROR);
            EXPECT_EQ(e.size, 2);
            if (r.unit == CU_PTR) continue; // kind and handler from the data-size tables
            ++checked;
            EXPECT_EQ(e.inst_type, r.recipe == R_NOP1 && e.p_bit ? u16{INST_C_NOP_PAD} : r.kind);
            if (r.recipe != R_NOP1) {
                EXPECT_EQ(e.sem_func, pick_handler(r.h, r.hv, VARZO));
            }
        }
    }
    EXPECT_GT(checked, 200u);
}
