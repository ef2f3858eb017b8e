// Control-register packing, interrupt and exception requests, and the control steps of the
// cycle boundary.
#include "kestrel_test_util.h"
#include "semantics.h"
#include "sim_decode_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using ktest::run_child;

TEST(DspCoreCtl, AmrUnpacksModesAndBlockSizes) {
    ktest::reset_state();
    // Entries 0 and 3 are not taken from AMR and must keep their 31. Entries 1 and 2 come from the
    // fields at bits 16 and 21, here 0 and 5.
    global.blk_size[0] = global.blk_size[3] = 31;
    global.amr = 1u << 2 | 0u << 16 | 5u << 21 | 2u << 8; // A5 mode 1, B4 mode 2
    write_AMR();
    EXPECT_EQ(global.amr_mode[5], 1u);
    // B registers follow the 32 A registers in the index, so B4 is 36.
    EXPECT_EQ(global.amr_mode[36], 2u);
    EXPECT_EQ(global.amr_mode[4], 0u);
    EXPECT_EQ((std::vector<u32>(global.blk_size, global.blk_size + 4)), (std::vector<u32>{31, 0, 5, 31}));
    u32 packed = global.amr;
    // Clearing the packed word shows that read_AMR rebuilds it from the unpacked fields.
    global.amr = 0;
    read_AMR();
    EXPECT_EQ(global.amr, packed);
}

TEST(DspCoreCtl, CsrAndTsrRoundTrip) {
    ktest::reset_state();
    // The top byte 0x0C is the CPU id 12, the next byte is revision 2, and the low half sets each
    // bit, so PWRD in bits 10 to 15 reads 0x3F.
    global.csr = 0x0C02FFFF;
    write_CSR();
    EXPECT_EQ(global.csr_cpu_id, 12u);
    EXPECT_EQ(global.csr_rev_id, 2u);
    EXPECT_EQ(global.csr_pwrd, 0x3Fu);
    EXPECT_EQ(global.itsr & 1, 1u); // PGIE into ITSR bit 0
    read_CSR();
    EXPECT_EQ(global.csr, 0x0C02FFFFu);

    // The last branch is 90 cycles back, so read_TSR does not report interrupts as blocked in bit
    // 15 and the word can be compared whole.
    global.exec_cycles = 100;
    global.last_branch_cycle = 10;
    global.tsr = 0x46CF; // every stored field set, bit 15 is never stored
    write_TSR();
    read_TSR();
    EXPECT_EQ(global.tsr, 0x46CFu & ~0x8000u);
    // Writing zero clears the execution mode but not the global exception enable.
    global.tsr = 0;
    write_TSR();
    EXPECT_EQ(global.tsr_global_exc_enable, 1u); // sticky once set
    EXPECT_EQ(global.tsr_exec_mode, 0u);
}

TEST(DspCoreCtl, TsrShowsInterruptsBlockedAfterABranch) {
    struct Case {
        double branch, now;
        u32 swenr, bit15;
    };
    // After a branch at cycle 100 the bit reads 1 up to cycle 105 and 0 from 106. The last row has
    // the branch 50 cycles back, so there swenr_flag alone sets it.
    for (Case c : {Case{100, 101, 0, 1}, Case{100, 105, 0, 1}, Case{100, 106, 0, 0}, Case{0, 50, 1, 1}}) {
        ktest::reset_state();
        global.last_branch_cycle = c.branch;
        global.exec_cycles = c.now;
        global.swenr_flag = c.swenr;
        read_TSR();
        EXPECT_EQ(global.tsr >> 15 & 1, c.bit15) << c.now;
    }
}

TEST(DspCoreCtl, IstpNamesTheLowestPendingEnabledInterrupt) {
    struct Case {
        u32 ifr, ier, istp_in, istp_out;
    };
    // In the first row 0x30 & 0x23 leaves bit 5, and 5 << 5 = 0xA0 goes in below the kept upper
    // bits. In the second nothing is both pending and enabled, so the word stays 0x800. In the
    // third bit 15 gives 0x1E0, which replaces all ten low bits of 0x3FF.
    for (Case c : {Case{0x30, 0x23, 0x12345400, 0x123454A0}, Case{0x30, 0x03, 0x800, 0x800},
                   Case{0x8000, 0xFFFF, 0x3FF, 15u << 5}}) {
        ktest::reset_state();
        global.ifr = c.ifr;
        global.ier_eff = c.ier;
        global.istp = c.istp_in;
        read_ISTP();
        EXPECT_EQ(global.istp, c.istp_out) << std::hex << c.ifr << " " << c.ier;
    }
}

