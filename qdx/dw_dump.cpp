// Text and XML dumps of the debug information (entries, line rows, frames) and the tag
// tables of their XML vocabulary.

#include "dwarf_debug.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_info.h"
#include "dw_symbol.h"
#include "tp_type.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <cstdarg>
#include <string>

namespace {

// Prints the models of the debug sections as indented text or as XML. Both forms descend the same
// way, from the facade to a section, its units and then their entries, rows or frames, each level
// writing its own part and calling the next. XML output goes through static tag tables whose rows
// name their parents; init_tags fills them once, and the XML methods call it first so that any of
// them can be the starting point. get_xml_tags hands out pointers to those same tags, so a list of
// the vocabulary matches what the dumps write.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// One row of a tag table: a parent of -1 is the table's outside parent.
struct TAG_ROW {
    const char *name;
    // Otherwise the index of a row in the same table.
    int parent;
    const char *desc;
};

// Holds the tags that the dumps and the vocabulary lists both use. Child tags are given the
// address of their parent, so a filled table must not be copied or moved.
template <int N> struct TAG_TABLE {
    XMLTAG tags[N];
    bool ready = false;
    void fill(const TAG_ROW (&rows)[N], const XMLTAG *outside) {
        // A second call changes nothing, so tags already handed out stay as they are.
        if (ready) return;
        ready = true;
        // Only the address of the parent is passed, and the whole array exists before the loop
        // starts.
        for (int i = 0; i < N; ++i)
            tags[i].assign(rows[i].name, rows[i].desc, rows[i].parent < 0 ? outside : &tags[rows[i].parent]);
    }
    // The list receives pointers into this table, not copies, and calling twice adds the tags
    // twice.
    void append(SLIST *list) {
        for (XMLTAG &t : tags) list->append(&t);
    }
    const XMLTAG &operator[](int i) const { return tags[i]; }
};

// Row numbers of the tag tables: each enumerator must stand at the position of its row in the
// matching array, and the last one gives the table's size.
enum { DW_DWARF, DW_XML_VERSION, DW_COUNT };
enum { SEC_SECTION, SEC_NAME, SEC_COUNT };
enum { CU_COMPILE_UNIT, CU_VERSION, CU_ADDR_SIZE, CU_COUNT };
enum { DIE_DIE, DIE_TAG, DIE_COUNT };
// AT_ADDR_CLASS to AT_TYPE_REF are the children of AT_VALUE; an attribute writes at most one of
// them.
enum {
    AT_ATTRIBUTE,
    AT_TYPE,
    AT_FORM,
    AT_VALUE,
    AT_ADDR_CLASS,
    AT_ADDR,
    AT_CONST,
    AT_STRING,
    AT_REF,
    AT_FLAG,
    AT_BLOCK,
    AT_TYPE_REF,
    AT_COUNT
};
enum { LU_COMPILE_UNIT, LU_LINE_ENTRY, LU_ADDR, LU_FILE_NAME, LU_LINE, LU_COLUMN, LU_COUNT };
// Names repeat here with different parents, as in FR_NAME and FR_FDE_NAME, so the index and not
// the name tells the tags apart.
enum {
    FR_SECTION,
    FR_NAME,
    FR_FDE,
    FR_FDE_NAME,
    FR_INITIAL_LOCATION,
    FR_RETURN_REG,
    FR_TABLE,
    FR_ROW,
    FR_ADDR,
    FR_REGISTER,
    FR_REG_SOURCE,
    FR_DESTINATION,
    FR_MEMORY,
    FR_MEM_SOURCE,
    FR_INDIRECT_REGISTER,
    FR_OFFSET,
    FR_COUNT
};

TAG_TABLE<DW_COUNT> dwarf_tags;
// Both are filled from section_rows, yet they need to be separate tables: each is the parent of
// different unit tags.
TAG_TABLE<SEC_COUNT> info_tags, line_tags;
TAG_TABLE<CU_COUNT> info_cu_tags;
TAG_TABLE<DIE_COUNT> die_tags;
TAG_TABLE<AT_COUNT> attr_tags;
TAG_TABLE<LU_COUNT> line_cu_tags;
TAG_TABLE<FR_COUNT> frame_tags;

const TAG_ROW section_rows[SEC_COUNT] = {{"section", -1, "DWARF section"},
                                         {"name", SEC_SECTION, "Name of this section"}};

// Filled parents first: every table's outside parent is ready when it is filled.
void init_tags() {
    static const TAG_ROW dwarf_rows[DW_COUNT] = {
        {"dwarf", -1, "DWARF information"}, {"xml_version", DW_DWARF, "Version of the DWARF XML language"}};
    static const TAG_ROW cu_rows[CU_COUNT] = {
        {"compile_unit", -1, "Compile unit"},
        {"version", CU_COMPILE_UNIT, "DWARF version"},
        {"addr_size", CU_COMPILE_UNIT, "Size of one machine address (octets)"}};
    static const TAG_ROW die_rows[DIE_COUNT] = {{"die", -1, "DWARF debugging information entry (DIE)"},
                                                {"tag", DIE_DIE, "Tag name"}};
    static const TAG_ROW attr_rows[AT_COUNT] = {{"attribute", -1, "Attribute of a DWARF DIE"},
                                                {"type", AT_ATTRIBUTE, "Attribute type"},
                                                {"form", AT_ATTRIBUTE, "Attribute form"},
                                                {"value", AT_ATTRIBUTE, "Attribute value"},
                                                {"addr_class", AT_VALUE, "Address class"},
                                                {"addr", AT_VALUE, "Machine address"},
                                                {"const", AT_VALUE, "Constant"},
                                                {"string", AT_VALUE, "String"},
                                                {"ref", AT_VALUE, "Reference"},
                                                {"flag", AT_VALUE, "Flag"},
                                                {"block", AT_VALUE, "Data block"},
                                                {"type_ref", AT_VALUE, "Type reference"}};
    static const TAG_ROW line_cu_rows[LU_COUNT] = {
        {"compile_unit", -1, "Compile unit"},          {"line_entry", LU_COMPILE_UNIT, "Line number entry"},
        {"addr", LU_LINE_ENTRY, "PC address"},         {"file_name", LU_LINE_ENTRY, "Name of source file"},
        {"line", LU_LINE_ENTRY, "Source line number"}, {"column", LU_LINE_ENTRY, "Source column number"}};
    static const TAG_ROW frame_rows[FR_COUNT] = {
        {"section", -1, "DWARF section"},
        {"name", FR_SECTION, "Name of this section"},
        {"fde", FR_SECTION, "A DWARF frame description entry (FDE)"},
        {"name", FR_FDE, "Name of function referred to by the FDE"},
        {"initial_location", FR_FDE, "Start of function referred to by the FDE"},
        {"return_address_register", FR_FDE, "Register used to pass the return address of this function"},
        {"table", FR_FDE, "FDE table"},
        {"row", FR_TABLE, "Table row"},
        {"addr", FR_ROW, "PC address"},
        {"register", FR_ROW, "SOE register is saved to register"},
        {"source", FR_REGISTER, "Source register"},
        {"destination", FR_REGISTER, "Destination register"},
        {"memory", FR_ROW, "SOE register is saved to memory"},
        {"source", FR_MEMORY, "Source register"},
        {"indirect_register", FR_MEMORY, "Indirect register used for calculating destination address"},
        {"offset", FR_MEMORY, "Offset of destination address from indirect register"}};
    // The tables are filled together below, so the first one's flag answers for all of them.
    if (dwarf_tags.ready) return;
    // The outermost tag hangs under the root tag of the COFF file's own vocabulary.
    dwarf_tags.fill(dwarf_rows, &COFF_FILE::root_tag());
    info_tags.fill(section_rows, &dwarf_tags[DW_DWARF]);
    info_cu_tags.fill(cu_rows, &info_tags[SEC_SECTION]);
    die_tags.fill(die_rows, &info_cu_tags[CU_COMPILE_UNIT]);
    attr_tags.fill(attr_rows, &die_tags[DIE_DIE]);
    line_tags.fill(section_rows, &dwarf_tags[DW_DWARF]);
    line_cu_tags.fill(line_cu_rows, &line_tags[SEC_SECTION]);
    frame_tags.fill(frame_rows, &dwarf_tags[DW_DWARF]);
}

// The tag's name, or its number for a tag without one.
const char *tag_text(uint16_t tag, char (&buf)[16]) {
    // The result may point into buf, so buf must live as long as the text is used. The number
    // takes six characters and its end one more, well within 16.
    if (const char *n = dw_tag_name(tag)) return n;
    std::snprintf(buf, sizeof buf, "0x%04x", tag);
    return buf;
}

// Rows may lack a file or the file a name; both print as empty text.
const char *file_text(const LINE_CU::FILE_ENTRY *f) { return f && f->name ? f->name : ""; }

// Begin, value and end in one call; the signed flag is there for offsets that can be negative.
int tag_signed(XMLGEN &x, const XMLTAG &t, long v) {
    return x.tag_gen(XMLGEN::TAG_BEGIN | XMLGEN::TAG_END, XMLGEN::VF_SIGNED, t, 0, v);
}

} // namespace

