// Instruction conditions: one function per family and register test, and the tables the
// decoder takes them from (slot = cond_reg * 2 + z).
#pragma once

#include "kestrel_global.h"

// Declares the tests that decide whether an instruction executes, as functions without arguments,
// so the register and the family are fixed by which function is chosen. The decoder turns the
// condition field into a slot and takes the function from the table in force, settling the choice
// at decode time. Field 7 with z 0 gives 7 * 2 + 0 = 14, the last entry; with z 1 it gives 15,
// past every table.
constexpr u32 PRED_SLOTS = 15;     // slot 15 has no entry: the decoder refuses such words
// Slot 14 is valid in the other tables but past the end here, so an index checked against
// PRED_SLOTS needs its own check.
constexpr u32 SPL_PRED_SLOTS = 14; // the loop-buffer tables have no prolog slot

u32 uncond();
u32 none();
u32 always_false();
u32 swbp();
u32 is_prolog();
u32 prof_is_prolog();
u32 super_uncond();
u32 super_none();
u32 super_swbp();
u32 super_is_prolog();
u32 spl_swbp();
u32 spl_is_ilc_1();
u32 spl_uncond();
u32 is_a0_1();
u32 is_a0_0();
u32 is_a1_1();
u32 is_a1_0();
u32 is_a2_1();
u32 is_a2_0();
u32 is_b0_1();
u32 is_b0_0();
u32 is_b1_1();
u32 is_b1_0();
u32 is_b2_1();
u32 is_b2_0();
u32 is_c0_1();
u32 is_c0_0();
u32 is_c1_1();
u32 is_c1_0();
u32 is_c2_1();
u32 is_c2_0();
u32 is_d0_1();
u32 is_d0_0();
u32 is_d1_1();
u32 is_d1_0();
u32 is_d2_1();
u32 is_d2_0();
u32 prof_is_a0_1();
u32 prof_is_a0_0();
u32 prof_is_a1_1();
u32 prof_is_a1_0();
u32 prof_is_a2_1();
u32 prof_is_a2_0();
u32 prof_is_b0_1();
u32 prof_is_b0_0();
u32 prof_is_b1_1();
u32 prof_is_b1_0();
u32 prof_is_b2_1();
u32 prof_is_b2_0();
u32 prof_is_c0_1();
u32 prof_is_c0_0();
u32 prof_is_c1_1();
u32 prof_is_c1_0();
u32 prof_is_c2_1();
u32 prof_is_c2_0();
u32 prof_is_d0_1();
u32 prof_is_d0_0();
u32 prof_is_d1_1();
u32 prof_is_d1_0();
u32 prof_is_d2_1();
u32 prof_is_d2_0();
u32 super_is_a0_1();
u32 super_is_a0_0();
u32 super_is_a1_1();
u32 super_is_a1_0();
u32 super_is_a2_1();
u32 super_is_a2_0();
u32 super_is_b0_1();
u32 super_is_b0_0();
u32 super_is_b1_1();
u32 super_is_b1_0();
u32 super_is_b2_1();
u32 super_is_b2_0();
u32 super_is_c0_1();
u32 super_is_c0_0();
u32 super_is_c1_1();
u32 super_is_c1_0();
u32 super_is_c2_1();
u32 super_is_c2_0();
u32 super_is_d0_1();
u32 super_is_d0_0();
u32 super_is_d1_1();
u32 super_is_d1_0();
u32 super_is_d2_1();
u32 super_is_d2_0();
// Compact rows also take this one and spl_is_b0_1 by name (CC_A0, CC_B0), without a slot.
u32 spl_is_a0_1();
u32 spl_is_a0_0();
u32 spl_is_a1_1();
u32 spl_is_a1_0();
u32 spl_is_a2_1();
u32 spl_is_a2_0();
u32 spl_is_b0_1();
u32 spl_is_b0_0();
u32 spl_is_b1_1();
u32 spl_is_b1_0();
u32 spl_is_b2_1();
u32 spl_is_b2_0();
u32 spl_is_c0_1();
u32 spl_is_c0_0();
u32 spl_is_c1_1();
u32 spl_is_c1_0();
u32 spl_is_c2_1();
u32 spl_is_c2_0();
u32 spl_is_d0_1();
u32 spl_is_d0_0();
u32 spl_is_d1_1();
u32 spl_is_d1_0();
u32 spl_is_d2_1();
u32 spl_is_d2_0();

// Both tables of a pair share the slot numbering; ISA_PLOVER selects the C/D one.
extern pred_func_t standard_pred_func[PRED_SLOTS], standard_cd_pred_func[PRED_SLOTS];
extern pred_func_t profile_pred_func[PRED_SLOTS], profile_cd_pred_func[PRED_SLOTS];
// Chosen per row: C_SUPER takes these tables outright, C_SUPER_VARZO only under Varzo.
extern pred_func_t supervisor_pred_func[PRED_SLOTS], supervisor_cd_pred_func[PRED_SLOTS];
extern pred_func_t spl_pred_func[SPL_PRED_SLOTS], spl_cd_pred_func[SPL_PRED_SLOTS];

// With varzo_lazy_snapshots on, plain cycles go to a journal instead, which varzo_settle_snapshots
// must write out before a loop instruction.
void write_spl_snapshot(); // end of every Varzo and Lumen cycle
