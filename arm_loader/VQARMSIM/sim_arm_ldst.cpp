// A32 load, store, multiple-transfer, swap and doubleword handlers.
#include <array>

#include "sim_arm.h"
#include "sim_fast_a32.h"

using namespace a32_direct;

namespace {

// The user-bank rule of LDM/STM with the S bit: R8-R14 from FIQ mode and R13-R14 from every
// other mode name the saved user copies.
inline uint32_t &user_reg(uint32_t i) {
    // The saved user copies start at R8, so R13 sits at index 5 and R14 at index 6. Whatever the
    // bank rule leaves out, R15 included, falls through to the current register.
    uint32_t mode = global.shadow_cpsr.mode;
    if ((mode == fast_interrupt_mode && i >= 8 && i <= 14) ||
        (mode != fast_interrupt_mode && (i == 13 || i == 14)))
        return global.usr.reg[i - 8];
    return reg(i);
}

// Slots that may be empty go through here. The slot-0 address actions are called directly instead,
// so they must not be null.
inline void run(act_func_t f, action_struct *ap) {
    if (f) f(ap);
}

// A word loaded into R15: interworking by the set-state action, then the core's mask.
inline void load_pc(uint32_t v, act_func_t setstate, action_struct *ap) {
    // The action receives only its own argument block, so the loaded word has to be in R15 before
    // it runs. Masking waits until afterwards, which lets the action run with the low bits still
    // in place.
    global.reg[15].u = v;
    run(setstate, ap);
    global.reg[15].u &= load_pc_mask;
    branch_to(global.reg[15].u);
}

// The slot-0 action leaves the address in global.mode_2_addr, so it has to run before that field
// is read.
template <bool any_address> inline void ldr(const char *name) {
    tid_t *e = entry();
    if (cond_passes(e)) {
        mcycle_latency = 1;
        e->_act_func0(e->_ap0);
        uint32_t addr = global.mode_2_addr, v;
        if (any_address)
            mread_w_u(&v, addr);
        else
            v = mem_read<uint32_t>(addr & ~3u);
        // After the aligned read, the rotation brings the addressed byte down to bits 7:0. With
        // the word 0x44332211 and an address ending in 1, the rotation is by 8 and gives
        // 0x11443322. An aligned address rotates by 0.
        v = rotate_right(v, 8 * (addr & 3));
        uint32_t rd = e->_utmp1 & 15;
        if (rd == 15) {
            load_pc(v, e->_act_func1, e->_ap1);
            // A load into R15 costs a fixed 5 cycles, and the entry's own count is not added.
            cycles(5);
        } else {
            reg(rd) = v;
            cycles(e->cycle_count);
        }
    }
    a32_trace(name);
}

// The single stores: put writes Rd (_utmp0) at the address the slot-0 action formed.
template <typename Put> inline void store_rd(tid_t *e, Put put) {
    // Rd is read after the address action, so if that action writes back to a base that is also
    // Rd, the updated value is stored. STRD below uses the opposite order.
    e->_act_func0(e->_ap0);
    uint32_t rd = e->_utmp0 & 15;
    // This changes R15 itself and not a copy, so it stays 4 higher when the handler goes on to its
    // trace.
    if (rd == 15) reg(15) += 4; // a stored PC reads as the address + 12
    put(reg(rd));
    cycles(e->cycle_count);
}

// The lambda captures nothing. It takes the address from global.mode_2_addr when store_rd calls
// it, which is after the slot-0 action.
template <bool any_address> inline void str(const char *name) {
    tid_t *e = entry();
    if (cond_passes(e))
        store_rd(e, [](uint32_t v) {
            uint32_t addr = global.mode_2_addr;
            if (any_address)
                mwrite_w_u(&v, addr);
            else
                mem_write<uint32_t>(addr & ~3u, v);
        });
    a32_trace(name);
}

inline void ldrb() {
    tid_t *e = entry();
    if (cond_passes(e)) {
        mcycle_latency = 2;
        e->_act_func0(e->_ap0);
        // The byte is zero-extended into the whole register, so no sign or rotation step follows.
        reg(e->_utmp1) = mem_read<uint8_t>(global.mode_2_addr);
        cycles(e->cycle_count);
    }
    a32_trace("LDRB");
}

inline void strb() {
    tid_t *e = entry();
    if (cond_passes(e)) store_rd(e, [](uint32_t v) { mem_write<uint8_t>(global.mode_2_addr, uint8_t(v)); });
    a32_trace("STRB");
}

} // namespace

