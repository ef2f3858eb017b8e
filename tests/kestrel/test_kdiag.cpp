// Run-time diagnostics: error and warning lines, the options text, statistics reset.
#include "kestrel_global.h"

#include <gtest/gtest.h>

TEST(KestrelDiag, ErrorLineAndStatus) {
    EXPECT_EXIT(sim_runtime_error("x", 0x1234), testing::ExitedWithCode(1), "^Error \\[PC = 00001234\\]: x\n$");
}