// Indents by three blanks per level, so tab 2 puts six blanks before the text, and returns the sum
// of both counts.
int tprintf(FILE *fp, int tab, const char *fmt, ...) {
    int n = std::fprintf(fp, "%*s", 3 * tab, "");
    va_list ap;
    va_start(ap, fmt);
    n += std::vfprintf(fp, fmt, ap);
    va_end(ap);
    return n;
}

// ---- entries ----

void DW_DIE_ATTR::dump(FILE *fp, int tab) const {
    tprintf(fp, tab, " %s ", dw_attr_name(type));
    // The constant is an address class here, so the name is printed instead of the number its form
    // would give.
    if (type == DW_AT_address_class) {
        std::fprintf(fp, "%s\n", dw_aclass_name(value.constant));
        return;
    }
    switch (form) {
    // tprintf pads again before the value: at tab 2 six blanks separate it from the attribute's
    // name, besides the blank printed after the name.
    case DW_FORM_addr: tprintf(fp, tab, "0x%04lx", static_cast<unsigned long>(value.address)); break;
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block:
        // An empty block has no expression to decode, so its data is not touched.
        tprintf(fp, tab, " { %s }", value.block->length ? locexpr_str(value.block->data).c_str() : "");
        break;
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_sdata:
    case DW_FORM_udata: tprintf(fp, tab, "0x%x", value.constant); break;
    case DW_FORM_data8: tprintf(fp, tab, "DW_FORM_data8 not supported"); break;
    case DW_FORM_string:
    case DW_FORM_strp: tprintf(fp, tab, "%s", value.strval ? value.strval : ""); break;
    case DW_FORM_flag: tprintf(fp, tab, "%s", value.flag ? "true" : "false"); break;
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref_udata: tprintf(fp, tab, "[%08x]", value.reference); break;
    case DW_FORM_ref8: tprintf(fp, tab, "DW_FORM_ref8 not supported"); break;
    // This form holds a pointer into the type package, and null is possible.
    case DW_FORM_type_ref:
        tprintf(fp, tab, "%s", value.type_ref ? value.type_ref->printstr(false) : "NULL");
        break;
    // Another form leaves just the attribute's name on the line.
    default: break;
    }
    std::fputc('\n', fp);
}