// The _0 handlers clear the low two address bits before the access, and the _1 handlers pass the
// full address on. The addresses of these functions also serve as lookup keys in kDirect, so each
// must remain a distinct function.
void sem_func_LDR_0() { ldr<false>("LDR"); }
void sem_func_LDR_1() { ldr<true>("LDR"); }
void sem_func_STR_0() { str<false>("STR"); }
void sem_func_STR_1() { str<true>("STR"); }
void sem_func_LDRB() { ldrb(); }
void sem_func_STRB() { strb(); }

// ---- direct forms of the single transfers (sim_fast.h) ----

namespace {

// One handler with its direct forms. base is the key compared with an entry's sem_func, and load
// helps decide which entry field names Rd.
struct xfer_row {
    sem_func_t base;
    bool load;
    // The first index is the numeric value of Addr, the second is 1 when the condition code is 14.
    // Addr::reg_lit has no row here, because it arises only for loads into R15.
    uint16_t form[kAddrs][2]; // [address form][always]
};

// Turns the run-time style flag into a template argument, so the conditional and unconditional
// variants are separate instantiations with their own form numbers.
template <Xfer x, Addr a> constexpr uint16_t pick(bool always) {
    return always ? form_of<xfer_direct<x, a, true>>() : form_of<xfer_direct<x, a, false>>();
}
template <Addr a, bool v5pc> constexpr uint16_t pc_pick(bool always) {
    return always ? form_of<ldr_pc_direct<a, v5pc, true>>() : form_of<ldr_pc_direct<a, v5pc, false>>();
}
// Flattens two flags into one index, v5pc * 2 + always, so entry 3 is v5pc with condition 14.
// a32_fast_ldst computes the same index, and the two must change together.
template <Addr a> constexpr std::array<uint16_t, 4> pc_row() {
    return {pc_pick<a, false>(false), pc_pick<a, false>(true), pc_pick<a, true>(false),
            pc_pick<a, true>(true)};
}
// LDR into R15, by address form: [v5pc][always].
constexpr std::array<uint16_t, 4> kLoadPc[kAddrs + 1] = {
    pc_row<Addr::imm_off>(), pc_row<Addr::imm_pre>(),  pc_row<Addr::reg_off>(),
    pc_row<Addr::reg_pre>(), pc_row<Addr::imm_post>(), pc_row<Addr::reg_post>(),
    pc_row<Addr::literal>(), pc_row<Addr::lsl_off>(),  pc_row<Addr::reg_lit>(),
};

// The rows must stand in the numeric order of Addr, since the lookup uses int(a) directly. A new
// address form needs its row at the matching place here and in kLoadPc.
template <Xfer x> constexpr xfer_row row(sem_func_t base, bool load) {
    return {base,
            load,
            {{pick<x, Addr::imm_off>(false), pick<x, Addr::imm_off>(true)},
             {pick<x, Addr::imm_pre>(false), pick<x, Addr::imm_pre>(true)},
             {pick<x, Addr::reg_off>(false), pick<x, Addr::reg_off>(true)},
             {pick<x, Addr::reg_pre>(false), pick<x, Addr::reg_pre>(true)},
             {pick<x, Addr::imm_post>(false), pick<x, Addr::imm_post>(true)},
             {pick<x, Addr::reg_post>(false), pick<x, Addr::reg_post>(true)},
             {pick<x, Addr::literal>(false), pick<x, Addr::literal>(true)},
             {pick<x, Addr::lsl_off>(false), pick<x, Addr::lsl_off>(true)}}};
}

constexpr xfer_row kDirect[] = {
    row<Xfer::ldr>(sem_func_LDR_0, true),  row<Xfer::ldr_any>(sem_func_LDR_1, true),
    row<Xfer::str>(sem_func_STR_0, false), row<Xfer::str_any>(sem_func_STR_1, false),
    row<Xfer::ldrb>(sem_func_LDRB, true),  row<Xfer::strb>(sem_func_STRB, false),
};
// The mode-3 transfers name Rd in _utmp0.
// clang-format off
constexpr xfer_row kMode3[] = {
    row<Xfer::ldrh>(sem_func_LDRH, true),   row<Xfer::ldrsh>(sem_func_LDRSH, true),
    row<Xfer::ldrsb>(sem_func_LDRSB, true), row<Xfer::strh>(sem_func_STRH, false),
};
// clang-format on

} // namespace

