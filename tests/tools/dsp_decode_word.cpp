// Decodes DSP instruction words (or a compact halfword with its header) the way the simulator
// does, and prints every field of the entry by name; --dump lists the decoder's rows. For the
// test assembler, which checks its own encodings against it.
//
//   dsp_decode_word [--config dzv-a|dzv-b|dzv-f|varzo|lumen|siskin|plover|heron] [--new-encoding]
//                   [--test] [--addr A] [--be] [--l1p] [--l1d] [--header H] WORD|HALFWORD...
//   dsp_decode_word --dump
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_decode_store.h"
#include "sim_pred.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Builds a small simulated memory around one address, places each given word in it, runs the
// simulator's decoder there and prints the resulting entry. The options are gathered first,
// because they choose the instruction set flags, byte order and caches that must be in place
// before the first decode. The entry holds bare pointers to handlers, predicates, registers and
// address modes, so helper functions turn these back into names by searching the decoder's own
// tables. With --dump those tables are listed instead and nothing is decoded. Malformed numbers
// and bad options end the program with status 2.
static u32 number(const char *s) {
    char *end = nullptr;
    unsigned long v = std::strtoul(s, &end, 0);
    if (!*s || *end || v > 0xFFFFFFFFul) {
        std::fprintf(stderr, "dsp_decode_word: not a number: %s\n", s);
        std::exit(2);
    }
    return static_cast<u32>(v);
}

// Compares the pointer with each table in turn and returns the first match, so a handler shared by
// several rows gets the name of the earliest one. "?" means that no table searched here knows it.
static std::string handler_name(sem_func_t f) {
    if (!f) return "none";
    for (u32 i = 0; i < form_row_count; ++i)
        for (u32 v = 0; v < 4; ++v)
            if (form_rows[i].h[v] == f) return form_rows[i].h_name[v];
    for (u32 i = 0; i < compact_row_count; ++i)
        for (u32 v = 0; v < 4; ++v)
            if (compact_rows[i].h[v] == f) return compact_rows[i].h_name[v];
    // The maps hold only the register part of the name. For a register called X, a read handler
    // becomes sem_func_mvc_X2r_S and a write handler sem_func_mvc_r2X_S.
    for (const auto *map : {mvc_read_lo, mvc_write_lo})
        for (u32 c = 0; c < 32; ++c)
            for (u32 k = 0; k < 3; ++k)
                if (map[c][k].handler == f)
                    return std::string(map == mvc_read_lo ? "sem_func_mvc_" : "sem_func_mvc_r2") +
                           map[c][k].name + (map == mvc_read_lo ? "2r_S" : "_S");
    // These registers come from a lookup by code, which gives null for a code without a register,
    // so the pointer is tested before its handler.
    for (u32 code = 0x200; code < 0x400; ++code)
        for (bool read : {true, false})
            if (const mvc_reg_t *r = mvc_varzo_high(code, read); r && r->handler == f)
                return std::string(read ? "sem_func_mvc_" : "sem_func_mvc_r2") + r->name +
                       (read ? "2r_S" : "_S");
    for (u32 i = 0; i < 9; ++i)
        for (u32 v = 0; v < 4; ++v) {
            // No handler name is taken from this table; the row number identifies the entry
            // instead.
            if (decode_ld_st_table_16[i].load[v] == f) return "compact load of row " + std::to_string(i);
            if (decode_ld_st_table_16[i].store[v] == f) return "compact store of row " + std::to_string(i);
        }
    struct named {
        sem_func_t f;
        const char *name;
    };
    for (named n :
         {named{sem_func_PRED, "sem_func_PRED"}, named{sem_func_decode_error, "sem_func_decode_error"},
          named{sem_func_cio_func, "sem_func_cio_func"}, named{sem_func_sim_exit, "sem_func_sim_exit"},
          named{sem_func_swbp, "sem_func_swbp"}, named{sem_func_compact_hdr_32, "sem_func_compact_hdr_32"}})
        if (n.f == f) return n.name;
    return "?";
}

// The tables are searched before the single functions below, so a predicate that sits in a table
// is printed as its slot, such as "standard[3]", and the first slot wins if it occurs in several.
static std::string cond_name(pred_func_t p) {
    struct table {
        pred_func_t *t;
        u32 n;
        const char *name;
    };
    for (table t :
         {table{standard_pred_func, PRED_SLOTS, "standard"},
          table{standard_cd_pred_func, PRED_SLOTS, "standard_cd"},
          table{supervisor_pred_func, PRED_SLOTS, "supervisor"},
          table{supervisor_cd_pred_func, PRED_SLOTS, "supervisor_cd"},
          table{spl_pred_func, SPL_PRED_SLOTS, "spl"}, table{spl_cd_pred_func, SPL_PRED_SLOTS, "spl_cd"}})
        for (u32 i = 0; i < t.n; ++i)
            if (t.t[i] == p) return std::string(t.name) + "[" + std::to_string(i) + "]";
    if (p == none) return "none";
    if (p == always_false) return "always_false";
    if (p == swbp) return "swbp";
    return "?";
}

