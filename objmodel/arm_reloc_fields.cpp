// The ARM instruction-field encoders: relocated fields that are not one contiguous bit
// field (branches, load offsets with a sign bit, group relocations, MOVW/MOVT and the
// Thumb-2 forms), the BL to BLX conversion and the no-ops of undefined weak branches.

#include "arm_reloc.h"

#include "of_machine_db.h"
#include "of_section.h"
#include "of_symbol.h"

namespace {

// Reads and writes ARM and Thumb relocation fields whose bits are scattered over an instruction.
// read_reloc_field and write_reloc_field both go through encode_field, which asks field_of for the
// layout, opens a PLACE on the section bytes and then packs or unpacks the bits. On the write side
// the value may first pass through convert_to_blx, set_alu_sign or the group helpers. Some of
// these rewrite opcode bits in the same instruction, so it is read again after them. A false
// result means that the relocation has no layout here; a place outside the data still counts as
// handled.
constexpr uint32_t ARM_NOP = 0xE1A00000; // mov r0, r0
constexpr uint16_t THUMB_NOP = 0x46C0;   // mov r8, r8
// Top bytes of the unconditional BL and of BLX with an immediate target; BLX becomes 0xFB when its
// halfword bit is set.
constexpr uint32_t ARM_BL = 0xEB, ARM_BLX = 0xFA;
// In the load encodings a set bit 23 adds the offset and a clear one subtracts it.
constexpr uint32_t U_BIT = 1u << 23;

// The entry's place in its section's data; every access stays inside the data.
class PLACE {
public:
    // Checks the whole access once; with ok false, get yields 0 and put does nothing. The sum is
    // taken in 64 bits because an offset near the top of the 32-bit range would wrap and pass. An
    // entry without a section reports nothing, as there is no object file to take the error.
    PLACE(OF_RELOC *entry, uint32_t bytes) : entry(entry) {
        section = entry->reloc_table()->get_section();
        at = entry->field_byte_offset();
        data = section ? section->raw_data_map() : nullptr;
        ok = data && static_cast<uint64_t>(at) + bytes <= data->size();
        if (!ok && section)
            section->object_file()->set_error(
                OFE_CORRUPT,
                "relocation at address 0x%08x in section \"%s\" lies outside the section's %lu bytes of data",
                entry->get_offset(), section->name(), static_cast<unsigned long>(data ? data->size() : 0));
    }
    uint32_t word() { return static_cast<uint32_t>(get(0, 4)); }
    // n counts halfwords. A 32-bit Thumb instruction is two halfwords with the leading one first,
    // whatever the byte order within each, so it is read in two steps and not as one word.
    uint16_t half(uint32_t n) { return static_cast<uint16_t>(get(2 * n, 2)); }
    void set_word(uint32_t v) { put(0, v, 4); }
    void set_half(uint32_t n, uint16_t v) { put(2 * n, v, 2); }
    uint64_t get(uint32_t off, uint32_t n) {
        if (!ok) return 0;
        // The cursor belongs to the shared map and may have been moved since the last access, so
        // each access seeks first.
        data->seek(at + off);
        return data->UINTN_read(n);
    }
    void put(uint32_t off, uint64_t v, uint32_t n) {
        // DATA_MAP writes extend the map when they pass its end, so without this test a stray put
        // would lengthen the section data.
        if (!ok || static_cast<uint64_t>(at) + off + n > data->size()) return;
        data->seek(at + off);
        data->UINTN_write(v, n);
    }

    OF_RELOC *entry;
    OF_SECTION *section;
    DATA_MAP *data;
    uint32_t at;
    bool ok;
};

uint32_t bit(uint32_t v, int n) { return (v >> n) & 1; }
int64_t with_sign(bool u, int64_t magnitude) { return u ? magnitude : -magnitude; }
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }
// Multiples of 32 are handled apart because shifting a 32-bit value by 32 is undefined in C++.
uint32_t ror32(uint32_t v, uint32_t r) { return r % 32 == 0 ? v : (v >> (r % 32)) | (v << (32 - r % 32)); }

