#include "armload_obj.h"
#include "breaks.h"
#include "helpers.h"
#include "loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace armload;

namespace {

class ArmloadTables : public ::testing::Test {
protected:
    Object obj;
    std::vector<std::unique_ptr<FuncRec>> funcs;

    void SetUp() override {
        symtab_reset();
        curr_obj = &obj;
    }
    void TearDown() override {
        curr_obj = nullptr;
        symtab_reset();
    }
    void global(const char *name, int32_t value, int16_t scnum, uint8_t sclass, uint16_t type = 0) {
        SymRec s;
        s.sym_name = s.sym_oname = name;
        s.value = value;
        s.scnum = scnum;
        s.sclass = sclass;
        s.type = type;
        obj.global_syms.push_back(s);
    }
    // A function of 0x100 to 0x140 starting at line 10, ending at line 20, with line entries
    // (relative line, address) after its first.
    FuncRec *func(std::vector<LineEnt> lines) {
        auto f = std::make_unique<FuncRec>();
        f->f_name = "f";
        f->f_astart = 0x100;
        f->f_aend = 0x140;
        f->f_lstart = 10;
        f->f_lend = 20;
        f->f_linecnt = static_cast<uint32_t>(lines.size());
        f->f_linelist = std::move(lines);
        f->lines_loaded = true;
        funcs.push_back(std::move(f));
        obj.fun_list.insert(obj.fun_list.begin(), funcs.back().get());
        return funcs.back().get();
    }
};

// A COFF symbol table in a scratch file, read by load_syms as the loader reads it.
class ArmloadSymbols : public ArmloadTables {
protected:
    std::string bytes;
    FILE *file = nullptr;

