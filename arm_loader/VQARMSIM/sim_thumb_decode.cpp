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

inline uint32_t bit(uint32_t r) {
    return 1u << (r & 31);
}

// One decode of one halfword.
struct Dec16 {
    tid_t *e;
    uint32_t h;
    bool v5, arm7;
    int kind;

    // Interlock data, recorded only on cores with the interlock cycle model.
    void ue(uint32_t regs) {
        if (!v5) return;
        e->used_regs |= regs;
        e->first_exec_cycle_regs |= regs;
    }
    void u(uint32_t regs) {
        if (v5) e->used_regs |= regs;
    }
    void ex(uint32_t regs) {
        if (v5) e->first_exec_cycle_regs |= regs;
    }
    void s(uint32_t regs) {
        if (v5) e->set_regs |= regs;
    }
    void m(uint32_t regs) {
        if (v5) e->first_mem_cycle_regs |= regs;
    }
    void l(uint32_t regs) {
        if (v5) e->regs_with_next_cycle_latency |= regs;
    }
    void c1(int arm7_value) {
        if (v5) e->cycle_count = 1;
        if (arm7) e->cycle_count = arm7_value;
    }
    void cc0() {
        if (v5) e->dont_set_cc = 0;
    }
    bool match(uint32_t mask, uint32_t value) const { return (h & mask) == value; }

    uint32_t f(int hi, int lo) const { return (h >> lo) & ((1u << (hi - lo + 1)) - 1); }
    uint32_t hd() const { return (f(7, 7) << 3) | f(2, 0); } // Rd/Rn of the high-register forms

    void set(sem_func_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        e->sem_func = fn;
        e->_utmp0 = a0;
        e->_utmp1 = a1;
        e->_utmp2 = a2;
    }
};

// Row kinds: rows 1 to 67 are 97 to 163 in table order, the rest as listed.
constexpr int kind_of(int row) {
    constexpr int late[] = {187, 197, 198, 199, 200, 255, 256};
    return row <= 67 ? 96 + row : late[row - 68];
}

// The 2-operand data-processing rows: u0 Rd [2:0], u1 Rm [5:3], both read.
void alu2(Dec16 &d, int row, sem_func_t fn, bool compare = false) {
    d.kind = kind_of(row);
    d.ue(bit(d.f(2, 0)) | bit(d.f(5, 3)));
    if (compare) d.cc0();
    d.set(fn, d.f(2, 0), d.f(5, 3));
}

} // namespace