enum FIELD {
    NO_FIELD,
    ARM_BRANCH,
    THM_JUMP11,
    THM_BRANCH24,
    THM_JUMP19,
    THM_JUMP6,
    LDR12,
    THM_LDR12,
    LDRS8,
    LDC8,
    ALU,
    MOVW_MOVT,
    THM_MOVW_MOVT,
    THM_ALU12
};

// Maps a relocation id to its bit layout only. Ids that share a layout can still differ in how the
// value is prepared, which group_value and can_use_blx decide from the id again.
FIELD field_of(uint32_t id) {
    switch (id) {
    case OFR_ARM_PC24:
    case OFR_ARM_PLT32:
    case OFR_ARM_CALL:
    case OFR_ARM_JUMP24: return ARM_BRANCH;
    case OFR_ARM_THM_JUMP11: return THM_JUMP11;
    case OFR_ARM_THM_CALL:
    case OFR_ARM_THM_JUMP24: return THM_BRANCH24;
    case OFR_ARM_THM_JUMP19: return THM_JUMP19;
    case OFR_ARM_THM_JUMP6: return THM_JUMP6;
    case OFR_ARM_LDR_PC_G0:
    case OFR_ARM_LDR_PC_G1:
    case OFR_ARM_LDR_PC_G2:
    case OFR_ARM_ABS12:
    case OFR_ARM_LDR_SBREL_11_0_NC:
    case OFR_ARM_LDR_SB_G0:
    case OFR_ARM_LDR_SB_G1:
    case OFR_ARM_LDR_SB_G2: return LDR12;
    case OFR_ARM_THM_PC12: return THM_LDR12;
    case OFR_ARM_LDRS_PC_G0:
    case OFR_ARM_LDRS_PC_G1:
    case OFR_ARM_LDRS_PC_G2:
    case OFR_ARM_LDRS_SB_G0:
    case OFR_ARM_LDRS_SB_G1:
    case OFR_ARM_LDRS_SB_G2: return LDRS8;
    case OFR_ARM_LDC_PC_G0:
    case OFR_ARM_LDC_PC_G1:
    case OFR_ARM_LDC_PC_G2:
    case OFR_ARM_LDC_SB_G0:
    case OFR_ARM_LDC_SB_G1:
    case OFR_ARM_LDC_SB_G2: return LDC8;
    case OFR_ARM_ALU_SBREL_19_12_NC:
    case OFR_ARM_ALU_SBREL_27_20_CK:
    case OFR_ARM_ALU_PC_G0_NC:
    case OFR_ARM_ALU_PC_G0:
    case OFR_ARM_ALU_PC_G1_NC:
    case OFR_ARM_ALU_PC_G1:
    case OFR_ARM_ALU_PC_G2:
    case OFR_ARM_ALU_SB_G0_NC:
    case OFR_ARM_ALU_SB_G0:
    case OFR_ARM_ALU_SB_G1_NC:
    case OFR_ARM_ALU_SB_G1:
    case OFR_ARM_ALU_SB_G2: return ALU;
    case OFR_ARM_MOVW_ABS_NC:
    case OFR_ARM_MOVT_ABS:
    case OFR_ARM_MOVW_PREL_NC:
    case OFR_ARM_MOVT_PREL:
    case OFR_ARM_MOVW_BREL_NC:
    case OFR_ARM_MOVT_BREL:
    case OFR_ARM_MOVW_BREL: return MOVW_MOVT;
    case OFR_ARM_THM_MOVW_ABS_NC:
    case OFR_ARM_THM_MOVT_ABS:
    case OFR_ARM_THM_MOVW_PREL_NC:
    case OFR_ARM_THM_MOVT_PREL:
    case OFR_ARM_THM_MOVW_BREL_NC:
    case OFR_ARM_THM_MOVT_BREL:
    case OFR_ARM_THM_MOVW_BREL: return THM_MOVW_MOVT;
    case OFR_ARM_THM_ALU_PREL_11_0: return THM_ALU12;
    default: return NO_FIELD;
    }
}

// Depends on the numeric order of the ids: the group relocations must stay one unbroken range,
// apart from the one id that is named separately.
bool is_group(uint32_t id) {
    return (id >= OFR_ARM_ALU_PC_G0_NC && id <= OFR_ARM_LDC_SB_G2) || id == OFR_ARM_LDR_PC_G0;
}

