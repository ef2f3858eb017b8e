/*
 * Builds small tables in memory, prints them through printed() into a string and compares the
 * whole text, so blanks at the end of a row and line ends count as much as the cells. Sizes,
 * capacities and single cells are read from the getters instead. Order matters in these tests:
 * printing fixes the widths of columns that have none, so layout is set before the first print.
 */
#include "text_table.h"
#include "test_support.h"

namespace {

class TextTableTest : public ObjmodelTest {};

std::string printed(TEXT_TABLE &t) {
    return print_to_string([&](FILE *f) { t.print(f); });
}

TEST_F(TextTableTest, BorderedTableHasExactRulesAndBars) {
    TEXT_TABLE t;
    t.set_border(true);
    t.set_column_width(0, 3);
    t.set_column_width(1, 4);
    t.set_cell(0, 0, "abc");
    t.set_cell(0, 1, "defg");
    EXPECT_EQ(printed(t), "+-----+------+\n"
                          "| abc | defg |\n"
                          "+-----+------+\n");
}

TEST_F(TextTableTest, UnborderedTableUsesTheGapAndNoRule) {
    TEXT_TABLE t;
    t.set_indent(2);
    t.set_column_gap(2);
    t.set_column_align(1, TT_RIGHT);
    t.set_cell(0, 0, "id");
    t.set_cell(0, 1, "%s", "value");
    t.set_cell(1, 0, "%d", 7);
    t.set_cell(1, 1, "0x%x", 255);
    EXPECT_EQ(printed(t), "  id  value\n"
                          "  7    0xff\n");
}

TEST_F(TextTableTest, CellsAreFittedToTheirColumn) {
    // Eight characters in width 5 keep two and get three dots, while width 3 just cuts. Centring
    // ab in width 7 leaves 5 blanks, 2 before and 3 after. Width 0 stands for a column left
    // automatic.
    struct Case {
        int width;
        TT_ALIGN align;
        const char *text;
        const char *expect;
    } cases[] = {
        {5, TT_LEFT, "abcdefgh", "ab...\n"}, {3, TT_LEFT, "abcdefgh", "abc\n"},
        {7, TT_CENTER, "ab", "  ab   \n"},   {4, TT_RIGHT, "ab", "  ab\n"},
        {3, TT_LEFT, "a\nb", "a b\n"},       {0, TT_VERBATIM, "a\nb", "a\nb\n"},
    };
    for (const Case &c : cases) {
        TEXT_TABLE t;
        t.set_column_align(0, c.align);
        if (c.width) t.set_column_width(0, c.width);
        t.set_cell(0, 0, "%s", c.text);
        EXPECT_EQ(printed(t), c.expect) << c.text << " in width " << c.width;
    }
}

TEST_F(TextTableTest, WidthOnlyTablePrintsOneBlankRow) {
    TEXT_TABLE t;
    t.set_column_width(0, 4);
    EXPECT_EQ(t.get_row_count(), 1);
    EXPECT_EQ(printed(t), "    \n");
}

TEST_F(TextTableTest, GrowthFollowsTheCapacityRule) {
    TEXT_TABLE t;
    t.set_cell(200, 20, "x");
    EXPECT_EQ(t.get_row_capacity(), 1024);
    EXPECT_EQ(t.get_column_capacity(), 64);
    EXPECT_EQ(t.get_row_count(), 201);
    EXPECT_EQ(t.get_column_count(), 21);
    EXPECT_STREQ(t.get_cell(200, 20), "x");
    EXPECT_EQ(t.get_cell(199, 20), nullptr);
}

TEST_F(TextTableTest, FirstPrintFixesAutomaticWidths) {
    TEXT_TABLE t;
    t.set_cell(0, 0, "abcd");
    printed(t);
    // The first print fixed the column at 4, so these eight characters come out as one letter and
    // three dots.
    t.set_cell(1, 0, "abcdefgh");
    EXPECT_EQ(printed(t), "abcd\na...\n");
}

TEST_F(TextTableTest, CopiesKeepPercentSignsAndLayout) {
    TEXT_TABLE t;
    t.set_indent(1);
    t.set_cell(0, 0, "%s", "100%");
    // The format %%d stores the two characters %d. Printing 100% and %d side by side shows that a
    // stored percent sign is not formatted again.
    t.set_cell(0, 1, "%%d");
    TEXT_TABLE copy(t);
    TEXT_TABLE assigned;
    assigned = t;
    EXPECT_EQ(printed(copy), " 100%%d\n");
    EXPECT_EQ(printed(assigned), " 100%%d\n");
}

TEST_F(TextTableTest, AppendRowsAndColumns) {
    TEXT_TABLE a, b;
    a.set_column_gap(1);
    a.set_cell(0, 0, "a");
    b.set_cell(0, 0, "b");
    // Cell (1, 0) of b stays unset and prints as blanks, which puts the c of the last row in the
    // second column.
    b.set_cell(1, 1, "c");
    a.append_rows(b);
    EXPECT_EQ(printed(a), "a  \nb  \n  c\n");
    TEXT_TABLE x, y;
    x.set_cell(1, 0, "x");
    y.set_cell(0, 0, "y");
    x.append_columns(y);
    EXPECT_EQ(x.get_column_count(), 2);
    EXPECT_STREQ(x.get_cell(0, 1), "y");
}

TEST_F(TextTableTest, LongFormattedCellsAreBounded) {
    TEXT_TABLE t;
    std::string big(10000, 'n');
    t.set_cell(0, 0, "%s", big.c_str());
    EXPECT_EQ(strlen(t.get_cell(0, 0)), 4094u);
    t.clear();
    EXPECT_EQ(t.get_row_count(), 0);
    EXPECT_EQ(printed(t), "");
}

} // namespace
