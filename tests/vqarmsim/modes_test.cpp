// Features, instruction-set states, processor modes and the packed status word.
#include "sim_test_util.h"

namespace {

// Names are matched with case, and an unknown one changes nothing but prints a warning without a
// newline. FEATURE_NONE is never a member, even after being set.
TEST(Features, NamesAndWarnings) {
    in_child([] {
        initFeatureMap();
        testing::internal::CaptureStderr();
        setFeature(std::string("Arm7"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Invalid FEATURE: Arm7 will be ignored");
        EXPECT_TRUE(feature_set.none());
        EXPECT_FALSE(isFeature(FEATURE_NONE));
        setFeature(FEATURE_NONE);
        EXPECT_TRUE(feature_set.none());
        setFeature(std::string("media"));
        // Building the name map a second time must not clear features that are already set.
        initFeatureMap();
        EXPECT_TRUE(isFeature(media_FEATURE));
        EXPECT_TRUE(isFeature(std::string("media")));
        unsetFeature(std::string("media"));
        EXPECT_FALSE(isFeature(media_FEATURE));
        initISAMap();
        setFeature(DSP_FEATURE);
        // Choosing an instruction set replaces the whole feature set: the DSP feature set just
        // before is gone and only the arm bit remains.
        setISA(std::string("arm"));
        EXPECT_EQ(feature_set, feature_set_t(1u << arm_FEATURE));
        testing::internal::CaptureStderr();
        setISA(std::string("thumb"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: Invalid ISA: thumb will be ignored");
        // An unknown name still empties the set, although the warning says it is ignored.
        EXPECT_TRUE(feature_set.none());
    });
}

TEST(States, ThumbStateSizesAndStore) {
    in_child([] {
        init_target("arm9e");
        use_test_decoder();
        map_text(0x8000, 64);
        set_thumb_mode();
        EXPECT_EQ(global.shadow_cpsr.flag_t, 1u);
        write_reg(15, 0x8010);
        call(TRG_STEP, args_at(0));
        // Register 15 reads two instructions ahead of the one executed, 0x8010 + 4, while
        // global.pc has moved on by one 2-byte instruction.
        EXPECT_EQ(global.reg[15].u, 0x8014u);
        EXPECT_EQ(global.pc, 0x8012u);
        EXPECT_EQ(global.tid_store, isa_mode_tid_stores[thumb]);
        // Each state has its own decode store, because the same address decodes differently in
        // each. The step must fill the thumb slot and leave the arm one alone.
        EXPECT_EQ(isa_mode_tid_stores[thumb][tid_index(0x8010)].address, 0x8010u);
        EXPECT_NE(isa_mode_tid_stores[arm][tid_index(0x8010)].address, 0x8010u);
        set_arm_mode();
        EXPECT_EQ(current_mode, 1);
        EXPECT_EQ(global.sz_2_inst, 8u);
    });
}

TEST(Modes, ResetGivesD3) {
    in_child([] {
        init_target("arm7");
        global.shadow_cpsr.flag_z = 1;
        global.cpsr = 0;
        write_cpsr();
        reset_arm();
        read_cpsr();
        // 0xD3 is both interrupt masks, 0xC0, plus supervisor mode, 0x13, with the flags and the
        // Thumb bit clear. The word has to be packed by read_cpsr before it can be compared.
        EXPECT_EQ(global.cpsr, 0xD3u);
        EXPECT_EQ(global.cpu_mode, uint32_t(supervisor_mode));
    });
}

TEST(Modes, PackingIgnoresUnusedBits) {
    in_child([] {
        global.cpsr = 0xFFFFFFFFu;
        write_cpsr();
        read_cpsr();
        // The surviving bits are N, Z, C, V and Q in 31..27, GE in 19..16, and the low byte with
        // the masks, Thumb bit and mode. The second value sets only bits 8..15 and 20..26, so
        // nothing of it may come back.
        EXPECT_EQ(global.cpsr, 0xF80F00FFu);
        global.cpsr = 0x0000FF00u | 0x07F00000u;
        write_cpsr();
        read_cpsr();
        EXPECT_EQ(global.cpsr, 0u);
    });
}

// Fast interrupt mode has its own r8 to r14 and saved status. Writing different values there and
// switching back and forth shows that each bank is stored on leaving and reloaded on entry.
TEST(Modes, BankedRegisters) {
    in_child([] {
        init_target("arm7");
        for (uint32_t i = 0; i < 15; ++i) global.reg[i].u = 0x100 + i;
        global.spsr = 0x11;
        set_cpu_mode(fast_interrupt_mode);
        for (uint32_t i = 8; i < 15; ++i) global.reg[i].u = 0xF00 + i;
        global.spsr = 0x22;
        set_cpu_mode(supervisor_mode);
        for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(global.reg[i].u, 0x100 + i) << i;
        EXPECT_EQ(global.spsr, 0x11u);
        set_cpu_mode(fast_interrupt_mode);
        for (uint32_t i = 8; i < 15; ++i) EXPECT_EQ(global.reg[i].u, 0xF00 + i) << i;
        EXPECT_EQ(global.spsr, 0x22u);
        // System and user share registers.
        set_cpu_mode(system_mode);
        global.reg[13].u = 0x5555;
        set_cpu_mode(user_mode);
        EXPECT_EQ(global.reg[13].u, 0x5555u);
        set_cpu_mode(system_mode);
        EXPECT_EQ(global.cpu_mode, uint32_t(system_mode));
        EXPECT_EQ(global.reg[13].u, 0x5555u);
        EXPECT_TRUE(CurrentModeHasSPSR());
        set_cpu_mode(user_mode);
        EXPECT_FALSE(CurrentModeHasSPSR());
        EXPECT_FALSE(InAPrivilegedMode());
        // write_cpsr changes the live mode but not the register view.
        global.reg[13].u = 0x1313;
        read_cpsr();
        // After this the live mode and the visible registers disagree. The following set_cpu_mode
        // call must still swap the bank although the mode bits already say undefined mode, so the
        // code has to track the two separately.
        global.cpsr = (global.cpsr & ~0x1Fu) | undefined_mode;
        write_cpsr();
        EXPECT_TRUE(InAPrivilegedMode());
        EXPECT_EQ(global.reg[13].u, 0x1313u);
        set_cpu_mode(undefined_mode);
        EXPECT_NE(global.reg[13].u, 0x1313u);
    });
}

// Runs each of the 16 evaluators against chosen flag sets, writing straight to the unpacked flags
// they read.
TEST(Conditions, Evaluators) {
    // N Z C V in bits 3..0.
    for (uint32_t nzcv : {0x0u, 0x4u, 0x2u, 0x9u, 0xFu, 0x8u}) {
        struct {
            uint32_t nzcv;
        } c{nzcv};
        global.shadow_cpsr.flag_n = c.nzcv >> 3 & 1;
        global.shadow_cpsr.flag_z = c.nzcv >> 2 & 1;
        global.shadow_cpsr.flag_c = c.nzcv >> 1 & 1;
        global.shadow_cpsr.flag_v = c.nzcv & 1;
        for (int k = 0; k < 16; ++k) {
            // Converting to bool reduces each masked bit to true or false. Without that, n == v
            // would compare 8 with 1 and fail when both flags are set.
            bool n = c.nzcv & 8, z = c.nzcv & 4, cc = c.nzcv & 2, v = c.nzcv & 1;
            // The index is the condition number in the instruction encoding. With N and V both
            // set, entry 10 (n == v) holds and 11 does not; 14 is always true and 15 must be
            // false.
            bool want[16] = {z,        !z,     cc,     !cc,          n,           !n,   v,    !v, cc && !z,
                             !cc || z, n == v, n != v, !z && n == v, z || n != v, true, false};
            EXPECT_EQ(cond_func[k]() != 0, want[k]) << "cond " << k << " flags " << c.nzcv;
        }
    }
}

} // namespace
