// Addressing-mode actions of the loads and stores, the mode decoding that picks them, the
// do-nothing handler and the reserved-class handlers.
#include "semantics.h"
#include "semantics_vocab.h"
#include "utils.h"

// Sets the low n + 1 bits: n = 0 gives 1, n = 4 gives 0x1F and n = 31 the full word.
static constexpr u32 mask_entry(u32 n) { return n == 31 ? 0xFFFFFFFFu : (2u << n) - 1; }

// Entry n is the offset mask of a block of 2^(n + 1) bytes, so the index is one less than the
// logarithm of the block size.
const u32 circ_mask[32] = {
    mask_entry(0),  mask_entry(1),  mask_entry(2),  mask_entry(3),  mask_entry(4),  mask_entry(5),
    mask_entry(6),  mask_entry(7),  mask_entry(8),  mask_entry(9),  mask_entry(10), mask_entry(11),
    mask_entry(12), mask_entry(13), mask_entry(14), mask_entry(15), mask_entry(16), mask_entry(17),
    mask_entry(18), mask_entry(19), mask_entry(20), mask_entry(21), mask_entry(22), mask_entry(23),
    mask_entry(24), mask_entry(25), mask_entry(26), mask_entry(27), mask_entry(28), mask_entry(29),
    mask_entry(30), mask_entry(31),
};

namespace {

using addr_mode::kind;

// Gives each instantiation of compute the plain signature that the mode tables hold. The action is
// not passed but taken from sem::act(), so a mode function may run only while its own action is
// the current one. Loads and stores then pick up the address from global.eff_addr.
template <kind k, bool reg_offset, bool non_aligned> void mode_action(addr_mode_t *r) {
    addr_mode::compute<k, reg_offset, non_aligned>(sem::act(), r);
}

} // namespace

void act_func_mode_neg_c_off(addr_mode_t *r) { mode_action<kind::neg_off, false, false>(r); }
// The loads and stores compare mode_func with this very function to choose their inline path.
// Installing a wrapper in the table instead would still work, but would send each such access
// through the slower one.
void act_func_mode_pos_c_off(addr_mode_t *r) { mode_action<kind::pos_off, false, false>(r); }
void act_func_mode_neg_r_off(addr_mode_t *r) { mode_action<kind::neg_off, true, false>(r); }
void act_func_mode_pos_r_off(addr_mode_t *r) { mode_action<kind::pos_off, true, false>(r); }
// The pre and pst modes update the base register, which may also be the register being stored; the
// stores therefore read their data before calling the mode function.
void act_func_mode_pre_c_dec(addr_mode_t *r) { mode_action<kind::pre_dec, false, false>(r); }
void act_func_mode_pre_c_inc(addr_mode_t *r) { mode_action<kind::pre_inc, false, false>(r); }
void act_func_mode_pst_c_dec(addr_mode_t *r) { mode_action<kind::pst_dec, false, false>(r); }
void act_func_mode_pst_c_inc(addr_mode_t *r) { mode_action<kind::pst_inc, false, false>(r); }
void act_func_mode_pre_r_dec(addr_mode_t *r) { mode_action<kind::pre_dec, true, false>(r); }
void act_func_mode_pre_r_inc(addr_mode_t *r) { mode_action<kind::pre_inc, true, false>(r); }
void act_func_mode_pst_r_dec(addr_mode_t *r) { mode_action<kind::pst_dec, true, false>(r); }
void act_func_mode_pst_r_inc(addr_mode_t *r) { mode_action<kind::pst_inc, true, false>(r); }

// The non-aligned accesses also read global.eff_addr2 and global.eff_offset after the call, so an
// aligned mode function cannot stand in for one of these.
void act_func_mode_na_neg_c_off(addr_mode_t *r) { mode_action<kind::neg_off, false, true>(r); }
void act_func_mode_na_pos_c_off(addr_mode_t *r) { mode_action<kind::pos_off, false, true>(r); }
void act_func_mode_na_neg_r_off(addr_mode_t *r) { mode_action<kind::neg_off, true, true>(r); }
void act_func_mode_na_pos_r_off(addr_mode_t *r) { mode_action<kind::pos_off, true, true>(r); }
void act_func_mode_na_pre_c_dec(addr_mode_t *r) { mode_action<kind::pre_dec, false, true>(r); }
void act_func_mode_na_pre_c_inc(addr_mode_t *r) { mode_action<kind::pre_inc, false, true>(r); }
void act_func_mode_na_pst_c_dec(addr_mode_t *r) { mode_action<kind::pst_dec, false, true>(r); }
void act_func_mode_na_pst_c_inc(addr_mode_t *r) { mode_action<kind::pst_inc, false, true>(r); }
void act_func_mode_na_pre_r_dec(addr_mode_t *r) { mode_action<kind::pre_dec, true, true>(r); }
void act_func_mode_na_pre_r_inc(addr_mode_t *r) { mode_action<kind::pre_inc, true, true>(r); }
void act_func_mode_na_pst_r_dec(addr_mode_t *r) { mode_action<kind::pst_dec, true, true>(r); }
void act_func_mode_na_pst_r_inc(addr_mode_t *r) { mode_action<kind::pst_inc, true, true>(r); }