// The displacement of a PC-relative entry before the template shift.
int64_t unshifted_pcrel(OF_RELOC *entry) {
    if (entry->object_file()->format() == OFF_ELF)
        return entry->operand_S() + entry->operand_A() - entry->operand_P();
    // In the other formats the addend of an internal entry already is the displacement; an
    // external entry adds the difference of DS and DP.
    int64_t v = entry->operand_A();
    if (!entry->is_internal()) v += entry->operand_DS() - entry->operand_DP();
    return v;
}

} // namespace

// Returns false with a result of 0 when the relocation has no layout here. Branches and MOVW/MOVT
// come back as the raw field, without sign extension or scaling, while load offsets and ADD/SUB
// immediates come back signed.
bool ARM_MACHINE_DB::read_reloc_field(OF_SECTION *, OF_RELOC *entry, uint32_t, uint32_t, uint32_t,
                                      int64_t *result) {
    int64_t v = 0;
    bool handled = encode_field(FIELD_READ, entry, &v);
    if (result) *result = handled ? v : 0;
    return handled;
}

bool ARM_MACHINE_DB::write_reloc_field(OF_SECTION *, int64_t value, OF_RELOC *entry, uint32_t, uint32_t,
                                       uint32_t) {
    return encode_field(FIELD_WRITE, entry, &value);
}

// Finds the shift that lays an 8-bit window over the highest set bit. ARM immediates rotate by
// even amounts, so alignment 2 rounds the shift up: for 0x12345 the top bit is 16, the shift 9
// becomes 10, and the window covers bits 10 to 17. Values below 256, 0 included, get shift 0.
uint32_t ARM_MACHINE_DB::chunk_shift(uint32_t value, uint32_t alignment) {
    int h = 7;
    for (int b = 31; b >= 8; b--)
        if (value & (1u << b)) {
            h = b;
            break;
        }
    uint32_t s = static_cast<uint32_t>(h - 7);
    return alignment > 1 ? (s + alignment - 1) / alignment * alignment : s;
}

// group_value turns this number into a count of chunks to peel. Unlisted ids count as group 0, so
// a new G1 or G2 relocation has to be added here.
int ARM_MACHINE_DB::group_index(uint32_t id) {
    switch (id) {
    case OFR_ARM_ALU_PC_G1_NC:
    case OFR_ARM_ALU_PC_G1:
    case OFR_ARM_LDR_PC_G1:
    case OFR_ARM_LDRS_PC_G1:
    case OFR_ARM_LDC_PC_G1:
    case OFR_ARM_ALU_SB_G1_NC:
    case OFR_ARM_ALU_SB_G1:
    case OFR_ARM_LDR_SB_G1:
    case OFR_ARM_LDRS_SB_G1:
    case OFR_ARM_LDC_SB_G1: return 1;
    case OFR_ARM_ALU_PC_G2:
    case OFR_ARM_LDR_PC_G2:
    case OFR_ARM_LDRS_PC_G2:
    case OFR_ARM_LDC_PC_G2:
    case OFR_ARM_ALU_SB_G2:
    case OFR_ARM_LDR_SB_G2:
    case OFR_ARM_LDRS_SB_G2:
    case OFR_ARM_LDC_SB_G2: return 2;
    default: return 0;
    }
}

// True for relocations that encode everything left over by the earlier groups: the group loads and
// the ALU forms without NC. An NC form encodes one 8-bit chunk and leaves the rest to later
// instructions.
bool ARM_MACHINE_DB::takes_residual(uint32_t id) {
    switch (id) {
    case OFR_ARM_ALU_PC_G0:
    case OFR_ARM_ALU_PC_G1:
    case OFR_ARM_ALU_PC_G2:
    case OFR_ARM_ALU_SB_G0:
    case OFR_ARM_ALU_SB_G1:
    case OFR_ARM_ALU_SB_G2: return true;
    default: return is_group(id) && field_of(id) != ALU;
    }
}

