// Control-register moves: write masks, the time-stamp counter, CSR and its power-down modes,
// the printed and not-implemented registers.
#include "dsp_stepper.h"
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode.h"
#include "sim_pred.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using dstep::make;
using dstep::stepper;

namespace {

reg_t &A1 = global.regs[1];
reg_t &B4 = global.regs[36];

// Registers and counters are global, so each case starts here or it would inherit the state of the
// one before. The pc set here differs from the 0x1234 that mvc() gives its actions; the expected
// messages print the latter.
void fresh(dsp_config_t config) {
    ktest::configure(false);
    global.cpu_id_option = 0xFFFFFFFF;
    reset_control_regs(config);
    global.isa_flags = config == CONFIG_VARZO ? ISA_VARZO : 0;
    global.spl_state = 1;
    global.pc = 0x1000;
}

// Stores `value` in B4 at once, not when the action runs, so after several calls each write reads
// the value of the last one. `cst` picks the register for indexed handlers such as hwbp and gply.
action_t mvc(sem_func_t handler, u32 value = 0, u32 cst = 0) {
    action_t a = make(handler, 0, 0x1234);
    B4 = value;
    a.src2 = &B4;
    a.dst = &A1;
    a.cst = cst;
    return a;
}

// One write of v in a packet; the state after the boundary.
void write_once(dsp_config_t config, sem_func_t handler, u32 v, u32 cst = 0) {
    action_t a = mvc(handler, v, cst);
    stepper s(config);
    s.cycle({&a});
    // Callers check ier_eff and int_enable_eff only after this idle packet, so a copy that follows
    // its register a cycle late still passes.
    action_t other = make([] {});
    s.cycle({&other});
}

} // namespace

TEST(DspFlowMvc, WriteMasks) {
    struct Case {
        const char *what;
        sem_func_t handler;
        u32 before, v;
        u32 *cell;
        u32 after;
    };
    // For istp the low ten bits stay: 0x12345FFF gives 0x12345C00, and the old 0x1A5 makes it
    // 0x12345DA5. For em the top half and bit 0 stay, so 0x5678 becomes 0x5679 under 0xABCD. For
    // ecr, ones clear: 0xC0000003 & ~0x80000001 is 0x40000002, while the bits of 0xF00 are out of
    // its reach.
    const Case cases[] = {
        {"ier 0 keeps bit 0", sem_func_mvc_r2ier_S, 1, 0, &global.ier, 1},
        {"ier keeps NMIE once set", sem_func_mvc_r2ier_S, 3, 0x10, &global.ier, 0x13},
        {"ier sets NMIE", sem_func_mvc_r2ier_S, 1, 0xFFFFFFFE, &global.ier, 0xFFFF},
        {"istp base only", sem_func_mvc_r2istp_S, 0x1A5, 0x12345FFF, &global.istp, 0x12345DA5},
        {"em keeps bit 0 and the top", sem_func_mvc_r2em_S, 0xABCD0003, 0x12345678, &global.em, 0xABCD5679},
        {"dier", sem_func_mvc_r2dier_S, 1, 0x12345678, &global.dier, 0x5678},
        {"ssr", sem_func_mvc_r2ssr_S, 0, 0xFF, &global.ssr, 0x3F},
        {"itsr", sem_func_mvc_r2itsr_S, 0, 0x12345678, &global.itsr, 0x5678},
        {"ierr", sem_func_mvc_r2ierr_S, 0, 0x1FF, &global.ierr, 0xFF},
        {"ecr clears the set efr bits", sem_func_mvc_r2ecr_S, 0xC0000003, 0x80000001, &global.efr,
         0x40000002},
        {"ecr leaves the other bits", sem_func_mvc_r2ecr_S, 0x00000F00, 0xFFFFFFFF, &global.efr, 0x00000F00},
        {"fadcr", sem_func_mvc_r2fmcr_S, 0, 0xFFFFFFFF, &global.fmcr, 0x07FF07FF},
        {"gply b", sem_func_mvc_r2gply_S, 0, 0x87654321, &global.gply[1], 0x87654321},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh(CONFIG_VARZO);
        *c.cell = c.before;
        // The effective copy is preset too, so that it starts in step with ier.
        if (c.cell == &global.ier) global.ier_eff = c.before;
        write_once(CONFIG_VARZO, c.handler, c.v, c.cell == &global.gply[1] ? 1 : 0);
        EXPECT_EQ(*c.cell, c.after);
        if (c.cell == &global.ier) {
            EXPECT_EQ(global.ier_eff, c.after);
        }
    }

    // An annulled write changes nothing.
    fresh(CONFIG_VARZO);
    action_t a = mvc(sem_func_mvc_r2irp_S, 0x4000);
    a.pred = always_false;
    stepper s(CONFIG_VARZO);
    s.cycle({&a});
    EXPECT_EQ(global.irp, 0u);
}