// Indexed by the 4-bit mode field; null entries are the reserved modes.
// clang-format off
static const mode_func_t aligned_modes[16] = {
    act_func_mode_neg_c_off, act_func_mode_pos_c_off, nullptr, nullptr,
    act_func_mode_neg_r_off, act_func_mode_pos_r_off, nullptr, nullptr,
    act_func_mode_pre_c_dec, act_func_mode_pre_c_inc, act_func_mode_pst_c_dec, act_func_mode_pst_c_inc,
    act_func_mode_pre_r_dec, act_func_mode_pre_r_inc, act_func_mode_pst_r_dec, act_func_mode_pst_r_inc,
};
// clang-format on
// clang-format off
static const mode_func_t non_aligned_modes[16] = {
    act_func_mode_na_neg_c_off, act_func_mode_na_pos_c_off, nullptr, nullptr,
    act_func_mode_na_neg_r_off, act_func_mode_na_pos_r_off, nullptr, nullptr,
    act_func_mode_na_pre_c_dec, act_func_mode_na_pre_c_inc, act_func_mode_na_pst_c_dec, act_func_mode_na_pst_c_inc,
    act_func_mode_na_pre_r_dec, act_func_mode_na_pre_r_inc, act_func_mode_na_pst_r_dec, act_func_mode_na_pst_r_inc,
};
// clang-format on

static mode_func_t fill_mode(u32 file, u32 size_code, u32 shift, u32 field, u32 base_number, u32 mode,
                             addr_mode_t *rec, const mode_func_t *table) {
    rec->base_side = static_cast<u8>(file);
    // Flat register number, 32 to a file: file 1, register 4 is 36.
    rec->base = file * 32 + base_number;
    rec->shift = shift;
    // Must stay a power of two: the inline load path clears the low address bits with ~(elem_size
    // - 1), so size code 2 gives 4 and clears two bits.
    rec->elem_size = 1u << size_code;
    // Cleared before any exit, so a reused record cannot keep an old base update.
    rec->update_mask = 0;
    action_t *a = sem::act();
    // Registers 4 to 7 set circ whether they serve as base or, further down, as offset. The flag
    // is only ever raised here, never cleared.
    if (base_number >= 4 && base_number <= 7) a->circ = 1;
    mode_func_t action = table[mode];
    // For a reserved mode the record is already partly filled and circ may be set; the null result
    // tells the caller not to use them.
    if (!action) return nullptr;
    // Bit 2 of the mode makes the field a register number instead of a constant. Modes 4, 5 and 12
    // to 15 are such forms, and for them rec->offset is not written here.
    bool register_offset = mode & 4;
    if (!register_offset)
        rec->offset = field;
    else if (field >= 4 && field <= 7)
        a->circ = 1;
    // Bit 3 marks the modes that write the base back. The mask holds the number within the file,
    // and base_side tells which file: register 5 gives 0x20 on either side.
    if (mode & 8) rec->update_mask = 1u << base_number;
    return action;
}

// From bit 0 up: file, two bits of size, five of offset field, five of base and four of mode. For
// 0x241D that is file 1, size code 2, field 3, base 4 and mode 1: base 36, a constant offset of 3
// with shift 2, and act_func_mode_pos_c_off.
mode_func_t decode_mode(u32 code, addr_mode_t *rec) {
    u32 size_code = (code >> 1) & 3;
    // The size code goes in twice, as element size and as shift, because an aligned offset always
    // counts elements.
    return fill_mode(code & 1, size_code, size_code, (code >> 3) & 31, (code >> 8) & 31, (code >> 13) & 15,
                     rec, aligned_modes);
}

// An unscaled non-aligned form counts its offset in bytes.
mode_func_t decode_na_mode(u32 code, addr_mode_t *rec) {
    // The scaling flag takes bit 1, so each field from the size up sits one bit higher than in
    // decode_mode.
    u32 size_code = (code >> 2) & 3;
    u32 scaled = (code >> 1) & 1;
    // The product is the shift: size code 3 gives 3 when scaled and 0 when not, while the element
    // size is 8 either way.
    return fill_mode(code & 1, size_code, size_code * scaled, (code >> 4) & 31, (code >> 9) & 31,
                     (code >> 14) & 15, rec, non_aligned_modes);
}

void sem_func_NULL() {}

// A word of a known class that names no instruction: stops the run, whatever its condition.
[[noreturn]] static void reserved_class() {
    // The enclosing function is declared noreturn, so illegal_instruction must not come back;
    // returning would be undefined behaviour.
    illegal_instruction("Illegal opcode at pc = 0x%08x\n", sem::act()->addr);
}

// The handlers from here on share one body, so the message gives the address but not the class.
void sem_func_PRED() { reserved_class(); }
void sem_func_LSB() { reserved_class(); }
void sem_func_LSLO() { reserved_class(); }
void sem_func_SMK() { reserved_class(); }
void sem_func_SFO() { reserved_class(); }
void sem_func_S2S() { reserved_class(); }
void sem_func_M2S() { reserved_class(); }
void sem_func_D2S() { reserved_class(); }
void sem_func_EM2S() { reserved_class(); }
void sem_func_EM2U() { reserved_class(); }
void sem_func_L2U() { reserved_class(); }
void sem_func_L2S() { reserved_class(); }
void sem_func_ED2S() { reserved_class(); }
void sem_func_ES2S() { reserved_class(); }
void sem_func_S2U() { reserved_class(); }
void sem_func_LPBUF() { reserved_class(); }
