// Text and XML dumps of the COFF file, its sections, relocations and line numbers, and the
// tag tables of their XML vocabulary.

#include "coff_fil.h"
#include "coff_scn.h"
#include "dwarf_debug.h"
#include "xmlgen.h"

#include <cstdlib>
#include <cstring>

namespace {

// One line of a tag table. The parent is given as a number within the same table and becomes a
// pointer in fill_tags, so a row may name a parent that stands later in the list.
struct TAG_ROW {
    int num;
    const char *name;
    int parent; // the table's size: a parent outside the table
    const char *desc;
};

// Fills `tags` from rows ending with the row whose number is the table's size; `outside`
// is the parent of rows that name the table's size (null: none).
template <int N> void fill_tags(XMLTAG (&tags)[N], const TAG_ROW *rows, const XMLTAG *outside) {
    // Rows are stored by number, so their order in the list is free, but the terminating row with
    // num == N is needed: the loop has no other end. For file_tags N is F_COUNT (28): the root row
    // names 28 as its parent and receives outside, while xml_version names 0 and receives
    // &tags[0].
    for (const TAG_ROW *r = rows; r->num != N; ++r)
        tags[r->num].assign(r->name, r->desc, r->parent == N ? outside : &tags[r->parent]);
}

// clang-format off
enum {
    // These are indexes into file_tags. Mind the shared prefix: F_EXEC, F_LNNO and F_VERSION in
    // the dumps select bits of the header flags and are not tag numbers; their counterparts here
    // are F_EXEC_FLAG, F_LNNO_STRIP and F_CPU_FLAGS.
    F_VQ_COFF, F_XML_VERSION, F_FILE_HEADER, F_VERSION_ID, F_TARGET_ID, F_SECTION_COUNT, F_SYMBOL_COUNT,
    F_RELOC_STRIP, F_EXEC_FLAG, F_LNNO_STRIP, F_LOCALSYM_STRIP, F_SYM_MERGE, F_CPU_FLAGS, F_ENDIAN,
    F_BYTE_SWAPPED, F_FILE_LENGTH, F_OPT_HEADER, F_MAGIC, F_TOOL_VERSION, F_TEXT_SIZE, F_TEXT_START,
    F_DATA_SIZE, F_DATA_START, F_BSS_SIZE, F_ENTRY_POINT, F_STRING_TABLE, F_STRING_TABLE_SIZE, F_STRING,
    F_COUNT
};
// A new tag needs both a number before the _COUNT entry and a row in the matching init function;
// get_xml_tags lists whole arrays, so a number without a row would be listed unassigned.
enum {
    S_SECTION, S_NAME, S_PHYSICAL_ADDR, S_VIRTUAL_ADDR, S_RAW_DATA_SIZE, S_PAGE, S_RELOC_COUNT, S_LINE_COUNT,
    S_ADDR_SIZE, S_ALIGNMENT, S_REGULAR, S_DUMMY, S_NOLOAD, S_COPY, S_TEXT, S_DATA, S_BSS, S_BLOCK, S_PASS,
    S_CLINK, S_VECTOR, S_PADDED, S_ICODE, S_COMMON, S_FILE_OFFSETS, S_RAW_DATA_PTR, S_RELOC_PTR, S_LINE_PTR,
    S_LINE_NUMBERS, S_FUNCTION, S_FUNCTION_NAME, S_RELOCATIONS, S_COUNT
};
enum {
    R_ENTRY, R_TYPE, R_VIRTUAL_ADDR, R_DISP, R_INTERNAL, R_SYMBOL_RELATIVE, R_MATH_RELATIVE, R_VALUE, R_OFFSET,
    R_FIELD_SIZE, R_WORD_SIZE, R_COUNT
};
enum { L_ENTRY, L_LINE, L_ADDR, L_COUNT };
// clang-format on

XMLTAG file_tags[F_COUNT];
XMLTAG scn_tags[S_COUNT];
XMLTAG reloc_tags[R_COUNT];
XMLTAG lnno_tags[L_COUNT];
// One flag per table. They are set once and not cleared, so the tags keep their addresses and
// contents for the whole run, apart from the root parent that set_xml_parent replaces.
bool file_tags_ready = false, scn_tags_ready = false, reloc_tags_ready = false, lnno_tags_ready = false;

// The entry address of the relocation dumped last: a change of address starts a new block.
uint32_t last_reloc_addr = 0xFFFFFFFFu;

void init_file_tags() {
    if (file_tags_ready) return;
    file_tags_ready = true;
    static const TAG_ROW rows[] = {
        {F_VQ_COFF, "vq_coff", F_COUNT, "VQ COFF file"},
        {F_XML_VERSION, "xml_version", F_VQ_COFF, "Version of the COFF XML language"},
        {F_FILE_HEADER, "file_header", F_VQ_COFF, "COFF file header"},
        {F_VERSION_ID, "version", F_FILE_HEADER, "Version ID; structure version of this COFF file"},
        {F_TARGET_ID, "target_id", F_FILE_HEADER, "Target ID; magic number identifying the target machine"},
        {F_SECTION_COUNT, "section_count", F_FILE_HEADER, "Number of section headers"},
        {F_SYMBOL_COUNT, "symbol_count", F_FILE_HEADER, "Number of entries in the symbol table"},
        {F_RELOC_STRIP, "reloc_strip", F_FILE_HEADER,
         "True if relocation information was stripped from this file"},
        {F_EXEC_FLAG, "exec", F_FILE_HEADER, "True if this file is executable"},
        {F_LNNO_STRIP, "lnno_strip", F_FILE_HEADER, "True if line numbers were stripped from this file"},
        {F_LOCALSYM_STRIP, "localsym_strip", F_FILE_HEADER,
         "True if local symbols were stripped from this file"},
        {F_SYM_MERGE, "sym_merge", F_FILE_HEADER, "True if debug type-symbols were merged"},
        {F_CPU_FLAGS, "cpu_flags", F_FILE_HEADER, "CPU flags"},
        {F_ENDIAN, "endian", F_FILE_HEADER, "Endianness of target machine"},
        {F_BYTE_SWAPPED, "byte_swapped", F_FILE_HEADER,
         "Endianness of build host is opposite of current host"},
        {F_FILE_LENGTH, "file_length", F_FILE_HEADER, "Size of this file"},
        {F_OPT_HEADER, "optional_file_header", F_VQ_COFF, "Optional file header"},
        {F_MAGIC, "magic", F_OPT_HEADER, "Optional file header magic number (0x0108)"},
        {F_TOOL_VERSION, "tool_version", F_OPT_HEADER, "Tool version stamp"},
        {F_TEXT_SIZE, "text_size", F_OPT_HEADER, "Size of executable code"},
        {F_TEXT_START, "text_start", F_OPT_HEADER, "Beginning address of executable code"},
        {F_DATA_SIZE, "data_size", F_OPT_HEADER, "Size of initialized data"},
        {F_DATA_START, "data_start", F_OPT_HEADER, "Beginning address of initialized data"},
        {F_BSS_SIZE, "bss_size", F_OPT_HEADER, "Size of uninitialized data"},
        {F_ENTRY_POINT, "entry_point", F_OPT_HEADER, "Entry point of executable program"},
        {F_STRING_TABLE, "string_table", F_VQ_COFF, "String table"},
        {F_STRING_TABLE_SIZE, "string_table_size", F_STRING_TABLE, "Size of string table"},
        {F_STRING, "string", F_STRING_TABLE, "String table entry"},
        {F_COUNT, nullptr, 0, nullptr},
    };
    // The root keeps the parent set_xml_parent gave it before the table was filled.
    const XMLTAG *root_parent = file_tags[F_VQ_COFF].parent();
    fill_tags(file_tags, rows, root_parent);
}

// The section root hangs under vq_coff, so the file table is filled first. The tables form a
// chain: the relocation and line tables call this function, which calls init_file_tags, so asking
// for an inner table prepares its ancestors.
void init_scn_tags() {
    if (scn_tags_ready) return;
    scn_tags_ready = true;
    init_file_tags();
    static const TAG_ROW rows[] = {
        {S_SECTION, "section", S_COUNT, "COFF section"},
        {S_NAME, "name", S_SECTION, "Name of this section"},
        {S_PHYSICAL_ADDR, "physical_addr", S_SECTION, "Physical (run) address of section"},
        {S_VIRTUAL_ADDR, "virtual_addr", S_SECTION, "Virtual (load) address of section"},
        {S_RAW_DATA_SIZE, "raw_data_size", S_SECTION, "Size of raw data (octets)"},
        {S_PAGE, "page", S_SECTION, "Memory page"},
        {S_RELOC_COUNT, "reloc_count", S_SECTION, "Number of relocation entries"},
        {S_LINE_COUNT, "line_count", S_SECTION, "Number of line number entries"},
        {S_ADDR_SIZE, "addr_size", S_SECTION, "Size of one machine address (octets)"},
        {S_ALIGNMENT, "alignment", S_SECTION, "Alignment factor"},
        {S_REGULAR, "regular", S_SECTION, "True if this section is a regular section"},
        {S_DUMMY, "dummy", S_SECTION, "True if this section is a dummy section"},
        {S_NOLOAD, "noload", S_SECTION, "True if this section is a no-load section"},
        {S_COPY, "copy", S_SECTION, "True if this section is a copy section"},
        {S_TEXT, "text", S_SECTION, "True if this section contains code"},
        {S_DATA, "data", S_SECTION, "True if this section contains initialized data"},
        {S_BSS, "bss", S_SECTION, "True if this section contains uninitialized data"},
        {S_BLOCK, "block", S_SECTION, "True if alignment is used as blocking factor"},
        {S_PASS, "pass", S_SECTION, "True if this section is passed through unchanged"},
        {S_CLINK, "clink", S_SECTION, "True if this section is conditionally linked"},
        {S_VECTOR, "vector", S_SECTION, "True if this section contains a vector table (Pika2 only)"},
        {S_PADDED, "padded", S_SECTION, "True if this section has been padded (Pika2 only)"},
        {S_ICODE, "icode", S_SECTION, "True if this section has I-Code associated with it"},
        {S_COMMON, "common", S_SECTION, "True if duplicate sections with this name should be combined"},
        {S_FILE_OFFSETS, "file_offsets", S_SECTION, "File offsets associated with this section"},
        {S_RAW_DATA_PTR, "raw_data_ptr", S_FILE_OFFSETS, "File offset of raw data"},
        {S_RELOC_PTR, "reloc_ptr", S_FILE_OFFSETS, "File offset of relocation entries"},
        {S_LINE_PTR, "line_ptr", S_FILE_OFFSETS, "File offset of line number entries"},
        {S_LINE_NUMBERS, "line_numbers", S_SECTION, "Line number entries"},
        {S_FUNCTION, "function", S_LINE_NUMBERS, "Line number entries for one function"},
        {S_FUNCTION_NAME, "name", S_FUNCTION, "Name of the current function"},
        {S_RELOCATIONS, "relocations", S_SECTION, "Relocation entries"},
        {S_COUNT, nullptr, 0, nullptr},
    };
    fill_tags(scn_tags, rows, &file_tags[F_VQ_COFF]);
}

void init_reloc_tags() {
    if (reloc_tags_ready) return;
    reloc_tags_ready = true;
    init_scn_tags();
    // Two tags may share a text, as virtual_addr does here and in the section table, or name does
    // twice within that table; they stay apart by number and parent.
    static const TAG_ROW rows[] = {
        {R_ENTRY, "reloc_entry", R_COUNT, "Relocation entry"},
        {R_TYPE, "type", R_ENTRY, "Type of relocation"},
        {R_VIRTUAL_ADDR, "virtual_addr", R_ENTRY, "Virtual address to be relocated"},
        {R_DISP, "disp", R_ENTRY, "Extra address encoding information"},
        {R_INTERNAL, "internal", R_ENTRY, "True if this relocation is internal"},
        {R_SYMBOL_RELATIVE, "symbol_relative", R_ENTRY, "Relocation is relative to the specified symbol"},
        {R_MATH_RELATIVE, "math_relative", R_ENTRY, "True if this relocation is math relative"},
        {R_VALUE, "value", R_ENTRY, "Value"},
        {R_OFFSET, "offset", R_ENTRY, "Offset of the field from relocatable address"},
        {R_FIELD_SIZE, "field_size", R_ENTRY, "Size of the field to relocate"},
        {R_WORD_SIZE, "word_size", R_ENTRY, "Number of address-sized units containing the relocation field"},
        {R_COUNT, nullptr, 0, nullptr},
    };
    fill_tags(reloc_tags, rows, &scn_tags[S_RELOCATIONS]);
}

void init_lnno_tags() {
    if (lnno_tags_ready) return;
    lnno_tags_ready = true;
    init_scn_tags();
    static const TAG_ROW rows[] = {
        {L_ENTRY, "line_entry", L_COUNT, "Line number entry"},
        {L_LINE, "line", L_ENTRY, "Source line number"},
        {L_ADDR, "addr", L_ENTRY, "PC address"},
        {L_COUNT, nullptr, 0, nullptr},
    };
    fill_tags(lnno_tags, rows, &scn_tags[S_LINE_NUMBERS]);
}

// Version and target of a file, from its magic number; false when the magic is no COFF's.
bool version_and_target(const COFF_FILE &cf, unsigned *version, unsigned *target) {
    // With magic 0xC1 or 0xC2 the magic is the version, and the target stands in its own field.
    // Otherwise the magic itself names the target and the version is reported as 0xC0: magic 0x98
    // gives version 0xC0 and target 0x98. A magic other than 0xC0, 0xC1, 0xC2 or 0x90 to 0xA1
    // leaves both outputs untouched.
    unsigned m = cf.fh_magic();
    if (m == 0xC1 || m == 0xC2) {
        *version = m;
        *target = cf.fh_target_id();
        return true;
    }
    if (m == 0xC0 || (m >= 0x90 && m <= 0xA1)) {
        *version = 0xC0;
        *target = m;
        return true;
    }
    return false;
}

// A function entry's name; its symbol may be missing from the table.
const char *lnno_func_name(COFF_LNNO *l) {
    COFF_SYMBOL *s = l->sym();
    return s ? s->name() : "unknown";
}

// The width written to the section header: 8-bit units are 0 except in debug sections.
unsigned header_mwidth(const COFF_SECTION &s) {
    // An 8-bit section outside DWARF gives 0, the same width in a DWARF section gives 8, and 16
    // gives 16 in either. The text dump uses this; the XML dump reads sh_mwidth() directly.
    return s.sh_mwidth() == 8 && !s.is_dwarf() ? 0 : s.sh_mwidth();
}

// Ties one section flag to its text word and its XML tag, so both dumps walk the same tables. The
// word ends in a blank because the words are written one after another without a separator.
struct FLAG_WORD {
    uint32_t bit;
    const char *word;
    int tag;
};
// These are consulted when the low byte of the flags is nonzero; with a zero low byte the section
// counts as regular instead. Table order is output order in both dumps.
const FLAG_WORD basic_words[] = {{STYP_DSECT, "DUMMY ", S_DUMMY}, {STYP_NOLOAD, "NOLOAD ", S_NOLOAD},
                                 {STYP_COPY, "COPY ", S_COPY},    {STYP_TEXT, "TEXT ", S_TEXT},
                                 {STYP_DATA, "DATA ", S_DATA},    {STYP_BSS, "BSS ", S_BSS}};
const FLAG_WORD extension_words[] = {{STYP_BLOCK, "BLOCK ", S_BLOCK},    {STYP_PASS, "PASS ", S_PASS},
                                     {STYP_CLINK, "CLINK ", S_CLINK},    {STYP_VECTOR, "VECTOR ", S_VECTOR},
                                     {STYP_PADDED, "PADDED ", S_PADDED}, {STYP_ICODE, "ICODE ", S_ICODE},
                                     {STYP_COMMON, "COMMON ", S_COMMON}};

} // namespace

