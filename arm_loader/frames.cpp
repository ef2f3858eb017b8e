#include "frames.h"

#include "breaks.h"
#include "regs.h"
#include "target.h"

#include <algorithm>

const FRAME_FUNC *(*frame_func_lookup)(uint32_t addr);

namespace {

enum { REG_SP = 13, REG_LR = 14 };

const FRAME_FUNC *func_at(uint32_t addr) { return frame_func_lookup ? frame_func_lookup(addr) : nullptr; }

uint32_t ror32(uint32_t v, unsigned n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

bool read_word(uint32_t addr, uint32_t *v) { return get_mem(addr, 0, 32, 0, v, CT_UINT) != 0; }

// What the prologue from the function's start up to the program counter did to the stack.
struct FrameInfo {
    uint32_t adjust = 0;    // change of SP since the function was entered (mod 2^32)
    uint32_t caller_sp = 0; // SP at the call
    int64_t built = 0;      // bytes the frame has grown by so far
};

// Decodes the instructions in [start, pc) of the function. `sp` is the frame's current stack
// pointer; register operands other than a remembered literal are the live registers.
bool frame_walk(const FRAME_FUNC *f, uint32_t pc, uint32_t sp, FrameInfo *fi) {
    const bool thumb = addr2state(pc) != 0;
    const uint64_t step = thumb ? 2 : 4;
    const uint64_t end = std::min<uint64_t>(pc, f->f_aend);
    uint32_t adj = 0;
    int lit_reg = -1;
    uint32_t lit_val = 0;
    auto operand = [&](int r) { return r == lit_reg ? lit_val : r == REG_SP ? sp : reg_lookup(r); };
    for (uint64_t a = f->f_astart; a < end; a += step) {
        const uint32_t addr = static_cast<uint32_t>(a);
        uint32_t i = 0;
        if (!get_instr(addr, &i)) return false;
        if (thumb) {
            if (i > 0xFFFFu) continue;      // a BL pair
            if ((i & 0xF600u) == 0xB400u) { // PUSH / POP
                const uint32_t n = 4u * static_cast<uint32_t>(bit_count(i & 0x1FFu));
                adj += (i & 0x800u) ? n : 0u - n;
            } else if ((i & 0xFF00u) == 0xB000u) { // ADD / SUB SP, #imm
                const uint32_t n = (i & 0x7Fu) * 4u;
                adj += (i & 0x80u) ? 0u - n : n;
            } else if ((i & 0xF800u) == 0x4800u) { // LDR Rd, [PC, #imm]
                // The base is the instruction's address + 4 rounded down to a word.
                const uint32_t lit = ((addr + 4u) & ~3u) + (i & 0xFFu) * 4u;
                lit_reg = static_cast<int>((i >> 8) & 7u);
                if (!read_word(lit, &lit_val)) return false;
            } else if ((i & 0xFF87u) == 0x4485u) { // ADD SP, Rm
                adj += operand(static_cast<int>((i >> 3) & 0xFu));
            }
        } else {
            if ((i & 0x0E300000u) == 0x08200000u) { // STM with write-back
                adj -= 4u * static_cast<uint32_t>(bit_count(i));
            } else if ((i & 0x0E300000u) == 0x08300000u) { // LDM with write-back
                adj += 4u * static_cast<uint32_t>(bit_count(i));
            } else if ((i & 0x0FFF0000u) == 0x059F0000u) { // LDR Rd, [PC, #imm]
                lit_reg = static_cast<int>((i >> 12) & 0xFu);
                if (!read_word(addr + 8u + (i & 0xFFFu), &lit_val)) return false;
            } else if (((i & 0x0DF00000u) == 0x00400000u || (i & 0x0DF00000u) == 0x00800000u) &&
                       ((i >> 12) & 0xFu) == REG_SP) { // SUB / ADD SP, ...
                const uint32_t v = (i & 0x02000000u) ? ror32(i & 0xFFu, 2 * ((i >> 8) & 0xFu))
                                                     : operand(static_cast<int>(i & 0xFu));
                adj += (i & 0x00400000u) ? 0u - v : v;
            }
        }
    }
    fi->adjust = adj;
    // The caller's SP lies above the frame: the pushes moved SP down from it.
    fi->caller_sp = sp - adj;
    fi->built = -static_cast<int64_t>(static_cast<int32_t>(adj));
    return true;
}

// Address of a register's save slot, when the part of the frame built so far holds it.
bool saved_slot(const FRAME_FUNC *f, const FrameInfo &fi, int reg, uint32_t *addr) {
    const int bit = regtable_to_mask(reg);
    if (bit < 0 || !(f->f_regmask & (1u << bit))) return false;
    const int64_t below = int64_t{f->f_framesz} - regsave_FP_offset(f, reg); // under the caller's SP
    if (below <= 0 || below > fi.built) return false;
    *addr = fi.caller_sp - static_cast<uint32_t>(below);
    return true;
}

} // namespace

int32_t regsave_FP_offset(const FRAME_FUNC *func, int reg) {
    const REG_ENTRY *r = reg_entry(reg);
    if (!func || !r) return 0;
    int64_t off = int64_t{func->f_framesz} - ((func->f_regmask & 0x70000u) >> 14);
    for (int bit = 1; bit <= 15; ++bit) {
        if (!(func->f_regmask & (1u << bit))) continue;
        const REG_ENTRY *s = reg_entry(regmask_to_table(bit));
        if (s && s->reg_id >= r->reg_id) off -= s->reg_size / 8;
    }
    return static_cast<int32_t>(off);
}

int reg_context(uint32_t *pc, uint32_t *caller_sp, uint32_t *sp) {
    uint32_t p = 0, s = 0;
    if (!get_reg(REG_PC, &p) || !get_reg(REG_SP, &s)) return 0;
    *pc = p;
    *sp = s;
    *caller_sp = s;
    int ok = 1;
    if (const FRAME_FUNC *f = func_at(p)) {
        FrameInfo fi;
        if (frame_walk(f, p, s, &fi))
            *caller_sp = fi.caller_sp;
        else
            ok = 0;
    }
    user_clr_errors(1);
    return ok;
}

int veneer_caller(uint32_t *pc, uint32_t *sp) {
    const FRAME_FUNC *f = func_at(*pc);
    uint32_t lr = 0;
    if (f) {
        const bool dollar = f->f_sclass == CT_STUB && f->f_name && f->f_name[0] == '$';
        const uint32_t code = f->f_astart + (dollar ? 4u : 0u);
        const uint32_t into = *pc - f->f_astart;
        const bool saved_by_now = dollar ? (into >= 5 && into <= 15) : (into >= 1 && into <= 23);
        uint32_t first = 0;
        if (!get_instr(code, &first)) return 0;
        if (saved_by_now && first == 0xE92D4000u) { // STMFD SP!, {LR}
            if (!read_word(*sp, &lr)) return 0;
            *sp += 4;
            *pc = lr & ~1u;
            return 1;
        }
        if (saved_by_now && (first & 0xFFFFF000u) == 0xE58DE000u) { // STR LR, [SP, #imm]
            if (!read_word(*sp + (first & 0xFFFu), &lr)) return 0;
            *pc = lr & ~1u;
            return 1;
        }
    }
    if (!get_reg(REG_LR, &lr)) return 0;
    *pc = lr & ~1u;
    return 1;
}

int reg_caller(uint32_t *pc, uint32_t *sp, void *, const FRAME_FUNC *func) {
    if (!func) return 0;
    if (func->f_sclass == CT_STUB) return veneer_caller(pc, sp);
    if (*pc < func->f_astart || *pc >= func->f_aend) return 0;
    FrameInfo fi;
    if (!frame_walk(func, *pc, *sp, &fi)) return 0;
    uint32_t lr = 0, slot = 0;
    if (saved_slot(func, fi, REG_LR, &slot)) {
        if (!read_word(slot, &lr)) return 0;
    } else if (!get_reg(REG_LR, &lr)) { // not saved (yet): still in the register
        return 0;
    }
    *pc = lr & ~1u;
    *sp = fi.caller_sp;
    return 1;
}

int reg_restore(int reg, int depth, uint32_t *value) {
    if (regtable_to_mask(reg) < 0) return 0;
    uint32_t pc = 0, sp = 0, caller_sp = 0;
    if (!reg_context(&pc, &caller_sp, &sp)) return 0;
    int found = 0;
    // The value an outer frame sees is the copy saved by the nearest frame inside it.
    for (int k = 0; k < depth; ++k) {
        const FRAME_FUNC *f = func_at(pc);
        if (!f) break;
        FrameInfo fi;
        uint32_t slot = 0, v = 0;
        if (f->f_sclass != CT_STUB && pc >= f->f_astart && frame_walk(f, pc, sp, &fi) &&
            saved_slot(f, fi, reg, &slot) && read_word(slot, &v)) {
            *value = v;
            found = 1;
        }
        if (!reg_caller(&pc, &sp, nullptr, f)) break;
    }
    return found;
}
