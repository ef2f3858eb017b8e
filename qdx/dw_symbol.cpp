// Globals of the compile units: the symbol records, the per-unit lists and register
// tables, and the lookups by address and section.

#include "dw_symbol.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dwarf_debug.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Wraps entries for functions, assembly ranges and variables as symbols, and answers what they are
// called and where they lie. Each unit first collects its symbols and register names through
// extract_cuinfo; the section-wide queries then build an index of those symbols by section and
// start address at the first lookup. Finding a unit, file name or register by address goes through
// that index, so it depends on the units having been extracted. Some queries report a miss with a
// null, a zero or a fixed text, while others end the program, so the choice of method matters to a
// caller.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

const char *tag_text(const DW_DIE *d) {
    // An unlisted tag gives null, which must not reach the %s of a message.
    const char *n = dw_tag_name(d->tag);
    return n ? n : "DW_TAG_unknown";
}

// Prints the entry and flushes it before ending the program, so the dump is not lost. The format
// must contain exactly one %s, for the tag.
[[noreturn]] void die_with_entry(const DW_DIE *d, const char *fmt) {
    d->dump_one_die(stdout, 0);
    std::fflush(stdout);
    umsg().die("DWARF_SYMBOL::size", fmt, tag_text(d));
    std::abort(); // die does not return
}

// Section of an address attribute: its relocation's symbol when it has one, else the
// section of the file holding the address.
COFF_SECTION *section_of(const DW_DIE *d, const DW_DIE_ATTR *a, uint32_t addr) {
    if (a->reloc && a->reloc->is_sym_rel() && a->reloc->sym()) return a->reloc->sym()->scn();
    COFF_FILE *cf = d->d_info()->cfile();
    return cf ? cf->get_section(addr) : nullptr;
}

} // namespace

DWARF_SYMBOL::DWARF_SYMBOL(DW_DIE *d) : die(d) {
    if (!d) umsg().die("DWARF_SYMBOL::DWARF_SYMBOL", "Cannot initialize a DWARF_SYMBOL with a NULL pointer");
}

// Takes one step from an entry to the one it refers to, preferring the abstract origin to the
// specification. A form not handled below, DW_FORM_ref8 among them, gives null just as a missing
// attribute does.
const DW_DIE *DWARF_SYMBOL::origin_of(const DW_DIE *d) {
    DW_DIE_ATTR *a = d->find_attr(DW_AT_abstract_origin);
    if (!a) a = d->find_attr(DW_AT_specification);
    if (!a) return nullptr;
    const DEBUG_INFO *di = d->d_info();
    switch (a->form) {
    case DW_FORM_ref_addr: return di->find_die(a->value.reference);
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref_udata: {
        // Unit-relative: a value past the unit's end names no entry of it.
        const INFO_CU *cu = d->info_cu();
        if (!cu) return nullptr;
        // The sum is formed in 64 bits so that it cannot wrap round to a low offset. A unit at
        // 0x100 with reference 0x2b gives 0x12b, while 0xfffffff0 plus 0x20 is rejected and not
        // taken for 0x10.
        uint64_t at = uint64_t{cu->offset} + a->value.reference;
        return at <= 0xffffffffu ? di->find_die(static_cast<uint32_t>(at)) : nullptr;
    }
    case DW_FORM_die_ref: return a->value.die_ref;
    case DW_FORM_mfunc_ref: return a->value.mfunc_ref ? a->value.mfunc_ref->decl : nullptr;
    default: return nullptr;
    }
}

const char *DWARF_SYMBOL::find_name() const {
    const DW_DIE *d = die;
    // The limit ends a chain that refers back to itself. The symbol's own entry is step 0, so up
    // to max_origin_steps links are followed after it.
    for (int step = 0; d && step <= max_origin_steps; ++step) {
        DW_DIE_ATTR *a = d->find_attr(DW_AT_name);
        if (a && (a->form == DW_FORM_string || a->form == DW_FORM_strp)) return a->value.strval;
        d = origin_of(d);
    }
    return nullptr;
}

// A compile unit without a name falls back on its symbol name, which may be null. For other tags a
// missing name ends the program if the entry refers to no other, and gives a warning and an empty
// string if it does.
const char *DWARF_SYMBOL::name() const {
    if (const char *n = find_name()) return n;
    if (die->tag == DW_TAG_compile_unit) return symbol_name();
    if (!die->find_attr(DW_AT_abstract_origin) && !die->find_attr(DW_AT_specification)) {
        umsg().die("DWARF_SYMBOL::name", "DW_AT_name not found for %s", tag_text(die));
        std::abort();
    }
    // The entry names another one, but no name lies at the end of that chain: damaged input,
    // not a fault of the reader.
    umsg().warning(1, "no name for the %s at offset 0x%08x of .debug_info: its %s leads to no named entry",
                   tag_text(die), die->die_ref,
                   die->find_attr(DW_AT_abstract_origin) ? "DW_AT_abstract_origin" : "DW_AT_specification");
    return "";
}