// Translates a decoded single transfer into a direct form, or returns false to leave it to its
// handler. op is edited in place, so its operand fields have meaning only when the result is true.
bool a32_fast_ldst(const tid_t *e, fast_op &op) {
    const sem_func_t base = e->sem_func;
    const xfer_row *r = nullptr;
    bool mode3 = false;
    for (const xfer_row &d : kDirect)
        if (d.base == base) r = &d;
    for (const xfer_row &d : kMode3)
        if (d.base == base) r = &d, mode3 = true;
    // The forms' cycles are the entry's, never negative.
    if (!r || !e->_ap0 || op.cyc < 0) return false;
    // Mode-2 loads name Rd in _utmp1, the rest in _utmp0; R15 keeps the handler.
    const uint32_t rd = (r->load && !mode3 ? e->_utmp1 : e->_utmp0) & 15;
    // Into R15: the word load only, its interworking the set-state action's (slot 1).
    const act_func_t state = e->_act_func1;
    // A null set-state action is accepted as well. It later selects the same forms as
    // act_func_setstate_set_state_0.
    if (rd == 15 && (base != sem_func_LDR_0 || (state && state != act_func_setstate_set_state_0 &&
                                                state != act_func_setstate_set_state_1)))
        return false;
    const act_func_t act = e->_act_func0;
    const action_struct *ap = e->_ap0;
    // A subtracted offset is stored as its two's complement, so one wrapping addition serves both
    // directions: 4 with up clear becomes 0xFFFFFFFC.
    auto imm_offset = [&](uint32_t off, uint32_t up) { op.imm = up ? off : 0u - off; };
    // kind packs the shift type in bits 1:0 and the add flag in bit 2. An added LSL is therefore
    // 4, and a subtracted one 0.
    auto reg_offset = [&](uint32_t type, uint32_t rm, uint32_t amt, uint32_t up) {
        op.kind = uint8_t((type & 3) | (up ? 4 : 0));
        op.r2 = uint8_t(rm & 15);
        op.amt = uint8_t(amt & 31);
    };
    Addr a;
    // Each action keeps its operands in its own _utmp order, so the field numbers differ from
    // branch to branch and cannot be shared. In the mode-2 offset forms, the last field used
    // separates write-back from plain offset.
    if (act == act_func_mode2_imm_off) {
        op.r1 = uint8_t(ap->_utmp1 & 15);
        imm_offset(ap->_utmp2, ap->_utmp0);
        a = ap->_utmp3 ? Addr::imm_pre : Addr::imm_off;
    } else if (act == act_func_mode2_scl_reg_off) {
        op.r1 = uint8_t(ap->_utmp4 & 15);
        reg_offset(ap->_utmp0, ap->_utmp1, ap->_utmp2, ap->_utmp3);
        a = ap->_utmp5 ? Addr::reg_pre : Addr::reg_off;
    } else if (act == act_func_mode2_imm_pst_indx) {
        op.r1 = uint8_t(ap->_utmp0 & 15);
        imm_offset(ap->_utmp2, ap->_utmp1);
        a = Addr::imm_post;
    } else if (act == act_func_mode2_scl_reg_pst_indx) {
        op.r1 = uint8_t(ap->_utmp0 & 15);
        reg_offset(ap->_utmp1, ap->_utmp2, ap->_utmp3, ap->_utmp4);
        a = Addr::reg_post;
    } else if (act == act_func_mode3_imm_off || act == act_func_mode3_imm_pre_indx) {
        op.r1 = uint8_t(ap->_utmp1 & 15);
        imm_offset(ap->_utmp2, ap->_utmp0);
        a = act == act_func_mode3_imm_off ? Addr::imm_off : Addr::imm_pre;
    } else if (act == act_func_mode3_reg_off || act == act_func_mode3_reg_pre_indx) {
        op.r1 = uint8_t(ap->_utmp1 & 15);
        // Mode-3 register offsets have no shift, which is expressed as type 0 with amount 0. When
        // added, they end up in the lsl_off form below.
        reg_offset(0, ap->_utmp2, 0, ap->_utmp0);
        a = act == act_func_mode3_reg_off ? Addr::reg_off : Addr::reg_pre;
    } else if (act == act_func_mode3_imm_pst_indx || act == act_func_mode3_reg_pst_indx) {
        op.r1 = uint8_t(ap->_utmp0 & 15);
        if (act == act_func_mode3_imm_pst_indx) {
            imm_offset(ap->_utmp2, ap->_utmp1);
            a = Addr::imm_post;
        } else {
            reg_offset(0, ap->_utmp2, 0, ap->_utmp1);
            a = Addr::reg_post;
        }
    } else {
        // An unrecognised addressing action cannot be translated, so the handler has to run it.
        return false;
    }
    // Direct steps do not keep R15: an offset from it becomes a literal address, other uses
    // keep the handler.
    if (op.r1 == 15 && a == Addr::imm_off) {
        // The address is a constant once the instruction's location is known. If sz_2_inst is 8,
        // an instruction at 0x8000 with offset -4 gets 0x8004.
        op.imm = e->address + global.sz_2_inst + op.imm;
        a = Addr::literal;
    }
    // A jump table (R15 plus a register offset, into R15): R15's value as the base.
    if (op.r1 == 15 && a == Addr::reg_off && rd == 15) {
        // A register offset leaves op.imm unused, so the constant base can go there while r2, kind
        // and amt still describe the index.
        op.imm = e->address + global.sz_2_inst;
        a = Addr::reg_lit;
    }
    const bool by_reg = a == Addr::reg_off || a == Addr::reg_pre || a == Addr::reg_post || a == Addr::reg_lit;
    // This test must follow the two conversions above, which turn the acceptable R15 bases into
    // constants, and precede the lsl_off change below. by_reg does not cover lsl_off, so an Rm of
    // R15 would otherwise slip through.
    if ((a != Addr::literal && a != Addr::reg_lit && op.r1 == 15) || (by_reg && op.r2 == 15)) return false;
    // Rm shifted left and added: the form without the shift type and sign.
    if (a == Addr::reg_off && op.kind == 4) a = Addr::lsl_off;
    op.r0 = uint8_t(rd);
    if (rd == 15) {
        op.writes_pc = true;
        // The first half of the row serves a null or set_state_0 action and the second half
        // set_state_1; the last term picks the unconditional variant.
        op.form = kLoadPc[int(a)][(state == act_func_setstate_set_state_1 ? 2 : 0) + (op.cc == 14)];
        return true;
    }
    op.form = r->form[int(a)][op.cc == 14];
    return true;
}

