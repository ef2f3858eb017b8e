// Weak stand-ins for the handlers that the Thumb table shares with the A32 and media side;
// the strong definitions there replace them at link time.
#include "sim_thumb_util.h"

using namespace thumb_util;

__attribute__((weak)) void sem_func_default_inst_t() {
    std::fprintf(stderr, "No valid decode for PC = %08x\n", unsigned(E()->address));
    undef_instruction();
}

namespace {
void extend(uint32_t m, uint32_t d, uint32_t (*fn)(uint32_t, uint32_t, uint32_t)) {
    if (!passes()) return;
    R(d) = fn(R(m), 15, 0);
    cycles(1);
}
} // namespace

__attribute__((weak)) void sem_func_SEXT16_0() { extend(E()->_utmp0, E()->_utmp1, do_S16TO32); }
__attribute__((weak)) void sem_func_SEXT8_0() { extend(E()->_utmp0, E()->_utmp1, do_S8TO32); }
__attribute__((weak)) void sem_func_UEXT16_0() { extend(E()->_utmp1, E()->_utmp0, do_U16TO32); }
__attribute__((weak)) void sem_func_UEXT8_0() { extend(E()->_utmp1, E()->_utmp0, do_U8TO32); }
