/*
 * Checks the CRC presets against their values for the nine digits "123456789", then the
 * self-test's printout, the refusal of bad parameters and the bit reflection helper. A generator
 * is configured first, by preset or by single setters, and compute() then runs over a byte range.
 * Bad parameters are reported when compute() runs, whereas a bad preset number is reported by
 * configure() itself.
 */
#include "crc_generator.h"
#include "test_support.h"

namespace {

const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

class CrcTest : public ObjmodelTest {};

TEST_F(CrcTest, PresetsGiveTheirCheckValues) {
    const struct {
        int preset;
        uint32_t value;
    } cases[] = {{5, 0xCBF43926}, {0, 0x29B1}, {2, 0xBB3D}, {1, 0x0C73}, {3, 0xBEEF}, {4, 0xCCBD34E2}};
    for (const auto &c : cases) {
        CRC_GENERATOR g;
        g.configure(c.preset);
        EXPECT_EQ(g.compute(check, sizeof check), c.value) << "preset " << c.preset;
    }
}

TEST_F(CrcTest, EmptyRangeGivesTheInitialRegister) {
    CRC_GENERATOR g;
    // With no configuration the register starts at 0; preset 0 starts it at 0xFFFF.
    EXPECT_EQ(g.compute(check, 0), 0u);
    g.configure(0);
    EXPECT_EQ(g.compute(check, 0), 0xFFFFu);
}

TEST_F(CrcTest, SelfTestCompareTableWithBitSerialDivision) {
    CRC_GENERATOR g;
    std::string out = capture(stdout, [&] {
        g.self_test(check, sizeof check, 3);
        g.self_test(check, sizeof check, 4);
        g.self_test(check, sizeof check, 5);
    });
    // The plain division of CRC-32 differs from its reflected, pre-inverted table form.
    size_t fail = out.rfind("IAR:  0x");
    ASSERT_NE(fail, std::string::npos);
    // The label is 8 characters long, so the 8 hex digits after it become a fixed placeholder.
    // rfind() picks the last line, the only one that fails.
    out.replace(fail + 8, 8, "%08x");
    EXPECT_EQ(out, "DATA:  313233343536373839\n"
                   "     CRC-16/IAR   CRCGEN:  0x0000beef IAR:  0x0000beef;  PASS\n"
                   "DATA:  313233343536373839\n"
                   "     CRC-32/IAR   CRCGEN:  0xccbd34e2 IAR:  0xccbd34e2;  PASS\n"
                   "DATA:  313233343536373839\n"
                   "     CRC-32     CRCGEN:  0xcbf43926 IAR:  0x%08x;  FAIL\n");
}

TEST_F(CrcTest, InvalidConfigurationsAreReportedAndYieldZero) {
    CRC_GENERATOR g;
    g.set_order(12);
    std::string err = reports([&] { EXPECT_EQ(g.compute(check, sizeof check), 0u); });
    EXPECT_NE(err.find("order must be 8, 16, 24, or 32"), std::string::npos);

    CRC_GENERATOR p;
    p.configure(0);
    // 0x11021 has 17 bits and does not fit the 16-bit mask of preset 0.
    p.set_polynomial(0x11021);
    err = reports([&] { EXPECT_EQ(p.compute(check, sizeof check), 0u); });
    EXPECT_NE(err.find("invalid polynomial (polynom & crcmask != polynom)"), std::string::npos);

    CRC_GENERATOR c;
    c.configure(2);
    err = reports([&] { c.configure(6); });
    EXPECT_NE(err.find("invalid CRC configuration type"), std::string::npos);
    // The refused preset 6 leaves preset 2 in force.
    EXPECT_EQ(c.compute(check, sizeof check), 0xBB3Du);
}

TEST_F(CrcTest, ReflectAndBitStep) {
    EXPECT_EQ(CRC_GENERATOR::reflect(0x1, 8), 0x80u);
    // Within 4 bits, 1100 turns into 0011.
    EXPECT_EQ(CRC_GENERATOR::reflect(0x0C, 4), 0x3u);
    EXPECT_EQ(CRC_GENERATOR::reflect(0x1, 32), 0x80000000u);
}

} // namespace
