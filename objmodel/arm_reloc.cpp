// The relocation half of the ARM machine database: its type tables, which value formula
// each ARM template uses, Thumb function addresses, and the code state of a relocation's
// target from its symbol or the file's mapping symbols.

#include "arm_reloc.h"

#include "CONTAINERS/zalloc.h"
#include "elf/elf_symbol.h"
#include "of_machine_db.h"
#include "of_section.h"
#include "of_support.h"
#include "of_symbol.h"

#include <algorithm>
#include <cstring>
#include <vector>

// One code-state range of a section, from a mapping symbol to the next one.
struct ARM_MAPPING_SYMBOL {
    // Copied from the file into each range so that mapping_kind can choose its matching rule from
    // the range alone.
    OF_FORMAT format;
    uint32_t start;
    // Exclusive end. For an ELF file with $a at 0x8000 and $d at 0x8010, the first range covers
    // 0x8000 up to 0x800F.
    uint32_t end;
    OF_SECTION *section;
    // One of the STATE_ values; 0 is kept for an unknown state and is not stored in a range.
    int kind;
};

// The templates are added for any format, followed by the type table of the file's own format. A
// file of another format gets the templates alone and still reports success.
bool ARM_MACHINE_DB::register_relocations(SHASH *template_map) {
    of_add_reloc_templates(template_map, of_arm_reloc_templates);
    if (file->format() == OFF_ELF)
        register_reloc_types(template_map, of_arm_elf_reloc_types);
    else if (file->format() == OFF_VQCOFF)
        register_reloc_types(template_map, of_arm_vqcoff_reloc_types);
    return true;
}

namespace {

enum FORMULA { F_NONE, F_ABS, F_PCREL, F_SBREL, F_BASE_PCREL, F_BASE_ABS, F_ADDEND };

// What compute_reloc needs to know about a template: which section routine supplies the value, and
// whether a Thumb target may mark it.
struct CHOICE {
    FORMULA formula;
    bool thumb_bit; // bit 0 for Thumb targets when the template shift is 0
};

// Sorts templates by value formula and Thumb marking. MOVW templates carry the low half of an
// address and so take the Thumb bit, while the MOVT ones carry the high half and do not. A
// template missing here falls to F_NONE, which makes compute_reloc fail, so a new template needs a
// case.
CHOICE formula_of(uint32_t id) {
    switch (id) {
    case OFR_RELLONG:
    case OFR_ARM_TARGET1:
    case OFR_ARM_TARGET2:
    case OFR_ARM_MOVW_ABS_NC:
    case OFR_ARM_THM_MOVW_ABS_NC: return {F_ABS, true};
    case OFR_RELWORD:
    case OFR_ARM_ABS12:
    case OFR_ARM_THM_ABS5:
    case OFR_ARM_ABS8:
    case OFR_ARM_MOVT_ABS:
    case OFR_ARM_THM_MOVT_ABS:
    case OFR_ARM_ABS32_NOI:
    case OFR_ARM_PLT32_ABS: return {F_ABS, false};
    case OFR_PCRLONG:
    case OFR_ARM_PC24:
    case OFR_ARM_THM_CALL:
    case OFR_ARM_PLT32:
    case OFR_ARM_CALL:
    case OFR_ARM_JUMP24:
    case OFR_ARM_THM_JUMP24:
    case OFR_ARM_PREL31:
    case OFR_ARM_MOVW_PREL_NC:
    case OFR_ARM_THM_MOVW_PREL_NC:
    case OFR_ARM_THM_JUMP19:
    case OFR_ARM_THM_ALU_PREL_11_0:
    case OFR_ARM_ALU_PC_G0:
    case OFR_ARM_ALU_PC_G1:
    case OFR_ARM_ALU_PC_G2: return {F_PCREL, true};
    case OFR_ARM_LDR_PC_G0:
    case OFR_ARM_THM_PC8:
    case OFR_ARM_MOVT_PREL:
    case OFR_ARM_THM_MOVT_PREL:
    case OFR_ARM_THM_JUMP6:
    case OFR_ARM_THM_PC12:
    case OFR_ARM_REL32_NOI:
    case OFR_ARM_ALU_PC_G0_NC:
    case OFR_ARM_ALU_PC_G1_NC:
    case OFR_ARM_LDR_PC_G1:
    case OFR_ARM_LDR_PC_G2:
    case OFR_ARM_LDRS_PC_G0:
    case OFR_ARM_LDRS_PC_G1:
    case OFR_ARM_LDRS_PC_G2:
    case OFR_ARM_LDC_PC_G0:
    case OFR_ARM_LDC_PC_G1:
    case OFR_ARM_LDC_PC_G2:
    case OFR_ARM_THM_JUMP11:
    case OFR_ARM_THM_JUMP8: return {F_PCREL, false};
    case OFR_ARM_SBREL32:
    case OFR_ARM_SBREL31:
    case OFR_ARM_ALU_SB_G0:
    case OFR_ARM_ALU_SB_G1:
    case OFR_ARM_ALU_SB_G2:
    case OFR_ARM_MOVW_BREL_NC:
    case OFR_ARM_MOVW_BREL:
    case OFR_ARM_THM_MOVW_BREL_NC:
    case OFR_ARM_THM_MOVW_BREL: return {F_SBREL, true};
    case OFR_ARM_LDR_SBREL_11_0_NC:
    case OFR_ARM_ALU_SBREL_19_12_NC:
    case OFR_ARM_ALU_SBREL_27_20_CK:
    case OFR_ARM_ALU_SB_G0_NC:
    case OFR_ARM_ALU_SB_G1_NC:
    case OFR_ARM_LDR_SB_G0:
    case OFR_ARM_LDR_SB_G1:
    case OFR_ARM_LDR_SB_G2:
    case OFR_ARM_LDRS_SB_G0:
    case OFR_ARM_LDRS_SB_G1:
    case OFR_ARM_LDRS_SB_G2:
    case OFR_ARM_LDC_SB_G0:
    case OFR_ARM_LDC_SB_G1:
    case OFR_ARM_LDC_SB_G2:
    case OFR_ARM_MOVT_BREL:
    case OFR_ARM_THM_MOVT_BREL: return {F_SBREL, false};
    case OFR_ARM_BASE_PREL: return {F_BASE_PCREL, false};
    case OFR_ARM_BASE_ABS: return {F_BASE_ABS, false};
    case OFR_NONE: return {F_ADDEND, false};
    default: return {F_NONE, false};
    }
}

// A base-relative entry without a symbol: internal in VQ-COFF, the null symbol in ELF.
bool null_symbol_reference(OF_RELOC *entry) {
    OBJECT_FILE *f = entry->object_file();
    if (f->format() == OFF_VQCOFF) return entry->is_internal();
    if (f->format() != OFF_ELF) return false;
    OF_SYMBOL *s = entry->get_symbol();
    ELF_SYMBOL *e = s ? s->as_elf() : nullptr;
    return e && e->is_null();
}

} // namespace

