// Decoder of the 16-bit Thumb instruction set: an ordered table of mask/match rows, every
// matching row applied on top of the earlier ones, the last one deciding the handler.
#include "sim_thumb_decode.h"

#include <cstring>

namespace thumb_decode {

void preset(tid_t *e, uint32_t size, sem_func_t default_handler) {
    e->size = size;
    e->dont_set_cc = 0;
    e->cond = get_thumb2_condition(); // sets dont_set_cc for a 16-bit one inside an IT block
    if (size == 4) e->dont_set_cc = 0;
    e->sem_func = default_handler;
}

} // namespace thumb_decode

namespace {

using namespace thumb_decode;

inline uint32_t bit(uint32_t r) { return 1u << (r & 31); }

// The fields a row extracts, by name of the bits they take.
enum Fld : uint8_t {
    NONE,
    R20,
    R53,
    R86,
    R108,
    IMM5,
    IMM5X2,
    IMM5X4,
    IMM8,
    IMM8X4,
    IMM7X4,
    HD,
    HM,
    OFF11,
    OFF11X2,
    BIT8,
    BIT9,
    BIT11,
    LO4,
    HI4,
    SP
};

// When a row applies its handler: always, or on cores with the feature (its kind is set anyway).
enum Gate : uint8_t { ANY, ARM7, V5, MEDIA, T2 };

// Register-usage and cycle presets (the interlock data is recorded only on cores with the
// interlock cycle model):
//   READS     the `uses` registers are read in the first execute cycle
//   COMPARES  as READS; the flags are set also inside an IT block
//   LOADS     as READS; `dst` is loaded (cycles 1, arm7 3)
//   STORES    the `uses` address registers are read in the first execute cycle, `dst` in the
//             first memory cycle (cycles 1, arm7 2)
//   MULTIPLIES as READS; `dst` has a result latency of one more cycle
enum Use : uint8_t { NO_USE, READS, COMPARES, LOADS, STORES, MULTIPLIES };

// What a row stores besides the handler:
//   ARGS        operands 0 to 2 (unused ones 0)
//   ARG0        operand 0 only
//   BARE        nothing
//   BRANCH_COND the condition of [11:8] (only below 14: 1110 is UDF, 1111 SWI) and the offset
//   BRANCH      the offset of [10:0] (x2)
//   BL_HIGH     the offset of [10:0] (<< 12)
//   CZB         operands 0 to 2 and the offset [7:3] as operand 3
enum Store : uint8_t { ARGS, ARG0, BARE, BRANCH_COND, BRANCH, BL_HIGH, CZB };

// An operand record of slot 0; the row applies only when the record decodes.
enum Act : uint8_t { NO_ACT, LDM_TIMING, STM_TIMING, MUL_TIMING };

struct Row {
    uint16_t mask, match;
    inst_type_t kind;
    sem_func_t handler;
    Fld arg[3];
    Use use = NO_USE;
    Fld uses[3] = {NONE, NONE, NONE};
    Fld dst = NONE;
    Gate gate = ANY;
    Store store = ARGS;
    Act act = NO_ACT;
};

// Rows in decode order; every matching row is applied on top of the earlier ones.
// clang-format off
const Row kRows[] = {
    {0xFFC0, 0x4140, inst_ADC_T, sem_func_ADC_T, {R20, R53}, READS, {R20, R53}},
    {0xFE00, 0x1C00, inst_ADD1_T, sem_func_ADD1_T, {R53, R86, R20}, READS, {R53}},
    {0xF800, 0x3000, inst_ADD2_T, sem_func_ADD2_T, {R108, IMM8}, READS, {R108}},
    {0xFE00, 0x1800, inst_ADD3_T, sem_func_ADD3_T, {R53, R86, R20}, READS, {R53, R86}},
    {0xFF00, 0x4400, inst_ADD4_T, sem_func_ADD4_T, {HD, HM}, READS, {HD, HM}},
    {0xF800, 0xA000, inst_ADD5_T, sem_func_ADD5_T, {R108, IMM8X4}},
    {0xF800, 0xA800, inst_ADD6_T, sem_func_ADD6_T, {R108, IMM8X4}, READS, {SP}},
    {0xFF80, 0xB000, inst_ADD7_T, sem_func_ADD7_T, {IMM7X4}, READS, {SP}},
    {0xFFC0, 0x4000, inst_AND_T, sem_func_AND_T, {R20, R53}, READS, {R20, R53}},
    {0xF800, 0x1000, inst_ASR1_T, sem_func_ASR1_T, {IMM5, R53, R20}, READS, {R53}},
    {0xFFC0, 0x4100, inst_ASR2_T, sem_func_ASR2_T, {R53, R20}, READS, {R53}},
    {0xF000, 0xD000, inst_B1_T, sem_func_B1_T, {}, NO_USE, {}, NONE, ANY, BRANCH_COND},
    {0xF800, 0xE000, inst_B2_T, sem_func_B2_T, {}, NO_USE, {}, NONE, ANY, BRANCH},
    {0xFFC0, 0x4380, inst_BIC_T, sem_func_BIC_T, {R20, R53}, READS, {R20, R53}},
    {0xFF00, 0xBE00, inst_BKPT_T, sem_func_BKPT_T, {}, NO_USE, {}, NONE, ANY, BARE},
    {0xF800, 0xF000, inst_BL1a_T, sem_func_BL1a_T, {}, NO_USE, {}, NONE, ANY, BL_HIGH},
    {0xF800, 0xF800, inst_BL1b_T, sem_func_BL1b_T, {OFF11X2}},
    {0xF800, 0xE800, inst_BL1c_T, sem_func_BL1c_T, {OFF11, OFF11X2}},
    {0xFF80, 0x4700, inst_BX_T, sem_func_BX_T, {HM}},
    {0xFF80, 0x4780, inst_BX2_T, sem_func_BX2_T_0, {HM}, NO_USE, {}, NONE, ARM7},
    {0xFFC0, 0x42C0, inst_CMN_T, sem_func_CMN_T, {R20, R53}, COMPARES, {R20, R53}},
    {0xF800, 0x2800, inst_CMP1_T, sem_func_CMP1_T, {R108, IMM8}, COMPARES, {R108}},
    {0xFFC0, 0x4280, inst_CMP2_T, sem_func_CMP2_T, {R20, R53}, COMPARES, {R20, R53}},
    {0xFF00, 0x4500, inst_CMP3_T, sem_func_CMP3_T, {HD, HM}, COMPARES, {HD, HM}},
    {0xFFC0, 0x4040, inst_EOR_T, sem_func_EOR_T, {R20, R53}, READS, {R20, R53}},
    {0xF800, 0xC800, inst_LDMIA_T, sem_func_LDMIA_T, {R108, IMM8}, NO_USE, {}, NONE, ANY, ARGS, LDM_TIMING},
    {0xF800, 0x6800, inst_LDR1_T, sem_func_LDR1_T, {R53, IMM5X4, R20}, LOADS, {R53}, R20},
    {0xFE00, 0x5800, inst_LDR2_T, sem_func_LDR2_T, {R53, R86, R20}, LOADS, {R53, R86}, R20},
    {0xF800, 0x7800, inst_LDRB1_T, sem_func_LDRB1_T, {R53, IMM5, R20}, LOADS, {R53}, R20},
    {0xFE00, 0x5C00, inst_LDRB2_T, sem_func_LDRB2_T, {R53, R86, R20}, LOADS, {R53, R86}, R20},
    {0xF800, 0x8800, inst_LDRH1_T, sem_func_LDRH1_T, {R53, IMM5X2, R20}, LOADS, {R53}, R20},
    {0xFE00, 0x5A00, inst_LDRH2_T, sem_func_LDRH2_T, {R53, R86, R20}, LOADS, {R53, R86}, R20},
    {0xFE00, 0x5600, inst_LDRSB_T, sem_func_LDRSB_T, {R53, R86, R20}, LOADS, {R53, R86}, R20},
    {0xFE00, 0x5E00, inst_LDRSH_T, sem_func_LDRSH_T, {R53, R86, R20}, LOADS, {R53, R86}, R20},
    {0xF800, 0x4800, inst_LDR3_T, sem_func_LDR3_T, {R108, IMM8X4}, LOADS, {}, R108},
    {0xF800, 0x9800, inst_LDR4_T, sem_func_LDR4_T, {IMM8X4, R108}},
    {0xF800, 0x0000, inst_LSL1_T, sem_func_LSL1_T, {IMM5, R20, R53}, READS, {R53}},
    {0xFFC0, 0x4080, inst_LSL2_T, sem_func_LSL2_T, {R53, R20}, READS, {R53}},
    {0xF800, 0x0800, inst_LSR1_T, sem_func_LSR1_T, {IMM5, R53, R20}, READS, {R53}},
    {0xFFC0, 0x40C0, inst_LSR2_T, sem_func_LSR2_T, {R53, R20}, READS, {R53}},
    {0xF800, 0x2000, inst_MOV1_T, sem_func_MOV1_T, {R108, IMM8}},
    {0xFFC0, 0x1C00, inst_MOV2_T, sem_func_MOV2_T, {R20, R53}, READS, {R53}},
    {0xFF00, 0x4600, inst_MOV3_T, sem_func_MOV3_T, {HD, HM}, READS, {HM}},
    {0xFF87, 0x4687, inst_MOV3_PC_T, sem_func_MOV3_PC_T, {HM}, READS, {HM}, NONE, ANY, ARG0},
    {0xFFC0, 0x4340, inst_MUL_T, sem_func_MUL_T, {R53, R20}, MULTIPLIES, {R53, R20}, R20, ANY, ARGS, MUL_TIMING},
    {0xFFC0, 0x43C0, inst_MVN_T, sem_func_MVN_T, {R20, R53}, READS, {R53}},
    {0xFFC0, 0x4240, inst_NEG_T, sem_func_NEG_T, {R53, R20}, READS, {R53}},
    {0xFFC0, 0x4300, inst_ORR_T, sem_func_ORR_T, {R20, R53}, READS, {R53}},
    {0xFE00, 0xBC00, inst_POP1_T, sem_func_POP1_T_0, {IMM8, BIT8}, NO_USE, {}, NONE, ARM7},
    {0xFE00, 0xBC00, inst_POP2_T, sem_func_POP2_T_0, {IMM8, BIT8}, NO_USE, {}, NONE, V5},
    {0xFE00, 0xB400, inst_PUSH_T, sem_func_PUSH_T, {IMM8, BIT8}},
    {0xFFC0, 0x41C0, inst_ROR_T, sem_func_ROR_T, {R53, R20}},
    {0xFFC0, 0x4180, inst_SBC_T, sem_func_SBC_T, {R20, R53}},
    {0xF800, 0xC000, inst_STMIA_T, sem_func_STMIA_T, {R108, IMM8}, READS, {R108}, NONE, ANY, ARGS, STM_TIMING},
    {0xF800, 0x6000, inst_STR1_T, sem_func_STR1_T, {R53, IMM5X4, R20}, STORES, {R53}, R20},
    {0xFE00, 0x5000, inst_STR2_T, sem_func_STR2_T, {R53, R86, R20}, STORES, {R86, R53}, R20},
    {0xF800, 0x9000, inst_STR3_T, sem_func_STR3_T, {IMM8X4, R108}, STORES, {}, R108},
    {0xF800, 0x7000, inst_STRB1_T, sem_func_STRB1_T, {R20, R53, IMM5}, STORES, {R53}, R20},
    {0xFE00, 0x5400, inst_STRB2_T, sem_func_STRB2_T, {R20, R53, R86}, STORES, {R86, R53}, R20},
    {0xF800, 0x8000, inst_STRH1_T, sem_func_STRH1_T, {R20, R53, IMM5X2}, STORES, {R53}, R20},
    {0xFE00, 0x5200, inst_STRH2_T, sem_func_STRH2_T, {R20, R53, R86}, STORES, {R86, R53}, R20},
    {0xFE00, 0x1E00, inst_SUB1_T, sem_func_SUB1_T, {R53, R86, R20}, READS, {R53}},
    {0xF800, 0x3800, inst_SUB2_T, sem_func_SUB2_T, {R108, IMM8}, READS, {R108}},
    {0xFE00, 0x1A00, inst_SUB3_T, sem_func_SUB3_T, {R53, R86, R20}, READS, {R53, R86}},
    {0xFF80, 0xB080, inst_SUB4_T, sem_func_SUB4_T, {IMM7X4}, READS, {SP}},
    {0xFF00, 0xDF00, inst_SWI_T, sem_func_SWI_T, {}, NO_USE, {}, NONE, ANY, BARE},
    {0xFFC0, 0x4200, inst_TST_T, sem_func_TST_T, {R20, R53}, COMPARES, {R20}},
    {0xFF80, 0x4780, inst_BLX2_T, sem_func_BLX2_T_0, {HM}, NO_USE, {}, NONE, V5},
    {0xFFC0, 0xB200, inst_SEXT16, sem_func_SEXT16_0, {R53, R20}, NO_USE, {}, NONE, MEDIA},
    {0xFFC0, 0xB240, inst_SEXT8, sem_func_SEXT8_0, {R53, R20}, NO_USE, {}, NONE, MEDIA},
    {0xFFC0, 0xB280, inst_UEXT16, sem_func_UEXT16_0, {R20, R53}, NO_USE, {}, NONE, MEDIA},
    {0xFFC0, 0xB2C0, inst_UEXT8, sem_func_UEXT8_0, {R20, R53}, NO_USE, {}, NONE, MEDIA},
    {0xFF00, 0xBF00, inst_ITEHDR, sem_func_ITEHDR_0, {LO4, HI4}, NO_USE, {}, NONE, T2},
    {0xF500, 0xB100, inst_CZB_T2, sem_func_CZB_T2_0, {R20, BIT11, BIT9}, NO_USE, {}, NONE, T2, CZB},
};
// clang-format on

// One decode of one halfword.
struct Dec16 {
    tid_t *e;
    uint32_t h;
    bool v5, arm7, media, t2;

