// Text tables: a grid of strings printed as aligned columns.

#include "text_table.h"

#include "of_support.h"

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Cell texts are formatted here; a cell keeps at most 4094 characters.
char format_buffer[4095];

// Rows and columns beyond these are refused: they would overflow the grid arithmetic.
constexpr long long MAX_CELLS = 1LL << 28;

} // namespace

TEXT_TABLE::TEXT_TABLE() : zone(of_new_zone(1024)) {}

// The zone must exist before the assignment, which starts by calling clear and so resets it.
TEXT_TABLE::TEXT_TABLE(const TEXT_TABLE &other) : zone(of_new_zone(1024)) { *this = other; }

TEXT_TABLE::~TEXT_TABLE() { of_delete_zone(zone); }

TEXT_TABLE &TEXT_TABLE::operator=(const TEXT_TABLE &other) {
    // Without this test, clear would wipe the source before it was copied.
    if (&other == this) return *this;
    clear();
    indent = other.indent;
    column_gap = other.column_gap;
    border = other.border;
    // Copying widths and alignments first also creates the columns, so a column without any text
    // still exists in the copy.
    for (int c = 0; c < other.column_count; c++) {
        set_column_width(c, other.widths[c]);
        set_column_align(c, other.aligns[c]);
    }
    for (int r = 0; r < other.row_count; r++)
        for (int c = 0; c < other.column_count; c++)
            if (const char *t = other.cells[r * other.column_capacity + c]) put_text(r, c, t);
    return *this;
}

// Makes the cell addressable and raises the row and column counts to include it. Every writer
// calls it first; when it answers false the table is unchanged and the write is dropped.
bool TEXT_TABLE::grow(int row, int column) {
    if (row < 0 || column < 0) return false;
    if (row >= row_capacity || column >= column_capacity) {
        // Capacity grows in large steps so that reallocation stays rare: from an empty table, row
        // 200 gives 1024 rows and column 20 gives 64 columns.
        long long new_rows = row_capacity ? row_capacity : 128;
        while (new_rows <= row) new_rows *= 8;
        long long new_cols = column_capacity ? column_capacity : 16;
        while (new_cols <= column) new_cols *= 4;
        if (new_rows * new_cols > MAX_CELLS) return false;
        auto **grid = static_cast<char **>(of_zalloc(zone, sizeof(char *) * new_rows * new_cols));
        // A wider grid changes the position of each cell, so the pointers are moved one by one:
        // going from 16 to 64 columns, cell (2,3) moves from slot 35 to slot 131. The texts
        // themselves stay where they are.
        for (int r = 0; r < row_count; r++)
            for (int c = 0; c < column_count; c++) grid[r * new_cols + c] = cells[r * column_capacity + c];
        auto *w = static_cast<int *>(of_zalloc(zone, sizeof(int) * new_cols));
        auto *a = static_cast<TT_ALIGN *>(of_zalloc(zone, sizeof(TT_ALIGN) * new_cols));
        for (int c = 0; c < column_capacity; c++) {
            w[c] = widths[c];
            a[c] = aligns[c];
        }
        // The old arrays are not released here; they belong to the zone and go when it is reset or
        // deleted.
        cells = grid;
        widths = w;
        aligns = a;
        row_capacity = static_cast<int>(new_rows);
        column_capacity = static_cast<int>(new_cols);
    }
    if (row + 1 > row_count) row_count = row + 1;
    if (column + 1 > column_count) column_count = column + 1;
    return true;
}

// A negative width becomes 0, which asks print to measure the column. Formatting a column also
// brings row 0 into being, since grow counts the row it is given.
void TEXT_TABLE::set_column_width(int column, int width) {
    if (grow(0, column)) widths[column] = width < 0 ? 0 : width;
}

void TEXT_TABLE::set_column_align(int column, TT_ALIGN align) {
    if (grow(0, column)) aligns[column] = align;
}

void TEXT_TABLE::put_text(int row, int column, const char *text) {
    // Must come before the slot is computed, because growing may change both the grid and its
    // column capacity.
    if (!grow(row, column)) return;
    char *copy = nullptr;
    if (text) {
        size_t n = strlen(text);
        copy = static_cast<char *>(of_zalloc(zone, n + 1));
        memcpy(copy, text, n + 1);
    }
    cells[row * column_capacity + column] = copy;
}

