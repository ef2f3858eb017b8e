// The debug facade of a file: source positions, functions, branch sites and coverage
// over the sections of an in-memory file.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "pqmhash.h"
#include "test_dw_builder.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Codes start at 1 because a zero code is the null entry that ends a list of children.
enum { CU = 1, FUNC, ABSTRACT, BRANCH, CALLRET };

// Unit "a.c": f at 0x100..0x140 with a call to g and a call to nobody, g at 0x180..0x1a0,
// an abstract instance "inl" without an address, and a branch outside any function.
void program(DwarfBuilder &b) {
    // Both entries declared with children, this one and FUNC, need a matching null() in the unit,
    // even when nothing is nested in them.
    b.decl(CU, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}, {DW_AT_stmt_list, DW_FORM_data4}});
    b.decl(FUNC, DW_TAG_subprogram, true,
           {{DW_AT_name, DW_FORM_string},
            {DW_AT_symbol_name, DW_FORM_string},
            {DW_AT_low_pc, DW_FORM_addr},
            {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(ABSTRACT, DW_TAG_subprogram, false, {{DW_AT_name, DW_FORM_string}, {0x20, DW_FORM_data1}});
    b.decl(BRANCH, DW_TAG_branch, false,
           {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_name, DW_FORM_string}, {DW_AT_call, DW_FORM_flag}});
    b.decl(CALLRET, DW_TAG_branch, false,
           {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_call, DW_FORM_flag}, {DW_AT_return, DW_FORM_flag}});
    b.end_table();
    b.begin_unit();
    b.code(CU), b.str("a.c"), b.d4(0);
    b.code(FUNC), b.str("f"), b.str("_f"), b.d4(0x100), b.d4(0x140);
    // The site at 0x120 is written before the one at 0x110 on purpose: the branch test expects
    // them back in address order.
    b.code(BRANCH), b.d4(0x120), b.str("_nobody"), b.d1(1);
    b.code(BRANCH), b.d4(0x110), b.str("_g"), b.d1(1);
    b.null();
    b.code(FUNC), b.str("g"), b.str("_g"), b.d4(0x180), b.d4(0x1a0);
    b.code(CALLRET), b.d4(0x190), b.d1(1), b.d1(1);
    b.null();
    b.code(ABSTRACT), b.str("inl"), b.d1(1);
    // By now g's children are closed, so this site is a direct child of the unit and has no
    // calling function.
    b.code(CALLRET), b.d4(0x1c0), b.d1(1), b.d1(1);
    b.null();
    b.end_unit();
}

// One unit with one sequence: a row at addr with the given line, ending 0x40 later.
std::vector<uint8_t> line_unit(uint32_t addr, int line) {
    LineBuilder l;
    l.begin_unit(LineBuilder::Header());
    l.set_address(addr);
    l.op({0x03});
    l.sleb(line - 1);
    l.op({0x01, 0x02});
    l.uleb(0x10);
    l.end_sequence();
    l.end_unit();
    return l.out;
}

// An in-memory file whose .text holds 0x1000 zero bytes, so 0x5000 lies outside it. The
// constructor resets the message and type state shared between tests. Sections have to be added
// before open(), which builds the debug information from them and keeps in err what was printed
// meanwhile.
struct File {
    COFF_FILE cf;
    COFF_SECTION *text;
    File() : text(cf.new_section(".text")) {
        USER_MSG::reset_for_tests();
        TYPE_PKG::reset_for_tests();
        std::vector<uint8_t> zeros(0x1000);
        text->write(zeros.data(), zeros.size());
    }
    void add(const char *name, const std::vector<uint8_t> &bytes) {
        COFF_SECTION *s = cf.new_section(name);
        s->add_flag(STYP_COPY);
        s->write(bytes.data(), bytes.size());
    }
    std::string err;
    DWARF_DEBUG *open() {
        CaptureStderr();
        DWARF_DEBUG *d = cf.debug();
        err = GetCapturedStderr();
        return d;
    }
};

struct Program : File {
    Program() {
        DwarfBuilder b;
        program(b);
        add(".debug_abbrev", b.abbrev);
        add(".debug_info", b.info);
        add(".debug_line", line_unit(0x100, 99)); // replaced by the later section
        add(".debug_line", line_unit(0x100, 5));
    }
};

// Joins the names with single spaces in list order, so one string comparison checks content and
// order together.
std::string names(SLIST *l) {
    std::string s;
    EACH_OBJECT_IN_SLIST(l, x, DWARF_SYMBOL *) s += std::string(s.empty() ? "" : " ") + x->name();
    return s;
}