namespace {
// The halfword and signed loads: the value at the mode-3 address, extended to a word as S.
template <typename T, typename S> void mode3_load(const char *name) {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        T v;
        if constexpr (sizeof(T) == 2)
            mread_h_u(&v, global.mode_3_addr);
        else
            mem_read_b(&v, global.mode_3_addr);
        // The cast to S decides the extension. Byte 0x80 as int8_t gives 0xFFFFFF80, while
        // halfword 0x8000 as uint16_t gives 0x00008000.
        reg(e->_utmp0) = uint32_t(int32_t(S(v)));
        cur_insn_cycle_count += e->cycle_count;
    }
    a32_trace(name);
}
} // namespace

void sem_func_LDRH() { mode3_load<uint16_t, uint16_t>("LDRH"); }
void sem_func_LDRSB() { mode3_load<uint8_t, int8_t>("LDRSB"); }
void sem_func_LDRSH() { mode3_load<uint16_t, int16_t>("LDRSH"); }

// Shares store_rd with the mode-2 stores, including its handling of R15 as Rd; only the address
// field and the width differ.
void sem_func_STRH() {
    tid_t *e = global.iptr;
    if (cond_passes(e))
        store_rd(e, [](uint32_t v) {
            uint16_t h = uint16_t(v);
            mwrite_h_u(&h, global.mode_3_addr);
        });
    a32_trace("STRH");
}

// ---- multiple transfers ----

