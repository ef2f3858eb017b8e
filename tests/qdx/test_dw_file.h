#ifndef TEST_DW_FILE_H
#define TEST_DW_FILE_H

// A COFF file for debug-information tests: a zeroed .text, debug sections added as bytes,
// and the facade opened with what it reported on standard error kept, one line each.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dwarf_debug.h"
#include "test_dw_builder.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct DebugFile {
    COFF_FILE cf;
    COFF_SECTION *text = nullptr;
    std::string err;
    DebugFile() {
        USER_MSG::reset_for_tests();
        TYPE_PKG::reset_for_tests();
        text = cf.new_section(".text");
        std::vector<uint8_t> zeros(0x1000);
        text->write(zeros.data(), zeros.size());
    }
    void add(const char *name, const std::vector<uint8_t> &bytes) {
        COFF_SECTION *s = cf.new_section(name);
        s->add_flag(STYP_COPY);
        s->write(bytes.data(), bytes.size());
    }
    DWARF_DEBUG *open() {
        testing::internal::CaptureStderr();
        DWARF_DEBUG *d = cf.debug();
        err = flat(testing::internal::GetCapturedStderr());
        return d;
    }
};

#endif