TEST(DspFlowMvc, ReadsDeliverAfterOneCycle) {
    fresh(CONFIG_VARZO);
    global.amr_mode[5] = 1;
    global.hwbp[2] = 0x4003;
    action_t reads[] = {mvc(sem_func_mvc_pce12r_S), mvc(sem_func_mvc_amr2r_S),
                        mvc(sem_func_mvc_hwbp2r_S, 0, 2)};
    // The instruction address 0x1234 is rounded down to 32 bytes, giving 0x1220; mode 1 in
    // amr_mode[5] reads as bit 2; hwbp 0x4003 reads without its bit 0.
    const u32 expected[] = {0x1220, 1u << 2, 0x4002};
    for (u32 i = 0; i < 3; ++i) {
        // 7 is none of the expected values, so the check before the boundary shows that the
        // handler queues its result instead of writing A1 itself.
        A1 = 7;
        stepper s(CONFIG_VARZO);
        global.cur_action = &reads[i];
        reads[i].sem_func();
        EXPECT_EQ(A1, 7u);
        s.cycle();
        EXPECT_EQ(A1, expected[i]) << i;
    }
}

// TSCL reads 0 before it runs, 0 in the cycle after the start and k - 1 k cycles later; a
// read later in the packet of the write reads 0 too.
TEST(DspFlowMvc, TimeStampCounter) {
    fresh(CONFIG_VARZO);
    global.cycle_count = 1000;
    // A marker: a read before the counter runs must leave the high half alone.
    global.tsch = 77;
    action_t read = mvc(sem_func_mvc_tscl2r_S);
    action_t write = mvc(sem_func_mvc_r2tscl_S, 0xFFFF);
    action_t other = make([] {});
    stepper s(CONFIG_VARZO);
    s.cycle({&read});
    EXPECT_EQ(A1, 0u);
    EXPECT_EQ(global.tsch, 77u);
    A1 = 5;
    s.cycle({&write, &read});
    EXPECT_EQ(A1, 0u);
    s.cycle({&read});
    EXPECT_EQ(A1, 0u);
    // Counted from the write, the read above was cycle 1 and these are 2 to 5, so the next read is
    // cycle 6 and gets 6 - 1 = 5.
    for (int i = 0; i < 4; ++i) s.cycle({&other});
    s.cycle({&read}); // 6 cycles after the write
    EXPECT_EQ(A1, 5u);
    EXPECT_EQ(global.tsch, 0u);

    // Moving cycle_count replaces running 2^32 cycles: its distance from tsc_start splits into a
    // low half of 3 and a high half of 1.
    global.cycle_count = global.tsc_start + 4294967299.0; // 2^32 + 3
    s.cycle({&read});
    EXPECT_EQ(A1, 3u);
    EXPECT_EQ(global.tsch, 1u);
    action_t high = mvc(sem_func_mvc_tsch2r_S);
    s.cycle({&high});
    EXPECT_EQ(A1, 1u);
}

