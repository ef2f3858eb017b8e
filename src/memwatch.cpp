// Memory watch: the watch file is read at option time; symbolic addresses are resolved once
// the program is loaded; watched writes print one line each.
#include "memwatch.h"

#include "cload.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "utils.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Keeps a table of watch points in global.watch_table and prints a line for each one that an
// accessed address range touches. load_mem_watch fills the table from a text file,
// resolve_mem_watch later turns symbol names into addresses, and mem_watch takes the first and
// last address of an access and reads the value back from memory. Resolution has to wait for the
// program, since lookups need global.exec_file. The text, label and symbol of an entry are malloc
// copies that the entry owns.
static char *copy_text(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (!p) other_error("Internal memory allocation error - memory watch\n");
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Runs of white space separate fields and there is no quoting, so neither the text nor the label
// can contain a blank. A trailing carriage return counts as white space and disappears.
static std::vector<std::string> split_fields(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Trailing blanks leave i equal to start, and no empty field is added.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Unsigned decimal as the size field takes it; false when the field is no number.
static bool parse_size(const std::string &field, u32 *out) {
    // strtoul would skip blanks and accept a sign, so the first character must be a digit.
    if (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0]))) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(field.c_str(), &end, 10);
    // "4x" stops at the x and is refused; *out is written only on success.
    if (*end != '\0') return false;
    *out = static_cast<u32>(v);
    return true;
}

void load_mem_watch(const char *file) {
    if (!file) {
        std::fputs("NULL memory watch filename!\n", stderr);
        std::exit(255);
    }
    FILE *f = std::fopen(file, "r");
    if (!f) {
        std::fprintf(stderr, "Cannot open memory watch file %s\n", file);
        std::exit(255);
    }
    // A second watch file replaces the first.
    for (u32 i = 0; i < global.watch_count; ++i) {
        watch_t &w = global.watch_table[i];
        // free accepts null, so entries without a symbol need no test.
        std::free(w.text);
        std::free(w.label);
        std::free(w.symbol);
        w = watch_t{};
    }
    global.watch_count = 0;
    std::string line;
    u32 line_no = 0;
    for (int c = std::fgetc(f);; c = std::fgetc(f)) {
        if (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        // A last line without a newline is still processed; end of file straight after a newline
        // adds no extra line.
        if (c == EOF && line.empty()) break;
        // Blank and skipped lines count too, which keeps the reported number equal to the line in
        // the file.
        ++line_no;
        std::vector<std::string> fields = split_fields(line);
        line.clear();
        u32 size = 0;
        if (fields.empty()) {
            // blank line: nothing to watch
        } else if (fields.size() < 4 || !parse_size(fields[2], &size)) {
            std::fprintf(stderr,
                         "Memory watch file %s: line %u needs text, address, size and label - skipped\n",
                         file, line_no);
        } else {
            if (global.watch_count == WATCH_MAX) {
                std::fprintf(stderr, "Error: Too many memory watch points (> %u)\n", WATCH_MAX);
                std::exit(255);
            }
            watch_t &w = global.watch_table[global.watch_count++];
            w.text = copy_text(fields[0]);
            w.label = copy_text(fields[3]);
            // A leading digit means a numeric address in C notation: 0x100 is 256, but 100 is
            // decimal. Anything else is taken as a symbol.
            if (std::isdigit(static_cast<unsigned char>(fields[1][0]))) {
                w.addr = static_cast<u32>(std::strtoul(fields[1].c_str(), nullptr, 0));
                w.size = size;
            } else {
                // The size waits in want_size until the address is known; resolve_mem_watch then
                // moves it to size.
                w.symbol = copy_text(fields[1]);
                w.want_size = size;
            }
        }
        if (c == EOF) break;
    }
    std::fclose(f);
}

static bool lookup_symbol(const char *name, u32 *value) {
    u32 flags = 0;
    if (!global.exec_file) return false; // no program loaded
    return symbol_lookup_name(global.exec_file, name, value, &flags) ||
           symtab_lookup_name(global.exec_file, name, value, &flags);
}

void resolve_mem_watch() {
    for (u32 i = 0; i < global.watch_count; ++i) {
        watch_t &w = global.watch_table[i];
        // Numeric and already resolved entries have no symbol, so calling this again does no harm.
        if (!w.symbol) continue;
        u32 value = 0;
        // The second attempt adds an underscore, so "count" also finds "_count".
        if (lookup_symbol(w.symbol, &value) || lookup_symbol(("_" + std::string(w.symbol)).c_str(), &value)) {
            w.addr = value;
            w.size = w.want_size;
        } else {
            std::fprintf(stderr, "Memory watch file error: Couldn't find symbol %s\n", w.symbol);
        }
        // The name goes even when the lookup failed, so a missing symbol is reported once and not
        // tried again.
        std::free(w.symbol);
        w.symbol = nullptr;
    }
}

namespace {
// Tells mem_watch which argument type printf needs; none means the line is printed without
// formatting.
enum class watch_arg { none, plain, signed_int, long_plain, long_signed };
}

// A watch line is used as a format only when it holds exactly one integer conversion
// (d i u x X o with flags, width and h/l) besides "%%"; anything else prints literally.
static watch_arg watch_format(const std::string &line) {
    watch_arg kind = watch_arg::none;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') continue;
        if (++i >= line.size()) return watch_arg::none;
        if (line[i] == '%') continue;
        // mem_watch passes a single value, so a second conversion would read an argument that is
        // not there.
        if (kind != watch_arg::none) return watch_arg::none;
        while (i < line.size() && std::strchr("-+ #0", line[i])) ++i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        bool is_long = false;
        if (i < line.size() && line[i] == 'l') {
            is_long = true;
            ++i;
        } else {
            // h and hh need no kind of their own, because printf receives such arguments as int
            // anyway.
            for (int h = 0; h < 2 && i < line.size() && line[i] == 'h'; ++h) ++i;
        }
        if (i >= line.size() || !std::strchr("diuxXo", line[i])) return watch_arg::none;
        bool is_signed = line[i] == 'd' || line[i] == 'i';
        kind = is_long ? (is_signed ? watch_arg::long_signed : watch_arg::long_plain)
                       : (is_signed ? watch_arg::signed_int : watch_arg::plain);
    }
    return kind;
}

