#ifndef OBJMODEL_TEXT_TABLE_H
#define OBJMODEL_TEXT_TABLE_H

// Text tables, the layout of every text dump of the object-file model.

#include <cstdio>

class MZONE;

enum TT_ALIGN { TT_LEFT = 0, TT_CENTER = 1, TT_RIGHT = 2, TT_VERBATIM = 3 };

// A grid of strings printed as aligned columns, optionally with a border; the layout of
// every text dump of the object-file model.
class TEXT_TABLE {
public:
    TEXT_TABLE();
    TEXT_TABLE(const TEXT_TABLE &other);
    ~TEXT_TABLE();
    TEXT_TABLE &operator=(const TEXT_TABLE &other);

    void set_indent(int n) { indent = n; }
    void set_column_gap(int n) { column_gap = n; }
    void set_border(bool b) { border = b; }
    void set_column_width(int column, int width);
    void set_column_align(int column, TT_ALIGN align);
    void set_cell(int row, int column, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
    void append_rows(const TEXT_TABLE &other);
    void append_columns(const TEXT_TABLE &other);
    int get_row_count() const { return row_count; }
    int get_column_count() const { return column_count; }
    int get_row_capacity() const { return row_capacity; }
    int get_column_capacity() const { return column_capacity; }
    const char *get_cell(int row, int column) const;
    int get_column_width(int column) const;
    void print(FILE *out);
    void clear();

private:
    bool grow(int row, int column);
    void put_text(int row, int column, const char *text);

    int row_count = 0;
    int column_count = 0;
    int row_capacity = 0;
    int column_capacity = 0;
    char **cells = nullptr;
    int *widths = nullptr;
    TT_ALIGN *aligns = nullptr;
    int indent = 0;
    int column_gap = 0;
    bool border = false;
    MZONE *zone;
};

#endif