TEST(DspFlowMvc, CsrWrites) {
    // Outside Varzo: identifiers, endian and the saturation bit stay; the rest is written.
    ktest::child_result r = ktest::run_child([] {
        fresh(CONFIG_DZVB);
        global.csr_en = 1;
        global.csr_sat = 0;
        // The upper half stays 0x0c02 whether ones or zeros are written, and bit 8 stays 1. Bit 9
        // remains 0 when a 1 is written, hence fdff, and reads 0 after the later write of 0.
        write_once(CONFIG_DZVB, sem_func_mvc_r2csr_S, 0xFFFFFFFF);
        read_CSR();
        std::printf("%08x %u|", global.csr, global.int_enable_eff);
        global.quiet = 1;
        global.csr_sat = 1;
        write_once(CONFIG_DZVB, sem_func_mvc_r2csr_S, 0);
        read_CSR();
        std::printf("%08x", global.csr);
    });
    EXPECT_EQ(r.out, "0c02fdff 1|0c020100");
    EXPECT_EQ(r.err,
              "Warning: (PC = 00001234):\n  Effects of updates to PWRD, PCC and DCC not modeled, yet\n");

    // Varzo: PD1 is cleared, a reserved mode kept with its warning even when quiet.
    r = ktest::run_child([] {
        fresh(CONFIG_VARZO);
        // The power-down field starts at bit 10 and gets 9; bit 0 enables interrupts. Afterwards
        // the field reads 0 while the enable stays.
        write_once(CONFIG_VARZO, sem_func_mvc_r2csr_S, 9u << 10 | 1);
        std::printf("%u %u|", global.csr_pwrd, global.csr_int_enable);
        // 0x20 lies outside the power-down field and draws the PCC and DCC warning, which comes
        // before the PD1 note.
        write_once(CONFIG_VARZO, sem_func_mvc_r2csr_S, 17u << 10 | 0x20);
        std::printf("%u|", global.csr_pwrd);
        global.quiet = 1;
        write_once(CONFIG_VARZO, sem_func_mvc_r2csr_S, 5u << 10);
        std::printf("%u", global.csr_pwrd);
    });
    EXPECT_EQ(r.out, "0 1|0|5");
    EXPECT_EQ(r.err,
              "Note (PC = 00001234):\n  Entering power-down mode PD1 - enabled interrupt.\n"
              "  Sim. clears power-down and continues execution.\n"
              "Warning: (PC = 00001234) effects of updates to PCC and DCC not modeled, yet\n"
              "Note (PC = 00001234):\n  Entering power-down mode PD1 - any interrupt.\n"
              "  Sim. clears power-down and continues execution.\n"
              "Warning (PC = 00001234):\n  Reserved power-down mode (05)\n  Result is under-defined!\n");

    // PD2 and PD3 end the run normally.
    for (u32 p : {26u, 28u}) {
        r = ktest::run_child([p] {
            fresh(CONFIG_VARZO);
            write_once(CONFIG_VARZO, sem_func_mvc_r2csr_S, p << 10);
            std::printf("not ended");
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("not ended"), std::string::npos);
        std::string pd = p == 26 ? "PD2" : "PD3";
        // rfind at position 0 is a prefix test, so further text after the note does not fail the
        // case.
        EXPECT_EQ(r.err.rfind("Note (PC = 00001234):\n  Entering power-down mode " + pd +
                                  ".\n  Simulator terminating.\n",
                              0),
                  0u)
            << r.err;
    }
}

TEST(DspFlowMvc, TcrrPrintsAndHwbpSetsAndClears) {
    ktest::child_result r = ktest::run_child([] {
        fresh(CONFIG_VARZO);
        write_once(CONFIG_VARZO, sem_func_mvc_r2tcrr_S, 0xFFFFFFFF);
        write_once(CONFIG_VARZO, sem_func_mvc_r2tcrr_S, 42);
        // 0x4007 is stored as 0x4006, without bit 0, and the breakpoint address is 0x4004, without
        // the low two bits. Bit 1 is set, so the record becomes active.
        write_once(CONFIG_DZVB, sem_func_mvc_r2hwbp_S, 0x4007, 1);
        std::printf("%08x %08x %u|", global.hwbp[1], global.hwbp_rec[1].addr, global.hwbp_rec[1].active);
        // Bit 1 is clear in 0x4005, so the record made active above goes inactive, with no
        // "setting" line.
        write_once(CONFIG_DZVB, sem_func_mvc_r2hwbp_S, 0x4005, 1);
        std::printf("%08x %u|", global.hwbp[1], global.hwbp_rec[1].active);
        // Index 4 is out of range and ends the child with status 1, so this write has to come
        // last.
        write_once(CONFIG_DZVB, sem_func_mvc_r2hwbp_S, 0x4002, 4);
    });
    EXPECT_EQ(r.out, "TCRR <----ffffffff [4294967295]\nTCRR <----0000002a [        42]\n"
                     "setting hwbp at 00004004\n00004006 00004004 1|00004004 0|");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("HW BPT number too high"), std::string::npos) << r.err;
}

TEST(DspFlowMvc, NotImplementedEndEvenWhenAnnulled) {
    struct Case {
        sem_func_t handler;
        const char *message;
    };
    const Case cases[] = {
        {sem_func_mvc_r2emuctl_S, "mvc ,emuctl not implemented\n"},
        {sem_func_mvc_emuctl2r_S, "mvc emuctl not implemented\n"},
        {sem_func_mvc_ierr2r_S, "mvc ierr not implemented\n"},
        {sem_func_mvc_hwbpc2r_S, "mvc hwbpc not implemented\n"},
        {sem_func_mvc_r2hwbpc_S, "mvc ,hwbpc not implemented\n"},
        {sem_func_mvc_tcrr2r_S, "mvc tcrr not implemented\n"},
    };
    for (const Case &c : cases) {
        ktest::child_result r = ktest::run_child([&c] {
            fresh(CONFIG_VARZO);
            action_t a = mvc(c.handler);
            // A false condition does not stop these handlers from ending the process, so "went on"
            // must not appear. That is also why each case gets its own child.
            a.pred = always_false;
            global.cur_action = &a;
            a.sem_func();
            std::printf("went on");
        });
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}