static std::string reg_name(const reg_t *r) {
    if (!r) return "none";
    // Pointer subtraction gives the register's index, so r must point into global.regs. Index 37
    // gives 37 / 32 = 1 and 37 % 32 = 5, hence "B5".
    u32 c = static_cast<u32>(r - global.regs);
    return std::string(1, "ABCD"[c / 32 & 3]) + std::to_string(c % 32);
}

static std::string mode_name(mode_func_t m) {
    if (!m) return "none";
// Each use yields two table rows: M(neg_c_off) gives act_func_mode_neg_c_off as "neg_c_off" and
// act_func_mode_na_neg_c_off as "na_neg_c_off".
#define M(n)                                                                                                 \
    {act_func_mode_##n, #n}, { act_func_mode_na_##n, "na_" #n }
    static const struct {
        mode_func_t f;
        const char *name;
    } modes[] = {M(neg_c_off), M(pos_c_off), M(neg_r_off), M(pos_r_off), M(pre_c_dec), M(pre_c_inc),
                 M(pst_c_dec), M(pst_c_inc), M(pre_r_dec), M(pre_r_inc), M(pst_r_dec), M(pst_r_inc)};
#undef M
    for (const auto &x : modes)
        if (x.f == m) return x.name;
    return "?";
}

// Reads the decoder's tables only, so it works before any of the simulator setup in main. Each
// line starts with 32, mvc or 16 to tell the kind of row, and "-" replaces a missing name.
static void dump() {
    static const char *const types[] = {"class", "form", "mvc"};
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        std::printf("32 %3u %-5s mask %08x value %08x set %04x kind %3u %s %s\n", r.num, types[r.type],
                    r.mask, r.value, r.set, r.kind, r.kind ? inst_name[r.kind] : "-",
                    r.h_name[0] ? r.h_name[0] : "-");
    }
    for (const auto *map : {mvc_read_lo, mvc_write_lo})
        for (u32 c = 0; c < 32; ++c)
            for (u32 k = 0; k < 3; ++k)
                if (map[c][k].kind)
                    std::printf("mvc %s crlo %2u %s kind %3u %s%s\n", map == mvc_read_lo ? "read " : "write",
                                c,
                                k == 0   ? "base "
                                : k == 1 ? "dzv-b"
                                         : "varzo",
                                map[c][k].kind, map[c][k].name, map[c][k].sup ? " sup" : "");
    for (u32 code = 0x200; code < 0x400; ++code)
        for (bool read : {true, false})
            if (const mvc_reg_t *r = mvc_varzo_high(code, read))
                std::printf("mvc %s code %03x varzo kind %3u %s cst %u\n", read ? "read " : "write", code,
                            r->kind, r->name, r->cst);
    for (u32 i = 0; i < compact_row_count; ++i) {
        const compact_row_t &r = compact_rows[i];
        std::printf("16 %3u mask %04x value %04x hdr %u kind %3u %s %s\n", r.num, r.mask, r.value, r.hdr,
                    r.kind, r.kind ? inst_name[r.kind] : "-", r.h_name[0] ? r.h_name[0] : "-");
    }
}

