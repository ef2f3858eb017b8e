// Instruction decoder: decode(), the rows of the 32-bit and compact form lists, the
// control-register move maps and the decoder's own tables. The store it fills is in
// sim_decode_store.h.
#pragma once

#include "kestrel_global.h"

// Fills the decode-store entry of address; returns its kind. With fatal, an address outside
// the text ends the run.
u32 decode(u32 address, u32 fatal);
// The decodes made so far: a walk over the store that held before holds while it is unchanged
// (and code_generation with it).
extern u32 decode_count;

// Display names of the instruction kinds, in kind order.
extern const char *const inst_name[INST_TYPE_COUNT];

// Field extraction: bits hi..lo of a word (hi - lo < 31), sign extension from n bits, and a
// signed value scaled by a power of two without signed overflow.
inline u32 bit(u32 w, u32 n) { return w >> n & 1; }
inline u32 bits(u32 w, u32 hi, u32 lo) { return w >> lo & ((1u << (hi - lo + 1)) - 1); }
inline i32 sext(u32 v, u32 n) {
    u32 m = 1u << (n - 1);
    return static_cast<i32>((v ^ m) - m);
}
inline i32 scaled(i32 v, u32 shift) { return static_cast<i32>(static_cast<u32>(v) << shift); }

// Configuration bits of isa_flags that the decoder tests by name.
constexpr u32 ISA_BASE_OLD = 0x0001;
constexpr u32 ISA_BASE_NEW = 0x0002;
constexpr u32 ISA_FP_OLD = 0x0004;
constexpr u32 ISA_FP_NEW = 0x0008;
constexpr u32 ISA_DZVB = 0x0010;
constexpr u32 ISA_VARZO = 0x0020;
constexpr u32 ISA_LUMEN = 0x0040;
constexpr u32 ISA_SISKIN = 0x1000;
constexpr u32 ISA_PLOVER = 0x2000; // also selects the C/D condition tables
constexpr u32 ISA_HERON = 0x4000;
constexpr u32 ISA_TEST = 0x8000;

constexpr u32 DZV_A = 0x0001, DZV_B = 0x0011, DZV_F = 0x0005, VARZO = 0x0031, LUMEN = 0x0045;

// How a row picks its handler among its variants.
enum handler_variant_t : u8 {
    HV_ONE,   // h0
    HV_L1P,   // h1 with the program-cache model, else h0
    HV_L1D,   // h1 with the data-cache model, else h0
    HV_END,   // little-endian h0 (h1 cached), big-endian h2 (h3 cached)
    HV_VARZO, // h0 under Varzo, h2 elsewhere
};

enum unit_recipe_t : u8 {
    U_KEEP,
    U_NONE, // unit_bit 0
    U_L,
    U_M,
    U_D,
    U_S,
    U_BR,   // the branch unit 0x400 under Varzo, else .S
    U_LDST, // .D of y plus the data path of s
    U_LO,   // .D2 plus the data path of s
};

enum dst_recipe_t : u8 { D_KEEP, D_R, D_RE, D_R3 };
enum src1_recipe_t : u8 { S1_KEEP, S1_R, S1_X, S1_B14Y };
enum src2_recipe_t : u8 { S2_KEEP, S2_R, S2_X, S2_RE, S2_B14Y };

// Constants and, for loads and stores, the addressing mode (size code, non-aligned scale).
enum const_recipe_t : u8 {
    K_NONE,
    K_IMM_S1713,
    K_CST_U1713,
    K_CST_U13,
    K_IMM_S2218,
    K_CST_U2218,
    K_IMM_S227,
    K_IMM_DISP21,
    K_IMM_S2216_2,
    K_IMM_S2213_2,
    K_IMM_BNOP,
    K_CST_U2723,
    K_CST_U2718,
    K_CST_U2722,
    K_FIELD,
    K_IDX,
    K_IDX_C0,
    K_IDX_C1,
    K_IDX_C2,
    K_IDX_C3,
    K_CST_U228_0,
    K_CST_U228_1,
    K_CST_U228_2,
    K_SPLOOP,
    K_CST0,
    K_SPMASK,
    K_AM0,
    K_AM1,
    K_AM2,
    K_AM3,
    K_NA2S,
    K_NA3S,
    K_NA3U,
    K_LO_0,
    K_LO_1,
    K_LO_2_BW, // word bank mask: 1 with the DZV-B additions, else 3
};

enum wm_recipe_t : u8 { WM_KEEP, WM_DST, WM_PAIR, WM_0, WM_8, WM_MODE };
enum nop_recipe_t : u8 { N_KEEP, N_0, N_5, N_1513, N_1613, N_LOADNOP };