// ---- file ----

void COFF_FILE::set_xml_parent(XMLTAG *parent) {
    // With the table filled first, later calls of init_file_tags return early and leave this
    // parent in place.
    init_file_tags();
    file_tags[F_VQ_COFF].set_parent(parent);
}

void COFF_FILE::get_xml_tags(SLIST *list) {
    init_file_tags();
    // The list receives the addresses of static tags, which outlive it and must not be deleted
    // through it. The order is file, sections, symbols, DWARF, so vq_coff is listed ahead of the
    // section tags below it.
    for (auto &t : file_tags) list->append(&t);
    COFF_SECTION::get_xml_tags(list);
    COFF_SYMBOL_TABLE::get_xml_tags(list);
    DWARF_DEBUG::get_xml_tags(list);
}

const XMLTAG &COFF_FILE::root_tag() {
    init_file_tags();
    return file_tags[F_VQ_COFF];
}

void COFF_FILE::dump(FILE *f) {
    unsigned version = 0, target = 0;
    // A bad magic ends the process with status 1, whereas dump_xml returns without output. f is
    // flushed before the message goes to stdout, so when both reach the same terminal the earlier
    // output comes out first.
    if (!version_and_target(*this, &version, &target)) {
        fflush(f);
        printf("      File is not a valid COFF file\n\n");
        fflush(stdout);
        exit(1);
    }
    fprintf(f, "\n FILE HEADER RECORD INFORMATION :\n");
    fprintf(f, " --------------------------------\n\n");
    fprintf(f, "   COFF Version : 0%o (octal) ", version);
    // version_and_target yields three versions, so the last branch stands for 0xC2. The line above
    // shows the number in octal: 0xC1 prints as 0301.
    fputs(version == 0xC0 ? "[COFF0]\n" : version == 0xC1 ? "[COFF1]\n" : "[COFF2]\n", f);
    fprintf(f, "   Target id    : 0%o (octal) %s\n", target, target_label(static_cast<uint16_t>(target)));
    fprintf(f, "   Current file has %d sections and ", fh_nscns());
    fprintf(f, " %ld symbol definitions\n", static_cast<long>(fh_nsyms()));
    const unsigned fl = fh_flags();
    fprintf(f, "   Object file flags = 0x%x\n", fl);
    if (fl & F_RELFLG) fputs("      Relocation info stripped\n", f);
    if (fl & F_EXEC) fputs("      Executable (no unresolved refs)\n", f);
    if (fl & F_LNNO) fputs("      Line nunbers stripped\n", f);
    if (fl & F_LSYMS) fputs("      Local symbols stripped\n", f);
    if (fl & F_SYMMERGE) fputs("      Tags, etc were merged - no duplicates\n", f);
    // The masked bits are printed where they stand, not shifted down, and the line is dropped when
    // they are zero; dump_xml writes cpu_flags in either case.
    if (fl & F_VERSION) fprintf(f, "      CPU generation = 0x%x\n", fl & F_VERSION);
    if (fl & F_LITTLE) fputs("      Little endian (object code is LSB first)\n", f);
    if (fl & F_BIG) fputs("      Big endian (object code is MSB first)\n", f);
    fprintf(f, "   File is %s\n", is_byte_swapped() ? "SWAPPED" : "NOT SWAPPED");
    fprintf(f, "   File length = %ld bytes \n", file_len());
    // A zero fh_opthdr() means there is no optional header, so opt_file_header is not read at all.
    if (fh_opthdr() != 0) {
        fprintf(f, "\n OPTIONAL HEADER INFORMATION :\n");
        fprintf(f, " -----------------------------\n\n");
        // As int16_t the two fields widen with their sign: magic 0x0108 prints as 0x108, while
        // 0x8001 would print as 0xffff8001.
        fprintf(f, "   Magic = 0x%x      Version stamp = %d\n", static_cast<int16_t>(opt_file_header.magic),
                static_cast<int16_t>(opt_file_header.vstamp));
        // The detour over uint32_t keeps a 32-bit address or size with its top bit set from being
        // sign-extended where long has 64 bits: 0x80000000 prints as 80000000 and not as
        // ffffffff80000000.
        fprintf(f, "   Size of \".text\" section = 0x%lx bytes",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.tsize)));
        fprintf(f, ", starting at address >0x%lx\n",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.text_start)));
        fprintf(f, "   Size of \".data\" section = 0x%lx bytes",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.dsize)));
        fprintf(f, ", starting at address >0x%lx\n",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.data_start)));
        fprintf(f, "   Size of \".bss\" section  = 0x%lx bytes\n",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.bsize)));
        fprintf(f, "   Entry point into module = 0x%lx\n",
                static_cast<unsigned long>(static_cast<uint32_t>(opt_file_header.entrypt)));
    }
    fprintf(f, "\n\n");
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->dump(f);
    sym_table.dump(f);
    dump_strings(f);
}