void TEXT_TABLE::set_cell(int row, int column, const char *fmt, ...) {
    if (!fmt) {
        put_text(row, column, nullptr);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    // The buffer is shared by all tables; put_text copies the text into the zone right away, so
    // the next call may overwrite it.
    vsnprintf(format_buffer, sizeof format_buffer, fmt, ap);
    va_end(ap);
    put_text(row, column, format_buffer);
}

// Null means either a position outside the table or a cell without text. The pointer belongs to
// the table and ends with clear or destruction.
const char *TEXT_TABLE::get_cell(int row, int column) const {
    if (row < 0 || column < 0 || row >= row_count || column >= column_count) return nullptr;
    return cells[row * column_capacity + column];
}

int TEXT_TABLE::get_column_width(int column) const {
    return column >= 0 && column < column_count ? widths[column] : 0;
}

void TEXT_TABLE::append_rows(const TEXT_TABLE &other) {
    // Appending to itself would raise row_count while the loop runs towards it, so a copy serves
    // as the source.
    if (&other == this) {
        TEXT_TABLE copy(other);
        append_rows(copy);
        return;
    }
    // Fixed before the loop, because each put_text may raise row_count. With 3 rows present, row 0
    // of the other table becomes row 3; its widths and alignments are not taken over.
    const int base = row_count;
    for (int r = 0; r < other.row_count; r++)
        for (int c = 0; c < other.column_count; c++)
            if (const char *t = other.cells[r * other.column_capacity + c]) put_text(base + r, c, t);
}

void TEXT_TABLE::append_columns(const TEXT_TABLE &other) {
    if (&other == this) {
        TEXT_TABLE copy(other);
        append_columns(copy);
        return;
    }
    const int base = column_count;
    for (int r = 0; r < other.row_count; r++)
        for (int c = 0; c < other.column_count; c++)
            if (const char *t = other.cells[r * other.column_capacity + c]) put_text(r, base + c, t);
}

// Settles the column widths first, then builds and writes one line per row. A measured width is
// stored in the table, so later prints reuse it until it is set anew or the table is cleared.
void TEXT_TABLE::print(FILE *out) {
    for (int c = 0; c < column_count; c++) {
        if (widths[c] != 0) continue;
        int w = 0;
        // Verbatim text is written at its own length, so such a column needs no measured width.
        if (aligns[c] != TT_VERBATIM)
            for (int r = 0; r < row_count; r++)
                if (const char *t = cells[r * column_capacity + c]) {
                    size_t n = strlen(t);
                    if (n > static_cast<size_t>(w)) w = n > 1000000 ? 1000000 : static_cast<int>(n);
                }
        widths[c] = w;
    }
    std::string rule = "+";
    for (int c = 0; c < column_count; c++) {
        // The two extra dashes cover the blank on either side of the text: widths 3 and 5 give
        // "+-----+-------+".
        rule.append(static_cast<size_t>(widths[c]) + 2, '-');
        rule += '+';
    }
    const std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    if (border) fprintf(out, "%s%s\n", pad.c_str(), rule.c_str());
    std::string line;
    for (int r = 0; r < row_count; r++) {
        line = pad;
        if (border) line += "| ";
        for (int c = 0; c < column_count; c++) {
            if (c > 0) {
                if (border)
                    line += " | ";
                else
                    line.append(column_gap > 0 ? static_cast<size_t>(column_gap) : 0, ' ');
            }
            const char *t = cells[r * column_capacity + c];
            // Verbatim cells skip the cutting, padding and replacement of control characters
            // below.
            if (aligns[c] == TT_VERBATIM) {
                if (t) line += t;
                continue;
            }
            const size_t w = static_cast<size_t>(widths[c]);
            std::string text = t ? t : "";
            if (text.size() > w) {
                text.resize(w);
                // The dots replace the last three kept characters, so "abcdefghij" in width 8
                // prints as "abcde...". At width 3 or less there would be nothing but dots, so the
                // text is simply cut.
                if (w > 3) text.replace(w - 3, 3, "...");
            }
            // A tab or line break would ruin the alignment; swapping one character for one blank
            // keeps the length.
            for (char &ch : text)
                if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
            const size_t fill = w - text.size();
            switch (aligns[c]) {
            case TT_RIGHT:
                line.append(fill, ' ');
                line += text;
                break;
            case TT_CENTER:
                // An odd remainder goes to the right: a fill of 5 puts 2 blanks before the text
                // and 3 after it.
                line.append(fill / 2, ' ');
                line += text;
                line.append(fill - fill / 2, ' ');
                break;
            default:
                line += text;
                line.append(fill, ' ');
                break;
            }
        }
        if (border) line += " |";
        line += '\n';
        fputs(line.c_str(), out);
        if (border) fprintf(out, "%s%s\n", pad.c_str(), rule.c_str());
    }
}

// All pointers and capacities go back to nothing along with the zone that held the arrays, so the
// next grow allocates afresh. The zone itself is kept for reuse.
void TEXT_TABLE::clear() {
    row_count = column_count = row_capacity = column_capacity = 0;
    cells = nullptr;
    widths = nullptr;
    aligns = nullptr;
    indent = column_gap = 0;
    border = false;
    of_reset_zone(zone);
}