void DW_DIE::dump_one_die(FILE *fp, int tab) const {
    char buf[16];
    std::fputc('\n', fp);
    tprintf(fp, tab, "[%08x] %s\n", die_ref, tag_text(tag, buf));
    for (uint32_t i = 0; i < attr_count; ++i) attrs[i].dump(fp, tab);
}

void DW_DIE::dump_die_tree(FILE *fp, int tab) const {
    // The artificial root prints nothing and adds no level, so compile units start at the caller's
    // tab and their children one deeper.
    const bool root = tag == DW_TAG_root;
    if (!root) dump_one_die(fp, tab);
    for (const DW_DIE *c = child; c; c = c->sibling) c->dump_die_tree(fp, root ? tab : tab + 1);
}

void DW_DIE_ATTR::dump_xml(XMLGEN &x) const {
    init_tags();
    const TAG_TABLE<AT_COUNT> &t = attr_tags;
    x.tag_begin(t[AT_ATTRIBUTE]);
    x.tag_value(t[AT_TYPE], dw_attr_name(type));
    x.tag_value(t[AT_FORM], dw_form_name(form));
    x.tag_begin(t[AT_VALUE]);
    if (type == DW_AT_address_class) {
        x.tag_value(t[AT_ADDR_CLASS], dw_aclass_name(value.constant));
    } else {
        switch (form) {
        case DW_FORM_addr: x.tag_value(t[AT_ADDR], static_cast<unsigned long>(value.address)); break;
        case DW_FORM_block1:
        case DW_FORM_block2:
        case DW_FORM_block4:
        case DW_FORM_block:
            x.tag_value(t[AT_BLOCK], value.block->length ? locexpr_str(value.block->data).c_str() : "");
            break;
        case DW_FORM_data1:
        case DW_FORM_data2:
        case DW_FORM_data4:
        case DW_FORM_sdata:
        case DW_FORM_udata: x.tag_value(t[AT_CONST], static_cast<unsigned long>(value.constant)); break;
        case DW_FORM_string:
        case DW_FORM_strp: x.tag_value(t[AT_STRING], value.strval); break;
        case DW_FORM_flag: x.tag_bflag(t[AT_FLAG], value.flag != 0); break;
        case DW_FORM_ref_addr:
        case DW_FORM_ref1:
        case DW_FORM_ref2:
        case DW_FORM_ref4:
        case DW_FORM_ref_udata:
            // Refers to the id that dump_die_tree_xml gives an entry from its die_ref, so both
            // must use the same numbering.
            x.tag_empty_ref(t[AT_REF], static_cast<unsigned long>(value.reference));
            break;
        case DW_FORM_type_ref:
            x.tag_value(t[AT_TYPE_REF], value.type_ref ? value.type_ref->printstr(false) : "NULL");
            break;
        // The message replaces the value, and the tags opened above are still closed, so the
        // document stays well nested. DW_FORM_data8 and DW_FORM_ref8 end up here too.
        default: umsg().apperror("unsupported attribute form"); break;
        }
    }
    x.tag_end(t[AT_VALUE]);
    x.tag_end(t[AT_ATTRIBUTE]);
}