void COFF_FILE::dump_strings(FILE *f) {
    if (!string_table) return;
    fprintf(f, "\n\n DUMP OF STRING TABLE  (%ld bytes) \n", static_cast<long>(string_table_size));
    fprintf(f, " --------------------\n\n");
    // The first four bytes hold the table's length, so strings start at offset 4. The offset must
    // stay below both the stated size and string_table_max. With size 12 and the strings abc and
    // def, s is read at 4 and 8, and 12 ends the loop. Two NULs in a row yield an empty line, and
    // the final string needs its own NUL, because strlen looks for nothing else.
    for (unsigned long off = 4; off < string_table_size && off < string_table_max;) {
        const char *s = string_table + off;
        fprintf(f, "    %s\n", s);
        off += strlen(s) + 1;
    }
    fprintf(f, "\n");
}

void COFF_FILE::dump_xml(XMLGEN &x) {
    unsigned version = 0, target = 0;
    // Returns before the first tag is opened, so a file with a foreign magic leaves no half-open
    // element behind.
    if (!version_and_target(*this, &version, &target)) return;
    init_file_tags();
    const XMLTAG *t = file_tags;
    const unsigned fl = fh_flags();
    x.tag_begin(t[F_VQ_COFF]);
    x.tag_value(t[F_XML_VERSION], static_cast<unsigned long>(XML_version));
    x.tag_begin(t[F_FILE_HEADER]);
    x.tag_value(t[F_VERSION_ID], version);
    x.tag_value(t[F_TARGET_ID], target);
    x.tag_value(t[F_SECTION_COUNT], static_cast<unsigned long>(fh_nscns()));
    x.tag_value(t[F_SYMBOL_COUNT], static_cast<unsigned long>(static_cast<uint32_t>(fh_nsyms())));
    x.tag_bflag(t[F_RELOC_STRIP], fl & F_RELFLG);
    x.tag_bflag(t[F_EXEC_FLAG], fl & F_EXEC);
    x.tag_bflag(t[F_LNNO_STRIP], fl & F_LNNO);
    x.tag_bflag(t[F_LOCALSYM_STRIP], fl & F_LSYMS);
    x.tag_bflag(t[F_SYM_MERGE], fl & F_SYMMERGE);
    x.tag_value(t[F_CPU_FLAGS], static_cast<unsigned long>(fl & F_VERSION));
    x.tag_bflag(t[F_BYTE_SWAPPED], is_byte_swapped());
    x.tag_value(t[F_FILE_LENGTH], static_cast<unsigned long>(file_len()));
    // Little wins if both bits are set, and unknown stands for neither; the text dump tests the
    // bits one by one and would print both lines.
    x.tag_value(t[F_ENDIAN], (fl & F_LITTLE) ? "little" : (fl & F_BIG) ? "big" : "unknown");
    x.tag_end(t[F_FILE_HEADER]);
    if (fh_opthdr() != 0) {
        // Matches the text dump: the int16_t is widened with its sign to 32 bits, then made
        // unsigned before it grows to unsigned long, so 0x8001 gives 0xffff8001 and not a 64-bit
        // value with its upper half set.
        auto sext = [](int16_t v) {
            return static_cast<unsigned long>(static_cast<uint32_t>(static_cast<int32_t>(v)));
        };
        auto u = [](int32_t v) { return static_cast<unsigned long>(static_cast<uint32_t>(v)); };
        x.tag_begin(t[F_OPT_HEADER]);
        x.tag_value(t[F_MAGIC], sext(opt_file_header.magic));
        x.tag_value(t[F_TOOL_VERSION], sext(opt_file_header.vstamp));
        x.tag_value(t[F_TEXT_SIZE], u(opt_file_header.tsize));
        x.tag_value(t[F_TEXT_START], u(opt_file_header.text_start));
        x.tag_value(t[F_DATA_SIZE], u(opt_file_header.dsize));
        x.tag_value(t[F_DATA_START], u(opt_file_header.data_start));
        x.tag_value(t[F_BSS_SIZE], u(opt_file_header.bsize));
        x.tag_value(t[F_ENTRY_POINT], u(opt_file_header.entrypt));
        x.tag_end(t[F_OPT_HEADER]);
    }
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) s->dump_xml(x);
    sym_table.dump_xml(x);
    dump_strings_xml(x);
    x.tag_end(t[F_VQ_COFF]);
}