TEST(DspCoreCtl, FloatingPointRegistersKeepTheirUnusedBits) {
    ktest::reset_state();
    global.fadcr = 0xFFFFFFFF;
    write_FADCR();
    EXPECT_EQ(global.fadcr_round_mode[0], 3u);
    EXPECT_EQ(global.fadcr_src1_nan[1], 1u);
    global.fadcr_inexact[1] = 0;
    // The packed word now holds ones only in the top five bits of each half, plus two stray low
    // bits. read_FADCR must keep those top bits and take the other 11 of each half from the
    // fields, so only bit 23, the cleared inexact flag of side 1 (16 + 7), reads 0.
    global.fadcr = 0xF800F800 | 0x12;
    read_FADCR();
    EXPECT_EQ(global.fadcr, 0xFFFFFFFFu & ~(1u << 23));
    // The upper half belongs to side 1: bit 25 is its bit 9, unordered, while bit 10 is side 0's
    // divide by zero.
    global.faucr = 1u << 10 | 1u << 25;
    write_FAUCR();
    EXPECT_EQ(global.faucr_div_by_zero[0], 1u);
    EXPECT_EQ(global.faucr_unordered[1], 1u);
    global.fmcr = 0;
    read_FMCR();
    EXPECT_EQ(global.fmcr, 0u);
}

TEST(DspCoreCtl, SetAndClearRequestsReachIfrOneBoundaryLater) {
    ktest::reset_state();
    global.isr_req = 1u << 6; // cycle t
    stage_ifr();              // end of t
    EXPECT_EQ(global.ifr, 0u);
    global.icr_req = 1u << 6; // cycle t + 1
    // This boundary delivers the staged set and only stages the clear, so the bit is seen set for
    // one cycle although its clear has already been requested.
    stage_ifr();              // end of t + 1
    EXPECT_EQ(global.ifr, 1u << 6);
    stage_ifr(); // end of t + 2
    EXPECT_EQ(global.ifr, 0u);
}