namespace {
// R0-R14 of list from or to the words at addr on, in ascending order, each followed by the
// per-register action (slot 1); n counts them. Returns the address after the last word.
template <typename To> uint32_t load_list(tid_t *e, uint32_t list, uint32_t addr, int16_t &n, To to) {
    // Clearing the lowest set bit on each pass gives ascending order. The list 0x8013 visits R0,
    // R1 and R4, adds 3 to n and returns addr + 12; bit 15 is masked off and left to the caller.
    for (uint32_t bits = list & 0x7FFF; bits; bits &= bits - 1) {
        uint32_t i = uint32_t(__builtin_ctz(bits));
        uint32_t v;
        mem_read_w(&v, addr);
        to(i) = v;
        // cur_reg has to name this register before the slot-1 action runs, since the action is
        // given no register number.
        e->cur_reg = int16_t(i);
        addr += 4;
        run(e->_act_func1, e->_ap1);
        ++n;
    }
    return addr;
}
template <typename From> uint32_t store_list(tid_t *e, uint32_t list, uint32_t addr, int16_t &n, From from) {
    for (uint32_t bits = list & 0x7FFF; bits; bits &= bits - 1) {
        uint32_t i = uint32_t(__builtin_ctz(bits));
        // from is called once per register, in ascending order and before the word is written. The
        // lambda in sem_func_STM_1 keeps state between calls and depends on this.
        uint32_t v = from(i);
        mem_write_w(&v, addr);
        addr += 4;
        ++n;
        e->cur_reg = int16_t(i);
        run(e->_act_func1, e->_ap1);
    }
    return addr;
}
// The current-bank counterpart of user_reg, with the same signature so that either can be passed
// to load_list.
uint32_t &own_reg(uint32_t i) { return reg(i); }
} // namespace

// ---- direct forms of LDM and STM without the user bank ----

namespace {

template <bool Pc, bool V5Pc> constexpr uint16_t ldm_pick(bool always) {
    return always ? form_of<ldm_direct<Pc, V5Pc, true>>() : form_of<ldm_direct<Pc, V5Pc, false>>();
}
template <bool Pc> constexpr uint16_t stm_pick(bool always) {
    return always ? form_of<stm_direct<Pc, true>>() : form_of<stm_direct<Pc, false>>();
}

} // namespace