const char *DWARF_SYMBOL::symbol_name() const {
    DW_DIE_ATTR *a = die->find_attr(DW_AT_symbol_name);
    if (a && (a->form == DW_FORM_string || a->form == DW_FORM_strp)) return a->value.strval;
    umsg().debug("DW_AT_symbol_name not found for %s", tag_text(die));
    return nullptr;
}

// Reports failure through the result, which lets build_global_index pass over symbols that have no
// fixed address. Use address() where a missing address should be fatal.
bool DWARF_SYMBOL::try_address(uint32_t *addr) const {
    if (is_variable()) {
        DW_DIE_ATTR *loc = die->find_attr(DW_AT_location);
        if (!loc || !loc->is_block() || !loc->value.block->length) return false;
        // Frame-relative locations (locals) have no static address.
        uint8_t op = loc->value.block->data[0];
        // The first operation alone decides whether the location counts as static.
        bool static_op = op == DW_OP_addr || op == DW_OP_constu || (op >= DW_OP_reg0 && op <= DW_OP_reg31) ||
                         op == DW_OP_regx;
        return static_op && loc->eval_locexpr(0, addr);
    }
    if (is_func() || is_asmrange()) {
        DW_DIE_ATTR *lo = die->find_attr(DW_AT_low_pc);
        if (lo) {
            *addr = lo->value.address;
            return true;
        }
        // A veneer may lack a low pc and is then placed at 0. Since scn() gives null for it, it is
        // indexed under a null section and address 0.
        if (is_veneer()) {
            *addr = 0;
            return true;
        }
    }
    return false;
}

// Repeats the tests of try_address on failure to choose a fitting message, then ends the program.
// A declaration gets its own text, since it is expected to have no address.
uint32_t DWARF_SYMBOL::address() const {
    uint32_t a = 0;
    if (try_address(&a)) return a;
    bool decl = die->find_attr(DW_AT_declaration);
    if (is_variable()) {
        DW_DIE_ATTR *loc = die->find_attr(DW_AT_location);
        if (!loc) {
            if (decl) umsg().die("DWARF_SYMBOL::address", "cannot take address of variable declaration");
            umsg().die("DWARF_SYMBOL::address", "DW_AT_location not found for %s", tag_text(die));
        }
        loc->eval_locexpr(0, &a); // ends the program on an operation it cannot evaluate
        return a;
    }
    if (is_func() || is_asmrange()) {
        if (decl) umsg().die("DWARF_SYMBOL::address", "cannot take address of function declaration");
        umsg().die("DWARF_SYMBOL::address", "DW_AT_low_pc not found for %s", tag_text(die));
    }
    umsg().die("DWARF_SYMBOL::address", "illegal address request for %s", tag_text(die));
    std::abort();
}

// For code the size is the high pc less the low pc, so 0x100 to 0x120 gives 0x20. For a variable
// it comes from the type, which must already have been exported to the type package.
uint32_t DWARF_SYMBOL::size() const {
    if (is_variable()) {
        DW_DIE_ATTR *t = die->find_attr(DW_AT_type);
        if (!t) return 0;
        if (t->form != DW_FORM_type_ref || !t->value.type_ref)
            umsg().die("DWARF_SYMBOL::size", "type information must be exported to the type package before "
                                             "requesting the size of variables");
        TYPE *ty = t->value.type_ref;
        int unit = ty->tp() ? ty->tp()->uchar_t->size() : 8;
        // Counts in units of the target's unsigned char: a type of size 32 gives 4 where that is
        // 8, and 2 where it is 16. A type without a positive size gives 0.
        return ty->size() > 0 && unit > 0 ? static_cast<uint32_t>(ty->size() / unit) : 0;
    }
    if (is_func() || is_asmrange()) {
        DW_DIE_ATTR *lo = die->find_attr(DW_AT_low_pc), *hi = die->find_attr(DW_AT_high_pc);
        // This must precede the checks below, which would end the program for a veneer that lacks
        // a bound.
        if (is_veneer() && (!lo || !hi)) return 0;
        if (!lo) die_with_entry(die, "DW_AT_low_pc not found for %s");
        if (!hi) {
            // Assembly ranges are made with a start address only: no extent, not fatal.
            if (is_asmrange()) {
                umsg().warning(1, "DW_AT_high_pc not found for %s; size 0", tag_text(die));
                return 0;
            }
            die_with_entry(die, "DW_AT_high_pc not found for %s");
        }
        if (lo->value.address > hi->value.address)
            die_with_entry(die, "DW_AT_low_pc is greater than DW_AT_high_pc for %s");
        return hi->value.address - lo->value.address;
    }
    umsg().die("DWARF_SYMBOL::address", "illegal address request for %s", tag_text(die));
    std::abort();
}