void COFF_FILE::dump_strings_xml(XMLGEN &x) {
    if (!string_table) return;
    init_file_tags();
    x.tag_begin(file_tags[F_STRING_TABLE]);
    x.tag_value(file_tags[F_STRING_TABLE_SIZE], string_table_size);
    // Walks the table as dump_strings does; a change to the bounds or the start offset belongs in
    // both.
    for (unsigned long off = 4; off < string_table_size && off < string_table_max;) {
        const char *s = string_table + off;
        x.tag_value(file_tags[F_STRING], s);
        off += strlen(s) + 1;
    }
    x.tag_end(file_tags[F_STRING_TABLE]);
}

// ---- section ----

void COFF_SECTION::get_xml_tags(SLIST *list) {
    // The init functions prepare their parent tables themselves, so these three calls could come
    // in another order; the loops below need the arrays complete.
    init_scn_tags();
    init_reloc_tags();
    init_lnno_tags();
    for (auto &t : scn_tags) list->append(&t);
    for (auto &t : reloc_tags) list->append(&t);
    for (auto &t : lnno_tags) list->append(&t);
}

void COFF_SECTION::dump(FILE *f) {
    fprintf(f, "\n\n DEFINITION OF SECTION \"%s\"\n", name());
    fprintf(f, " --------------------------------\n\n");
    fprintf(f, "   Physical addr = 0x%lx, Virtual addr = 0x%lx,",
            static_cast<unsigned long>(static_cast<uint32_t>(paddr)),
            static_cast<unsigned long>(static_cast<uint32_t>(vaddr)));
    // Counted in words here, while the XML raw_data_size is in octets, so the two dumps can show
    // different numbers for one section.
    fprintf(f, " Size = 0x%lx,", static_cast<unsigned long>(size_in_words()));
    if (page != 0) fprintf(f, " Page %d", page);
    fprintf(f, "\n   Number of relocation entries = %ld, ", static_cast<long>(sh_nreloc()));
    fprintf(f, " line number entries = %ld\n", static_cast<long>(sh_nlnno()));
    fprintf(f, "   Flags = 0x%lx, ", static_cast<unsigned long>(flags));
    fprintf(f, " Memory Width = %d bits\n", header_mwidth(*this));
    // get_align() is used as an exponent: 0 gives 1 unit and 3 gives 8.
    fprintf(f, "  [ Alignment = %d units, ", 1 << get_align());
    fputs("Type = ", f);
    // The whole low byte decides, not the listed words: a low-byte bit missing from basic_words
    // still suppresses REGULAR.
    if ((flags & 0xFF) == 0)
        fputs("REGULAR ", f);
    else
        for (const auto &w : basic_words)
            if (flags & w.bit) fputs(w.word, f);
    for (const auto &w : extension_words)
        if (flags & w.bit) fputs(w.word, f);
    // Bits 0 to 19 are taken as known, even those without a word. Flags of 0x300020 would report
    // 0x300000 as unknown.
    if (flags & ~0xFFFFFu)
        fprintf(f, "(and something unknown [0x%lx])", static_cast<unsigned long>(flags & ~0xFFFFFu));
    fputs("]\n", f);
    fprintf(f, "\n   File pointers : Raw data at 0x%lx\n", static_cast<unsigned long>(input_scnptr));
    fprintf(f, "                 : Relocation at 0x%lx\n", static_cast<unsigned long>(input_relptr));
    fprintf(f, "                 : Line # entries at 0x%lx\n", static_cast<unsigned long>(input_lnnoptr));
    dump_lnnos(f);
    dump_relocs(f);
}

