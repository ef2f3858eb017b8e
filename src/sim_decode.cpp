// Instruction decoder: fills the decode-store entry of an address from the 32-bit form list,
// the compact list of a header packet, the special addresses, the hooks and the profile.
#include "sim_decode.h"

#include "cload.h"
#include "hooks.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "sim_decode_store.h"
#include "sim_pred.h"
#include "utils.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Decode rows, made by expanding the .def list through the three macros below. Row order carries
// meaning: apply_form_rows does not stop at a match, so a later matching row overwrites what an
// earlier one set, and the KEEP choices leave the earlier value standing. CLASS rows fill in
// general operands, FORM rows complete an instruction, and MVC rows hand over to apply_mvc. Each
// handler pointer is stored with its name as text, so the two arrays stay in step.
const form_row_t form_rows[] = {
#define CLASS(n, m, v, h)                                                                                    \
    {n,                                                                                                      \
     FT_CLASS,                                                                                               \
     m,                                                                                                      \
     v,                                                                                                      \
     0,                                                                                                      \
     0,                                                                                                      \
     {h, nullptr, nullptr, nullptr},                                                                         \
     {#h, nullptr, nullptr, nullptr},                                                                        \
     HV_ONE,                                                                                                 \
     U_KEEP,                                                                                                 \
     D_KEEP,                                                                                                 \
     S1_KEEP,                                                                                                \
     S2_KEEP,                                                                                                \
     K_NONE,                                                                                                 \
     WM_KEEP,                                                                                                \
     0,                                                                                                      \
     N_KEEP,                                                                                                 \
     C_KEEP,                                                                                                 \
     0},
#define FORM(n, m, v, set, kind, h0, h1, h2, h3, hv, u, d, s1, s2, k, wm, lat, nop, cond, fl)                \
    {n, FT_FORM, m,   v,   set,  kind, {h0, h1, h2, h3}, {#h0, #h1, #h2, #h3}, hv, u, d, s1, s2,             \
     k, wm,      lat, nop, cond, fl},
#define MVC(n, m, v)                                                                                         \
    {n,      FT_MVC,  m,       v,      0x3,     0, {},     {},     HV_ONE, U_KEEP,                           \
     D_KEEP, S1_KEEP, S2_KEEP, K_NONE, WM_KEEP, 0, N_KEEP, C_KEEP, 0},
#include "sim_decode_forms.def"
};
const u32 form_row_count = sizeof(form_rows) / sizeof(form_rows[0]);

// Settles the cache and control-register variants at decode time, so the executed handler need not
// test them. The entry keeps the pointer picked here; a later change of these flags reaches it
// when the address is decoded again.
sem_func_t pick_handler(const sem_func_t h[4], handler_variant_t hv, u32 isa) {
    switch (hv) {
    case HV_L1P: return global.l1p_cache ? h[1] : h[0];
    case HV_L1D: return global.l1d_cache ? h[1] : h[0];
    case HV_END:
        // Four-way choice: h[0] and h[1] with csr_en set, h[2] and h[3] without it, the odd slot
        // of each pair being for an L1D cache.
        if (global.csr_en) return global.l1d_cache ? h[1] : h[0];
        return global.l1d_cache ? h[3] : h[2];
    case HV_VARZO: return (isa & ISA_VARZO) ? h[0] : h[2];
    case HV_ONE: break;
    }
    return h[0];
}

// One bit for each memory bank an access of this many bytes covers, at least one. With
// bank_width_log2 at 2, 8 bytes give n = 2 and mask 3, while 2 bytes give n = 0, raised to 1, and
// mask 1. The limits at 32 and 31 keep both shifts inside the width of a u32.
u32 bank_mask_for(u32 bytes) {
    u32 n = global.bank_width_log2 < 32 ? bytes >> global.bank_width_log2 : 0;
    if (n < 1) n = 1;
    if (n > 31) n = 31;
    return (1u << n) - 1;
}

// One record per decode-store entry, grown with the store: no allocation per decode.
// Zeroed by the kernel: pages are touched only as entries are decoded into.
static addr_mode_t *mode_store;
// Size and base of the decode store that mode_store was allocated for; a difference from the
// current store makes mode_record_of allocate afresh.
static u32 mode_store_size;
static const action_t *mode_store_base;
static addr_mode_t spare_records[64];
static u32 spare_next;

// Finds the addressing record that belongs to an entry: the one with the same index in a parallel
// array. Decoding an address again therefore reuses its record.
addr_mode_t *mode_record_of(action_t &e) {
    const action_t *base = global.decode_store;
    if (base && &e >= base && &e < base + global.decode_size) {
        // The store was moved or resized, so indexes no longer match. The free below ends the life
        // of all earlier records in the array: a mode_rec pointer obtained before this point must
        // not be followed afterwards.
        if (mode_store_base != base || mode_store_size != global.decode_size) {
            std::free(mode_store);
            mode_store = static_cast<addr_mode_t *>(std::calloc(global.decode_size, sizeof(addr_mode_t)));
            if (!mode_store) other_error("Internal memory allocation error - decode store\n");
            mode_store_size = global.decode_size;
            mode_store_base = base;
        }
        return &mode_store[static_cast<std::size_t>(&e - base)];
    }
    // An entry outside the store (a caller's own record): a small ring of records.
    return &spare_records[spare_next++ & 63];
}

pred_func_t *std_pred_table() { return global.pred_func ? global.pred_func : standard_pred_func; }
// Table for the plain condition field. An installed table in global takes precedence over the
// built-in one, separately for the ISA_PLOVER and the standard kind.
static pred_func_t *default_table(u32 isa) {
    if (isa & ISA_PLOVER) return global.cd_pred_func ? global.cd_pred_func : standard_cd_pred_func;
    return std_pred_table();
}

// Copies the record out of the decode context, which dies when decode() returns, into storage that
// lives as long as the entry needs it.
void hang_mode_record(action_t &e, const addr_mode_t &rec, mode_func_t action) {
    addr_mode_t *r = mode_record_of(e);
    *r = rec;
    e.mode_rec = r;
    e.mode_func = action;
}

// Bounds-checked table lookup. A condition past the table gets slot 0, so the pointer is always
// one from the table, and bad_cond makes decode() treat the word as unrecognized unless a later
// step clears the flag.
static pred_func_t table_entry(pred_func_t *table, u32 slots, u32 cond, decode_ctx_t &c) {
    if (cond >= slots) {
        c.bad_cond = true;
        return table[0];
    }
    return table[cond];
}

// Index into global.regs of a register, 32 to a file: file 1, number 14 gives 46. The masks hold
// the result within 0 to 127.
static u32 cell(u32 file, u32 number) { return (file & 3) * 32 + (number & 31); }

// Replaces the default condition that decode() put in place. It never clears bad_cond, so a
// condition field refused by the default table still counts against a form that ends up with a
// fixed condition.
static void set_cond(action_t &e, const form_row_t &r, decode_ctx_t &c) {
    u32 cond = c.op >> 28;
    bool varzo = c.isa & ISA_VARZO;
    bool cd = c.isa & ISA_PLOVER;
    switch (r.cond) {
    case C_KEEP: break;
    case C_SLOT0: e.pred = std_pred_table()[0]; break;
    case C_STD: e.pred = table_entry(std_pred_table(), PRED_SLOTS, cond, c); break;
    case C_SUPER_VARZO:
        // Without ISA_VARZO the condition already in the entry stays, unlike C_IDLE below, which
        // falls back to none.
        if (varzo)
            e.pred = table_entry(cd ? supervisor_cd_pred_func : supervisor_pred_func, PRED_SLOTS, cond, c);
        break;
    case C_SUPER:
        e.pred = table_entry(cd ? supervisor_cd_pred_func : supervisor_pred_func, PRED_SLOTS, cond, c);
        break;
    case C_SPL: e.pred = table_entry(cd ? spl_cd_pred_func : spl_pred_func, SPL_PRED_SLOTS, cond, c); break;
    case C_NONE: e.pred = none; break;
    case C_IDLE:
        e.pred = none;
        if (varzo)
            e.pred = table_entry(cd ? supervisor_cd_pred_func : supervisor_pred_func, PRED_SLOTS, cond, c);
        break;
    }
}

// The addressing mode of a base-register load or store; false for a reserved mode.
static bool apply_mode(action_t &e, const form_row_t &r, decode_ctx_t &c) {
    u32 op = c.op;
    u32 y = bit(op, 7);
    u32 mode_bits = bits(op, 12, 9), off = bits(op, 17, 13), base = bits(op, 22, 18);
    mode_func_t f;
    u32 bytes;
    c.rec = addr_mode_t{};
    // Relies on the order of the enumerators: K_AM0 to K_AM3 are consecutive, and the caller
    // passes no kind below K_AM0, so the difference is the log2 of the access size.
    if (r.k <= K_AM3) {
        u32 size = r.k - K_AM0;
        bytes = 1u << size;
        // The fields are packed into one key: y in bit 0, size from bit 1, offset from bit 3, base
        // from bit 8, mode from bit 13. For y 1, size 2, offset 3, base 5 and mode 9 the key is
        // 0x1251D.
        f = decode_mode(y | size << 1 | off << 3 | base << 8 | mode_bits << 13, &c.rec);
    } else {
        u32 size = r.k == K_NA2S ? 2 : 3;
        u32 scaled = r.k == K_NA3U ? 0 : 1;
        bytes = 1u << size;
        // The key here has an extra bit for scaling, so the fields from size upwards sit one place
        // higher than in the key above.
        f = decode_na_mode(y | scaled << 1 | size << 2 | off << 4 | base << 9 | mode_bits << 14, &c.rec);
    }
    // A reserved mode leaves before the entry is touched; apply_form then returns without marking
    // the word recognized.
    if (!f) return false;
    hang_mode_record(e, c.rec, f);
    e.side = static_cast<u8>(c.rec.base_side);
    e.write_mask = c.rec.update_mask;
    e.cst2 = 0;
    e.size = 4;
    // For these kinds imm carries the bank mask of the access. F_WORD_BANK in apply_form may later
    // replace it with the mask of a word.
    if (r.k <= K_AM3) e.imm = static_cast<i32>(bank_mask_for(bytes));
    return true;
}

// Gives general operands by instruction class. It does not set recognized, so a word that matches
// class rows alone still ends as an illegal opcode.
static void apply_class(action_t &e, const form_row_t &r, decode_ctx_t &c) {
    u32 op = c.op, s = bit(op, 1), y = bit(op, 7);
    e.sem_func = r.h[0];
    e.dst = &global.regs[cell(s, bits(op, 27, 23))];
    switch (r.num) {
    case 0: break;
    case 1:
        e.src1 = &global.regs[cell(y, bits(op, 17, 13))];
        e.src2 = &global.regs[cell(y, bits(op, 22, 18))];
        break;
    case 2: e.src2 = &global.regs[cell(1, 14 + y)]; break;
    case 4: e.src2 = &global.regs[cell(s, bits(op, 22, 18))]; break;
    default:
        e.src1 = &global.regs[cell(s, bits(op, 17, 13))];
        e.src2 = &global.regs[cell(s, bits(op, 22, 18))];
        break;
    }
    // Classes 1 and 2 start with no register marked as written. The mask holds the register number
    // without its file, so A and B registers of one number share a bit.
    e.write_mask = (r.num == 1 || r.num == 2) ? 0 : 1u << bits(op, 27, 23);
}

void apply_mvc(action_t &e, decode_ctx_t &c);

static void apply_constants(action_t &e, const form_row_t &r, decode_ctx_t &c) {
    u32 op = c.op, s = bit(op, 1);
    switch (r.k) {
    case K_NONE: break;
    case K_IMM_S1713: e.imm = sext(bits(op, 17, 13), 5); break;
    case K_CST_U1713: e.cst = bits(op, 17, 13); break;
    case K_CST_U13: e.cst = bit(op, 13); break;
    case K_IMM_S2218: e.imm = sext(bits(op, 22, 18), 5); break;
    case K_CST_U2218: e.cst = bits(op, 22, 18); break;
    case K_IMM_S227: e.imm = sext(bits(op, 22, 7), 16); break;
    case K_IMM_DISP21: e.imm = scaled(sext(bits(op, 27, 7), 21), 2); break;
    case K_IMM_S2216_2: e.imm = scaled(sext(bits(op, 22, 16), 7), 2); break;
    case K_IMM_S2213_2: e.imm = scaled(sext(bits(op, 22, 13), 10), 2); break;
    // Inside a header packet on ISA_VARZO the displacement is scaled by the smaller step, since
    // instructions there can start on a halfword.
    case K_IMM_BNOP:
        e.imm = scaled(sext(bits(op, 27, 16), 12), ((c.isa & ISA_VARZO) && c.hdr_packet) ? 1 : 2);
        break;
    case K_CST_U2723: e.cst = bits(op, 27, 23); break;
    case K_CST_U2718: e.cst = bits(op, 27, 18); break;
    case K_CST_U2722: e.cst = bits(op, 27, 22); break;
    case K_FIELD:
        e.cst = bits(op, 17, 13);
        e.cst2 = bits(op, 12, 8);
        break;
    case K_IDX:
    case K_IDX_C0:
    case K_IDX_C1:
    case K_IDX_C2:
    case K_IDX_C3:
        // cst holds the index of the register in global.regs, not its contents. The K_IDX_C kinds
        // also shift the five-bit field by their distance from K_IDX_C0: a field of 3 under
        // K_IDX_C2 gives cst2 = 12. Plain K_IDX leaves cst2 alone.
        e.cst = cell(s, bits(op, 22, 18));
        if (r.k != K_IDX) e.cst2 = bits(op, 17, 13) << (r.k - K_IDX_C0);
        break;
    case K_CST_U228_0:
    case K_CST_U228_1:
    case K_CST_U228_2: e.cst = bits(op, 22, 8) << (r.k - K_CST_U228_0); break;
    // The field stores the value less one, so 0 to 31 stand for 1 to 32.
    case K_SPLOOP: e.cst = bits(op, 27, 23) + 1; break;
    case K_CST0: e.cst = 0; break;
    case K_SPMASK: {
        // Translates field bits into the unit_bit layout that apply_form uses, where the second
        // side lies four bits above the first. A field of 5 (bits 0 and 2) gives 1 | 8 = 9.
        static const u32 unit_of_bit[8] = {1, 16, 8, 128, 4, 64, 2, 32};
        u32 m = 0, f = bits(op, 25, 18);
        for (u32 i = 0; i < 8; ++i)
            if (f >> i & 1) m |= unit_of_bit[i];
        e.cst = m;
        break;
    }
    case K_LO_0:
    case K_LO_1:
    case K_LO_2_BW: {
        u32 k = r.k - K_LO_0;
        e.cst = bits(op, 22, 8) << k;
        e.cst2 = 0;
        e.side = 1;
        e.src2 = &global.regs[cell(1, 14 + bit(op, 7))];
        e.imm = (r.k == K_LO_2_BW && !(c.isa & ISA_DZVB)) ? 3 : 1;
        break;
    }
    default: // addressing modes: apply_mode
        break;
    }
}

// Completes the entry from a matching row. The order matters: the addressing mode comes first
// because it can refuse the word, constants come before the flags because F_FE_TARGET reads imm,
// and the flags come last because some of them overwrite earlier fields.
static void apply_form(action_t &e, const form_row_t &r, decode_ctx_t &c) {
    u32 op = c.op, s = bit(op, 1), x = bit(op, 12), y = bit(op, 7);
    bool varzo = c.isa & ISA_VARZO;
    bool mode_form = r.k >= K_AM0 && r.k <= K_NA3U;
    if (mode_form && !apply_mode(e, r, c)) return;
    e.sem_func = pick_handler(r.h, r.hv, c.isa);
    e.inst_type = r.kind;
    switch (r.unit) {
    case U_KEEP: break;
    case U_NONE: e.unit_bit = 0; break;
    case U_L:
    case U_M:
    case U_D:
    case U_S: {
        static const u32 side_a[] = {0, 0, 1, 2, 4, 8};
        e.unit_bit = side_a[r.unit] << (4 * s);
        break;
    }
    case U_BR: e.unit_bit = varzo ? 0x400 : 8u << (4 * s); break;
    // The address unit follows y and the data path follows s, so the two can be on different
    // sides: y = 1 with s = 0 gives 0x140.
    case U_LDST: e.unit_bit = (4u << (4 * y)) | (0x100u << s); break;
    case U_LO: e.unit_bit = 0x40 | (0x100u << s); break;
    }
    u32 dn = bits(op, 27, 23);
    switch (r.d) {
    case D_KEEP: break;
    case D_R: e.dst = &global.regs[cell(s, dn)]; break;
    case D_RE: e.dst = &global.regs[cell(s, dn & ~1u)]; break;
    case D_R3: e.dst = &global.regs[cell(s, 3)]; break;
    }
    u32 n1 = bits(op, 17, 13), n2 = bits(op, 22, 18);
    switch (r.s1) {
    case S1_KEEP: break;
    case S1_R: e.src1 = &global.regs[cell(s, n1)]; break;
    case S1_X:
        e.src1 = &global.regs[cell(s ^ x, n1)];
        // Non-zero only for a cross-path read: x = 1 with register 6 gives 0x40, x = 0 gives 0.
        e.xpath_mask = x << n1;
        break;
    case S1_B14Y: e.src1 = &global.regs[cell(1, 14 + y)]; break;
    }
    switch (r.s2) {
    case S2_KEEP: break;
    case S2_R: e.src2 = &global.regs[cell(s, n2)]; break;
    case S2_X:
        e.src2 = &global.regs[cell(s ^ x, n2)];
        e.xpath_mask = x << n2;
        break;
    case S2_RE: e.src2 = &global.regs[cell(s, n2 & ~1u)]; break;
    case S2_B14Y: e.src2 = &global.regs[cell(1, 14 + y)]; break;
    }
    apply_constants(e, r, c);
    switch (r.wm) {
    case WM_KEEP: break;
    case WM_DST: e.write_mask = 1u << dn; break;
    // For an even dn this marks both registers of the pair, so 4 gives 0x30; an odd dn marks
    // itself alone.
    case WM_PAIR: e.write_mask = (1u << dn) | (1u << (dn | 1)); break;
    case WM_0: e.write_mask = 0; break;
    case WM_8: e.write_mask = 8; break;
    case WM_MODE:
        // A mode form already has its mask, the base update from apply_mode, and must keep it.
        if (!mode_form) e.write_mask = 0;
        break;
    }
    if (r.lat) e.write_latency = r.lat;
    switch (r.nop) {
    case N_KEEP: break;
    case N_0: e.nop_cycles = 0; break;
    case N_5: e.nop_cycles = 5; break;
    case N_1513: e.nop_cycles = static_cast<u8>(bits(op, 15, 13)); break;
    case N_1613: e.nop_cycles = static_cast<u8>(bits(op, 16, 13)); break;
    case N_LOADNOP: e.nop_cycles = c.hdr_packet && (c.hdr >> 20 & 1) ? 4 : 0; break;
    }
    set_cond(e, r, c);
    u32 f = r.flags;
    // The target is counted from the start of the 32-byte fetch packet, not from the instruction:
    // pc 0x1044 with imm 0x20 names 0x1060.
    if (f & F_FE_TARGET)
        e.func_entry = global.exec_file ? static_cast<u8>(is_function_entry(
                                              global.exec_file, (c.pc & ~31u) + static_cast<u32>(e.imm)))
                                        : 0;
    if (f & F_FE1) e.func_entry = 1;
    if (f & F_CB) {
        u32 cond = op >> 28;
        // Condition values 0 and 1 differ in the lowest bit alone and name no condition register,
        // so neither counts as conditional.
        e.cond_branch = cond != 0 && cond != 1;
    }
    // Marks a base register numbered 4 to 7. The flag is set here but not cleared, which is why
    // decode() zeroes it first.
    if ((f & F_CIRC) && n2 >= 4 && n2 <= 7) e.circ = 1;
    if (f & F_SIDE_S) e.side = static_cast<u8>(s);
    if (f & F_NOLOOP) e.spl_record = 0;
    if (f & F_WORD_BANK) e.imm = static_cast<i32>(bank_mask_for(4));
    if (f & F_BRMASK) e.cst2 = varzo ? 0xFFFFFFFE : 0xFFFFFFFC;
    c.recognized = true;
}

// Walks the whole table for each word, letting class rows lay a base that form rows refine. Form
// and MVC rows must also share a bit with the current instruction set; class rows are applied
// without that test.
void apply_form_rows(action_t &e, decode_ctx_t &c) {
    for (u32 i = 0; i < form_row_count; ++i) {
        const form_row_t &r = form_rows[i];
        if ((c.op & r.mask) != r.value) continue;
        if (r.type == FT_CLASS) {
            apply_class(e, r, c);
            continue;
        }
        if (!(c.isa & r.set)) continue;
        if (r.type == FT_MVC)
            apply_mvc(e, c);
        else
            apply_form(e, r, c);
    }
}

// The words whose condition field is part of their meaning.
static void apply_condition_forms(action_t &e, decode_ctx_t &c) {
    // Runs after the rows, so it overrides whatever they made of the remaining bits.
    u32 cond = c.op >> 28;
    u32 isa = c.isa;
    if ((isa & ISA_DZVB) && !(isa & ISA_VARZO) && cond == 1) {
        e.sem_func = sem_func_swbp;
        e.inst_type = 561;
        e.pred = std_pred_table()[0];
        e.unit_bit = 0;
        e.write_mask = 0;
        e.cst = 0;
        e.nop_cycles = 0;
        c.recognized = true;
        c.bad_cond = false;
    }
    // A header counts as one only in the last word of a 32-byte fetch packet, at offset 0x1C.
    if ((isa & ISA_VARZO) && cond == 0xE && (c.pc & 0x1F) == 0x1C) {
        e.sem_func = sem_func_compact_hdr_32;
        e.inst_type = INST_COMPACT_HEADER;
        e.p_bit = 1;
        e.spl_record = 0;
        e.unit_bit = 0;
        e.xpath_mask = 0;
        e.write_mask = 0;
        e.pred = std_pred_table()[0];
        c.recognized = true;
        c.bad_cond = false; // whatever loop-buffer form its low bits resemble
    }
    if ((isa & (ISA_BASE_OLD | ISA_BASE_NEW)) && !(isa & ISA_VARZO) && cond == 0xE) c.recognized = false;
}

// A whole target word by the memory layer's byte-order rule; false when any byte is unmapped.
static bool read_code_word(u32 address, u32 &word) {
    u8 *host = iMap(address);
    // The four bytes must also be adjacent in host memory, because the read below takes them
    // through a single pointer.
    if (!host || iMap(address + 3) != host + 3) return false;
    if (mem.templ.handler[MA_READ_W])
        mem.templ.handler[MA_READ_W](&word, host);
    else
        std::memcpy(&word, host, 4);
    return true;
}

u32 decode_count = 0;

// Decodes the word at pc into its store entry and returns the instruction type, or INST_SIM_ERROR.
// Defaults are laid down first, then the 32-bit rows, the condition forms, the compact rows, the
// special addresses, hooks and profile are applied in turn, each able to build on the last. With
// fatal zero, a bad address or word is not reported here but leaves an entry that runs
// sem_func_decode_error.
u32 decode(u32 pc, u32 fatal) {
    ++decode_count;
    note_fetch_inputs();
    // Addresses that agree in the masked bits share an entry, and the newest decode replaces the
    // old one; addr records whose it is. Without a store, the record that is already current gets
    // filled.
    if (global.decode_store)
        global.cur_action = &global.decode_store[(pc >> global.decode_shift) & global.decode_mask];
    if (!global.cur_action) return INST_SIM_ERROR; // no store to decode into
    action_t &e = *global.cur_action;
    decode_ctx_t c{};
    c.pc = pc;
    c.isa = global.isa_flags;
    // These three are cleared ahead of the rows, which set them for some forms and otherwise leave
    // them as they are.
    e.mode_rec = nullptr;
    e.func_entry = 0;
    e.circ = 0;

    bool compact_word = false;
    // Last word of the fetch packet: pc 0x1006 gives 0x101C.
    u32 hdr_addr = (pc | 0x1C) & ~3u;
    if (c.isa & ISA_VARZO) {
        u32 h = 0;
        if (!read_code_word(hdr_addr, h)) h = 0;
        // The header word is kept out of its own packet, so w below runs from 0 to 6 and the
        // layout bit from 21 to 27.
        if ((h >> 28) == 0xE && hdr_addr != (pc & ~3u)) {
            c.hdr_packet = true;
            c.hdr = h;
            u32 w = (pc >> 2) & 7;
            compact_word = h >> (21 + w) & 1;
            if (!compact_word && (h >> (2 * w) & 3) && !(c.isa & (ISA_HERON | ISA_PLOVER)))
                std::fprintf(
                    stderr,
                    "Warning: Fetch packet header (%08x) [PC = %08x %08x] has non-zero pbit for 32-bit "
                    "instruction\n",
                    h, hdr_addr, global.pc);
        }
    }

    e.inst_type = 0;
    if (!read_code_word(pc & ~3u, c.op)) {
        if (fatal) {
            std::FILE *out = global.sim_stdout ? global.sim_stdout : stdout;
            std::fprintf(out,
                         "Warning: Accessed instruction address outside text at pc = %08x\n-- Terminating "
                         "simulation\n\n",
                         pc & ~31u);
            sim_exit_status(1);
        }
        e.size = 4;
        e.addr = pc;
        e.cst = 0;
        e.sem_func = sem_func_decode_error;
        e.inst_type = INST_SIM_ERROR;
        return INST_SIM_ERROR;
    }
    if (pc < global.lowest_pc) global.lowest_pc = pc;

    u32 op = c.op;
    // Defaults for the fields that the KEEP choices may leave untouched; without them a reused
    // entry would show values of its former instruction.
    e.addr = pc;
    e.xpath_mask = 0;
    e.write_mask = 0;
    e.cond_branch = 0;
    e.write_latency = 1;
    e.unit_bit = 0;
    e.nop_cycles = 0;
    e.sem_func = sem_func_PRED;
    e.size = 4;
    e.spl_record = 1;
    e.pred = table_entry(default_table(c.isa), PRED_SLOTS, op >> 28, c);
    e.p_bit = op & 1;
    e.side = op >> 1 & 1;

    apply_form_rows(e, c);
    apply_condition_forms(e, c);
    if (c.bad_cond) c.recognized = false; // no table has the slot: never a condition pointer past one

    // The rows above read the whole word as one 32-bit instruction. For a compact word that result
    // is meaningless, so the fields they may have changed are reset and recognition starts again
    // from the halfword.
    if (compact_word && (c.isa & ISA_VARZO) && (pc & ~3u) != hdr_addr) {
        e.write_latency = 1;
        e.nop_cycles = 0;
        e.spl_record = 1;
        e.circ = 0;
        e.func_entry = 0;
        c.recognized = false;
        c.bad_cond = false;
        // Bit 1 of pc chooses the half. At pc 0x1006 it is the upper one, and its parallel bit is
        // bit 3 of the header.
        u32 hw = (pc & 2) ? op >> 16 : op & 0xFFFF;
        e.p_bit = c.hdr >> ((pc >> 1) & 15) & 1;
        e.size = 2;
        apply_compact_rows(e, c, hw);
        if (c.bad_cond) c.recognized = false;
    }

    // The special addresses replace the handler but not recognized, so the word stored there must
    // itself decode, or the last step turns the entry into an error.
    if (pc == global.cio_addr) {
        e.sem_func = sem_func_cio_func;
        e.inst_type = INST_CIO_FUNC;
    }
    if (pc == global.exit_addr) {
        e.sem_func = sem_func_sim_exit;
        e.inst_type = INST_SIM_EXIT;
    }
    // Comes after the special addresses so that hooks see the handler chosen for them.
    splice_hooks(e);
    if (global.prof_enabled && global.profile_table) e.prof = get_profile_ptr(pc, e.inst_type);
    // The word is kept in cst and its address in addr, so the error entry still identifies what
    // was refused.
    if (!c.recognized) {
        if (fatal) decode_error("Illegal opcode (%08x) at pc = 0x%08x\n", op, e.addr);
        e.size = 4;
        e.cst = op;
        e.sem_func = sem_func_decode_error;
        e.inst_type = INST_SIM_ERROR;
    }
    return e.inst_type;
}