// Writes the tag and attributes only; the surrounding die element is opened and closed by
// dump_die_tree_xml.
void DW_DIE::dump_one_die_xml(XMLGEN &x) const {
    init_tags();
    char buf[16];
    x.tag_value(die_tags[DIE_TAG], tag_text(tag, buf));
    for (uint32_t i = 0; i < attr_count; ++i) attrs[i].dump_xml(x);
}

void DW_DIE::dump_die_tree_xml(XMLGEN &x) const {
    init_tags();
    const bool root = tag == DW_TAG_root;
    if (!root) {
        x.tag_begin_id(die_tags[DIE_DIE], static_cast<unsigned long>(die_ref));
        dump_one_die_xml(x);
    }
    for (const DW_DIE *c = child; c; c = c->sibling) c->dump_die_tree_xml(x);
    // Closed after the loop so that child entries lie inside their parent's element.
    if (!root) x.tag_end(die_tags[DIE_DIE]);
}

void DW_DIE::get_xml_tags(SLIST *list) {
    init_tags();
    die_tags.append(list);
}

void DW_DIE_ATTR::get_xml_tags(SLIST *list) {
    init_tags();
    attr_tags.append(list);
}

// ---- units and the information section ----

void INFO_CU::dump(FILE *fp, int tab) const {
    std::fprintf(fp, "\nDWARF version:             0x%04x\n", version);
    std::fprintf(fp, "Address size:              0x%04x\n\n", addr_size);
    // A unit without a tree still prints its header.
    if (die_tree) die_tree->dump_die_tree(fp, tab);
}