// Returns the part of the value that this one instruction carries. It expects a magnitude, so
// callers strip the sign first. The SBREL forms cut fixed bit ranges; the group forms peel 8-bit
// chunks from the top.
int64_t ARM_MACHINE_DB::group_value(OF_RELOC *entry, int64_t value) {
    uint32_t id = entry->get_type()->template_id;
    switch (id) {
    case OFR_ARM_LDR_SBREL_11_0_NC: return value % 4096;
    case OFR_ARM_ALU_SBREL_19_12_NC: return value & 0xFF000;
    case OFR_ARM_ALU_SBREL_27_20_CK: return value & ~int64_t(0xFFFFF);
    default: break;
    }
    if (!is_group(id)) return value;
    // An NC form has to reach its own chunk, so group 1 peels twice. A residual form stops one
    // round earlier, so a group 0 load peels nothing and keeps the full value.
    int rounds = group_index(id) + 1 - (takes_residual(id) ? 1 : 0);
    uint32_t remaining = static_cast<uint32_t>(value), chunk = 0;
    for (int i = 0; i < rounds; i++) {
        // Clearing a chunk lets the next round find the next highest set bit. 0x12345 loses
        // 0x12000 under mask 0x3FC00, then 0x345 loses 0x344 under mask 0x3FC. So a group 1 load
        // carries 0x345 and a group 1 NC form carries 0x344.
        uint32_t mask = 0xFFu << chunk_shift(remaining, 2);
        chunk = remaining & mask;
        remaining &= ~mask;
    }
    return takes_residual(id) ? remaining : chunk;
}

// Works on the magnitude because the callers store the sign separately, in the add/subtract bit.
int64_t ARM_MACHINE_DB::ldr_group_value(OF_RELOC *entry, int64_t value) {
    int64_t v = group_value(entry, magnitude(value));
    const OF_RELOC_TYPE *t = entry->get_type();
    // apply_reloc checks no whole value for these templates: the residual is checked here.
    if (t->no_overflow_check())
        if (OF_SECTION *s = entry->reloc_table()->get_section()) s->check_overflow(entry, v, t->field_size());
    return v;
}

// The immediate is unsigned, so its sign lives in the choice of ADD or SUB and has to be read from
// the opcode.
bool ARM_MACHINE_DB::alu_is_sub(OF_RELOC *entry) {
    if (entry->get_type()->template_id == OFR_ARM_THM_ALU_PREL_11_0) {
        PLACE p(entry, 4);
        uint16_t h = p.half(0);
        return bit(h, 7) && bit(h, 5);
    }
    PLACE p(entry, 4);
    return ((p.word() >> 22) & 3) == 1;
}

// Rewrites the opcode as ADD or SUB to match the sign and leaves the magnitude in value. It must
// run before group_value, and a copy of the instruction taken earlier is stale afterwards.
void ARM_MACHINE_DB::set_alu_sign(OF_RELOC *entry, int64_t *value) {
    bool sub = *value < 0;
    *value = magnitude(*value);
    PLACE p(entry, 4);
    if (entry->get_type()->template_id == OFR_ARM_THM_ALU_PREL_11_0) {
        uint16_t h = static_cast<uint16_t>(p.half(0) & ~0xA0u);
        p.set_half(0, static_cast<uint16_t>(h | (sub ? 0xA0u : 0)));
        return;
    }
    // Both bits are cleared before one is set: 01 selects SUB and 10 selects ADD. Zero counts as
    // positive and gives ADD.
    uint32_t w = p.word() & ~(3u << 22);
    p.set_word(w | ((sub ? 1u : 2u) << 22));
}

// Expands a Thumb-2 modified immediate. When bits 11 to 10 are not both zero, bits 11 to 7 rotate
// a byte whose top bit is implied: 0xFFF rotates 0xFF right by 31 and gives 0x1FE. Otherwise bits
// 9 to 8 choose how the byte is repeated, and code 2 turns 0xAB into 0xAB00AB00.
uint32_t ARM_MACHINE_DB::thumb_expand_imm(uint32_t imm12) {
    imm12 &= 0xFFF;
    if (imm12 & 0xC00) return ror32(0x80 | (imm12 & 0x7F), imm12 >> 7);
    uint32_t x = imm12 & 0xFF;
    switch ((imm12 >> 8) & 3) {
    case 0: return x;
    case 1: return x * 0x10001u;
    case 2: return x * 0x1000100u;
    default: return x * 0x1010101u;
    }
}

