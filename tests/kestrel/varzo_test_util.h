// A fresh start of the Varzo/Lumen memory controllers for their tests: the three states
// cleared, the forwarding line's tail where the controllers expect it and no victim waiting.
#pragma once

#include "varzo_mem.h"

#include <cstring>

namespace vtest {

inline void reset_controllers() {
    std::memset(static_cast<void *>(&pmc), 0, sizeof pmc);
    std::memset(static_cast<void *>(&dmc), 0, sizeof dmc);
    std::memset(static_cast<void *>(&umc), 0, sizeof umc);
    umc.dmc_pmc_tail = 4;
    dmc_victim = 0;
}

} // namespace vtest