enum cond_recipe_t : u8 {
    C_KEEP,        // the default table's entry of the condition field
    C_SLOT0,       // unconditional
    C_STD,         // pred_func entry, even with the C/D table
    C_SUPER_VARZO, // supervisor tables under Varzo
    C_SUPER,       // supervisor tables
    C_SPL,         // loop-buffer tables
    C_NONE,        // the `none` condition
    C_IDLE,        // `none`, supervisor tables under Varzo
};

enum form_flag_t : u16 {
    F_FE_TARGET = 1 << 0, // func_entry of the branch target
    F_FE1 = 1 << 1,
    F_CB = 1 << 2,     // cond_branch unless the condition is 0000 or 0001
    F_CIRC = 1 << 3,   // circ when s2 is 4-7
    F_SIDE_S = 1 << 4, // side from the s bit
    F_NOLOOP = 1 << 5, // spl_record 0
    F_BRMASK = 1 << 6, // register-branch target mask in cst2
    F_LOAD = 1 << 7,
    F_WORD_BANK = 1 << 8, // linked loads and stores: the bank mask of a word access in imm
};

enum form_type_t : u8 { FT_CLASS, FT_FORM, FT_MVC };

struct form_row_t {
    u16 num;
    form_type_t type;
    u32 mask, value, set;
    u16 kind;
    sem_func_t h[4];
    const char *h_name[4];
    handler_variant_t hv;
    unit_recipe_t unit;
    dst_recipe_t d;
    src1_recipe_t s1;
    src2_recipe_t s2;
    const_recipe_t k;
    wm_recipe_t wm;
    u8 lat; // 0 keeps
    nop_recipe_t nop;
    cond_recipe_t cond;
    u16 flags;
};

// Compact rows: the header test, operand columns read by one interpreter, and the code of the
// odd forms. C(h:l) is the core register that field h:l names in the file of side s (low or
// high registers by the header), CX(h:l) the same through the cross path (file s ^ bit 12).
enum hdr_test_t : u8 { H_ANY, H_SAT0, H_SAT1, H_BR0, H_BR1, H_BR0_SAT0, H_BR0_SAT1 };

enum compact_unit_t : u8 { CU_NONE, CU_L, CU_S, CU_M, CU_D, CU_BR, CU_SB, CU_DB, CU_D2P, CU_PTR };

enum compact_dst_t : u8 {
    CD_KEEP,
    CD_NULL,
    CD_C64,
    CD_C97,
    CD_C1513,
    CD_C64_X, // C(6:4) in the file of bit 12
    CD_P4,    // register 0 or 1 (bit 4) of side s
    CD_P11,   // register 0 or 1 (bit 11) of side s
    CD_R0,    // register 0 of side s
    CD_R3,    // register 3 of side s (the return address)
    CD_R1110, // register 11:10,15:13 of side s
    CD_PAIR,  // the even register of pair 11:10
    CD_B15,
};
enum compact_src1_t : u8 { CS1_KEEP, CS1_C1513 };
enum compact_src2_t : u8 {
    CS2_KEEP,
    CS2_C97,
    CS2_CX97,
    CS2_C97_B, // C(9:7) of side B
    CS2_B107,  // B(10:7)
    CS2_X117,  // register 11:7 through the cross path
    CS2_B15,
    CS2_B15_X, // B15, through the cross path on side A
};

// Constants: u5 is the field 12:11,15:13; "field" sets both cst and cst2.
enum compact_const_t : u8 {
    CK_NONE,
    CK_IMM_0,
    CK_IMM_1,
    CK_IMM_M1,
    CK_CST_1,
    CK_IMM_1TO8, // 15:13 (0 meaning 8), negative with bit 11
    CK_IMM_U13,
    CK_CST_U13,
    CK_IMM_U1513,
    CK_IMM_U5,
    CK_IMM_S5,
    CK_CST_U5,
    CK_IMM_U8,     // 10, 6:5 and u5
    CK_CST_SHIFT3, // 15:13, 0 meaning 16 and 7 meaning 8
    CK_FIELD_U5,
    CK_FIELD_U5_31, // cst u5, cst2 31
    CK_FIELD_16,
    CK_FIELD_24,
    CK_IMM_S126_1, // branch offsets: field, signedness, scale
    CK_IMM_U136_1,
    CK_IMM_S156_2,
    CK_BRMASK,       // register-branch target mask in cst2
    CK_B15_WORD,     // word offset 9:7,14:13 from B15 in cst, the word bank mask in imm
    CK_B15_U5,       // B15's cell in cst, word offset u5 in cst2
    CK_B15_U98_1513, // B15's cell in cst, word offset 9:8,15:13 in cst2
    CK_SPLOOP,
    CK_SPKERNEL,
    CK_SPMASK,
};

