// Internal interface of the ARM simulator core, one header per concern:
//   sim_cpu.h           CPU record, status flags and modes, run services, conditions,
//                       breakpoints, register accessors
//   sim_decode_cache.h  instruction kinds, decode-cache entries and stores, persistent
//                       records, decoder support, IT-block state
//   sim_features.h      core features and instruction-set names
//   sim_operands.h      operand decoders and actions (addressing modes, Thumb-2 forms)
//   sim_trace.h         trace output and display switches
//   sim_altins.h        alternate-instruction stack and address sets
//   sim_arith.h         arithmetic, saturation and multiply helpers of the DSP/media handlers
//   sim_vocab.h         what instruction handlers are written in (registers, flags,
//                       condition, cycles, branches, typed memory access)
//
// How a decoder fills a decode-cache entry (tid_t)
// ------------------------------------------------
// A decoder has the signature `inst_type_t fn(uint32_t addr)` and is registered in
// isa_mode_decodeFns[arm|thumb|thumb2] (filled by init_isa_mode_decodeFns, which sim_init
// calls). The A32 decoder is sim_arm_decode.cpp, the 16-bit Thumb one sim_thumb_decode.cpp
// and the 32-bit Thumb-2 one sim_thumb2_decode.cpp, each an ordered table of mask/match
// rows; sim_thumb_it.cpp holds the IT-block state, the 16/32-bit choice and BE-8 swapping.
// On entry global.iptr points at the entry for addr. The decoder:
//   1. calls tid_begin_decode(addr): it frees nothing but clears the operand fields,
//      register-usage masks, cycle_count and action slots, keeps the entry's heap action
//      records for reuse, sets address, persist (get_persist_ptr, inst_type =
//      inst_unknown), size = 4, cond = eval_al, clears dont_set_cc;
//   2. fetches the word through iMap(addr) (swap with swap32/swap16 when cross_endian);
//   3. sets size (4 or 2), cond and insn_ccode, sem_func = the handler, the fields
//      _utmp0.._utmp6/_itmp0, and for each operand decoder slot i:
//      `action_struct rec; act_func_t f = decode_mode1(word, &rec);` (null = row does not
//      match), then `tid_set_action(iptr, i, f, rec)`, which copies rec into the entry's
//      record (allocated on first use, reused on re-decode);
//   4. ORs register bits into used_regs, set_regs, first_exec_cycle_regs,
//      first_mem_cycle_regs, regs_with_next_cycle_latency (archv5_and_higher only);
//   5. calls clearAltInsStack() and returns the kind.
// A handler `void sem_func_X()` reads its entry through global.iptr (sim_vocab.h): it tests
// its condition, runs its actions as `iptr->_act_func0(iptr->_ap0)` (results in
// global.shifter / global.mode_N_addr), reads registers (r15 = address + sz_2_inst),
// changes the flow only through branch_to (global.next_pc and global.trace_pc), and adds
// its cycles to cur_insn_cycle_count (the loop charges 1 when it stays 0). Load handlers
// may set mcycle_latency. Target memory goes through mem_read<T> / mem_write<T> or the
// mread_* / mwrite_* routines behind them (mem.h).
#ifndef VQARMSIM_SIM_LIB_H
#define VQARMSIM_SIM_LIB_H

#include "sim_altins.h"
#include "sim_arith.h"
#include "sim_cpu.h"
#include "sim_decode_cache.h"
#include "sim_features.h"
#include "sim_operands.h"
#include "sim_trace.h"
#include "sim_vocab.h"

#endif