// Reverses thumb_expand_imm. The repeated-byte patterns are tried first, since the bits of
// 0x00AB00AB lie too far apart for one 8-bit window. If bits remain outside the window, fits
// becomes false and the code describes the window alone.
uint32_t ARM_MACHINE_DB::thumb_encode_imm(uint32_t value, bool *fits) {
    uint32_t b0 = value & 0xFF, b1 = (value >> 8) & 0xFF, b2 = (value >> 16) & 0xFF, b3 = value >> 24;
    if (fits) *fits = true;
    if (b2 == b0 && b3 == 0 && b1 == 0) return 0x100 | b0;
    if (b3 == b1 && b2 == 0 && b0 == 0) return 0x200 | b1;
    if (b0 == b1 && b1 == b2 && b2 == b3) return 0x300 | b0;
    if (value > 255) {
        uint32_t s = chunk_shift(value, 1);
        if (fits) *fits = (value & ~(0xFFu << s)) == 0;
        // The window's top bit is set by construction, so seven bits are stored. 0x1FE has shift
        // 1, which gives rotation 31, low bits 0x7F and the code 0xFFF.
        return (((32 - s) % 256) * 128 | ((value >> s) & 0x7F)) & 0xFFF;
    }
    return value;
}

// 0 stands for unknown. can_use_blx then refuses the conversion, and the Thumb branch case takes
// its narrower range check.
int ARM_MACHINE_DB::target_cpu_arch(OF_RELOC *entry) {
    OBJECT_FILE *tf = entry->target_file();
    if (!tf || tf->get_machine() != file->get_machine()) return 0;
    OF_MACHINE_DB *db = tf->get_machine_db();
    return db && db->arm_db() ? db->arm_db()->get_cpu_arch() : 0;
}

bool ARM_MACHINE_DB::can_use_blx(OF_RELOC *entry) {
    if (target_cpu_arch(entry) < 3) return false;
    switch (entry->get_type()->template_id) {
    case OFR_ARM_CALL:
    case OFR_ARM_THM_CALL: return true;
    case OFR_ARM_PC24:
    case OFR_ARM_PLT32: {
        PLACE p(entry, 4);
        // These two ids can also sit on conditional branches. BLX with an immediate has no
        // condition field, so only the unconditional BL opcode qualifies.
        return (p.word() >> 24) == ARM_BL;
    }
    default: return false;
    }
}

// Turns BL into BLX when the target uses the other instruction set. It has to run before the field
// is stored, because it can change the opcode and, for Thumb callers, the value as well.
void ARM_MACHINE_DB::convert_to_blx(OF_RELOC *entry, int64_t *value) {
    const OF_RELOC_TYPE *t = entry->get_type();
    if (!can_use_blx(entry) || !t->is_sym_rel()) return;
    OBJECT_FILE *tf = nullptr;
    if (entry->is_internal()) {
        OF_SECTION *s = entry->reloc_table()->get_section();
        tf = s ? s->output_section()->object_file() : nullptr;
    } else if (OF_SYMBOL *sym = entry->get_symbol()) {
        OF_SYMBOL *r = sym->resolve();
        tf = r ? r->object_file() : nullptr;
    }
    if (!tf || (tf->get_file_type() != OFT_EXECUTABLE && tf->get_file_type() != OFT_SHARED_OBJECT)) return;
    int state = target_state(entry, value);
    if (is_arm_branch(t->template_id) && state == STATE_THUMB) {
        // The halfword bit H comes from the displacement before it lost its low bits.
        int64_t target = unshifted_pcrel(entry) + entry->operand_P() + 8;
        PLACE p(entry, 4);
        // Adding P and 8 undoes the PC-relative form; for ELF this leaves S + A + 8. Bit 1 of the
        // sum picks 0xFA or 0xFB, because the 24-bit field counts words and cannot hold it.
        p.set_word((p.word() & 0xFFFFFF) | ((ARM_BLX | bit(static_cast<uint32_t>(target), 1)) << 24));
    } else if (is_thumb_call(t->template_id) && state == STATE_ARM) {
        // BLX from Thumb measures from the PC rounded down to a word, so the halfword count must
        // be even. An odd count means that the rounding took off 2 bytes, and one more halfword
        // makes up for them: 0x7F becomes 0x80.
        if (*value & 1) *value += 1;
        PLACE p(entry, 4);
        // Bit 12 of the second halfword is set in BL and clear in BLX.
        p.set_half(1, static_cast<uint16_t>(p.half(1) & ~0x1000u));
    }
}

