// Control-flow analysis for the profiler: instruction forms of ARM and Thumb code, their
// control-transfer class and targets, and the per-instruction target lists.
#include "armload_obj.h"
#include "armload_prof.h"

#include "breaks.h"
#include "loader.h"
#include "msg.h"
#include "target.h"

#include <algorithm>

namespace armload {

// When set, each halfword from 0xE800 up is read as the first half of a 32-bit instruction, and
// BL/BLX pairs may use the wider J1/J2 encodings. When clear, only a BL prefix followed by a
// matching suffix makes a 32-bit instruction.
bool cfa_thumb2 = false;
CtsLists cts_lists;

namespace {

// Size limits of the four lists in cts_lists. An entry that arrives when its list is full is
// dropped silently by the enter_ functions.
constexpr size_t CALL_MAX = 100, CALLI_MAX = 100, JUMP_MAX = 256, STEP_MAX = 10;

// Sign-extends the low bits of v; higher bits are masked off, so callers can pass the whole
// instruction word. Flipping the sign bit and subtracting it does the extension: for 8 bits, 0xFE
// becomes 0x7E, and 0x7E - 0x80 is -2.
int32_t sign_extend(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (m << 1) - 1;
    return static_cast<int32_t>((v ^ m) - m);
}

bool is_bl_prefix(uint32_t h) { return (h & 0xF800u) == 0xF000u; }

// Second halfword of a BL or BLX pair. Without Thumb-2 only the forms of the older cores
// (J1 = J2 = 1); BLX keeps bit 12 clear.
bool is_bl_suffix(uint32_t h) {
    if (cfa_thumb2) return (h & 0xC000u) == 0xC000u && ((h & 0x1000u) || !(h & 1u));
    return (h & 0xF800u) == 0xF800u || (h & 0xF800u) == 0xE800u;
}

// 0xE000 to 0xE7FF is excluded because it is the 16-bit unconditional branch.
bool is_thumb32_first(uint32_t h) { return (h & 0xE000u) == 0xE000u && (h & 0x1800u) != 0; }

// A 32-bit Thumb instruction holds its first halfword in the upper half, which is never zero, so a
// value above 0xFFFF marks one.
bool is_bl_pair(uint32_t v) { return v > 0xFFFFu && is_bl_prefix(v >> 16) && is_bl_suffix(v & 0xFFFFu); }

// Returns a form number whose value shifted right by 4 is the group arm_class switches on. Order
// matters: the narrow patterns come first because the wider masks below also match them. BX, for
// example, would pass the data-processing test with opcode 9 and come out as 34.
int arm_form(uint32_t w) {
    if ((w & 0xFE000000u) == 0xFA000000u) return 17; // BLX immediate
    if ((w & 0x0F000000u) == 0x0F000000u) return 144;
    if ((w & 0x0FB00FF0u) == 0x01000090u) return 128;
    if ((w & 0x0FFFFFF0u) == 0x012FFF10u) return 208;
    if ((w & 0x0FFFFFF0u) == 0x012FFF30u) return 209; // BLX register
    if ((w & 0x0F000010u) == 0x0E000010u) return 192;
    if ((w & 0x0F000010u) == 0x0E000000u) return 160;
    if ((w & 0x0E000000u) == 0x0C000000u) return 176;
    if ((w & 0x0E000000u) == 0x0A000000u) return 16;
    if ((w & 0x0E000000u) == 0x08000000u) return 112;
    if ((w & 0x0E000010u) == 0x06000010u) return 0;
    if ((w & 0x0E000000u) == 0x04000000u || (w & 0x0E000010u) == 0x06000000u) return 96;
    if ((w & 0x0F8000F0u) == 0x00800090u) return 80;
    if ((w & 0x0FC000F0u) == 0x00000090u) return 64;
    if ((w & 0x0FBF0FFFu) == 0x010F0000u) return 48;
    if ((w & 0x0FBFFFF0u) == 0x0129F000u) return 49;
    if ((w & 0x0FBFFFF0u) == 0x0128F000u) return 50;
    if ((w & 0x0FBFF000u) == 0x0328F000u) return 51;
    if ((w & 0x0E000000u) == 0x02000000u || (w & 0x0E000010u) == 0 || (w & 0x0E000090u) == 0x10u) {
        // MOV and MVN give 33, and TST, TEQ, CMP and CMN give 34. The last group is kept apart
        // because it has no destination, so its Rd field must not be taken for a write to r15 or
        // r14.
        const uint32_t op = (w >> 21) & 15u;
        if (op == 13 || op == 15) return 33;
        if (op >= 8 && op <= 11) return 34;
        return 32;
    }
    if ((w & 0x0E000090u) == 0x90u) return 224;
    return 0;
}

int thumb_form(uint32_t v) {
    if (v > 0xFFFFu) {
        if (is_bl_pair(v)) return (v & 0x1000u) ? 544 : 545; // BL, BLX
        return THUMB_OTHER_FORM;                             // another 32-bit Thumb-2 instruction
    }
    const uint32_t h = v;
    // Must precede the 0xE000 test three lines down, which also matches add/subtract.
    if ((h & 0xF800u) == 0x1800u) return 256;
    if ((h & 0xF200u) == 0x5200u) return 272;
    if ((h & 0xF000u) == 0x8000u) return 288;
    if ((h & 0xE000u) == 0) return 304;
    if ((h & 0xFC00u) == 0x4000u) return 320;
    if ((h & 0xFC00u) == 0x4400u) return 336;
    if ((h & 0xE000u) == 0x2000u) return 352;
    if ((h & 0xF000u) == 0x9000u) return 368;
    if ((h & 0xF800u) == 0xE000u) return 384;
    if ((h & 0xF600u) == 0xB400u) return 400;
    if ((h & 0xF200u) == 0x5000u) return 416;
    if ((h & 0xF800u) == 0x4800u) return 432;
    if ((h & 0xE000u) == 0x6000u) return 448;
    if ((h & 0xF000u) == 0xC000u) return 464;
    if ((h & 0xFF00u) == 0xDF00u) return 528;
    if ((h & 0xF000u) == 0xA000u) return 480;
    if ((h & 0xF000u) == 0xD000u && ((h >> 8) & 15u) < 14) return 496;
    if ((h & 0xFF00u) == 0xB000u) return 512;
    return THUMB_OTHER_FORM;
}

// Thumb high-register operation field (bits 7-9) and destination register.
uint32_t hireg_op(uint32_t h) { return (h >> 7) & 7u; }
// Valid only for operations with bit 7 set, such as 1 (ADD) and 5 (MOV), which is why callers
// check the operation first. 0x46FE has operation 5 and destination 6 + 8 = 14.
uint32_t hireg_dest(uint32_t h) { return (h & 7u) + 8u; }

// Class 3 or 6 for a change of the program counter.
int indirect(uint32_t addr, int state) { return is_retaddr_setup(addr, state) ? CTS_CALLI : CTS_OTHER; }

// Tells a BL used as a long branch from a real call: the target lies inside the function holding
// addr but is not its start. A branch to the start stays a call, so recursion is counted as one.
// With no function found the answer is false.
bool same_function_jump(uint32_t addr, uint32_t target) {
    const FuncRec *f = find_func_addr(addr, 255);
    return f && target >= f->f_astart && target < f->f_aend && target != f->f_astart;
}

// Writes target only for direct transfers and second only for CTS_VENEER. Offsets count from addr
// + 8, the value r15 reads as: 0xEBFFFFFE at 0x8000 has offset -2 words, giving 0x8000 + 8 - 8 =
// 0x8000.
int arm_class(uint32_t addr, uint32_t w, uint32_t *target, uint32_t *second) {
    const int form = arm_form(w);
    if (form == 17) {
        *target = addr + 8u + static_cast<uint32_t>(sign_extend(w, 24)) * 4u + ((w >> 24) & 1u) * 2u;
        return CTS_CALL;
    }
    // The other unconditional-space instructions (preload and the like) move no control.
    if ((w >> 28) == 15u) return CTS_NONE;
    switch (form >> 4) {
    case 1:
        *target = addr + 8u + static_cast<uint32_t>(sign_extend(w, 24)) * 4u;
        if (!(w & (1u << 24))) return CTS_JUMP;
        if (*target == ind_acall_addr) {
            *target = ind_acall_addr + 8u;
            *second = *target + 16u;
            return CTS_VENEER;
        }
        return CTS_CALL;
    case 2:
        if ((form == 32 || form == 33) && ((w >> 12) & 15u) == 15u) return indirect(addr, 0);
        return CTS_NONE;
    case 6:
    case 14:
        if ((w & (1u << 20)) && ((w >> 12) & 15u) == 15u) return indirect(addr, 0);
        return CTS_NONE;
    case 7:
        // A load-multiple changes flow when r15, bit 15 of the register list, is loaded.
        if ((w & (1u << 20)) && (w & (1u << 15))) return indirect(addr, 0);
        return CTS_NONE;
    // A software interrupt continues at its exception vector, address 8.
    case 9: *target = 8; return CTS_JUMP;
    // BLX register sets the return address itself, so unlike BX it needs no look at the preceding
    // instruction.
    case 13: return form == 209 ? CTS_CALLI : indirect(addr, 0);
    default: return CTS_NONE;
    }
}

int thumb_class(uint32_t addr, uint32_t v, uint32_t *target, uint32_t *second) {
    const int form = thumb_form(v);
    switch (form >> 4) {
    case 21: {
        const uint32_t op = hireg_op(v);
        if ((op == 1 || op == 5) && hireg_dest(v) == 15u) return indirect(addr, 1);
        if (op == 6) return indirect(addr, 1);
        if (op == 7) return CTS_CALLI; // BLX register
        return CTS_NONE;
    }
    case 24: *target = addr + 4u + static_cast<uint32_t>(sign_extend(v, 11)) * 2u; return CTS_JUMP;
    // Bit 11 selects POP and bit 8 adds r15 to its list.
    case 25: return ((v & 0x800u) && (v & 0x100u)) ? indirect(addr, 1) : CTS_NONE;
    case 31: *target = addr + 4u + static_cast<uint32_t>(sign_extend(v, 8)) * 2u; return CTS_JUMP;
    case 33: *target = 8; return CTS_JUMP;
    case 34: {
        const uint32_t h1 = v >> 16, h2 = v & 0xFFFFu;
        const uint32_t s = (h1 >> 10) & 1u, j1 = (h2 >> 13) & 1u, j2 = (h2 >> 11) & 1u;
        // J1 and J2 are stored relative to the sign. With both set, i1 and i2 equal s, which is
        // plain sign extension as on older cores. For F7FF FFFE all three are 1 and imm is
        // 0x1FFFFFC, or -4, so the target is addr itself.
        const uint32_t i1 = (j1 ^ s) ^ 1u, i2 = (j2 ^ s) ^ 1u;
        const uint32_t imm =
            (s << 24) | (i1 << 23) | (i2 << 22) | ((h1 & 0x3FFu) << 12) | ((h2 & 0x7FFu) << 1);
        uint32_t t = addr + 4u + static_cast<uint32_t>(sign_extend(imm, 25));
        if (form == 545) t &= ~3u; // BLX lands on ARM code
        *target = t;
        if (same_function_jump(addr, t)) return CTS_JUMP;
        if (t == ind_tcall_addr) {
            *target = ind_tcall_addr + 6u;
            *second = *target + 8u;
            return CTS_VENEER;
        }
        return CTS_CALL;
    }
    default: return CTS_NONE;
    }
}

} // namespace

// The enter_ functions only append, so results of successive step_set calls accumulate until this
// runs.
void CtsLists::clear() {
    call_list.clear();
    calli_list.clear();
    jump_list.clear();
    step_list.clear();
}

int dasm_addr2state(uint32_t addr) { return addr2state(addr); }

int compute_cform(uint32_t addr, uint32_t word) {
    return dasm_addr2state(addr) ? thumb_form(word) : arm_form(word);
}

// Returns 0 if memory can't be read, including the second halfword after a prefix; word and length
// may already be written then, so check the result first.
int cfa_get_instr(uint32_t addr, uint32_t *word, int *length) {
    if (!dasm_addr2state(addr)) {
        *length = 4;
        return get_mem(addr, 0, 32, 0, word, CT_UINT);
    }
    uint32_t first = 0, second = 0;
    if (!get_mem(addr, 0, 16, 0, &first, CT_USHORT)) return 0;
    *word = first;
    *length = 2;
    const bool prefix = is_bl_prefix(first);
    if (!prefix && !(cfa_thumb2 && is_thumb32_first(first))) return 1;
    if (!get_mem(addr + 2, 0, 16, 0, &second, CT_USHORT)) return 0;
    // Without Thumb-2 a prefix not followed by its suffix stands alone.
    if (cfa_thumb2 || is_bl_suffix(second)) {
        *word = (first << 16) | second;
        *length = 4;
    }
    return 1;
}

// True if the instruction just before addr, in the same state, writes r14, as in "mov lr, pc"
// ahead of a jump. That makes the jump an indirect call. Only data-processing forms, or Thumb
// high-register ADD and MOV, are recognised.
bool is_retaddr_setup(uint32_t addr, int state) {
    const uint32_t prev = addr - (state ? 2u : 4u);
    if (dasm_addr2state(prev) != state) return false;
    uint32_t w = 0;
    if (!get_mem(prev, 0, state ? 16 : 32, 0, &w, state ? CT_USHORT : CT_UINT)) return false;
    if (!state) {
        const int form = arm_form(w);
        return (form == 32 || form == 33) && ((w >> 12) & 15u) == 14u;
    }
    const uint32_t op = hireg_op(w);
    return thumb_form(w) == 336 && (op == 1 || op == 5) && hireg_dest(w) == 14u;
}

// addr is both input and output: it is replaced by the target for calls, veneers and jumps, and
// otherwise keeps the instruction's address. On CTS_UNREAD length is not written.
int pc_dis(uint32_t *addr, uint32_t *second, int *length) {
    uint32_t w = 0;
    int len = 0;
    *second = 0;
    if (!cfa_get_instr(*addr, &w, &len)) return CTS_UNREAD;
    *length = len;
    uint32_t target = *addr;
    const int cls = dasm_addr2state(*addr) ? thumb_class(*addr, w, &target, second)
                                           : arm_class(*addr, w, &target, second);
    if (cls == CTS_CALL || cls == CTS_VENEER || cls == CTS_JUMP) *addr = target;
    return cls;
}

void enter_call(uint32_t addr) {
    std::vector<uint32_t> &l = cts_lists.call_list;
    if (l.size() < CALL_MAX && std::find(l.begin(), l.end(), addr) == l.end()) l.push_back(addr);
}
// Unlike calls and jumps, duplicates are kept here and in enter_step.
void enter_calli(uint32_t addr) {
    if (cts_lists.calli_list.size() < CALLI_MAX) cts_lists.calli_list.push_back(addr);
}
void enter_jump(uint32_t addr) {
    std::vector<uint32_t> &l = cts_lists.jump_list;
    if (l.size() < JUMP_MAX && std::find(l.begin(), l.end(), addr) == l.end()) l.push_back(addr);
}
void enter_step(uint32_t addr) {
    if (cts_lists.step_list.size() < STEP_MAX) cts_lists.step_list.push_back(addr);
}

// Files the instruction at addr in the matching list: direct transfers by target, indirect ones by
// their own address. Returns the length, with next set to the following address even after an
// unconditional jump, or 0 with next untouched if unreadable.
int step_set(uint32_t addr, uint32_t *next) {
    uint32_t target = addr, second = 0;
    int len = 0;
    const int cls = pc_dis(&target, &second, &len);
    switch (cls) {
    case CTS_UNREAD: wprintf("Cannot step"); return 0;
    case CTS_CALL: enter_call(target); break;
    case CTS_CALLI: enter_calli(addr); break;
    case CTS_VENEER:
        enter_calli(target);
        enter_calli(second);
        break;
    case CTS_JUMP: enter_jump(target); break;
    case CTS_OTHER: enter_step(addr); break;
    default: break;
    }
    *next = addr + static_cast<uint32_t>(len);
    return len;
}

// Returns 1 only for a direct call or jump; veneers and indirect transfers give 0 with both
// outputs zero.
int step_set_CTS_targets(uint32_t addr, uint32_t *target, uint32_t *next) {
    *target = *next = 0;
    uint32_t t = addr, second = 0;
    int len = 0;
    const int cls = pc_dis(&t, &second, &len);
    if (cls != CTS_CALL && cls != CTS_JUMP) return 0;
    *target = t;
    *next = addr + static_cast<uint32_t>(len);
    return 1;
}

// True only for the exact start of a function, not an address inside one. The sorted copy is
// rebuilt when the current object or its number of functions changes.
bool addr_is_function(uint32_t addr) {
    // Function starts sorted once per function table.
    static const Object *seen_obj = nullptr;
    static size_t seen_count = 0;
    static std::vector<uint32_t> starts;
    if (!curr_obj) return false;
    if (seen_obj != curr_obj || seen_count != curr_obj->fun_list.size()) {
        starts.clear();
        for (const FuncRec *f : curr_obj->fun_list) starts.push_back(f->f_astart);
        std::sort(starts.begin(), starts.end());
        seen_obj = curr_obj;
        seen_count = curr_obj->fun_list.size();
    }
    return std::binary_search(starts.begin(), starts.end(), addr);
}

} // namespace armload