// Covers only sem_func_LDM_1 and sem_func_STM_1. The register list is fixed in the entry, so the
// count, start offset and cycles are worked out once here instead of on each execution.
bool a32_fast_multi(const tid_t *e, fast_op &op) {
    const sem_func_t base = e->sem_func;
    const bool load = base == sem_func_LDM_1;
    if (!load && base != sem_func_STM_1) return false;
    const action_struct *ap = e->_ap0;
    if (!ap) return false;
    const act_func_t act = e->_act_func0;
    uint32_t rn, list, wb;
    bool down, before;
    if (act == act_func_mode4_inc_after || act == act_func_mode4_inc_before) {
        // The increment actions hold write-back before the list, while the decrement actions hold
        // the list before write-back.
        rn = ap->_utmp0, wb = ap->_utmp1, list = ap->_utmp2, down = false;
        before = act == act_func_mode4_inc_before;
    } else if (act == act_func_mode4_dec_after || act == act_func_mode4_dec_before) {
        rn = ap->_utmp0, list = ap->_utmp1, wb = ap->_utmp2, down = true;
        before = act == act_func_mode4_dec_before;
    } else {
        return false;
    }
    list &= 0xFFFF;
    const uint32_t handler_list = (load ? e->_utmp0 : e->_utmp1) & 0xFFFF;
    // The action and the handler each carry a copy of the list, and for stores of Rn too. The
    // direct form keeps one copy, so they must agree. An empty list or R15 as base also stays with
    // the handler.
    if (list == 0 || list != handler_list || (rn & 15) == 15 || (!load && (e->_utmp0 & 15) != (rn & 15)))
        return false;
    const uint32_t n = count_set(list), low = count_set(list & 0x7FFF);
    const bool pc_in = (list & 0x8000) != 0;
    // The per-register usage action (slot 1), the interworking (LDM slot 2) and the timing
    // (LDM slot 3, STM slot 2) that the handler runs.
    const act_func_t usage = e->_act_func1;
    if (usage && usage != act_func_ruinfo_reg_usage_info_0 && usage != act_func_ruinfo_reg_usage_info_1)
        return false;
    // Only the _0 usage action adds the listed registers to op.used; R15 is left out, as the
    // handlers never run the usage action for it.
    if (usage == act_func_ruinfo_reg_usage_info_0) op.used = (op.used | (list & 0x7FFF)) & 0xFFFFu;
    const act_func_t state = load ? e->_act_func2 : nullptr, timing = load ? e->_act_func3 : e->_act_func2;
    if (state && state != act_func_setstate_set_state_0 && state != act_func_setstate_set_state_1)
        return false;
    // Matches the nregs that the handlers report: sem_func_LDM_1 counts R15, sem_func_STM_1 does
    // not.
    const int32_t nregs = int32_t(load ? low + pc_in : low);
    // For R0-R3 with R15, nregs is 5 and both load timings give 9. For R0-R3 alone they give 4 and
    // 6, and the two store timings give 4 and 5.
    if (timing == act_func_ldmtiming_timing_ldm_0)
        op.cyc = nregs == 1 ? 2 : nregs + 4 * pc_in;
    else if (timing == act_func_ldmtiming_timing_ldm_1)
        op.cyc = nregs + 2 * pc_in + 2;
    else if (timing == act_func_stmtiming_timing_stm_0)
        op.cyc = nregs == 1 ? 2 : nregs;
    else if (timing == act_func_stmtiming_timing_stm_1)
        op.cyc = nregs + 1;
    else if (!timing)
        op.cyc = 0;
    else
        return false;
    op.r1 = uint8_t(rn & 15);
    op.imm = list;
    op.amt = uint8_t(n);
    // Offset from Rn to the lowest word, since transfers run upwards even in the decrement modes.
    // With Rn = 0x1000 and n = 3, decrement-before starts at 0xFF4, decrement-after at 0xFF8,
    // increment-before at 0x1004 and increment-after at 0x1000. R15 counts in n because it takes a
    // word too.
    op.imm2 = down ? (before ? 0u - 4 * n : 4 - 4 * n) : (before ? 4u : 0u);
    op.kind = uint8_t((wb ? 1 : 0) | (down ? 2 : 0));
    const bool always = op.cc == 14;
    if (load) {
        // Only a load can change R15; a store with R15 in its list merely reads it.
        op.writes_pc = pc_in;
        const bool v5pc = state == act_func_setstate_set_state_1;
        op.form = !pc_in ? ldm_pick<false, false>(always)
                  : v5pc ? ldm_pick<true, true>(always)
                         : ldm_pick<true, false>(always);
    } else {
        op.form = pc_in ? stm_pick<true>(always) : stm_pick<false>(always);
    }
    return true;
}

void sem_func_LDM_1() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        // The address action comes before the loads, so a base register that is also in the list
        // ends up with the loaded word, whatever the action wrote to it.
        e->_act_func0(e->_ap0);
        uint32_t list = e->_utmp0 & 0xFFFF;
        int16_t n = 0;
        uint32_t addr = load_list(e, list, global.mode_4_addr & ~3u, n, own_reg);
        e->pcset = 0;
        if (list & 0x8000) {
            uint32_t v;
            mem_read_w(&v, addr);
            load_pc(v, e->_act_func2, e->_ap2);
            e->pcset = 1;
            ++n;
        }
        // nregs and pcset must both be final before the slot-3 action runs, because it gets them
        // through the entry and not as arguments.
        e->nregs = n;
        run(e->_act_func3, e->_ap3);
    }
    a32_trace("LDM");
}

void sem_func_LDM_2() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        int16_t n = 0;
        // The words go to the user bank through user_reg, and bit 15 of the list is ignored. The
        // closing action sits in slot 2 here, not slot 3 as in sem_func_LDM_1.
        load_list(e, e->_utmp0, global.mode_4_addr & ~3u, n, user_reg);
        e->nregs = n;
        e->pcset = 0;
        run(e->_act_func2, e->_ap2);
    }
    a32_trace("LDM");
}