void INFO_CU::dump_xml(XMLGEN &x) const {
    init_tags();
    x.tag_begin(info_cu_tags[CU_COMPILE_UNIT]);
    x.tag_value(info_cu_tags[CU_VERSION], static_cast<unsigned long>(version));
    x.tag_value(info_cu_tags[CU_ADDR_SIZE], static_cast<unsigned long>(addr_size));
    if (die_tree) die_tree->dump_die_tree_xml(x);
    x.tag_end(info_cu_tags[CU_COMPILE_UNIT]);
}

void INFO_CU::get_xml_tags(SLIST *list) {
    init_tags();
    info_cu_tags.append(list);
}

void DEBUG_INFO::dump(FILE *fp, int tab) const {
    std::fprintf(fp, "\nDWARF INFORMATION ENTRIES (.debug_info)\n=======================================\n");
    for (const INFO_CU *cu : culist) cu->dump(fp, tab);
}

void DEBUG_INFO::dump_xml(XMLGEN &x) const {
    init_tags();
    x.tag_begin(info_tags[SEC_SECTION]);
    x.tag_value(info_tags[SEC_NAME], ".debug_info");
    for (const INFO_CU *cu : culist) cu->dump_xml(x);
    x.tag_end(info_tags[SEC_SECTION]);
}

// Adds the tags from the outside in: section, unit, entry, attribute. A tag's parent is thus in
// the list ahead of it.
void DEBUG_INFO::get_xml_tags(SLIST *list) {
    init_tags();
    info_tags.append(list);
    INFO_CU::get_xml_tags(list);
    DW_DIE::get_xml_tags(list);
    DW_DIE_ATTR::get_xml_tags(list);
}

// ---- line rows ----

void LINE_CU::dump(FILE *f, int) const {
    // Rows are printed sequence after sequence with no mark between sequences.
    for (const LINE_SEQUENCE *s : line_sequences)
        for (const LINE_ENTRY *e : s->line_entries)
            std::fprintf(f, "%08lx %-15s %6ld %4ld\n", static_cast<unsigned long>(e->start_addr),
                         file_text(e->file), static_cast<long>(e->line), static_cast<long>(e->column));
}

void LINE_CU::dump_xml(XMLGEN &x) const {
    init_tags();
    const TAG_TABLE<LU_COUNT> &t = line_cu_tags;
    x.tag_begin_id(t[LU_COMPILE_UNIT], static_cast<unsigned long>(dl_offset_m));
    for (const LINE_SEQUENCE *s : line_sequences)
        for (const LINE_ENTRY *e : s->line_entries) {
            x.tag_begin(t[LU_LINE_ENTRY]);
            x.tag_value(t[LU_ADDR], static_cast<unsigned long>(e->start_addr));
            x.tag_value(t[LU_FILE_NAME], file_text(e->file));
            x.tag_value(t[LU_LINE], static_cast<unsigned long>(e->line));
            x.tag_value(t[LU_COLUMN], static_cast<unsigned long>(e->column));
            x.tag_end(t[LU_LINE_ENTRY]);
        }
    x.tag_end(t[LU_COMPILE_UNIT]);
}

void DEBUG_LINE::dump(FILE *f, int indent) {
    std::fprintf(f, "\nLINE INFORMATION (.debug_line)\n==============================\n\n");
    // The widths match the row format in LINE_CU::dump; change both together.
    std::fprintf(f, "%-8s %-15s %6s %4s\n", "addr", "file", "line", "col");
    std::fprintf(f, "%-8s %-15s %6s %4s\n", "----", "----", "----", "---");
    for (const LINE_CU *cu : culist) cu->dump(f, indent);
    std::fputc('\n', f);
}