enum compact_wm_t : u8 { CW_KEEP, CW_DST, CW_0 };
enum compact_nop_t : u8 { CN_KEEP, CN_0, CN_5, CN_1513, CN_LOADNOP };
// Conditions: the standard table's entry 0, always_false, spl_is_a0_1, spl_is_b0_1, none, swbp.
enum compact_cond_t : u8 { CC_KEEP, CC_SLOT0, CC_FALSE, CC_A0, CC_B0, CC_NONE, CC_SWBP };
enum compact_side_t : u8 { CSD_KEEP, CSD_S, CSD_A, CSD_B };
enum compact_flag_t : u8 {
    CF_NOLOOP = 1 << 0, // spl_record 0
    CF_FE1 = 1 << 1,    // func_entry 1
};

// The code of the odd forms; R_OPS rows are their columns only.
enum compact_recipe_t : u8 {
    R_OPS,
    // Refinements of the row before: nothing of their own, nop cycles 0, or the condition of
    // one standard table entry.
    R_PART,
    R_NOP0,
    R_COND12,
    R_COND13,
    R_COND2,
    R_COND3,
    R_PTR_C, // pointer loads and stores, by offset kind
    R_PTR_R,
    R_PTR_INC,
    R_PTR_DEC,
    R_STK_W, // B15 loads and stores
    R_STK_LDW,
    R_STK_DW,
    R_STK_LDDW,
    R_BCOND,     // conditional branches
    R_NOP1,      // the one-cycle NOP: the padding handler with the p bit
    R_SPKERNEL2, // the second spkernel row, with fixed counts
};

struct compact_row_t {
    u16 num;
    u16 mask, value;
    hdr_test_t hdr;
    u16 kind;
    sem_func_t h[4];
    const char *h_name[4];
    handler_variant_t hv;
    compact_unit_t unit;
    compact_dst_t d;
    compact_src1_t s1;
    compact_src2_t s2;
    compact_const_t k;
    compact_wm_t wm;
    u8 lat; // 0 keeps
    compact_nop_t nop;
    compact_cond_t cond;
    compact_side_t side;
    u8 flags;
    compact_recipe_t recipe;
};

extern const form_row_t form_rows[];
extern const u32 form_row_count;
extern const compact_row_t compact_rows[];
extern const u32 compact_row_count;

// One control-register move: kind 0 means no register.
struct mvc_reg_t {
    u16 kind;
    sem_func_t handler;
    const char *name;
    u8 cst;
    u8 sup; // Varzo: supervisor condition tables
};
// By crlo: [0] DZV-A, DZV-F, Lumen; [1] DZV-B; [2] Varzo (crhi bit 4 clear).
extern const mvc_reg_t mvc_read_lo[32][3], mvc_write_lo[32][3];
// Varzo codes crhi * 32 + crlo with crhi bit 4 set; the entry of (code - 0x200).
const mvc_reg_t *mvc_varzo_high(u32 code, bool read);

// Decoder tables.
extern const u32 sp_unit_mask[64], sp_unit_mask_L[16], sp_unit_mask_H[16];
extern const u32 low_core_registers[8][2], high_core_registers[8][2];
extern const u32 low_core_d_registers[8][2], high_core_d_registers[8][2];
extern const u32 ptr_registers[8][2];
extern const u32 decode_table_16[16][2];
struct ld_st_16_t {
    u32 size_code;
    u32 aligned;
    sem_func_t store[4]; // le cached, le, be cached, be
    sem_func_t load[4];
    u16 store_kind, load_kind;
};
extern const ld_st_16_t decode_ld_st_table_16[9];
extern const u32 (*core_registers)[2];
extern const u32 (*core_d_registers)[2];

// Per-decode context the row appliers share with decode().
struct decode_ctx_t {
    u32 pc;
    u32 op;
    u32 isa;
    u32 hdr;         // header word of a compact packet, 0 otherwise
    bool hdr_packet; // the word lies in a packet with a compact header
    bool recognized;
    bool bad_cond;   // a condition slot no table has
    addr_mode_t rec; // filled by the mode routines
};

void apply_form_rows(action_t &e, decode_ctx_t &c);
void apply_compact_rows(action_t &e, decode_ctx_t &c, u32 hw);
// The entry's addressing-mode record, held beside the decode store (never allocated per decode).
addr_mode_t *mode_record_of(action_t &e);
// Copies a filled mode record into the entry's own and installs the mode action.
void hang_mode_record(action_t &e, const addr_mode_t &rec, mode_func_t action);
// Bank mask (1 << n) - 1, n = max(1, bytes >> bank_width_log2).
u32 bank_mask_for(u32 bytes);
// The condition table in force (the standard one before the store is set up).
pred_func_t *std_pred_table();
sem_func_t pick_handler(const sem_func_t h[4], handler_variant_t hv, u32 isa);
