// Instruction handlers. Every handler takes and returns nothing and works on cur_action.
#pragma once

#include "kestrel_global.h"

// No-operations, IDLE and the compact fetch-packet header
void sem_func_nop_n();
void sem_func_nop_1_S();
void sem_func_nop_1_P();
void sem_func_idle();
void sem_func_compact_hdr_32();