void DEBUG_LINE::dump_xml(XMLGEN &x) {
    init_tags();
    x.tag_begin(line_tags[SEC_SECTION]);
    x.tag_value(line_tags[SEC_NAME], ".debug_line");
    for (const LINE_CU *cu : culist) cu->dump_xml(x);
    x.tag_end(line_tags[SEC_SECTION]);
}

void DEBUG_LINE::get_xml_tags(SLIST *list) {
    init_tags();
    // Section tags go first, as the line tags have one of them as their parent.
    line_tags.append(list);
    line_cu_tags.append(list);
}

// ---- frames ----

const char *DEBUG_FRAME::function_name(const FDE *f, bool for_xml) {
    DEBUG_INFO *di = debug ? debug->get_debug_info() : nullptr;
    // Looked up by start address and section together, since addresses alone may coincide in
    // different sections.
    DWARF_SYMBOL *fn = di ? di->get_global(f->initial_location, f->scn) : nullptr;
    if (fn) return fn->name();
    // In text a missing function is fatal; XML reports it and goes on under a fixed name. Debug
    // information that is absent altogether counts as missing too.
    if (!for_xml) umsg().die("DEBUG_FRAME::dump", "function not found for 0x%08x", f->initial_location);
    umsg().apperror("function not found for 0x%08x", f->initial_location);
    return "UNKNOWN_FUNCTION";
}

namespace {

// Register names through the unit of the description's function.
struct REG_NAMES {
    // Null when there is no facade to ask; every register then gets the same fixed text.
    DEBUG_INFO *di;
    uint32_t addr;
    COFF_SECTION *scn;
    const char *operator()(int32_t reg) const {
        return di ? di->get_regname(reg, addr, scn) : "UNKNOWN REGISTER";
    }
};

// Turns a slot into a byte offset from the row's CFA register. With a frame of 16 bytes and a
// factor of -4, slot 1 gives 1 * -4 + 16 = 12 and slot 3 gives 4.
long save_offset(const DEBUG_FRAME::REG_INFO &g, const DEBUG_FRAME::TABLE_ROW &r,
                 const DEBUG_FRAME::CIE *cie) {
    return static_cast<long>(g.location) * cie->data_alignment_factor + r.cfa_offset;
}

} // namespace

void DEBUG_FRAME::dump(FILE *f, int) {
    std::fprintf(f, "\nFRAME INFORMATION (.debug_frame)\n================================\n\n");
    for (const FDE *fde : fde_list) {
        // Fetched before anything of this entry is printed, so a missing function leaves no
        // half-written entry.
        const char *fn = function_name(fde, false);
        REG_NAMES reg{debug ? debug->get_debug_info() : nullptr, fde->initial_location, fde->scn};
        std::fprintf(f, "FDE ENTRY FOR FUNCTION %s (0x%08lx)\n", fn,
                     static_cast<unsigned long>(fde->initial_location));
        std::fprintf(f, "Return Reg:      %s\n\n", reg(fde->cie->return_address_register));
        for (const TABLE_ROW &r : fde->table) {
            std::fprintf(f, "0x%08lx ", static_cast<unsigned long>(r.addr));
            // Empty for the first register, so the commas stand only between registers.
            const char *sep = "";
            for (const REG_INFO &g : r.saved_regs) {
                std::fputs(sep, f);
                sep = ", ";
                std::fprintf(f, "%s -> ", reg(g.reg_id));
                // The plus flag prints the sign in either direction, so an offset of 12 shows as
                // the bracketed register name followed by +12. For SL_MEMORY location is a slot
                // number, for SL_REGISTER it is a register number.
                if (g.save_loc == SL_MEMORY)
                    std::fprintf(f, "[%s]%+02ld", reg(r.cfa_reg), save_offset(g, r, fde->cie));
                else if (g.save_loc == SL_REGISTER)
                    std::fprintf(f, "%s", reg(g.location));
                else
                    std::fputs("UNKNOWN", f);
            }
            std::fputc('\n', f);
        }
        std::fputc('\n', f);
    }
}

