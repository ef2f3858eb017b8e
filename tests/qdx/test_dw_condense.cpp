// Condensing a file's debug sections through the facade: what is written when sections are
// missing.

#include "coff_fil.h"
#include "coff_scn.h"
#include "dwarf_debug.h"
#include "test_dw_builder.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(COFF_SECTION *s) {
    const uint8_t *p = s->raw_data();
    return p ? Bytes(p, p + s->size_in_octets()) : Bytes();
}

Bytes one_line_unit() {
    LineBuilder b;
    b.begin_unit(LineBuilder::Header());
    b.set_address(0x10);
    b.op({0x01});
    b.end_sequence();
    b.end_unit();
    return b.out;
}

// Runs condense on a fresh facade; messages of both streams, one line each.
std::string condense(COFF_FILE &cf, bool type_check) {
    USER_MSG::reset_for_tests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    DWARF_DEBUG d(&cf);
    d.condense(false, type_check);
    std::string out = flat(testing::internal::GetCapturedStdout());
    return flat(testing::internal::GetCapturedStderr()) + out;
}

TEST(DwCondense, WithoutInfoNothingIsWritten) {
    COFF_FILE cf;
    COFF_SECTION *line = cf.new_section(".debug_line");
    Bytes unit = one_line_unit();
    line->write(unit.data(), unit.size());
    EXPECT_EQ(condense(cf, false), "");
    EXPECT_EQ(condense(cf, true), " remark: no DWARF information found; cannot check type information\n");
    EXPECT_EQ(contents(line), unit);
}

// Entries cannot be written without their table: both stay as they are, lines are written.
TEST(DwCondense, InfoWithoutAbbrevLeavesBothAndWritesLines) {
    COFF_FILE cf;
    COFF_SECTION *text = cf.new_section(".text");
    Bytes zeros(0x100);
    text->write(zeros.data(), zeros.size());
    COFF_SECTION *info = cf.new_section(".debug_info");
    const Bytes info_bytes = {7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 4};
    info->write(info_bytes.data(), info_bytes.size());
    COFF_SECTION *line = cf.new_section(".debug_line");
    Bytes unit = one_line_unit();
    line->write(unit.data(), unit.size());
    std::string err = condense(cf, false);
    EXPECT_NE(
        err.find("application error: .debug_info has no .debug_abbrev section; both are left unchanged"),
        std::string::npos)
        << err;
    EXPECT_EQ(contents(info), info_bytes);
    Bytes out = contents(line);
    ASSERT_GT(out.size(), 15u);
    EXPECT_EQ(out[12], 0);  // line base
    EXPECT_EQ(out[13], 10); // line range
    EXPECT_EQ(out[14], 10); // opcode base
}

} // namespace
