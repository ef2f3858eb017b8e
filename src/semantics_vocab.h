// The vocabulary of the instruction handlers: the action being executed and its operands.
// Every handler file reads the current action through these, never through the global
// record, so that an operand is written one way everywhere.
#pragma once

#include "semantics.h"
#include "sim_pred.h"

namespace sem {

// The action whose handler runs (null outside a handler, for example at a cycle boundary).
inline action_t *act() { return global.cur_action; }
// A handler that runs another action's step (a queued stage, a buffered instruction) makes
// that one current, and gives the old one back after.
inline void set_act(action_t *a) { global.cur_action = a; }

inline u32 s1() { return *act()->src1; }
inline u32 s2() { return *act()->src2; }
inline u32 immu() { return static_cast<u32>(act()->imm); }
inline u32 cst() { return act()->cst; }
// The address of the instruction, the PC that messages and branches name.
inline u32 at() { return act()->addr; }
// The condition of action a: false when the instruction is annulled. The unconditional
// condition, most instructions', is known without its call.
inline bool holds(const action_t *a) { return a->pred == uncond || a->pred() != 0; }
inline bool holds() { return holds(act()); }

} // namespace sem