inst_type_t thumb_mode_decode(uint32_t pc) {
    tid_t *e = global.iptr;
    tid_begin_decode(pc);
    Dec16 d{e, 0, isFeature(archv5_and_higher_FEATURE), isFeature(arm7_FEATURE), inst_default_inst_t};
    d.h = fetch16(pc);
    preset(e, 2, sem_func_default_inst_t);

    const uint32_t r20 = d.f(2, 0), r53 = d.f(5, 3), r86 = d.f(8, 6), r108 = d.f(10, 8);
    const uint32_t imm5 = d.f(10, 6), imm8 = d.f(7, 0), hm = d.f(6, 3);

    if (d.match(0xFFC0, 0x4140)) alu2(d, 1, sem_func_ADC_T);
    if (d.match(0xFE00, 0x1C00)) {
        d.kind = kind_of(2);
        d.ue(bit(r53));
        d.set(sem_func_ADD1_T, r53, r86, r20);
    }
    if (d.match(0xF800, 0x3000)) {
        d.kind = kind_of(3);
        d.ue(bit(r108));
        d.set(sem_func_ADD2_T, r108, imm8);
    }
    if (d.match(0xFE00, 0x1800)) {
        d.kind = kind_of(4);
        d.ue(bit(r53) | bit(r86));
        d.set(sem_func_ADD3_T, r53, r86, r20);
    }
    if (d.match(0xFF00, 0x4400)) {
        d.kind = kind_of(5);
        d.ue(bit(d.hd()) | bit(hm));
        d.set(sem_func_ADD4_T, d.hd(), hm);
    }
    if (d.match(0xF800, 0xA000)) {
        d.kind = kind_of(6);
        d.set(sem_func_ADD5_T, r108, imm8 * 4);
    }
    if (d.match(0xF800, 0xA800)) {
        d.kind = kind_of(7);
        d.ue(bit(13));
        d.set(sem_func_ADD6_T, r108, imm8 * 4);
    }
    if (d.match(0xFF80, 0xB000)) {
        d.kind = kind_of(8);
        d.ue(bit(13));
        d.set(sem_func_ADD7_T, d.f(6, 0) * 4);
    }
    if (d.match(0xFFC0, 0x4000)) alu2(d, 9, sem_func_AND_T);
    if (d.match(0xF800, 0x1000)) {
        d.kind = kind_of(10);
        d.ue(bit(r53));
        d.set(sem_func_ASR1_T, imm5, r53, r20);
    }
    if (d.match(0xFFC0, 0x4100)) {
        d.kind = kind_of(11);
        d.ue(bit(r53));
        d.set(sem_func_ASR2_T, r53, r20);
    }
    // Condition 1110 is the permanently undefined space (UDF): it keeps the default handler.
    // Condition 1111 is SWI (row 66), which must not inherit the never-true evaluator.
    if (d.match(0xF000, 0xD000) && d.f(11, 8) < 14) {
        d.kind = kind_of(12);
        e->sem_func = sem_func_B1_T;
        e->cond = cond_func[d.f(11, 8)];
        e->_itmp0 = int32_t(imm8 << 24) >> 23; // x2, sign-extended from bit 8
    }
    if (d.match(0xF800, 0xE000)) {
        d.kind = kind_of(13);
        e->sem_func = sem_func_B2_T;
        e->_itmp0 = int32_t(d.f(10, 0) << 21) >> 20;
    }
    if (d.match(0xFFC0, 0x4380)) alu2(d, 14, sem_func_BIC_T);
    if (d.match(0xFF00, 0xBE00)) {
        d.kind = kind_of(15);
        e->sem_func = sem_func_BKPT_T;
    }
    if (d.match(0xF800, 0xF000)) {
        d.kind = kind_of(16);
        e->sem_func = sem_func_BL1a_T;
        e->_itmp0 = int32_t(d.f(10, 0) << 21) >> 9; // << 12, sign-extended from bit 22
    }
    if (d.match(0xF800, 0xF800)) {
        d.kind = kind_of(17);
        d.set(sem_func_BL1b_T, d.f(10, 0) * 2);
    }
    if (d.match(0xF800, 0xE800)) {
        d.kind = kind_of(18);
        d.set(sem_func_BL1c_T, d.f(10, 0), d.f(10, 0) * 2);
    }
    if (d.match(0xFF80, 0x4700)) {
        d.kind = kind_of(19);
        d.set(sem_func_BX_T, hm);
    }
    if (d.match(0xFF80, 0x4780)) {
        d.kind = kind_of(20);
        if (d.arm7) d.set(sem_func_BX2_T_0, hm);
    }
    if (d.match(0xFFC0, 0x42C0)) alu2(d, 21, sem_func_CMN_T, true);
    if (d.match(0xF800, 0x2800)) {
        d.kind = kind_of(22);
        d.ue(bit(r108));
        d.cc0();
        d.set(sem_func_CMP1_T, r108, imm8);
    }
    if (d.match(0xFFC0, 0x4280)) alu2(d, 23, sem_func_CMP2_T, true);
    if (d.match(0xFF00, 0x4500)) {
        d.kind = kind_of(24);
        d.ue(bit(d.hd()) | bit(hm));
        d.cc0();
        d.set(sem_func_CMP3_T, d.hd(), hm);
    }
    if (d.match(0xFFC0, 0x4040)) alu2(d, 25, sem_func_EOR_T);
    if (d.match(0xF800, 0xC800)) {
        action_struct rec{};
        if (act_func_t fn = decode_ldmtiming(r108, &rec)) {
            d.kind = kind_of(26);
            d.set(sem_func_LDMIA_T, r108, imm8);
            tid_set_action(e, 0, fn, rec);
        }
    }
    struct Ld {
        uint32_t mask, match;
        sem_func_t fn;
        bool reg; // register offset (Rm [8:6]) or scaled immediate
        uint32_t scale;
    };
    static const Ld loads[] = {
        {0xF800, 0x6800, sem_func_LDR1_T, false, 4},  {0xFE00, 0x5800, sem_func_LDR2_T, true, 0},
        {0xF800, 0x7800, sem_func_LDRB1_T, false, 1}, {0xFE00, 0x5C00, sem_func_LDRB2_T, true, 0},
        {0xF800, 0x8800, sem_func_LDRH1_T, false, 2}, {0xFE00, 0x5A00, sem_func_LDRH2_T, true, 0},
        {0xFE00, 0x5600, sem_func_LDRSB_T, true, 0},  {0xFE00, 0x5E00, sem_func_LDRSH_T, true, 0},
    };
    static const int load_rows[] = {27, 28, 31, 32, 33, 34, 35, 36};
    for (int i = 0; i < 8; ++i) {
        const Ld &ld = loads[i];
        if (!d.match(ld.mask, ld.match)) continue;
        d.kind = kind_of(load_rows[i]);
        d.ue(bit(r53) | (ld.reg ? bit(r86) : 0));
        d.s(bit(r20));
        d.c1(3);
        d.set(ld.fn, r53, ld.reg ? r86 : imm5 * ld.scale, r20);
    }
    if (d.match(0xF800, 0x4800)) {
        d.kind = kind_of(29);
        d.s(bit(r108));
        d.c1(3);
        d.set(sem_func_LDR3_T, r108, imm8 * 4);
    }
    if (d.match(0xF800, 0x9800)) {
        d.kind = kind_of(30);
        d.set(sem_func_LDR4_T, imm8 * 4, r108);
    }
    if (d.match(0xF800, 0x0000)) {
        d.kind = kind_of(37);
        d.ue(bit(r53));
        d.set(sem_func_LSL1_T, imm5, r20, r53);
    }
    if (d.match(0xFFC0, 0x4080)) {
        d.kind = kind_of(38);
        d.ue(bit(r53));
        d.set(sem_func_LSL2_T, r53, r20);
    }
    if (d.match(0xF800, 0x0800)) {
        d.kind = kind_of(39);
        d.ue(bit(r53));
        d.set(sem_func_LSR1_T, imm5, r53, r20);
    }
    if (d.match(0xFFC0, 0x40C0)) {
        d.kind = kind_of(40);
        d.ue(bit(r53));
        d.set(sem_func_LSR2_T, r53, r20);
    }
    if (d.match(0xF800, 0x2000)) {
        d.kind = kind_of(41);
        d.set(sem_func_MOV1_T, r108, imm8);
    }
    if (d.match(0xFFC0, 0x1C00)) {
        d.kind = kind_of(42);
        d.ue(bit(r53));
        d.set(sem_func_MOV2_T, r20, r53);
    }
    if (d.match(0xFF00, 0x4600)) {
        d.kind = kind_of(43);
        d.ue(bit(hm));
        d.set(sem_func_MOV3_T, d.hd(), hm);
    }
    if (d.match(0xFF87, 0x4687)) {
        d.kind = kind_of(44);
        d.ue(bit(hm));
        e->sem_func = sem_func_MOV3_PC_T;
        e->_utmp0 = hm;
    }
    if (d.match(0xFFC0, 0x4340)) {
        action_struct rec{};
        if (act_func_t fn = decode_multtiming(r53 * 8 + 1, &rec)) {
            d.kind = kind_of(45);
            d.ue(bit(r53) | bit(r20));
            d.l(bit(r20));
            d.set(sem_func_MUL_T, r53, r20);
            tid_set_action(e, 0, fn, rec);
        }
    }
    if (d.match(0xFFC0, 0x43C0)) {
        d.kind = kind_of(46);
        d.ue(bit(r53));
        d.set(sem_func_MVN_T, r20, r53);
    }
    if (d.match(0xFFC0, 0x4240)) {
        d.kind = kind_of(47);
        d.ue(bit(r53));
        d.set(sem_func_NEG_T, r53, r20);
    }
    if (d.match(0xFFC0, 0x4300)) {
        d.kind = kind_of(48);
        d.ue(bit(r53));
        d.set(sem_func_ORR_T, r20, r53);
    }
    if (d.match(0xFE00, 0xBC00)) {
        d.kind = kind_of(49);
        if (d.arm7) d.set(sem_func_POP1_T_0, imm8, d.f(8, 8));
        d.kind = kind_of(50);
        if (d.v5) d.set(sem_func_POP2_T_0, imm8, d.f(8, 8));
    }
    if (d.match(0xFE00, 0xB400)) {
        d.kind = kind_of(51);
        d.set(sem_func_PUSH_T, imm8, d.f(8, 8));
    }
    if (d.match(0xFFC0, 0x41C0)) {
        d.kind = kind_of(52);
        d.set(sem_func_ROR_T, r53, r20);
    }
    if (d.match(0xFFC0, 0x4180)) {
        d.kind = kind_of(53);
        d.set(sem_func_SBC_T, r20, r53);
    }
    if (d.match(0xF800, 0xC000)) {
        action_struct rec{};
        if (act_func_t fn = decode_stmtiming(r108, &rec)) {
            d.kind = kind_of(54);
            d.ue(bit(r108));
            d.set(sem_func_STMIA_T, r108, imm8);
            tid_set_action(e, 0, fn, rec);
        }
    }
    if (d.match(0xF800, 0x6000)) {
        d.kind = kind_of(55);
        d.u(bit(r20) | bit(r53));
        d.ex(bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STR1_T, r53, imm5 * 4, r20);
    }
    if (d.match(0xFE00, 0x5000)) {
        d.kind = kind_of(56);
        d.u(bit(r86) | bit(r53) | bit(r20));
        d.ex(bit(r86) | bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STR2_T, r53, r86, r20);
    }
    if (d.match(0xF800, 0x9000)) {
        d.kind = kind_of(57);
        d.u(bit(r108));
        d.m(bit(r108));
        d.c1(2);
        d.set(sem_func_STR3_T, imm8 * 4, r108);
    }
    if (d.match(0xF800, 0x7000)) {
        d.kind = kind_of(58);
        d.u(bit(r20) | bit(r53));
        d.ex(bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STRB1_T, r20, r53, imm5);
    }
    if (d.match(0xFE00, 0x5400)) {
        d.kind = kind_of(59);
        d.u(bit(r86) | bit(r53) | bit(r20));
        d.ex(bit(r86) | bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STRB2_T, r20, r53, r86);
    }
    if (d.match(0xF800, 0x8000)) {
        d.kind = kind_of(60);
        d.u(bit(r20) | bit(r53));
        d.ex(bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STRH1_T, r20, r53, imm5 * 2);
    }
    if (d.match(0xFE00, 0x5200)) {
        d.kind = kind_of(61);
        d.u(bit(r86) | bit(r53) | bit(r20));
        d.ex(bit(r86) | bit(r53));
        d.m(bit(r20));
        d.c1(2);
        d.set(sem_func_STRH2_T, r20, r53, r86);
    }
    if (d.match(0xFE00, 0x1E00)) {
        d.kind = kind_of(62);
        d.ue(bit(r53));
        d.set(sem_func_SUB1_T, r53, r86, r20);
    }
    if (d.match(0xF800, 0x3800)) {
        d.kind = kind_of(63);
        d.ue(bit(r108));
        d.set(sem_func_SUB2_T, r108, imm8);
    }
    if (d.match(0xFE00, 0x1A00)) {
        d.kind = kind_of(64);
        d.ue(bit(r53) | bit(r86));
        d.set(sem_func_SUB3_T, r53, r86, r20);
    }
    if (d.match(0xFF80, 0xB080)) {
        d.kind = kind_of(65);
        d.ue(bit(13));
        d.set(sem_func_SUB4_T, d.f(6, 0) * 4);
    }
    if (d.match(0xFF00, 0xDF00)) {
        d.kind = kind_of(66);
        e->sem_func = sem_func_SWI_T;
    }
    if (d.match(0xFFC0, 0x4200)) {
        d.kind = kind_of(67);
        d.ue(bit(r20));
        d.cc0();
        d.set(sem_func_TST_T, r20, r53);
    }
    if (d.match(0xFF80, 0x4780)) {
        d.kind = kind_of(68);
        if (d.v5) d.set(sem_func_BLX2_T_0, hm);
    }
    const bool media = isFeature(media_FEATURE), t2 = isFeature(archv6_t2_FEATURE);
    if (d.match(0xFFC0, 0xB200)) {
        d.kind = kind_of(69);
        if (media) d.set(sem_func_SEXT16_0, r53, r20);
    }
    if (d.match(0xFFC0, 0xB240)) {
        d.kind = kind_of(70);
        if (media) d.set(sem_func_SEXT8_0, r53, r20);
    }
    if (d.match(0xFFC0, 0xB280)) {
        d.kind = kind_of(71);
        if (media) d.set(sem_func_UEXT16_0, r20, r53);
    }
    if (d.match(0xFFC0, 0xB2C0)) {
        d.kind = kind_of(72);
        if (media) d.set(sem_func_UEXT8_0, r20, r53);
    }
    if (d.match(0xFF00, 0xBF00)) {
        d.kind = kind_of(73);
        if (t2) d.set(sem_func_ITEHDR_0, d.f(3, 0), d.f(7, 4));
    }
    if (d.match(0xF500, 0xB100)) {
        d.kind = kind_of(74);
        if (t2) {
            d.set(sem_func_CZB_T2_0, r20, d.f(11, 11), d.f(9, 9));
            e->_utmp3 = d.f(7, 3);
        }
    }
    clearAltInsStack();
    return inst_type_t(d.kind);
}