// count is in instructions, of 4 bytes for ARM and 2 otherwise. The PLACE spans the whole run, so
// a run that does not fit is not written at all.
void ARM_MACHINE_DB::fill_nops(OF_RELOC *entry, int instruction_set, uint32_t count) {
    uint32_t unit = instruction_set == ISET_ARM ? 4 : 2;
    PLACE p(entry, unit * count);
    for (uint32_t i = 0; i < count; i++)
        p.put(i * unit, instruction_set == ISET_ARM ? ARM_NOP : THUMB_NOP, unit);
}

void ARM_MACHINE_DB::write_branch_to_symbol(OF_RELOC *entry) {
    const OF_RELOC_TYPE *t = entry->get_type();
    OF_SECTION *s = entry->reloc_table()->get_section();
    if (!t || !s) return;
    int64_t d = 0;
    if (file->format() == OFF_VQCOFF) d = static_cast<int32_t>(entry->operand_S() - entry->operand_P());
    // The processor adds 8 to the PC in ARM state and 4 in Thumb state, and counts words or
    // halfwords. A distance of 0x100 thus becomes 0x3E for ARM and 0x7E for a Thumb call.
    if (is_arm_branch(t->template_id) || t->template_id == OFR_ARM_JUMP24)
        d = (d - 8) >> 2;
    else if (is_thumb_call(t->template_id))
        d = (d - 4) >> 1;
    s->write_reloc_field(static_cast<uint64_t>(d), entry, t->field_lsb(), t->field_size(),
                         t->container_size());
}