// A variable has a section only if its location starts with DW_OP_addr. One in a register can pass
// try_address and still give null here.
COFF_SECTION *DWARF_SYMBOL::scn() const {
    if (is_variable()) {
        DW_DIE_ATTR *loc = die->find_attr(DW_AT_location);
        uint32_t a = 0;
        if (!loc || !loc->is_block() || loc->value.block->length == 0 ||
            loc->value.block->data[0] != DW_OP_addr || !loc->eval_locexpr(0, &a))
            return nullptr;
        return section_of(die, loc, a);
    }
    if (is_func() || is_asmrange()) {
        DW_DIE_ATTR *lo = die->find_attr(DW_AT_low_pc);
        return lo ? section_of(die, lo, lo->value.address) : nullptr;
    }
    return nullptr;
}

// Gives null before the types are exported, where size() would end the program.
TYPE *DWARF_SYMBOL::type() const {
    DW_DIE_ATTR *t = die->find_attr(DW_AT_type);
    return t && t->form == DW_FORM_type_ref ? t->value.type_ref : nullptr;
}

PSN *DWARF_SYMBOL::position() const {
    // One position is shared by all symbols, so the next call overwrites it; copy the value to
    // keep it. With a file present, address() ends the program for a symbol that has none.
    static PSN pos;
    COFF_FILE *cf = die->d_info()->cfile();
    pos = cf ? *cf->debug()->get_source_psn(address(), scn()) : PSN();
    return &pos;
}

// ---- queries of one unit ----

namespace {

// Function definitions below a function: member functions of its local classes (closures
// among them) and nested functions. They are code of the program like the unit's own.
void nested_functions(DW_DIE *d, SLIST *sym_list) {
    for (DW_DIE *c = d->child; c; c = c->sibling) {
        bool func = c->tag == DW_TAG_subprogram || c->tag == DW_TAG_asm_range;
        // A nested function needs a low pc to be listed, which leaves out abstract and undefined
        // ones. The search still descends into those it leaves out.
        if (func && !c->find_attr(DW_AT_declaration) && c->find_attr(DW_AT_low_pc))
            sym_list->append(new (c->memz().alloc(sizeof(DWARF_SYMBOL))) DWARF_SYMBOL(c));
        if (func || c->tag == DW_TAG_lexical_block || c->tag == DW_TAG_structure_type ||
            c->tag == DW_TAG_class_type || c->tag == DW_TAG_union_type)
            nested_functions(c, sym_list); // as deep as the reader nests entries
    }
}

} // namespace

// Lists functions, assembly ranges and variables directly below the unit, with the functions
// nested in the code. Declarations are skipped, but a top-level function is listed even without a
// low pc.
void DW_DIE::get_globals(SLIST *sym_list) {
    for (DW_DIE *c = child; c; c = c->sibling) {
        if (c->tag != DW_TAG_subprogram && c->tag != DW_TAG_asm_range && c->tag != DW_TAG_variable) continue;
        if (c->find_attr(DW_AT_declaration)) continue;
        // The symbol is built by placement new in storage from memz(), so it must not be passed to
        // delete.
        sym_list->append(new (memz().alloc(sizeof(DWARF_SYMBOL))) DWARF_SYMBOL(c));
        if (c->tag != DW_TAG_variable) nested_functions(c, sym_list);
    }
}

namespace {

// The position is the register number: SP is 13, PC 15 and CIE_RETA 26. A name inserted in the
// middle would renumber those after it, and the closing null ends the loop in import_reg_table.
const char *const dw_regnames[] = {"A1", "A2", "A3", "A4", "V1", "V2", "V3",       "V4",   "V5", "V6",
                                   "V7", "V8", "V9", "SP", "LR", "PC", "C0",       "C1",   "C2", "C3",
                                   "C4", "C5", "C6", "C7", "AP", "SR", "CIE_RETA", nullptr};

} // namespace

// Rebuilds the list of globals at each call, but reads the registers from the entries only while
// the table is empty. A table filled earlier by import_reg_table is therefore kept.
void INFO_CU::extract_cuinfo() {
    globals.clear();
    DW_DIE *cu = cu_die();
    cu->get_globals(&globals);
    if (!reg_table.empty()) return;
    for (DW_DIE *c = cu->child; c; c = c->sibling) {
        if (c->tag != DW_TAG_assign_register) continue;
        DW_DIE_ATTR *loc = c->find_attr(DW_AT_location), *nm = c->find_attr(DW_AT_name);
        uint32_t reg = 0;
        // An entry is used only if it has both a string name and a location that can be evaluated;
        // the location's value serves as the register number.
        if (!loc || !nm || (nm->form != DW_FORM_string && nm->form != DW_FORM_strp) ||
            !loc->eval_locexpr(0, &reg))
            continue;
        reg_table[static_cast<int32_t>(reg)] = nm->value.strval;
    }
    for (auto &[n, s] : reg_table) reg_table_rev.emplace(s, n);
    d_info->globals_changed();
}