void COFF_SECTION::dump_lnnos(FILE *f) {
    if (sh_nlnno() == 0) return;
    SLIST *l = lnno_entries();
    fprintf(f, "\n\n LINE NUMBER ENTRIES FOR SECTION \"%s\"\n", name());
    fprintf(f, " -----------------------------------------\n\n");
    EACH_OBJECT_IN_SLIST(l, e, COFF_LNNO *) e->dump(f);
}

void COFF_SECTION::dump_relocs(FILE *f) {
    if (sh_nreloc() == 0) return;
    SLIST *l = reloc_list();
    fprintf(f, "\n\n RELOCATION LIST FOR SECTION \"%s\"\n", name());
    fprintf(f, " -------------------------------------\n\n");
    EACH_OBJECT_IN_SLIST(l, r, COFF_RELOC *) r->dump(f);
}

void COFF_SECTION::dump_xml(XMLGEN &x) {
    init_scn_tags();
    const XMLTAG *t = scn_tags;
    x.tag_begin(t[S_SECTION]);
    if (page != 0) x.tag_value(t[S_PAGE], static_cast<unsigned long>(page));
    x.tag_value(t[S_NAME], name());
    x.tag_value(t[S_PHYSICAL_ADDR], static_cast<unsigned long>(static_cast<uint32_t>(paddr)));
    x.tag_value(t[S_VIRTUAL_ADDR], static_cast<unsigned long>(static_cast<uint32_t>(vaddr)));
    x.tag_value(t[S_RAW_DATA_SIZE], static_cast<unsigned long>(size_in_octets()));
    x.tag_value(t[S_RELOC_COUNT], static_cast<unsigned long>(sh_nreloc()));
    x.tag_value(t[S_LINE_COUNT], static_cast<unsigned long>(sh_nlnno()));
    // Uses the stored width, so an 8-bit section gives 1 here even where the text dump shows 0.
    x.tag_value(t[S_ADDR_SIZE], static_cast<unsigned long>(sh_mwidth() / 8));
    x.tag_value(t[S_ALIGNMENT], 1ul << get_align());
    // The regular tag and the six basic ones are alternatives: a zero low byte writes the first,
    // otherwise tag_bflag is called for each of the six, set or not.
    if ((flags & 0xFF) == 0)
        x.tag_bflag(t[S_REGULAR], true);
    else
        for (const auto &w : basic_words) x.tag_bflag(t[w.tag], flags & w.bit);
    for (const auto &w : extension_words) x.tag_bflag(t[w.tag], flags & w.bit);
    x.tag_begin(t[S_FILE_OFFSETS]);
    x.tag_value(t[S_RAW_DATA_PTR], static_cast<unsigned long>(input_scnptr));
    x.tag_value(t[S_RELOC_PTR], static_cast<unsigned long>(input_relptr));
    x.tag_value(t[S_LINE_PTR], static_cast<unsigned long>(input_lnnoptr));
    x.tag_end(t[S_FILE_OFFSETS]);
    dump_lnnos_xml(x);
    dump_relocs_xml(x);
    x.tag_end(t[S_SECTION]);
}