// Reading fills *value; writing builds the instruction from a local copy and leaves *value as it
// was. Bits outside the field are kept, except where a no-op or an opcode change replaces them.
bool ARM_MACHINE_DB::encode_field(int mode, OF_RELOC *entry, int64_t *value) {
    const OF_RELOC_TYPE *t = entry ? entry->get_type() : nullptr;
    FIELD field = t ? field_of(t->template_id) : NO_FIELD;
    if (field == NO_FIELD) return false;
    const uint32_t id = t->template_id;
    const bool reading = mode == FIELD_READ;
    // An undefined weak target has no address to branch to, so the layouts that test this flag
    // store no-ops and execution falls through.
    const bool weak = !reading && entry->has_undefined_weak_symbol();
    // The 16-bit branches ask for 2 bytes, since asking for 4 would reject one that ends the
    // section.
    PLACE p(entry, field == THM_JUMP11 || field == THM_JUMP6 ? 2 : 4);
    if (!p.ok) {
        if (reading) *value = 0;
        return true;
    }
    int64_t v = reading ? 0 : *value;
    switch (field) {
    case ARM_BRANCH:
        if (reading) {
            v = p.word() & 0xFFFFFF;
        } else if (weak) {
            p.set_word(ARM_NOP);
        } else {
            convert_to_blx(entry, &v);
            // The top byte is read again because convert_to_blx may just have replaced it.
            p.set_word((p.word() & 0xFF000000u) | (static_cast<uint32_t>(v) & 0xFFFFFF));
        }
        break;
    case THM_JUMP11:
        if (reading)
            v = p.half(0) & 0x7FF;
        else
            p.set_half(0, weak ? THUMB_NOP : static_cast<uint16_t>((p.half(0) & ~0x7FFu) | (v & 0x7FF)));
        break;
    case THM_BRANCH24: {
        uint32_t h1 = p.half(0), h2 = p.half(1);
        if (reading) {
            // J1 and J2 hold value bits 22 and 21 inverted against the sign, which this undoes:
            // with sign 0, a J bit of 1 reads as 0.
            uint32_t s = bit(h1, 10), i1 = !(bit(h2, 13) ^ s), i2 = !(bit(h2, 11) ^ s);
            v = s << 23 | i1 << 22 | i2 << 21 | (h1 & 0x3FF) << 11 | (h2 & 0x7FF);
            break;
        }
        if (weak) {
            p.set_half(0, THUMB_NOP);
            p.set_half(1, THUMB_NOP);
            break;
        }
        convert_to_blx(entry, &v);
        // The earlier copy still has bit 12 set; storing it would turn a fresh BLX back into BL.
        h2 = p.half(1);
        bool old_range = false;
        if (is_thumb_call(id)) {
            if (target_cpu_arch(entry) > 7)
                p.section->check_overflow(entry, v, 24);
            else
                old_range = p.section->check_overflow(entry, v, 22);
        }
        uint32_t u = static_cast<uint32_t>(v), s = bit(u, 23);
        // When bits 22 and 21 equal the sign, the formula gives 1 for both J bits, the same
        // pattern that old_range forces.
        uint32_t j1 = old_range ? 1 : !(bit(u, 22) ^ s), j2 = old_range ? 1 : !(bit(u, 21) ^ s);
        p.set_half(0, static_cast<uint16_t>((h1 & ~0x7FFu) | s << 10 | ((u >> 11) & 0x3FF)));
        // Mask 0x2FFF spares bit 12, which tells BL from BLX.
        p.set_half(1, static_cast<uint16_t>((h2 & ~0x2FFFu) | j1 << 13 | j2 << 11 | (u & 0x7FF)));
        break;
    }
    case THM_JUMP19: {
        uint32_t h1 = p.half(0), h2 = p.half(1);
        if (reading) {
            // Here J1 and J2 are stored plain, not inverted, and out of order: bit 11 is value bit
            // 18 and bit 13 is value bit 17. The condition code takes up room in the first
            // halfword, which leaves six high bits.
            v = bit(h1, 10) << 19 | bit(h2, 11) << 18 | bit(h2, 13) << 17 | (h1 & 0x3F) << 11 | (h2 & 0x7FF);
        } else if (weak) {
            p.set_half(0, THUMB_NOP);
            p.set_half(1, THUMB_NOP);
        } else {
            uint32_t u = static_cast<uint32_t>(v);
            p.set_half(0, static_cast<uint16_t>((h1 & ~0x43Fu) | bit(u, 19) << 10 | ((u >> 11) & 0x3F)));
            p.set_half(1, static_cast<uint16_t>((h2 & ~0x2FFFu) | bit(u, 17) << 13 | bit(u, 18) << 11 |
                                                (u & 0x7FF)));
        }
        break;
    }
    case THM_JUMP6: {
        uint32_t h = p.half(0);
        if (reading) {
            v = bit(h, 9) << 5 | ((h >> 3) & 0x1F);
        } else {
            uint32_t u = static_cast<uint32_t>(v);
            // A value of 0x25 sets 0x228: bit 5 moves to bit 9, and the low five bits go to bits 7
            // to 3.
            p.set_half(0, static_cast<uint16_t>((h & ~0x2F8u) | bit(u, 5) << 9 | (u & 0x1F) << 3));
        }
        break;
    }
    case LDR12:
    case LDRS8:
    case LDC8: {
        uint32_t w = p.word();
        if (reading) {
            // The LDRS8 offset is split into nibbles at bits 11 to 8 and 3 to 0; the other two
            // layouts are contiguous.
            uint32_t m = field == LDR12   ? (w & 0xFFF)
                         : field == LDRS8 ? ((w >> 8) & 0xF) * 16 + (w & 0xF)
                                          : (w & 0xFF);
            v = with_sign(w & U_BIT, m);
            break;
        }
        // The sign is taken from v before ldr_group_value reduces it to a magnitude. Zero counts
        // as an addition.
        uint32_t u = v >= 0 ? U_BIT : 0;
        uint32_t m = static_cast<uint32_t>(ldr_group_value(entry, v));
        if (field == LDR12)
            w = (w & ~(U_BIT | 0xFFFu)) | (m & 0xFFF);
        else if (field == LDRS8)
            w = (w & ~(U_BIT | 0xF0Fu)) | ((m >> 4) & 0xF) << 8 | (m & 0xF);
        else
            w = (w & ~(U_BIT | 0xFFu)) | (m & 0xFF);
        p.set_word(w | u);
        break;
    }
    case THM_LDR12: {
        uint32_t h1 = p.half(0), h2 = p.half(1);
        if (reading) {
            v = with_sign(bit(h1, 7), h2 & 0xFFF);
            break;
        }
        // The same sign rule, with bit 7 of the first halfword as the add flag.
        uint32_t u = v >= 0 ? 1 : 0;
        uint32_t m = static_cast<uint32_t>(ldr_group_value(entry, v));
        p.set_half(0, static_cast<uint16_t>((h1 & ~0x80u) | u << 7));
        p.set_half(1, static_cast<uint16_t>((h2 & ~0xFFFu) | (m & 0xFFF)));
        break;
    }
    case ALU: {
        if (reading) {
            uint32_t w = p.word();
            // The 4-bit rotation field counts in steps of two.
            v = static_cast<int32_t>(ror32(w & 0xFF, ((w >> 8) & 0xF) * 2));
            if (alu_is_sub(entry)) v = -v;
            break;
        }
        // Order matters: the sign goes into the opcode first, then group_value picks the chunk
        // from the bare magnitude. The word is read only after that, so the new opcode bits
        // survive.
        set_alu_sign(entry, &v);
        v = group_value(entry, v);
        uint32_t u = static_cast<uint32_t>(v), s = chunk_shift(u, 2);
        // One rotated byte must hold every remaining bit. A residual of 0x345 gets shift 2 and
        // leaves bit 0 outside, so it is reported, and the window's part is still written.
        if (u & ~(0xFFu << s)) p.section->report_overflow(entry, v, 8);
        uint32_t w = p.word() & ~0xFFFu;
        // A left shift by s is a right rotation by 32 - s, stored halved: shift 10 gives 22, then
        // 11. Shift 0 gives 16, which the mask turns into 0.
        p.set_word(w | (((32 - s) % 256 / 2) & 0xF) << 8 | ((u >> s) & 0xFF));
        break;
    }
    case MOVW_MOVT: {
        uint32_t w = p.word();
        if (reading) {
            v = ((w >> 16) & 0xF) << 12 | (w & 0xFFF);
        } else {
            uint32_t u = static_cast<uint32_t>(v);
            // Stores 16 bits around the register field at bits 15 to 12: 0xABCD becomes 0xA0BCD.
            // Higher bits are dropped, so a MOVT value has to arrive already shifted down.
            p.set_word((w & ~0xF0FFFu) | ((u >> 12) & 0xF) << 16 | (u & 0xFFF));
        }
        break;
    }
    case THM_MOVW_MOVT: {
        uint32_t h1 = p.half(0), h2 = p.half(1);
        if (reading) {
            v = (h1 & 0xF) << 12 | bit(h1, 10) << 11 | ((h2 >> 12) & 7) << 8 | (h2 & 0xFF);
        } else {
            uint32_t u = static_cast<uint32_t>(v);
            // The 16 bits are split 4, 1, 3 and 8. For 0xABCD the first halfword receives 0x40A
            // and the second 0x30CD.
            p.set_half(0, static_cast<uint16_t>((h1 & ~0x40Fu) | ((u >> 12) & 0xF) | bit(u, 11) << 10));
            p.set_half(1, static_cast<uint16_t>((h2 & ~0x70FFu) | ((u >> 8) & 7) << 12 | (u & 0xFF)));
        }
        break;
    }
    case THM_ALU12: {
        // ADR.W, ADDW and SUBW hold a plain 12-bit immediate i:imm3:imm8.
        uint32_t h1 = p.half(0), h2 = p.half(1);
        if (reading) {
            v = bit(h1, 10) << 11 | ((h2 >> 12) & 7) << 8 | (h2 & 0xFF);
            if (alu_is_sub(entry)) v = -v;
            break;
        }
        set_alu_sign(entry, &v);
        // set_alu_sign has just changed bits 7 and 5 of this halfword, so the copy must be
        // refreshed.
        h1 = p.half(0);
        uint32_t u = static_cast<uint32_t>(v);
        // v is a magnitude by now, so one upper bound is enough. The low 12 bits are stored even
        // after a report.
        if (v > 0xFFF) p.section->report_overflow(entry, v, 12);
        p.set_half(0, static_cast<uint16_t>((h1 & ~0x400u) | bit(u, 11) << 10));
        p.set_half(1, static_cast<uint16_t>((h2 & ~0x70FFu) | ((u >> 8) & 7) << 12 | (u & 0xFF)));
        break;
    }
    case NO_FIELD: return false;
    }
    if (reading) *value = v;
    return true;
}