// Computes the value to store for one relocation. False means that no formula applies or an input
// is missing, and *result is then 0. Both result and entry may be null.
bool ARM_MACHINE_DB::compute_reloc(OF_SECTION *section, OF_RELOC *entry, int64_t *result) {
    if (result) *result = 0;
    const OF_RELOC_TYPE *t = entry ? entry->get_type() : nullptr;
    if (!t || !t->tmpl || !section) return false;
    CHOICE c = formula_of(t->template_id);
    int64_t v = 0;
    switch (c.formula) {
    case F_NONE: return false;
    case F_ABS: v = section->reloc_value_abs(entry); break;
    case F_PCREL: v = section->reloc_value_pcrel(entry); break;
    case F_SBREL: v = section->reloc_value_sbrel(entry); break;
    case F_BASE_PCREL:
    case F_BASE_ABS:
        // Without a symbol there is no base to look up, so the addend alone is used, scaled to the
        // field: an addend of 8 with a shift of 2 gives 2.
        if (null_symbol_reference(entry))
            v = entry->operand_A() >> t->shift();
        else
            v = c.formula == F_BASE_PCREL ? section->reloc_value_base_pcrel(entry)
                                          : section->reloc_value_base_abs(entry);
        break;
    case F_ADDEND: v = entry->operand_A() >> t->shift(); break;
    }
    // A shifted field has no room for bit 0 of the address, so the mark is limited to unshifted
    // ones. An absolute reference to a Thumb function at 0x8000 becomes 0x8001.
    if (c.thumb_bit && t->shift() == 0) {
        // None of these templates is a branch: the target is the address the entry names,
        // not the computed value, which is a displacement for the PC- and SB-relative ones.
        // A PC-relative value plus P is that address in both formats (S + A in ELF; in
        // VQ-COFF the field holds a displacement, so DS + A would be none).
        int64_t target = c.formula == F_PCREL ? v + entry->operand_P() : section->reloc_value_abs(entry);
        if (is_thumb_target(entry, &target)) v |= 1;
    }
    if (result) *result = v;
    return true;
}