void COFF_SECTION::dump_lnnos_xml(XMLGEN &x) {
    if (sh_nlnno() == 0) return;
    init_scn_tags();
    SLIST *l = lnno_entries();
    x.tag_begin(scn_tags[S_LINE_NUMBERS]);
    // True while a function element is open. Entries for main, two lines, then foo give: open
    // main, two line entries, close, open foo; the close after the loop ends foo. Lines ahead of
    // the first function entry land directly under line_numbers.
    bool in_function = false;
    EACH_OBJECT_IN_SLIST(l, e, COFF_LNNO *) {
        if (e->is_func()) {
            if (in_function) x.tag_end(scn_tags[S_FUNCTION]);
            x.tag_begin(scn_tags[S_FUNCTION]);
            x.tag_value(scn_tags[S_FUNCTION_NAME], lnno_func_name(e));
            in_function = true;
        } else {
            e->dump_xml(x);
        }
    }
    if (in_function) x.tag_end(scn_tags[S_FUNCTION]);
    x.tag_end(scn_tags[S_LINE_NUMBERS]);
}

void COFF_SECTION::dump_relocs_xml(XMLGEN &x) {
    if (sh_nreloc() == 0) return;
    init_scn_tags();
    SLIST *l = reloc_list();
    x.tag_begin(scn_tags[S_RELOCATIONS]);
    EACH_OBJECT_IN_SLIST(l, r, COFF_RELOC *) r->dump_xml(x);
    x.tag_end(scn_tags[S_RELOCATIONS]);
}