// Follows the text dump entry by entry, but continues with a placeholder name for an unknown
// function.
void DEBUG_FRAME::dump_xml(XMLGEN &x) {
    init_tags();
    const TAG_TABLE<FR_COUNT> &t = frame_tags;
    x.tag_begin(t[FR_SECTION]);
    x.tag_value(t[FR_NAME], ".debug_frame");
    for (const FDE *fde : fde_list) {
        const char *fn = function_name(fde, true);
        REG_NAMES reg{debug ? debug->get_debug_info() : nullptr, fde->initial_location, fde->scn};
        x.tag_begin(t[FR_FDE]);
        x.tag_value(t[FR_FDE_NAME], fn);
        x.tag_value(t[FR_INITIAL_LOCATION], static_cast<unsigned long>(fde->initial_location));
        x.tag_value(t[FR_RETURN_REG], reg(fde->cie->return_address_register));
        x.tag_begin(t[FR_TABLE]);
        for (const TABLE_ROW &r : fde->table) {
            x.tag_begin(t[FR_ROW]);
            x.tag_value(t[FR_ADDR], static_cast<unsigned long>(r.addr));
            for (const REG_INFO &g : r.saved_regs) {
                // A register whose place is neither memory nor another register is left out here,
                // while the text dump prints UNKNOWN.
                if (g.save_loc == SL_MEMORY) {
                    x.tag_begin(t[FR_MEMORY]);
                    x.tag_value(t[FR_MEM_SOURCE], reg(g.reg_id));
                    x.tag_value(t[FR_INDIRECT_REGISTER], reg(r.cfa_reg));
                    // Signed, because a high slot in a small frame gives an offset below zero:
                    // slot 1 with frame size 0 gives -4.
                    tag_signed(x, t[FR_OFFSET], save_offset(g, r, fde->cie));
                    x.tag_end(t[FR_MEMORY]);
                } else if (g.save_loc == SL_REGISTER) {
                    x.tag_begin(t[FR_REGISTER]);
                    x.tag_value(t[FR_REG_SOURCE], reg(g.reg_id));
                    x.tag_value(t[FR_DESTINATION], reg(g.location));
                    x.tag_end(t[FR_REGISTER]);
                }
            }
            x.tag_end(t[FR_ROW]);
        }
        x.tag_end(t[FR_TABLE]);
        x.tag_end(t[FR_FDE]);
    }
    x.tag_end(t[FR_SECTION]);
}

// This table contains its own section row, so it needs no other table's tags ahead of it except
// the outermost one.
void DEBUG_FRAME::get_xml_tags(SLIST *list) {
    init_tags();
    frame_tags.append(list);
}

// ---- the facade ----

void DWARF_DEBUG::dump(FILE *f) {
    // The three models must exist: none of the pointers is tested.
    dinfo->dump(f, 0);
    dline->dump(f, 0);
    dframe->dump(f, 0);
}

void DWARF_DEBUG::dump_xml(XMLGEN &x) {
    init_tags();
    x.tag_begin(dwarf_tags[DW_DWARF]);
    // The version of the XML vocabulary, not of DWARF; the units write the DWARF version
    // themselves.
    x.tag_value(dwarf_tags[DW_XML_VERSION], static_cast<unsigned long>(XML_version));
    dinfo->dump_xml(x);
    dline->dump_xml(x);
    dframe->dump_xml(x);
    x.tag_end(dwarf_tags[DW_DWARF]);
}

// Lists the outermost tags first, then those of each section in the order the sections are dumped.
void DWARF_DEBUG::get_xml_tags(SLIST *list) {
    init_tags();
    dwarf_tags.append(list);
    DEBUG_INFO::get_xml_tags(list);
    DEBUG_LINE::get_xml_tags(list);
    DEBUG_FRAME::get_xml_tags(list);
}