// LDM with R15 and the S bit: the exception return.
void sem_func_LDM_3() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        int16_t n = 0;
        // The registers are loaded while the current mode is still in force, so they land in its
        // bank; the exception return has to stay last.
        uint32_t addr = load_list(e, e->_utmp0, global.mode_4_addr & ~3u, n, own_reg);
        uint32_t pc;
        mem_read_w(&pc, addr);
        global.reg[15].u = pc;
        e->nregs = n;
        e->pcset = 1;
        run(e->_act_func2, e->_ap2);
        // The restored T flag, not bit 0 of the loaded word, chooses the instruction set.
        a32_exception_return(pc);
    }
    a32_trace("LDM");
}

void sem_func_STM_1() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t rn = e->_utmp0 & 15, list = e->_utmp1 & 0xFFFF;
        // Saved before the address action, which may change Rn.
        uint32_t b = reg(rn);
        e->_act_func0(e->_ap0);
        int16_t n = 0;
        // Rn stores as it stood before the action, or after the last register stored.
        uint32_t addr = store_list(e, list, global.mode_4_addr & ~3u, n, [&](uint32_t i) {
            // If Rn is the lowest register in the list, it stores the old base. Otherwise an
            // earlier call has refreshed b. With a base of 0x1000 that the action moves to 0x1008,
            // the list R1, R2 with Rn = R1 stores 0x1000 for R1, but R0, R1 stores 0x1008.
            if (i == rn) return b;
            b = reg(rn);
            return reg(i);
        });
        if (list & 0x8000) {
            // The extra 4 goes into a local copy, so unlike in store_rd R15 itself is unchanged.
            // This word follows the others at the highest address and is not added to n.
            uint32_t v = global.reg[15].u + 4;
            mem_write_w(&v, addr);
        }
        e->nregs = n;
        run(e->_act_func2, e->_ap2);
    }
    a32_trace("STM");
}

void sem_func_STM_2() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t rn = e->_utmp0 & 15;
        // Rn is read from the user bank before the address action, and this value is stored
        // wherever Rn stands in the list, with no refresh as in sem_func_STM_1.
        uint32_t b = user_reg(rn);
        e->_act_func0(e->_ap0);
        int16_t n = 0;
        store_list(e, e->_utmp1, global.mode_4_addr & ~3u, n,
                   [&](uint32_t i) { return i == rn ? b : user_reg(i); });
        e->nregs = n;
        run(e->_act_func2, e->_ap2);
    }
    a32_trace("STM");
}

// ---- swaps ----

void sem_func_SWP() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        // Both the address and the value to store are read before Rd is written, so Rd may be the
        // same register as either of them.
        uint32_t a = reg(e->_utmp0), v, m = reg(e->_utmp1);
        mem_read_w(&v, a);
        mem_write_w(&m, a);
        reg(e->_utmp2) = v;
        cur_insn_cycle_count += 4;
    }
    a32_trace("SWP");
}

void sem_func_SWPB() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        uint32_t a = reg(e->_utmp0);
        // Only the low byte of the source is stored, and the old byte reaches Rd zero-extended.
        uint8_t v, m = uint8_t(reg(e->_utmp1));
        mem_read_b(&v, a);
        mem_write_b(&m, a);
        reg(e->_utmp2) = v;
        cur_insn_cycle_count += 4;
    }
    a32_trace("SWPB");
}

// ---- doubleword transfers (cores with the DSP extension): Rt at the address, Rt+1 at
// the address + 4, after the addressing mode's write-back ----

void sem_func_LDRD_0() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        e->_act_func0(e->_ap0);
        uint32_t addr = global.mode_3_addr, lo, hi;
        // Both words are read before either register is written, and the writes follow the address
        // action, so a destination that is also the base keeps the loaded word.
        mem_read_w(&lo, addr);
        mem_read_w(&hi, addr + 4);
        reg(e->_utmp0) = lo;
        reg(e->_utmp1) = hi;
    }
    a32_trace("LDRD");
}

void sem_func_STRD() {
    tid_t *e = global.iptr;
    if (cond_passes(e)) {
        // Both registers are read before the address action, so write-back to a base that is also
        // stored does not alter the stored value.
        uint32_t lo = reg(e->_utmp0), hi = reg(e->_utmp1);
        e->_act_func0(e->_ap0);
        uint32_t addr = global.mode_3_addr;
        mem_write_w(&lo, addr);
        mem_write_w(&hi, addr + 4);
    }
    a32_trace("STRD");
}
