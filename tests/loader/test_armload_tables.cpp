#include "armload_obj.h"

#include <gtest/gtest.h>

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

TEST_F(ArmloadTables, FindLabelTakesTheFirstLabelledGlobal) {
    global("undefined", 0x200, 0, 2);
    global("tag", 0x200, 1, 10);
    global("first", 0x200, 1, 6);
    global("second", 0x200, 2, 2);
    global("other", 0x204, 1, 23);
    const SymRec *s = find_label(nullptr, 0x200, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->sym_name, "first");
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