// Bit 0 of a function symbol marks Thumb code and is not part of the address, so 0x8001 yields
// 0x8000. Other symbols keep the bit, since data may lie at an odd address. A null symbol gives
// address 0.
int ARM_MACHINE_DB::get_symbol_address(OF_SYMBOL *symbol, uint32_t *address) {
    uint32_t v = symbol ? symbol->get_value() : 0;
    if (symbol && symbol->get_type() == OFST_FUNCTION) v &= ~1u;
    if (address) *address = v;
    return 1;
}

bool ARM_MACHINE_DB::is_arm_branch(uint32_t id) {
    return id == OFR_ARM_PC24 || id == OFR_ARM_PLT32 || id == OFR_ARM_CALL;
}

bool ARM_MACHINE_DB::is_thumb_call(uint32_t id) { return id == OFR_ARM_THM_CALL; }

// Turns a stored branch displacement back into an address. The PC reads 8 bytes ahead in ARM state
// and 4 in Thumb state, and the field counts words or halfwords. At 0x8000 a value of 3 leads to
// 0x8014 for an ARM branch and to 0x800A for a Thumb call. For other templates the value is taken
// to be the address already.
int64_t ARM_MACHINE_DB::branch_target(OF_RELOC *entry, int64_t value) {
    uint32_t id = entry->get_type() ? entry->get_type()->template_id : 0;
    if (is_arm_branch(id)) return value * 4 + entry->operand_P() + 8;
    if (is_thumb_call(id)) return value * 2 + entry->operand_P() + 4;
    return value;
}

// Finds the code state at the target, first from the symbol and then from the mapping ranges. The
// symbol can settle only the Thumb case: a clear bit 0 does not prove ARM code, so the search goes
// on.
int ARM_MACHINE_DB::target_state(OF_RELOC *entry, const int64_t *value) {
    const OF_RELOC_TYPE *t = entry->get_type();
    if (!t || !t->is_sym_rel()) return STATE_UNKNOWN;
    if (!entry->is_internal())
        if (OF_SYMBOL *s = entry->get_symbol())
            if (OF_SYMBOL *r = s->resolve())
                if (r->get_type() == OFST_FUNCTION && (r->get_value() & 1)) return STATE_THUMB;
    OF_SECTION *ts = entry->target_section();
    if (!ts) return STATE_UNKNOWN;
    // The target section may belong to another object file, and the ranges are kept per file, so
    // the database of that file has to be asked.
    OF_MACHINE_DB *db = ts->object_file()->get_machine_db();
    ARM_MACHINE_DB *arm = db ? db->arm_db() : nullptr;
    if (!arm) return STATE_UNKNOWN;
    int64_t v = 0;
    // A value passed in is used as it stands; otherwise it is computed from the section that the
    // relocation patches.
    if (value)
        v = *value;
    else if (OF_SECTION *patched = entry->reloc_table()->get_section())
        v = patched->compute_reloc_value(entry);
    return arm->mapping_kind(static_cast<uint32_t>(branch_target(entry, v)), ts);
}

// Gives the symbol name that marks a kind in the file's format, or null if the format has none. Of
// the four VQ-COFF names, build_mapping_symbols turns $FUNC32 and $FUNC16 into ranges.
const char *ARM_MACHINE_DB::mapping_symbol_name(int kind) {
    if (file->format() == OFF_ELF) {
        switch (kind) {
        case 1: return "$a";
        case 2: return "$t";
        case 3: return "$d";
        default: return nullptr;
        }
    }
    if (file->format() == OFF_VQCOFF) {
        switch (kind) {
        case 1: return "$FUNC32";
        case 2: return "$FUNC16";
        case 4: return "$CODE16";
        case 5: return "$CODE32";
        default: return nullptr;
        }
    }
    return nullptr;
}

