// Extension-unit instructions on the gasket of their side, and the interrupt-enable and debug
// control instructions.
#include "kestrel_callbacks.h"
#include "memio_efi.h"
#include "semantics.h"
#include "semantics_vocab.h"

#include <cstdio>

namespace {

// The gasket of the instruction's side, or null after the warning when no plug-in is there.
gasket_t *side_gasket() {
    const action_t *a = sem::act();
    const efi_slot_t &slot = global.efi_slots[a->side & 1];
    if (slot.defined) return slot.gasket;
    char text[64];
    std::snprintf(text, sizeof text, "No EFI defined for side %u - treated as NOP\n", (a->side & 1) + 1u);
    runtime_warning(text, a->addr);
    return nullptr;
}

void efcmd() {
    if (gasket_t *g = side_gasket()) efi_cmd(g, sem::act()->cst);
}

} // namespace

void sem_func_efcmd_M() { efcmd(); }
void sem_func_efcmd_S() { efcmd(); }

void sem_func_efsw_L() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    if (gasket_t *g = side_gasket()) efi_send_word(g, a->cst, *a->src2);
}

void sem_func_efsdw_L() {
    action_t *a = sem::act();
    if (!a->pred()) return;
    if (gasket_t *g = side_gasket()) {
        const u32 words[2] = {*a->src2, *a->src1};
        efi_send_dword(g, a->cst, words);
    }
}

void sem_func_efrw_S() {
    if (gasket_t *g = side_gasket()) efi_recv_word(g, sem::act()->dst);
}

void sem_func_efrdw_S() {
    if (gasket_t *g = side_gasket()) efi_recv_dword(g, sem::act()->dst);
}

// DINT holds maskable interrupts off from the boundary of its own cycle on; RINT restores
// the enable saved by DINT.
void sem_func_dint() {
    global.tsr_saved_int_enable = global.csr_int_enable;
    global.csr_int_enable = 0;
    global.int_enable_eff = 0;
    enter_word(&global.int_enable_eff, 0, 1);
}

void sem_func_rint() {
    u32 saved = global.tsr_saved_int_enable;
    global.csr_int_enable = saved;
    global.int_enable_eff = saved;
    enter_word(&global.csr_int_enable, saved, 1);
    enter_word(&global.int_enable_eff, saved, 1);
}

void sem_func_ddbg() { global.tsr_debug_mask = 1; }
void sem_func_edbg() { global.tsr_debug_mask = 0; }

void sem_func_aborti() { sem_func_NULL(); }
void sem_func_mark() { sem_func_NULL(); }
void sem_func_swbp() { sem_func_NULL(); }