// Fills in the built-in names for 0 to 26, replacing what the table held under those numbers and
// leaving other numbers alone.
void INFO_CU::import_reg_table() {
    for (int32_t i = 0; dw_regnames[i]; ++i) reg_table[i] = dw_regnames[i];
    for (auto &[n, s] : reg_table) reg_table_rev.emplace(s, n);
}

const char *INFO_CU::get_regname(int32_t reg_id) const {
    auto it = reg_table.find(reg_id);
    // Number -1 gives "UNKNOWN" even if the table has a row for it.
    return reg_id == -1 || it == reg_table.end() ? "UNKNOWN" : it->second;
}

// A name that is not found ends the program; a null name is looked up as an empty one.
int32_t INFO_CU::get_regid(const char *regname) const {
    auto it = reg_table_rev.find(regname ? regname : "");
    if (it == reg_table_rev.end())
        umsg().die("INFO_CU::get_regid", "register %s not found", regname ? regname : "");
    return it->second;
}

// ---- queries of the section ----

void DEBUG_INFO::get_globals(SLIST *sym_list) {
    // Hands out the symbols the units already hold and extracts nothing, so a unit not yet
    // extracted adds none.
    for (INFO_CU *cu : culist) EACH_OBJECT_IN_SLIST(&cu->globals, s, DWARF_SYMBOL *) sym_list->append(s);
}

void DEBUG_INFO::build_global_index() {
    global_index.clear();
    for (INFO_CU *cu : culist) EACH_OBJECT_IN_SLIST(&cu->globals, s, DWARF_SYMBOL *) {
            uint32_t a = 0;
            // A global whose address cannot be taken is never found by address.
            if (s->try_address(&a)) global_index.emplace(std::make_pair(s->scn(), a), std::make_pair(cu, s));
        }
    global_index_ready = true;
}

// Matches the section and the exact start address. For a function from 0x100 to 0x120, 0x100 finds
// it and 0x104 does not.
std::pair<INFO_CU *, DWARF_SYMBOL *> DEBUG_INFO::find_global(uint32_t addr, COFF_SECTION *scn) {
    if (!global_index_ready) build_global_index();
    auto it = global_index.find(std::make_pair(static_cast<const COFF_SECTION *>(scn), addr));
    return it == global_index.end() ? std::make_pair(nullptr, nullptr) : it->second;
}

// Finds the unit through a global that starts at the address, so an address inside a function
// gives null. The callee and stack-size queries rely on this too.
INFO_CU *DEBUG_INFO::get_compile_unit(uint32_t addr, COFF_SECTION *scn) {
    INFO_CU *cu = find_global(addr, scn).first;
    if (!cu)
        umsg().debug("compile unit not found for 0x%08x, section %d", addr,
                     scn ? static_cast<int>(scn->output_id()) : 0);
    return cu;
}

DWARF_SYMBOL *DEBUG_INFO::get_global(uint32_t addr, COFF_SECTION *scn) {
    return find_global(addr, scn).second;
}

const char *DEBUG_INFO::file_name(uint32_t addr, COFF_SECTION *scn) {
    INFO_CU *cu = get_compile_unit(addr, scn);
    // The two texts tell the cases apart: "UNKNOWN" if no unit was found, "UNKNOWN FILE" if the
    // unit has no string name.
    if (!cu) return "UNKNOWN";
    DW_DIE_ATTR *a = cu->cu_die()->find_attr(DW_AT_name);
    return a && (a->form == DW_FORM_string || a->form == DW_FORM_strp) ? a->value.strval : "UNKNOWN FILE";
}

const char *DEBUG_INFO::get_regname(int32_t reg_id, uint32_t addr, COFF_SECTION *scn) {
    INFO_CU *cu = get_compile_unit(addr, scn);
    return cu ? cu->get_regname(reg_id) : "UNKNOWN REGISTER";
}

int32_t DEBUG_INFO::get_regid(const char *regname, uint32_t addr, COFF_SECTION *scn) {
    INFO_CU *cu = get_compile_unit(addr, scn);
    // There is no number that could stand for a miss here, so an unknown address is fatal, whereas
    // get_regname answers it with a text.
    if (!cu) umsg().die("DEBUG_INFO::get_regid", "address unknown");
    return cu->get_regid(regname);
}