    uint32_t f(int hi, int lo) const { return (h >> lo) & ((1u << (hi - lo + 1)) - 1); }

    uint32_t field(Fld x) const {
        switch (x) {
        case NONE: return 0;
        case R20: return f(2, 0);
        case R53: return f(5, 3);
        case R86: return f(8, 6);
        case R108: return f(10, 8);
        case IMM5: return f(10, 6);
        case IMM5X2: return f(10, 6) * 2;
        case IMM5X4: return f(10, 6) * 4;
        case IMM8: return f(7, 0);
        case IMM8X4: return f(7, 0) * 4;
        case IMM7X4: return f(6, 0) * 4;
        case HD: return (f(7, 7) << 3) | f(2, 0); // Rd/Rn of the high-register forms
        case HM: return f(6, 3);
        case OFF11: return f(10, 0);
        case OFF11X2: return f(10, 0) * 2;
        case BIT8: return f(8, 8);
        case BIT9: return f(9, 9);
        case BIT11: return f(11, 11);
        case LO4: return f(3, 0);
        case HI4: return f(7, 4);
        case SP: return 13;
        }
        return 0;
    }
    uint32_t regs(const Fld (&list)[3]) const {
        uint32_t m = 0;
        for (Fld x : list)
            if (x != NONE) m |= bit(field(x));
        return m;
    }
    bool gate_open(Gate g) const {
        switch (g) {
        case ANY: return true;
        case ARM7: return arm7;
        case V5: return v5;
        case MEDIA: return media;
        case T2: return t2;
        }
        return false;
    }
    void cycles(int arm7_value) {
        if (v5) e->cycle_count = 1;
        if (arm7) e->cycle_count = arm7_value;
    }
    void usage(const Row &r) {
        if (r.use == NO_USE) return;
        if (r.use == STORES) {
            if (v5) {
                e->used_regs |= regs(r.uses) | bit(field(r.dst));
                e->first_exec_cycle_regs |= regs(r.uses);
                e->first_mem_cycle_regs |= bit(field(r.dst));
            }
            cycles(2);
            return;
        }
        if (v5) {
            e->used_regs |= regs(r.uses);
            e->first_exec_cycle_regs |= regs(r.uses);
        }
        switch (r.use) {
        case COMPARES:
            if (v5) e->dont_set_cc = 0;
            break;
        case LOADS:
            if (v5) e->set_regs |= bit(field(r.dst));
            cycles(3);
            break;
        case MULTIPLIES:
            if (v5) e->regs_with_next_cycle_latency |= bit(field(r.dst));
            break;
        default: break;
        }
    }
    void operands(const Row &r) {
        e->sem_func = r.handler;
        switch (r.store) {
        case ARGS:
        case CZB:
            e->_utmp0 = field(r.arg[0]);
            e->_utmp1 = field(r.arg[1]);
            e->_utmp2 = field(r.arg[2]);
            if (r.store == CZB) e->_utmp3 = f(7, 3);
            break;
        case ARG0: e->_utmp0 = field(r.arg[0]); break;
        case BARE: break;
        case BRANCH_COND:
            e->cond = cond_func[f(11, 8)];
            e->_itmp0 = int32_t(f(7, 0) << 24) >> 23; // x2, sign-extended from bit 8
            break;
        case BRANCH: e->_itmp0 = int32_t(f(10, 0) << 21) >> 20; break;
        case BL_HIGH: e->_itmp0 = int32_t(f(10, 0) << 21) >> 9; break; // << 12, from bit 22
        }
    }
    // The operand record of a row with one; false when it does not decode.
    bool action(const Row &r, act_func_t &fn, action_struct &rec) const {
        switch (r.act) {
        case NO_ACT: return true;
        case LDM_TIMING: fn = decode_ldmtiming(f(10, 8), &rec); break;
        case STM_TIMING: fn = decode_stmtiming(f(10, 8), &rec); break;
        case MUL_TIMING: fn = decode_multtiming(f(5, 3) * 8 + 1, &rec); break;
        }
        return fn != nullptr;
    }
};

} // namespace

inst_type_t thumb_mode_decode(uint32_t pc) {
    tid_t *e = global.iptr;
    tid_begin_decode(pc);
    Dec16 d{e,
            0,
            isFeature(archv5_and_higher_FEATURE),
            isFeature(arm7_FEATURE),
            isFeature(media_FEATURE),
            isFeature(archv6_t2_FEATURE)};
    d.h = fetch16(pc);
    preset(e, 2, sem_func_default_inst_t);
    inst_type_t kind = inst_default_inst_t;
    for (const Row &r : kRows) {
        if ((d.h & r.mask) != r.match) continue;
        // Condition 1110 is the permanently undefined space (UDF): it keeps the default
        // handler; 1111 is SWI, which must not take the never-true evaluator.
        if (r.store == BRANCH_COND && d.f(11, 8) >= 14) continue;
        act_func_t fn = nullptr;
        action_struct rec{};
        if (!d.action(r, fn, rec)) continue;
        kind = r.kind;
        if (!d.gate_open(r.gate)) continue;
        d.usage(r);
        d.operands(r);
        if (fn) tid_set_action(e, 0, fn, rec);
    }
    clearAltInsStack();
    return kind;
}