    void TearDown() override {
        if (file) fclose(file);
        ArmloadTables::TearDown();
    }
    void entry(const char *name, int32_t value, int16_t scnum, uint16_t type, uint8_t sclass,
               uint8_t numaux = 0) {
        unsigned char e[SYMESZ]{};
        if (strlen(name) <= 8) {
            memcpy(e, name, strlen(name));
        } else { // a zero word and the string-table offset
            uint32_t off = static_cast<uint32_t>(obj.str_text.size()) + 4;
            memcpy(e + 4, &off, 4);
            obj.str_text += name;
            obj.str_text += '\0';
        }
        memcpy(e + 8, &value, 4);
        memcpy(e + 12, &scnum, 2);
        memcpy(e + 14, &type, 2);
        e[16] = sclass;
        e[17] = numaux;
        bytes.append(reinterpret_cast<char *>(e), SYMESZ);
    }
    void aux(std::initializer_list<uint32_t> words) {
        unsigned char a[AUXESZ]{};
        size_t k = 0;
        for (uint32_t w : words) memcpy(a + 4 * k++, &w, 4);
        bytes.append(reinterpret_cast<char *>(a), AUXESZ);
    }
    uint32_t count() const { return static_cast<uint32_t>(bytes.size() / SYMESZ); }
    int load() {
        file = tmpfile();
        fwrite(bytes.data(), 1, bytes.size(), file);
        fflush(file);
        obj.fin = file;
        obj.file_len = bytes.size();
        obj.file_hdr.f_symptr = 0;
        obj.file_hdr.f_nsyms = static_cast<int32_t>(count());
        return load_syms();
    }
};

TEST_F(ArmloadSymbols, LookupsOverALoadedTable) {
    entry("a.c", 0, -2, 0, 103);          // source file: its statics follow
    entry("_counter", 0x1000, 2, 4, 3);   // static int
    entry("_hidden", 0x1004, 2, 0, 3);    // static of no type: skipped
    entry("_main", 0x100, 1, 0x24, 2, 1); // function: only in the function list
    aux({0, 0x20, 0, 9});
    entry(".bf", 0x100, 1, 0, 101, 1);
    aux({0, 0});
    entry(".ef", 0x11C, 1, 0, 101, 1);
    aux({0, 0});
    entry("__CIOBUF_", 0x2000, 3, 0, 2); // long name, found without its first '_'
    entry("_counter", 0x3000, 2, 4, 2);  // a global of the static's name
    entry("$CODE16", 0x200, 1, 0, 2);    // state changes, not symbols
    entry("$CODE32", 0x300, 1, 0, 2);
    entry("_dup", 1, 2, 0, 2);
    entry("_dup", 2, 2, 0, 2);         // read last: found first
    entry("___ct_x", 0x4000, 2, 0, 2); // does not demangle
    ChildResult r = capture([&] { EXPECT_EQ(load(), 1); });
    // The decode failure is a load message on stderr, never mixed into stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Cannot decode symbol \"___ct_x\"\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 8 Symbols loaded\n"), std::string::npos) << r.err;

    struct {
        const char *name;
        int32_t value; // -1: not found
    } cases[] = {
        {"counter", 0x1000}, // the current file's static before the global
        {"_CIOBUF_", 0x2000}, {"dup", 2},      {"main", -1},
        {"hidden", -1},       {"$CODE16", -1}, {"_counter", -1}, // names are matched in their plain form only
        {"", 0x4000},                                            // the name that failed to demangle is empty
    };
    for (auto &c : cases) {
        const SymRec *s = find_sym_name(c.name);
        if (c.value < 0) {
            EXPECT_EQ(s, nullptr) << c.name;
        } else {
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_EQ(s->value, c.value) << c.name;
        }
    }
    ASSERT_NE(find_func_name("main"), nullptr);
    EXPECT_EQ(find_func_name("main")->f_aend, 0x120u);
    EXPECT_EQ(addr2state(0x1FF), 0);
    EXPECT_EQ(addr2state(0x200), 1);
    EXPECT_EQ(addr2state(0x300), 0);
}

TEST_F(ArmloadSymbols, DecodeMessageSilencedByQuiet) {
    entry("___ct_x", 0x4000, 2, 0, 2);
    quiet = 1;
    ChildResult r = capture([&] { EXPECT_EQ(load(), 1); });
    quiet = 0;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(StateChanges, Addr2State) {
    struct Change {
        uint32_t addr;
        const char *name;
    };
    struct {
        const char *what;
        std::vector<Change> changes;
        std::vector<std::pair<uint32_t, int>> expect; // address, state
    } cases[] = {
        {"no list: ARM everywhere", {}, {{0, 0}, {0x200, 0}, {0xFFFFFFFF, 0}}},
        {"a repeated state is redundant",
         {{0x100, "$CODE32"}, {0x200, "$CODE16"}, {0x300, "$CODE16"}},
         {{0x50, 0}, {0x100, 0}, {0x1FF, 0}, {0x200, 1}, {0x2FF, 1}, {0x300, 1}, {0xFFFFFFFF, 1}}},
        {"of two at one address the one read last holds",
         {{0x200, "$CODE16"}, {0x200, "$CODE32"}, {0x400, "$CODE16"}},
         {{0x200, 0}, {0x3FF, 0}, {0x400, 1}}},
        {"read out of order, sorted",
         {{0x400, "$CODE32"}, {0x100, "$CODE16"}},
         {{0xFF, 0}, {0x100, 1}, {0x3FF, 1}, {0x400, 0}}},
        {"address 0 is looked up as 4", {{0, "$CODE32"}, {4, "$CODE16"}}, {{0, 1}, {1, 0}, {4, 1}}},
        {"only \"$CODE16\" is Thumb", {{0x100, "$CODE16x"}}, {{0x100, 0}}},
    };
    for (auto &c : cases) {
        clear_stchanges();
        for (const Change &ch : c.changes) insert_stchange(ch.addr, ch.name);
        sort_stchanges();
        for (auto &[addr, state] : c.expect)
            EXPECT_EQ(addr2state(addr), state) << c.what << std::hex << ", 0x" << addr;
    }
    clear_stchanges();
}

TEST_F(ArmloadTables, FindLabelTakesTheLabelledGlobalReadLast) {
    global("first", 0x200, 1, 6);
    global("second", 0x200, 2, 2);
    global("undefined", 0x200, 0, 2);
    global("tag", 0x200, 1, 10);
    global("other", 0x204, 1, 23);
    const SymRec *s = find_label(nullptr, 0x200, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sym_name, "second");
    ASSERT_NE(find_label(nullptr, 0x204, 0), nullptr);
    EXPECT_EQ(find_label(nullptr, 0x204, 0)->sym_name, "other");
    EXPECT_EQ(find_label(nullptr, 0x208, 0), nullptr);
    curr_obj = nullptr;
    EXPECT_EQ(find_label(nullptr, 0x200, 0), nullptr);
}

TEST_F(ArmloadTables, FindLnnoRanges) {
    EXEC_CONTEXT ctx;
    ctx.curr_func = func({{0x108, 3}, {0x110, 4}, {0x120, 6}});
    struct {
        uint32_t addr, start, end;
        int line, count;
    } cases[] = {
        {0x100, 0x100, 0x108, 10, 2}, // before the first entry: the lines before its line
        {0x107, 0x100, 0x108, 10, 2}, {0x108, 0x108, 0x110, 12, 1}, {0x11F, 0x110, 0x120, 13, 1},
        {0x120, 0x120, 0x140, 15, 1}, // the last entry runs to the function's end
        {0x124, 0x140, 0x141, 20, 1}, // past it: the function end, widened to one byte
    };
    for (auto &c : cases) {
        ASSERT_EQ(find_lnno(&ctx, c.addr), 1);
        EXPECT_EQ(ctx.curr_start, c.start) << std::hex << c.addr;
        EXPECT_EQ(ctx.curr_end, c.end) << std::hex << c.addr;
        EXPECT_EQ(ctx.curr_lnno, c.line) << std::hex << c.addr;
        EXPECT_EQ(ctx.curr_lcnt, c.count) << std::hex << c.addr;
    }
}

TEST_F(ArmloadTables, FindLnnoWithoutLineEntries) {
    EXEC_CONTEXT ctx;
    // A last entry at the function's end has an empty range: widened to one byte.
    ctx.curr_func = func({{0x100, 1}, {0x140, 2}});
    ASSERT_EQ(find_lnno(&ctx, 0x140), 1);
    EXPECT_EQ(ctx.curr_start, 0x140u);
    EXPECT_EQ(ctx.curr_end, 0x141u);
    EXPECT_EQ(ctx.curr_lnno, 11);

    ctx.curr_func = func({});
    ASSERT_EQ(find_lnno(&ctx, 0x104), 1);
    EXPECT_EQ(ctx.curr_lnno, 10);
    EXPECT_EQ(ctx.curr_start, 0x100u);

    FuncRec *d = func({});
    d->from_dwarf = true;
    d->dw_line = 42;
    ctx.curr_func = d;
    ASSERT_EQ(find_lnno(&ctx, 0x104), 1);
    EXPECT_EQ(ctx.curr_lnno, 42);

    ctx.curr_func = nullptr;
    ASSERT_EQ(find_lnno(&ctx, 0x104), 1);
    EXPECT_EQ(ctx.curr_lnno, 0);
    EXPECT_EQ(ctx.curr_end, 0x105u);
}

} // namespace