// ---- line-number entry ----

void COFF_LNNO::dump(FILE *f) {
    // A function entry is identified by its symbol instead of a line number, so it is printed as a
    // heading for the .ln lines after it.
    if (is_func())
        fprintf(f, "<> Line Number Entries for \"%s\" :\n", lnno_func_name(this));
    else
        fprintf(f, "    .ln %d maps to 0x%lx\n", line_number(), static_cast<unsigned long>(paddr()));
}

void COFF_LNNO::dump_xml(XMLGEN &x) {
    init_lnno_tags();
    x.tag_begin(lnno_tags[L_ENTRY]);
    x.tag_value(lnno_tags[L_LINE], static_cast<unsigned long>(line_number()));
    x.tag_value(lnno_tags[L_ADDR], static_cast<unsigned long>(paddr()));
    x.tag_end(lnno_tags[L_ENTRY]);
}

// ---- relocation entry ----

void COFF_RELOC::reset_dump_block() { last_reloc_addr = 0xFFFFFFFFu; }

void COFF_RELOC::dump(FILE *f) {
    const uint32_t addr = static_cast<uint32_t>(vaddr());
    // The remembered address outlives a section or file, so a list starting at the address where
    // the last one ended gets no blank line unless reset_dump_block() ran in between. The reset
    // value is itself a possible address: a first entry at 0xFFFFFFFF also opens no block.
    if (addr != last_reloc_addr) fputc('\n', f);
    last_reloc_addr = addr;
    // The kinds are tested in this order, and the first match picks the prefix; an entry matching
    // none starts straight with its address. The XML dump tests in the same order.
    if (is_sym_rel()) {
        COFF_SYMBOL *s = sym();
        // A symbol-relative entry whose symbol is null is reported as internal; dump_xml likewise
        // writes the internal flag in place of symbol_relative.
        if (s)
            fprintf(f, "  %s - ", s->name());
        else
            fputs("  INTERNAL RELOCATION - ", f);
    } else if (is_math_rel()) {
        fputs("  RELOC EXPR OPERATOR - ", f);
    } else if (is_push_rel()) {
        // RE_PUSHSK shows its value signed, so 0xFFFFFFFF reads -1; RE_DUP prints no value; other
        // pushes print at least eight hex digits.
        if (rtype() == RE_PUSHSK)
            fprintf(f, "  %ld - ", static_cast<long>(static_cast<int32_t>(value())));
        else if (rtype() == RE_DUP)
            fputs("  RELOC EXPR STACK OPERATOR - ", f);
        else
            fprintf(f, "  0x%08lx - ", static_cast<unsigned long>(value()));
    } else if (is_fld_rel()) {
        fprintf(f, "  off: %d, fsz: %d, wsz: %d - ", offset(), fieldsz(), wordsz());
    } else if (rtype() == RM_RANGE) {
        fprintf(f, "  RAW DATA RANGE sz: %d - ", static_cast<int>(value()));
    } else if (rtype() == RM_DWARF_LENGTH) {
        fprintf(f, "  DWARF LENTGH FIELD sz: %d - ", static_cast<int>(value()));
    }
    fprintf(f, "virtual address 0x%lx, type %s", static_cast<unsigned long>(addr), type_name(rtype()));
    // The format puts a leading 0 and a trailing H around at least four digits: disp 0x1F prints
    // as 0001fH.
    if (disp() != 0) fprintf(f, ", disp = 0%04xH", disp());
    fputc('\n', f);
}