int main(int argc, char **argv) {
    u32 isa = DZV_A, addr = 0x1000, header = 0;
    bool fresh = false, test = false, be = false, l1p = false, l1d = false, have_header = false;
    std::vector<u32> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the option's value, so the loop does not take it for an instruction
        // word.
        auto value = [&] {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dsp_decode_word: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Acts at once: options and words after it are not looked at.
        if (a == "--dump") {
            dump();
            return 0;
        } else if (a == "--config") {
            std::string c = value();
            struct cfg {
                const char *name;
                u32 flags;
            };
            bool found = false;
            // The last three names are VARZO with one extra flag each.
            for (cfg x : {cfg{"dzv-a", DZV_A}, cfg{"dzv-b", DZV_B}, cfg{"dzv-f", DZV_F}, cfg{"varzo", VARZO},
                          cfg{"lumen", LUMEN}, cfg{"siskin", VARZO | ISA_SISKIN},
                          cfg{"plover", VARZO | ISA_PLOVER}, cfg{"heron", VARZO | ISA_HERON}})
                if (c == x.name) {
                    isa = x.flags;
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "dsp_decode_word: unknown configuration %s\n", c.c_str());
                return 2;
            }
        } else if (a == "--new-encoding") {
            fresh = true;
        } else if (a == "--test") {
            test = true;
        } else if (a == "--addr") {
            addr = number(value());
        } else if (a == "--be") {
            be = true;
        } else if (a == "--l1p") {
            l1p = true;
        } else if (a == "--l1d") {
            l1d = true;
        } else if (a == "--header") {
            header = number(value());
            have_header = true;
        } else {
            // Whatever is no known option must be a number, so a misspelt option ends in number's
            // error message.
            words.push_back(number(a.c_str()));
        }
    }
    if (words.empty()) {
        std::fprintf(stderr, "usage: dsp_decode_word [options] WORD... | --dump\n");
        return 2;
    }
    // Runs after the loop, so --new-encoding works before or after --config. Each old flag is
    // replaced by its new counterpart only if it was set: a set without ISA_FP_OLD gains no
    // ISA_FP_NEW.
    if (fresh)
        isa = (isa & ~(ISA_BASE_OLD | ISA_FP_OLD)) | ((isa & ISA_BASE_OLD) ? ISA_BASE_NEW : 0) |
              ((isa & ISA_FP_OLD) ? ISA_FP_NEW : 0);
    if (test) isa |= ISA_TEST;

    // One fetch packet of target memory around the address, in the chosen byte order.
    static u8 packet[32];
    // Clears the low five bits to find the start of the 32-byte packet: 0x1014 gives 0x1000.
    u32 base = addr & ~31u;
    configure_mem(be ? 1 : 0);
    // The offset is host address minus target address, so base plus the offset is packet. The end
    // of the range is inclusive.
    add_iMap(base, base + 31, reinterpret_cast<std::ptrdiff_t>(packet) - static_cast<std::ptrdiff_t>(base),
             nullptr, nullptr);
    global.isa_flags = isa;
    // Sets how finely addresses map to store slots. With shift 1, 0x1000 and 0x1002 get different
    // slots (0x800 and 0x801 before masking); with shift 2 both give 0x400.
    global.decode_shift = (isa & ISA_VARZO) ? 1 : 2;
    global.decode_request = 64;
    // Has to precede the loop, which indexes decode_store with decode_mask.
    setup_inst_store();
    // Must agree with the byte order given to configure_mem and used by put.
    global.csr_en = be ? 0 : 1;
    global.cio_addr = global.exit_addr = 0xFFFFFFFF;
    static cache_st cache{};
    // Both pointers may share the one zeroed cache; a null pointer stands for no cache.
    global.l1p_cache = l1p ? &cache : nullptr;
    global.l1d_cache = l1d ? &cache : nullptr;
    // Writes one word at a target address, which must be word-aligned and inside the packet. w is
    // a copy, so the swap does not change the value printed later.
    auto put = [&](u32 at, u32 w) {
        if (be) w = swap32(w);
        std::memcpy(packet + (at - base), &w, 4);
    };
    for (u32 w : words) {
        // Removes the previous word and header, so that each word is decoded among zeros.
        std::memset(packet, 0, sizeof packet);
        if (have_header) {
            // The header belongs in the packet's last word: 0x1002 | 0x1C is 0x101E, and clearing
            // the low two bits gives 0x101C.
            put((addr | 0x1C) & ~3u, header);
            // Address bit 1 selects the upper half of the word. Halfword 0x1234 at 0x1002 becomes
            // 0x12340000, stored at 0x1000.
            w = (addr & 2) ? (w & 0xFFFF) << 16 : w & 0xFFFF;
        }
        put(addr & ~3u, w);
        // All words use the same address and so the same slot. Changing its stored address keeps
        // the entry decoded for the previous word from being taken for this one.
        global.decode_store[(addr >> global.decode_shift) & global.decode_mask].addr = 0xFFFFFFFF;
        u32 kind = decode(addr, 0);
        // A reference to the current entry, so it has to be printed before the next decode.
        const action_t &e = *global.cur_action;
        // With a header, the word shown is the halfword after its shift into place, not the
        // argument as typed. The kind is checked against INST_TYPE_COUNT before it indexes
        // inst_name.
        std::printf("word %08x addr %08x kind %u \"%s\" handler %s cond %s\n", w, addr, kind,
                    kind < INST_TYPE_COUNT ? inst_name[kind] : "?", handler_name(e.sem_func).c_str(),
                    cond_name(e.pred).c_str());
        std::printf(
            "  unit %03x side %u p_bit %u size %u dst %s src1 %s src2 %s xpath %08x write_mask %08x\n",
            e.unit_bit, e.side, e.p_bit, e.size, reg_name(e.dst).c_str(), reg_name(e.src1).c_str(),
            reg_name(e.src2).c_str(), e.xpath_mask, e.write_mask);
        std::printf("  cst %08x cst2 %08x imm %d latency %u nop_cycles %u loop_record %u cond_branch %u "
                    "func_entry %u circ %u mode %s\n",
                    e.cst, e.cst2, e.imm, e.write_latency, e.nop_cycles, e.spl_record, e.cond_branch,
                    e.func_entry, e.circ, mode_name(e.mode_func).c_str());
    }
    return 0;
}