TEST(DwFacade, SourcePositions) {
    Program p;
    DWARF_DEBUG *d = p.open();
    struct Case {
        uint32_t addr;
        const char *file;
        uint32_t line;
    };
    // Rows match by exact address: 0x104 is inside the sequence 0x100..0x140 but has no row of its
    // own, so it is unknown. 0x180 has no row either, but g starts there, so the file comes from
    // its unit and the line stays 0. Outside .text even the file name is null.
    for (const Case &c : {Case{0x100, "a.c", 5}, Case{0x104, "UNKNOWN", 0}, Case{0x180, "a.c", 0},
                          Case{0x102, "UNKNOWN", 0}, Case{0x5000, nullptr, 0}}) {
        SCOPED_TRACE(c.addr);
        PSN *psn = d->get_source_psn(c.addr, nullptr);
        ASSERT_TRUE(psn);
        if (c.file)
            EXPECT_STREQ(psn->file, c.file);
        else
            EXPECT_EQ(psn->file, nullptr);
        EXPECT_EQ(psn->line, c.line);
        EXPECT_EQ(psn->column, 0u);
    }
    // The unit's DW_AT_stmt_list of 0 is what ties it to the line unit at offset 0.
    const INFO_CU *cu = d->get_debug_info()->units().at(0);
    ASSERT_TRUE(cu->line_cu);
    EXPECT_EQ(cu->line_cu, d->get_debug_line()->get_cu(0));
    SLIST funcs;
    d->get_functions(&funcs);
    ASSERT_EQ(funcs.size(), 2);
    PSN *pos = SLIST_ITEM(funcs.begin(), DWARF_SYMBOL *)->position();
    EXPECT_STREQ(pos->file, "a.c");
    EXPECT_EQ(pos->line, 5u);
}

TEST(DwFacade, FunctionsAndBranches) {
    Program p;
    DWARF_DEBUG *d = p.open();
    SLIST globals;
    d->get_globals(&globals);
    EXPECT_EQ(names(&globals), "f g inl");
    // get_functions adds to the list and leaves out the entry without an address.
    SLIST funcs;
    funcs.append(SLIST_ITEM(globals.end(), DWARF_SYMBOL *));
    d->get_functions(&funcs);
    EXPECT_EQ(names(&funcs), "inl f g");

    SLIST branches;
    // A foreign object is put in the list first: get_branches must empty the list before filling
    // it, unlike get_functions, which appends.
    branches.append(&globals);
    CaptureStderr();
    d->get_branches(&branches);
    EXPECT_EQ(flat(GetCapturedStderr()),
              "application error: DW_DIE::get_branches():  branch found in global scope; ignoring\n");
    std::string got;
    EACH_OBJECT_IN_SLIST(&branches, b, DWARF_BRANCH *) {
        char line[128];
        // The callee is null both for a name that no function carries, as at 0x120, and for a site
        // without a name, as at 0x190. "_g" is matched by symbol name, while name() prints the
        // plain "g".
        DWARF_SYMBOL *callee = b->called_func();
        std::snprintf(line, sizeof line, "%x:%s>%s%s ", b->startpc(), b->calling_func()->name(),
                      callee ? callee->name() : "-", b->is_callret() ? "/ret" : "");
        got += line;
    }
    EXPECT_EQ(got, "110:f>g 120:f>- 190:g>-/ret ");
    const SHASH *table = d->callee_table();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows(), 521);
    // The second run is captured only to keep its messages out of the test output. Still finding
    // three branches shows that the list was refilled, not extended.
    CaptureStderr();
    d->get_branches(&branches);
    GetCapturedStderr();
    EXPECT_EQ(branches.size(), 3);
    EXPECT_EQ(d->callee_table(), table) << "built once";
    // find wants the exact address of a site; 0x124, just past one, gives null.
    DWARF_BRANCH *at = DWARF_BRANCH::find(&branches, 0x120, p.text);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->startpc(), 0x120u);
    EXPECT_EQ(DWARF_BRANCH::find(&branches, 0x124, p.text), nullptr);

    // The entry left out still has no address for a caller that asks.
    DWARF_SYMBOL *inl = SLIST_ITEM(globals.end(), DWARF_SYMBOL *);
    // The exit happens in a child process, so the test itself carries on.
    EXPECT_EXIT(inl->address(), testing::ExitedWithCode(1),
                "DWARF_SYMBOL::address: DW_AT_low_pc not found for");
}

TEST(DwFacade, CoverageThroughTheFile) {
    Program p;
    p.open();
    for (unsigned long n : {7ul, 3ul, 9ul}) p.cf.code_coverage_update(0x100, n);
    p.cf.code_coverage_update(0x110, 1); // no row there
    char path[] = "/tmp/dwcovXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed, since the dump opens the file by its path.
    close(fd);
    p.cf.code_coverage_dump(path);
    FILE *f = std::fopen(path, "r");
    char buf[128] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    unlink(path);
    EXPECT_EQ(std::string(buf, n), "a.c:5:3..9\n");
}

TEST(DwFacade, FileWithoutDebugInformation) {
    File p;
    DWARF_DEBUG *d = p.open();
    SLIST l;
    d->get_globals(&l);
    d->get_functions(&l);
    EXPECT_EQ(l.size(), 0);
    // Seeded again, to show that get_branches empties the list even when there are no functions to
    // search.
    l.append(d);
    d->get_branches(&l);
    EXPECT_EQ(l.size(), 0);
    PSN *none = d->get_source_psn(0x5000, nullptr);
    EXPECT_EQ(none->file, nullptr);
    EXPECT_EQ(none->line, 0u);
    // Without debug sections the two kinds of miss still differ: 0x10 is inside .text and gives
    // "UNKNOWN", 0x5000 is in no section and gives a null file.
    EXPECT_STREQ(d->get_source_psn(0x10, nullptr)->file, "UNKNOWN");
    EXPECT_FALSE(d->code_coverage_update(0x10, p.text, 1));
    // With no functions to enter, the get_branches call above has not built a table.
    EXPECT_EQ(d->callee_table(), nullptr);
}

} // namespace
