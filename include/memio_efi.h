// Accelerator plug-in gasket: loading a plug-in into a side's slot, queueing commands and
// sends for it, buffering the data it returns, and clocking it once per gasket clock. What a
// plug-in may call back is in kestrel_callbacks.h.
#pragma once

#include "kestrel_global.h"

// Loads a plug-in into slot 1 or 2 from the words FILE DIV [N] of -efi1/-efi2; returns how
// many words it took (2 or 3). n_word may be null.
u32 efi_load(u32 slot, const char *file, const char *div_word, const char *n_word);
gasket_t *new_gasket(u32 divider, u32 n, u32 send_limit, efcycle_t efcycle);
u32 efi_cycle(gasket_t *g);
// Plug-in part of the cycle boundary: clocks both gaskets, counts stalled cycles.
void efi_boundary();
void efi_cmd(gasket_t *g, u32 command);
void efi_send_word(gasket_t *g, u32 tag, u32 value);
void efi_send_dword(gasket_t *g, u32 tag, const u32 *words);
void efi_recv_word(gasket_t *g, reg_t *dst);
void efi_recv_dword(gasket_t *g, reg_t *dst);