namespace {

int elf_mapping_kind(const char *n) {
    size_t len = strlen(n);
    // Accepts the bare two-character name or one with a dot suffix, so "$t" and "$t.12" count
    // while "$table" does not.
    if (len < 2 || n[0] != '$' || (len > 2 && n[2] != '.')) return 0;
    switch (n[1]) {
    case 'a': return ARM_MACHINE_DB::STATE_ARM;
    case 't': return ARM_MACHINE_DB::STATE_THUMB;
    case 'd': return ARM_MACHINE_DB::STATE_DATA;
    default: return 0;
    }
}

// Orders by section index and then by start address, with ranges that have no section in front.
// Sorting and binary search must share this order, or the search would land in the wrong place.
bool range_before(const ARM_MAPPING_SYMBOL &a, const ARM_MAPPING_SYMBOL &b) {
    if ((a.section == nullptr) != (b.section == nullptr)) return a.section == nullptr;
    uint32_t ia = a.section ? a.section->index() : 0, ib = b.section ? b.section->index() : 0;
    if (ia != ib) return ia < ib;
    return a.start < b.start;
}

} // namespace

// Collects the mapping symbols once and stores them as sorted ranges. The flag is set first, so a
// file without such symbols is not scanned again.
void ARM_MACHINE_DB::build_mapping_symbols() {
    if (mapping_built) return;
    mapping_built = true;
    mapping_count = 0;
    std::vector<ARM_MAPPING_SYMBOL> ranges;
    OF_SYMBOL_TABLE *st = file->get_symbol_table();
    const uint32_t n = st ? st->get_count() : 0;
    for (uint32_t i = 0; i<n; i = st->next_index(i)> i ? st->next_index(i) : i + 1) {
        OF_SYMBOL *s = st->get_symbol(i);
        if (!s || s->get_kind() != OFSK_DEFINED || !s->has_section()) continue;
        int kind = 0;
        if (file->format() == OFF_ELF) {
            // Mapping symbols in ELF are local and untyped. A function or global symbol that
            // happens to be called "$a" is therefore ignored.
            if (s->get_type() == OFST_NONE && s->get_binding() == OFSB_LOCAL)
                kind = elf_mapping_kind(s->name());
        } else if (file->format() == OFF_VQCOFF) {
            kind = strcmp(s->name(), "$FUNC32") == 0   ? STATE_ARM
                   : strcmp(s->name(), "$FUNC16") == 0 ? STATE_THUMB
                                                       : 0;
        }
        if (kind) ranges.push_back({file->format(), s->get_value(), 0, s->get_section(), kind});
    }
    // Symbols at the same address keep their table order. The earlier one then gets an empty
    // range, and the later one decides the state.
    std::stable_sort(ranges.begin(), ranges.end(), range_before);
    for (size_t i = 0; i < ranges.size(); i++) {
        ARM_MAPPING_SYMBOL &r = ranges[i];
        // A range ends where the next one in its section starts; the last one runs to the end of
        // the section.
        if (i + 1 < ranges.size() && ranges[i + 1].section == r.section)
            r.end = ranges[i + 1].start;
        else
            r.end = r.section ? r.section->get_run_address() + r.section->size_in_octets() : r.start;
    }
    // mapping is not assigned here, which is why mapping_kind tests the count before it touches
    // the array.
    if (ranges.empty()) return;
    mapping =
        static_cast<ARM_MAPPING_SYMBOL *>(of_zalloc(mzone(), sizeof(ARM_MAPPING_SYMBOL) * ranges.size()));
    std::copy(ranges.begin(), ranges.end(), mapping);
    mapping_count = static_cast<uint32_t>(ranges.size());
}

// Returns the state at an address, or 0 if no range tells. The address must be on the scale of the
// symbol values, and the section must be the one that contains it.
int ARM_MACHINE_DB::mapping_kind(uint32_t address, OF_SECTION *section) {
    build_mapping_symbols();
    if (!section || mapping_count == 0) return 0;
    // The last range that starts at or before the address in that section.
    ARM_MAPPING_SYMBOL key{file->format(), address, 0, section, 0};
    ARM_MAPPING_SYMBOL *end = mapping + mapping_count;
    // upper_bound finds the first range that starts after the address, so the candidate is the one
    // before it. For starts 0x8000 and 0x8010, address 0x8014 leads to the second.
    ARM_MAPPING_SYMBOL *it = std::upper_bound(mapping, end, key, range_before);
    while (it != mapping) {
        --it;
        if (it->section != section) {
            if (it->section && it->section->index() < section->index()) break;
            continue;
        }
        // A VQ-COFF symbol of this kind answers for its exact address alone: with $FUNC16 at
        // 0x100, address 0x102 gives 0.
        if (it->format == OFF_VQCOFF) {
            if (it->start == address) return it->kind;
            if (it->start < address) break;
            continue;
        }
        return it->start <= address && address < it->end ? it->kind : 0;
    }
    return 0;
}