void mem_watch(u32 first, u32 last) {
    for (u32 i = 0; i < global.watch_count; ++i) {
        const watch_t &w = global.watch_table[i];
        // The watched range runs from the address to address + size inclusive.
        if (!(first <= static_cast<u64>(w.addr) + w.size && last >= w.addr)) continue;
        u32 value = 0;
        // The value is read in the width of the watch and zero-extended: a byte 0xFF prints as 255
        // even with %d.
        if (w.size == 1) {
            u8 v = 0;
            maccess(&v, MA_READ_B, w.addr);
            value = v;
        } else if (w.size == 2) {
            u16 v = 0;
            maccess(&v, MA_READ_H, w.addr);
            value = v;
        } else if (w.size == 4) {
            maccess(&value, MA_READ_W, w.addr);
        } else {
            continue;
        }
        char head[128];
        std::snprintf(head, sizeof head, " at PC %08x in core cycle %.0f\n", global.pc, global.exec_cycles);
        std::string text = w.text;
        if (text.size() < 15) text.append(15 - text.size(), ' ');
        // head is already formatted and holds no percent sign, so a conversion can only come from
        // the text or the label.
        std::string line = text + " " + w.label + head;
        switch (watch_format(line)) {
        case watch_arg::none: std::fputs(line.c_str(), stdout); break;
        case watch_arg::plain: std::printf(line.c_str(), value); break;
        case watch_arg::signed_int: std::printf(line.c_str(), static_cast<int>(value)); break;
        case watch_arg::long_plain: std::printf(line.c_str(), static_cast<unsigned long>(value)); break;
        case watch_arg::long_signed:
            // Going through i32 extends the sign where long has 64 bits: 0xFFFFFFFF prints as -1,
            // not 4294967295.
            std::printf(line.c_str(), static_cast<long>(static_cast<i32>(value)));
            break;
        }
        std::fflush(stdout);
    }
}