TEST(DspCoreCtl, InterruptRequests) {
    ktest::reset_state();
    global.event_level[1] = 14;
    global.event_level[2] = 3; // below 4: ignored
    interrupt(1);
    interrupt(2);
    interrupt_by_level(1);
    // Event 1 is mapped to level 14 and gives bit 14, the direct request for level 1 gives bit 1,
    // and event 2 adds nothing.
    EXPECT_EQ(global.isr_req, (1u << 14) | 2u);

    struct Fatal {
        std::function<void()> body;
        const char *err;
    };
    const Fatal cases[] = {
        {[] { interrupt_by_level(16); }, "Error [PC = 00001000]: Invalid interrupt level\n\n"},
        {[] {
             global.event_level[5] = 16;
             interrupt(5);
         },
         "Error [PC = 00001000]: Invalid interrupt level\n\n"},
        {[] { interrupt(32); }, "Error [PC = 00001000]: Invalid interrupt event\n\n"},
        {[] { raise_exception(0x4); }, "Error [PC = 00001000]: Invalid exception code\n\n"},
    };
    for (const Fatal &c : cases) {
        // These calls end the process with status 1, so each runs in a child whose exit status and
        // error text are then compared.
        ktest::child_result r = run_child([&] {
            static action_t current;
            current.addr = 0x1000;
            global.cur_action = &current;
            global.pc = 0x1020; // errors name the instruction, not the fetch address
            c.body();
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(DspCoreCtl, ExceptionRequests) {
    ktest::reset_state();
    raise_exception(0x80000000);
    raise_exception(1);
    // Requests accumulate: the second call adds its bit to the first.
    EXPECT_EQ(global.exc_req, 0x80000001u);
    global.ierr = 0x10;
    // The request bit is set at once, while the cause goes through the write-back ring and is
    // merged into IERR when the slot is applied: 0x10 | 0x4 = 0x14.
    raise_exception_by_cause(0x4);
    EXPECT_EQ(global.exc_req & 2, 2u);
    EXPECT_EQ(global.ierr, 0x10u); // through the ring
    apply_wb_slot();
    EXPECT_EQ(global.ierr, 0x14u);
}

// Which dirty bits a loop serves; the others are cleared all the same.
TEST(DspCoreCtl, DirtyBitsUnpackPerConfiguration) {
    // fp and tsr are the arguments of unpack_ctl_dirty; the other three are the field values
    // expected afterwards.
    struct Case {
        u32 fp, tsr;
        u32 amr_mode5, fadcr_nan, tsr_mode;
    };
    // AMR is unpacked in all four rows, FADCR only with fp set, and TSR only with tsr set.
    for (Case c : {Case{0, 0, 1, 0, 0}, Case{1, 0, 1, 1, 0}, Case{0, 1, 1, 0, 2}, Case{1, 1, 1, 1, 2}}) {
        ktest::reset_state();
        global.amr = 1u << 2;
        global.fadcr = 1;
        global.tsr = 2u << 6;
        global.ctl_dirty = 0x3F;
        unpack_ctl_dirty(c.fp, c.tsr);
        EXPECT_EQ(global.amr_mode[5], c.amr_mode5);
        EXPECT_EQ(global.fadcr_src1_nan[0], c.fadcr_nan);
        EXPECT_EQ(global.tsr_exec_mode, c.tsr_mode);
        EXPECT_EQ(global.ctl_dirty, 0u);
    }
}

// A return from interrupt requests a CSR refresh through the ring: the fields that changed
// since the last MVC survive; an MVC write of CSR is unpacked as written.
TEST(DspCoreCtl, CsrRefreshThroughTheRingPacksFirst) {
    ktest::reset_state();
    // Unpacking this stale zero directly would wipe the saturation bit and the power-down field
    // set below. The refresh must pack the live fields into the word first, then take GIE from the
    // new TSR.
    global.csr = 0;     // stale packed word
    global.csr_sat = 1; // set by a saturating instruction since
    global.csr_pwrd = 9;
    enter_word(&global.tsr, 1, 1); // TSR = ITSR, with GIE
    enter_word(&global.ctl_req, 0x21, 1);
    apply_wb_slot();
    unpack_ctl_dirty(0, 1);
    EXPECT_EQ(global.csr_sat, 1u);
    EXPECT_EQ(global.csr_pwrd, 9u);
    EXPECT_EQ(global.csr_int_enable, 1u);

    // CSR's dirty bit is already set directly when the ring's request arrives. That marks the
    // packed word as newly written, so its zero must win over the live saturation bit.
    global.ctl_dirty |= 1; // MVC to CSR in this cycle
    enter_word(&global.csr, 0x0, 1);
    enter_word(&global.ctl_req, 0x21, 1);
    apply_wb_slot();
    unpack_ctl_dirty(0, 1);
    EXPECT_EQ(global.csr_sat, 0u);
}

TEST(DspCoreCtl, SaturationStaging) {
    ktest::reset_state();
    global.sat_req = 1;
    // Saturation needs one boundary and its request is consumed, whereas SSR below shows its
    // request only after the second.
    stage_sat();
    EXPECT_EQ(global.csr_sat, 1u);
    EXPECT_EQ(global.sat_req, 0u);
    global.ssr_req = 0x5;
    stage_ssr();
    EXPECT_EQ(global.ssr, 0u);
    stage_ssr();
    EXPECT_EQ(global.ssr, 0x5u);
}

// ier and gie are loaded into the effective copies, ier_eff and int_enable_eff. branch and now are
// cycle counts, of which only the distance matters: 5 to 10 is still blocked, 4 to 10 is not.
struct DueCase {
    u32 ifr, ier, gie, holdoff;
    double branch, now;
    u32 due;
};

TEST(DspCoreCtl, InterruptDueRules) {
    // clang-format off
    const DueCase cases[] = {
        {1u << 14, 0x4003, 1, 0, 0, 10, 1},  // maskable, enabled
        {1u << 14, 0x4003, 0, 0, 0, 10, 0},  // GIE clear
        {1u << 14, 0x4001, 1, 0, 0, 10, 0},  // NMIE clear
        {1u << 14, 0x4003, 1, 0, 5, 10, 0},  // within five cycles of a branch
        {1u << 14, 0x4003, 1, 0, 4, 10, 1},
        {2, 0x0003, 0, 0, 0, 10, 1},         // NMI ignores GIE
        {1u << 14, 0x0003, 1, 0, 0, 10, 0},  // not enabled in IER
        {1u << 14, 0x4003, 1, 1, 0, 10, 0},  // held off
    };
    // clang-format on
    for (const DueCase &c : cases) {
        ktest::reset_state();
        global.ifr = c.ifr;
        global.ier_eff = c.ier;
        global.int_enable_eff = c.gie;
        global.intr_holdoff = c.holdoff;
        global.last_branch_cycle = c.branch;
        global.exec_cycles = c.now;
        EXPECT_EQ(interrupt_test(), c.due) << std::hex << c.ifr << " " << c.ier << " " << c.branch;
        // The test clears the hold-off whatever its answer, so a hold-off delays an interrupt by
        // one test only.
        EXPECT_EQ(global.intr_holdoff, 0u);
    }
}

TEST(DspCoreCtl, NmiAndMaskableEntry) {
    ktest::reset_state();
    global.istp = 0x8000;
    // Both the NMI (bit 1) and level 14 are pending; the lower number is taken first and only its
    // own bit is acknowledged.
    global.ifr = 1u << 1 | 1u << 14;
    global.ier = global.ier_eff = 0x4003;
    global.csr_int_enable = global.int_enable_eff = 1;
    global.exec_cycles = 100;
    EXPECT_EQ(take_interrupt(0x2000, 0), 1u);
    // Each vector is 32 bytes, so number 1 starts at ISTP's base + 32 and number 14, further down,
    // at base + 448.
    EXPECT_EQ(global.pc, 0x8000u + 32);
    EXPECT_EQ(global.nrp, 0x2000u);
    // NMIE is cleared in the packed and the effective copy, which blocks further interrupts until
    // it is set again.
    EXPECT_EQ(global.ier_eff & 2, 0u);
    EXPECT_EQ(global.ier & 2, 0u);
    EXPECT_EQ(global.csr_int_enable, 1u); // an NMI leaves GIE alone
    EXPECT_EQ(global.ntsr & 1, 1u);
    EXPECT_EQ(global.nop_left, 6u);
    EXPECT_EQ(global.ifr, 1u << 14);

    // Sets NMIE again by hand, since no return from the NMI is run here; without it level 14 would
    // not be due.
    global.ier_eff = 0x4003;
    global.tsr_sploop = global.tsr_exec_mode = 1;
    take_interrupt(0x3000, 0);
    EXPECT_EQ(global.pc, 0x8000u + 14 * 32);
    EXPECT_EQ(global.irp, 0x3000u);
    // The interrupted GIE is saved in both ITSR bit 0 and PGIE before GIE and its effective copy
    // are cleared.
    EXPECT_EQ(global.itsr & 1, 1u);
    EXPECT_EQ(global.csr_prev_int_enable, 1u);
    EXPECT_EQ(global.csr_int_enable, 0u);
    EXPECT_EQ(global.int_enable_eff, 0u);
    EXPECT_EQ(global.tsr_in_interrupt, 1u);
    EXPECT_EQ(global.tsr_sploop + global.tsr_exec_mode, 0u);
    EXPECT_EQ(global.ifr, 0u);
    EXPECT_EQ(global.stats.interrupts_by_level[1], 1u);
    EXPECT_EQ(global.stats.interrupts_by_level[14], 1u);
}

// The first line holds the inputs, the second the state expected after one exception_step. pending
// is what must remain in exc_req.
struct EfrCase {
    u32 exc_req, nmie, swenr, nested;
    u32 efr, pending, pc, nrp, exc_enable;
};

TEST(DspCoreCtl, ExceptionPriorityAndPendingRequests) {
    const EfrCase cases[] = {
        {0xC0000003, 1, 0, 0, 0xC0000003, 0, 0x8020, 0x2000, 1},
        {0x40000000, 1, 0, 0, 0x40000000, 0, 0x8020, 0x2000, 0}, // bit 30 clears the enable
        {0x40000000, 0, 0, 0, 0, 0x40000000, 0x2000, 0, 1},      // efr 0: nothing taken
        {0x40000001, 0, 0, 0, 1, 0x40000000, 0x8020, 0x2000, 1}, // bit 30 stays pending
        {1, 1, 1, 0, 1, 0, 0x5000, 0, 1},                        // SWENR returns through REP
        {2, 1, 0, 1, 2, 0, 0x8000, 0x2000, 1},                   // nested: vector offset 0
    };
    for (const EfrCase &c : cases) {
        ktest::reset_state();
        global.pc = 0x2000;
        // The interrupt number field is deliberately nonzero: the vector must be 0x8000 + 0x20, or
        // 0x8000 when nested, and not include the 0xA0 already in ISTP.
        global.istp = 0x8000 | 5u << 5;
        global.rep = 0x5000;
        global.tsr_global_exc_enable = 1;
        global.tsr_exc_enable = 1;
        // Bit 1 is NMIE. Without it, request bit 30 has to wait while others are still taken:
        // 0x40000001 gives EFR 1 and leaves 0x40000000 pending.
        global.ier_eff = c.nmie ? 3 : 1;
        global.swenr_flag = c.swenr;
        global.tsr_in_exception = c.nested;
        global.exc_req = c.exc_req;
        // The return value is 1 when an exception was taken, which the stepper adds to its count.
        EXPECT_EQ(exception_step(), c.efr ? 1u : 0u) << std::hex << c.exc_req;
        EXPECT_EQ(global.efr, c.efr);
        EXPECT_EQ(global.exc_req, c.pending);
        EXPECT_EQ(global.pc, c.pc);
        EXPECT_EQ(global.nrp, c.nrp);
        EXPECT_EQ(global.tsr_exc_enable, c.exc_enable);
        if (c.efr) {
            EXPECT_EQ(global.tsr_in_exception, 1u);
            EXPECT_EQ(global.nop_left, 6u);
        }
    }
    ktest::reset_state();
    global.exc_req = 1;
    EXPECT_EQ(exception_step(), 0u); // exceptions disabled: the request waits
    EXPECT_EQ(global.exc_req, 1u);
    ktest::child_result r = run_child([] {
        global.pc = 0x40;
        global.efr = 4;
        take_exception();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error [PC = 00000040]: Invalid EFR value [00000004]\n\n");
}

TEST(DspCoreCtl, HardwareBreakpointsRedecodeTheirAddress) {
    // clang-format off
    ktest::child_result r = run_child([] {
        ktest::reset_state();
        global.decode_request = 64;
        // One entry covers 4 bytes, so address 0x10 falls in entry 4, the one watched below.
        global.decode_shift = 2;
        setup_inst_store();
        for (u32 i = 0; i < 64; ++i)
            global.decode_store[i].addr = i * 4;
        clr_hw_bpt(2); // inactive: invalidates nothing
        std::printf("%u ", global.decode_store[4].addr);
        // Setting a breakpoint overwrites the entry's address with 0xFFFFFFFF, so it no longer
        // matches 0x10 and the instruction must be decoded again.
        set_hw_bpt(0x10, 2);
        std::printf("%x %x %u ", global.decode_store[4].addr, global.hwbp_rec[2].addr, global.hwbp_rec[2].active);
        // Puts the address back as a new decode would, to show that clearing an active breakpoint
        // invalidates the entry too.
        global.decode_store[4].addr = 0x10;
        clr_hw_bpt(2);
        std::printf("%x %u", global.decode_store[4].addr, global.hwbp_rec[2].active);
    });
    // clang-format on
    EXPECT_EQ(r.out, "16 setting hwbp at 00000010\nffffffff 10 1 ffffffff 0");
    // Number 4 is refused before anything is printed or set, hence the empty output.
    r = run_child([] { set_hw_bpt(0x10, 4); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error [PC = 00000000]: HW BPT number too high\n\n");
}

// The initialisers' control-register values, over a state holding other values so that each
// one is seen to be set; fields a configuration lacks are left alone.
TEST(DspCoreCtl, ResetValuesPerConfiguration) {
    struct Case {
        dsp_config_t config;
        u32 id_option, rev_option, user;
        u32 id, rev, fp_cleared, varzo_set, exec_mode;
    } cases[] = {
        {CONFIG_DZVA, 0xFFFFFFFF, 0, 0, 0, 2, 0, 0, 7},    {CONFIG_DZVB, 0xFFFFFFFF, 0, 0, 12, 2, 0, 0, 7},
        {CONFIG_DZVF, 0xFFFFFFFF, 0, 0, 2, 2, 1, 0, 7},    {CONFIG_VARZO, 0xFFFFFFFF, 0, 0, 16, 1, 0, 1, 0},
        {CONFIG_VARZO, 0xFFFFFFFF, 0, 1, 16, 1, 0, 1, 1},  {CONFIG_LUMEN, 0xFFFFFFFF, 0, 0, 2, 2, 1, 0, 7},
        {CONFIG_DZVB, 0x55, 0x66, 0, 0x55, 0x66, 0, 0, 7}, // -cpu_id given
    };
    for (const Case &c : cases) {
        // The trace number reads as configuration, user mode and whether an id was given, in
        // hundreds, tens and units.
        SCOPED_TRACE(c.config * 100 + c.user * 10 + (c.id_option != 0xFFFFFFFF));
        ktest::reset_state();
        // Fills the members from amr up to event_level with a nonzero pattern. This depends on
        // their order in global_t: a control field declared outside that range would not be
        // covered.
        std::memset(&global.amr, 0xA5, offsetof(global_t, event_level) - offsetof(global_t, amr));
        global.csr_en = 1;
        // 0xFFFFFFFF means that no id was given. The revision option is then ignored as well:
        // those rows pass 0 and still expect 2 or 1.
        global.cpu_id_option = c.id_option;
        global.cpu_rev_option = c.rev_option;
        global.exec_mode = c.user;
        // Only Varzo replaces this 7, with the user option; the other configurations must leave it
        // as it is.
        global.tsr_exec_mode = 7;
        global.ctl_dirty = 0x3F;
        reset_control_regs(c.config);
        EXPECT_EQ(global.csr, c.id << 24 | c.rev << 16 | 1u << 8); // every other field 0, packed
        EXPECT_EQ(global.csr_cpu_id, c.id);
        EXPECT_EQ(global.csr_rev_id, c.rev);
        EXPECT_EQ(global.csr_sat | global.csr_pwrd | global.csr_pcc | global.csr_dcc | global.sat_req, 0u);
        EXPECT_EQ(global.csr_prev_int_enable | global.csr_int_enable | global.int_enable_eff, 0u);
        EXPECT_EQ(global.amr, 0u);
        EXPECT_EQ((std::vector<u32>(global.blk_size, global.blk_size + 4)), (std::vector<u32>{31, 0, 0, 31}));
        for (u32 r : {4u, 7u, 36u, 39u}) EXPECT_EQ(global.amr_mode[r], 0u) << r;
        EXPECT_EQ(global.ier, 1u);
        EXPECT_EQ(global.ier_eff, 1u);
        EXPECT_EQ(global.ifr | global.istp | global.irp | global.nrp | global.arp, 0u);
        EXPECT_EQ(global.gfpgfr, 0x0700001Du);
        EXPECT_EQ(global.dier, 1u);
        EXPECT_EQ(global.em, 3u);
        EXPECT_EQ(global.er, 0x80u);
        // Where the configuration has no floating point, the fill pattern stays in these
        // registers, so the whole conjunction must be false. The next check treats the Varzo
        // fields in the same way.
        EXPECT_EQ(global.fadcr == 0 && global.faucr == 0 && global.fmcr == 0 &&
                      global.fmcr_round_mode[1] == 0,
                  c.fp_cleared == 1);
        EXPECT_EQ(global.dnum == 0 && global.tsr_sploop == 0, c.varzo_set == 1);
        EXPECT_EQ(global.tsr_exec_mode, c.exec_mode);
        EXPECT_EQ(global.ctl_dirty, 0u);
    }
}