void COFF_RELOC::dump_xml(XMLGEN &x) {
    init_reloc_tags();
    const XMLTAG *t = reloc_tags;
    x.tag_begin(t[R_ENTRY]);
    x.tag_value(t[R_TYPE], type_name(rtype()));
    x.tag_value(t[R_VIRTUAL_ADDR], static_cast<unsigned long>(static_cast<uint32_t>(vaddr())));
    if (disp() != 0) x.tag_value(t[R_DISP], static_cast<unsigned long>(disp()));
    if (is_sym_rel()) {
        COFF_SYMBOL *s = sym();
        if (s)
            x.tag_value(t[R_SYMBOL_RELATIVE], s->name());
        else
            x.tag_bflag(t[R_INTERNAL], true);
    } else if (is_math_rel()) {
        x.tag_bflag(t[R_MATH_RELATIVE], true);
    } else if (is_push_rel()) {
        // RE_DUP gets no value element. Other pushes hand over value() as unsigned, including
        // RE_PUSHSK, which the text dump shows signed.
        if (rtype() != RE_DUP) x.tag_value(t[R_VALUE], static_cast<unsigned long>(value()));
    } else if (is_fld_rel()) {
        x.tag_value(t[R_OFFSET], static_cast<unsigned long>(offset()));
        x.tag_value(t[R_FIELD_SIZE], static_cast<unsigned long>(fieldsz()));
        x.tag_value(t[R_WORD_SIZE], static_cast<unsigned long>(wordsz()));
    } else if (is_marker()) {
        // Covers whatever is_marker() accepts, while the text dump names RM_RANGE and
        // RM_DWARF_LENGTH one by one, so a new marker type needs a branch there to show its value.
        x.tag_value(t[R_VALUE], static_cast<unsigned long>(value()));
    }
    x.tag_end(t[R_ENTRY]);
}
