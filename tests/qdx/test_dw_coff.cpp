// The COFF symbolic debug import: entries, types, line rows and frames built from the
// symbol tables that coff_gen.py writes (its "coffdbg" description).

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string fixture(const std::string &name) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    std::string out = testing::TempDir() + "qdx_dwcoff_" + std::to_string(getpid()) + "_" + name + ".out";
    made[name] = out;
    std::string cmd = TEST_PYTHON3 " " TEST_SOURCE_DIR "/tests/tools/coff_gen.py " + name + " " + out;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return out;
}

// A file read and imported; the process-wide option is set only around the construction.
struct Imported {
    explicit Imported(const std::string &name) {
        EXPECT_EQ(cf.read(fixture(name).c_str()), 0);
        DWARF_DEBUG::set_debug_option(DWD_USE_COFF_DEBUG);
        d = cf.debug();
        DWARF_DEBUG::unset_debug_option(DWD_USE_COFF_DEBUG);
    }
    DEBUG_INFO *info() { return d->get_debug_info(); }
    COFF_FILE cf;
    DWARF_DEBUG *d = nullptr;
};

const char *str_attr(const DW_DIE *d, uint16_t at) {
    const DW_DIE_ATTR *a = d->find_attr(at);
    return a && a->form == DW_FORM_string ? a->value.strval : nullptr;
}

// The first entry, depth first, whose symbol name is the name.
const DW_DIE *find_entry(const DW_DIE *d, const char *sym) {
    const char *n = str_attr(d, DW_AT_symbol_name);
    if (n && !std::strcmp(n, sym)) return d;
    for (const DW_DIE *c = d->child; c; c = c->sibling)
        if (const DW_DIE *f = find_entry(c, sym)) return f;
    return nullptr;
}

const DW_DIE *entry(Imported &im, const char *sym, size_t unit = 0) {
    const auto &units = im.info()->units();
    if (unit >= units.size()) return nullptr;
    return find_entry(units[unit]->die_tree, sym);
}

TYPE *type_of(const DW_DIE *d) {
    const DW_DIE_ATTR *a = d ? d->find_attr(DW_AT_type) : nullptr;
    return a && a->form == DW_FORM_type_ref ? a->value.type_ref : nullptr;
}

// The one operation of a location: opcode and operand bytes.
std::vector<uint8_t> location(const DW_DIE *d) {
    const DW_DIE_ATTR *a = d->find_attr(DW_AT_location);
    if (!a || !a->is_block()) return {};
    return std::vector<uint8_t>(a->value.block->data, a->value.block->data + a->value.block->length);
}

std::vector<uint16_t> child_tags(const DW_DIE *d) {
    std::vector<uint16_t> t;
    for (const DW_DIE *c = d->child; c; c = c->sibling) t.push_back(c->tag);
    return t;
}

} // namespace

TEST(CoffImport, UnitsHoldTheFileSymbolsWithTheirAttributes) {
    Imported im("coffdbg");
    ASSERT_EQ(im.info()->units().size(), 2u);
    INFO_CU *cu = im.info()->units()[0];
    DW_DIE *top = cu->cu_die();
    EXPECT_EQ(cu->version, 2);
    EXPECT_EQ(cu->addr_size, 4);
    EXPECT_STREQ(str_attr(top, DW_AT_name), "src/alpha_module_with_a_long_path.c");
    EXPECT_EQ(top->find_attr(DW_AT_language)->value.constant, 2u);
    EXPECT_EQ(top->find_attr(DW_AT_coff_debug)->value.flag, 1);
    EXPECT_EQ(top->find_attr(DW_AT_VQ_VERSION)->value.constant, 1u);
    ASSERT_NE(cu->rm_dwarf_length, nullptr);
    EXPECT_EQ(cu->rm_dwarf_length->rtype(), RM_DWARF_LENGTH);
    EXPECT_STREQ(cu->get_regname(26), "CIE_RETA");
    EXPECT_TRUE(im.d->imported_coff_debug);
    // The models got their sections, marked as copies.
    for (COFF_SECTION *s :
         {im.d->abbrev_section(), im.d->info_section(), im.d->line_section(), im.d->frame_section()}) {
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->sh_flags() & STYP_COPY) << s->name();
    }
}

// The type table of the import, one row per symbol of the description.
TEST(CoffImport, TypesOfSymbols) {
    // Pointer to an array of 3 pointers to int (derivations pointer, array, pointer), in both
    // byte orders: the bounds sit in the auxiliary entry of a symbol that is no array.
    for (const char *name : {"coffdbg", "coffdbg_be"}) {
        SCOPED_TRACE(name);
        Imported be(name);
        TYPE *rows = type_of(entry(be, "_rows"));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->kind(), TYPE::tpk_pointer);
        TYPE *arr = rows->type_pointed_to();
        ASSERT_EQ(arr->kind(), TYPE::tpk_array);
        EXPECT_EQ(arr->num_elem(), 3);
        EXPECT_EQ(arr->elem_type()->kind(), TYPE::tpk_pointer);
        EXPECT_EQ(arr->elem_type()->type_pointed_to(), be.info()->type_pkg()->int_t);
    }
    Imported im("coffdbg");
    TYPE_PKG *tp = im.info()->type_pkg();
    // Dimensions 2 and 3: dimension 0 is the outer array.
    TYPE *grid = type_of(entry(im, "_grid"));
    ASSERT_EQ(grid->kind(), TYPE::tpk_array);
    EXPECT_EQ(grid->num_elem(), 2);
    EXPECT_EQ(grid->elem_type()->num_elem(), 3);
    EXPECT_EQ(grid->elem_type()->elem_type(), tp->int_t);
    // A function returning pointer to char has the type pointer to uchar_t.
    TYPE *ret = type_of(entry(im, "helper"));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->kind(), TYPE::tpk_pointer);
    EXPECT_EQ(ret->type_pointed_to(), tp->uchar_t);
    // A void function has no type attribute.
    EXPECT_EQ(type_of(entry(im, "_second", 1)), nullptr);
    // Tag sizes and member offsets go into the package as they stand (bits).
    TYPE *pt = type_of(entry(im, "_origin"));
    ASSERT_EQ(pt->kind(), TYPE::tpk_struct);
    EXPECT_STREQ(pt->name(), "point");
    EXPECT_EQ(pt->size(), 64);
    fkMDATA *x = pt->mdata();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->next, nullptr);
    EXPECT_STREQ(x->next->name(), "y");
    EXPECT_EQ(x->next->loc(), 32);
    EXPECT_EQ(x->next->type(), tp->int_t);
    TYPE *bits = type_of(entry(im, "_flags"));
    fkMDATA *lo = bits->mdata();
    ASSERT_TRUE(lo && lo->next);
    EXPECT_TRUE(lo->is_bitfld());
    EXPECT_EQ(lo->bitfld_size(), 3);
    EXPECT_EQ(lo->next->loc(), 3);
    EXPECT_EQ(lo->next->bitfld_size(), 5);
    EXPECT_EQ(type_of(entry(im, "_value"))->kind(), TYPE::tpk_union);
    TYPE *hue = type_of(entry(im, "_hue"));
    ASSERT_EQ(hue->kind(), TYPE::tpk_enum);
    ASSERT_NE(hue->etors(), nullptr);
    EXPECT_STREQ(hue->etors()->next->next->name(), "blue");
    EXPECT_EQ(hue->etors()->next->next->value(), 7);
}

TEST(CoffImport, VariablesParametersBlocksAndLabels) {
    Imported im("coffdbg");
    // A static defined in a section: DW_OP_addr with an address relocation against the
    // section's symbol.
    const DW_DIE *grid = entry(im, "_grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(location(grid), (std::vector<uint8_t>{DW_OP_addr, 0x04, 0x00, 0x00, 0x80}));
    const DW_DIE_ATTR *loc = grid->find_attr(DW_AT_location);
    ASSERT_NE(loc->reloc, nullptr);
    EXPECT_EQ(loc->reloc->rtype(), R_RELLONG);
    EXPECT_STREQ(loc->reloc->sym_m->name(), ".data");
    uint32_t at = 0;
    ASSERT_TRUE(loc->needs_reloc(&at));
    EXPECT_EQ(at, 2u); // the address sits 2 bytes into the attribute
    EXPECT_EQ(grid->find_attr(DW_AT_external), nullptr);
    // An undefined external: a declaration without location.
    const DW_DIE *ext = entry(im, "_elsewhere");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->find_attr(DW_AT_location), nullptr);
    EXPECT_NE(ext->find_attr(DW_AT_declaration), nullptr);
    EXPECT_NE(ext->find_attr(DW_AT_external), nullptr);
    // Parameters and locals of _main by their storage.
    struct Row {
        const char *sym;
        uint16_t tag;
        std::vector<uint8_t> loc;
    } rows[] = {
        {"argc", DW_TAG_formal_parameter, {DW_OP_breg0 + 13, 0}},
        {"argv", DW_TAG_formal_parameter, {DW_OP_reg0 + 1}},
        {"buf", DW_TAG_variable, {DW_OP_breg0 + 13, 8}},
        {"i", DW_TAG_variable, {DW_OP_regx, 40}},
        {"t", DW_TAG_variable, {DW_OP_breg0 + 13, 12}},
    };
    const DW_DIE *main_fn = entry(im, "_main");
    ASSERT_NE(main_fn, nullptr);
    for (const Row &r : rows) {
        const DW_DIE *d = find_entry(main_fn, r.sym);
        ASSERT_NE(d, nullptr) << r.sym;
        EXPECT_EQ(d->tag, r.tag) << r.sym;
        EXPECT_EQ(location(d), r.loc) << r.sym;
    }
    // The block holds its local and the label, with the bounds of its markers.
    EXPECT_EQ(child_tags(main_fn),
              (std::vector<uint16_t>{DW_TAG_formal_parameter, DW_TAG_formal_parameter, DW_TAG_variable,
                                     DW_TAG_variable, DW_TAG_lexical_block}));
    const DW_DIE *blk = main_fn->last_child;
    EXPECT_EQ(blk->find_attr(DW_AT_low_pc)->value.address, 0x8008u);
    EXPECT_EQ(blk->find_attr(DW_AT_high_pc)->value.address, 0x8020u);
    EXPECT_EQ(child_tags(blk), (std::vector<uint16_t>{DW_TAG_variable, DW_TAG_label}));
    EXPECT_EQ(blk->last_child->find_attr(DW_AT_low_pc)->value.address, 0x8010u);
    // A vararg parameter is followed by the unspecified parameters.
    const DW_DIE *helper = entry(im, "helper");
    EXPECT_EQ(child_tags(helper), (std::vector<uint16_t>{DW_TAG_formal_parameter, DW_TAG_formal_parameter,
                                                         DW_TAG_unspecified_parameters}));
    EXPECT_EQ(helper->find_attr(DW_AT_external), nullptr); // a static function
    // Functions: address range with relocations, a range marker pair, external when C_EXT.
    const DW_DIE_ATTR *lo = main_fn->find_attr(DW_AT_low_pc), *hi = main_fn->find_attr(DW_AT_high_pc);
    EXPECT_EQ(lo->value.address, 0x8000u);
    EXPECT_EQ(hi->value.address, 0x8040u);
    ASSERT_TRUE(lo->reloc && hi->reloc);
    EXPECT_STREQ(lo->reloc->sym_m->name(), ".text");
    ASSERT_NE(main_fn->subp_range, nullptr);
    EXPECT_EQ(main_fn->subp_range->rm_obj->rtype(), RM_OBJ);
    EXPECT_EQ(main_fn->subp_range->rm_range->rtype(), RM_RANGE);
    EXPECT_NE(main_fn->find_attr(DW_AT_external), nullptr);
    EXPECT_STREQ(str_attr(main_fn, DW_AT_name), "main");
    // A veneer has the flag and no addresses.
    const DW_DIE *ven = entry(im, "_veneer_main");
    EXPECT_NE(ven->find_attr(DW_AT_veneer), nullptr);
    EXPECT_EQ(ven->find_attr(DW_AT_low_pc), nullptr);
    // The second unit's _counter lies where the first unit's global is: not imported again.
    EXPECT_NE(entry(im, "_counter", 0), nullptr);
    EXPECT_EQ(entry(im, "_counter", 1), nullptr);
    EXPECT_NE(entry(im, "_small", 1), nullptr);
    // A parameter at stack offset 0 is kept although the first unit's veneer is a
    // sectionless global at 0.
    EXPECT_NE(entry(im, "n", 1), nullptr);
    // A ".bb" without an end index closes at the function's end.
    const DW_DIE *second = entry(im, "_second", 1);
    ASSERT_NE(second, nullptr);
    const DW_DIE *open = second->last_child;
    ASSERT_EQ(open->tag, DW_TAG_lexical_block);
    EXPECT_EQ(open->find_attr(DW_AT_low_pc)->value.address, 0x8078u);
    EXPECT_EQ(open->find_attr(DW_AT_high_pc)->value.address, 0x8080u);
}

TEST(CoffImport, LineRowsAndGranules) {
    Imported im("coffdbg");
    const auto &units = im.d->get_debug_line()->units();
    ASSERT_EQ(units.size(), 2u);
    // The first unit holds a Thumb function (no leading '_'): granule 2; the second only ARM.
    EXPECT_EQ(units[0]->minimum_instruction_length, 2);
    EXPECT_EQ(units[1]->minimum_instruction_length, 4);
    EXPECT_EQ(units[0]->line_range, 10);
    EXPECT_EQ(units[0]->opcode_base, 10);
    EXPECT_STREQ(units[0]->file_entry(1).name, "src/alpha_module_with_a_long_path.c");
    // Rows at base + relative line - 1: helper starts at line 30, its records say 1 and 3.
    ASSERT_EQ(units[0]->line_sequences.size(), 3u); // the veneer's sequence is empty
    const LINE_CU::LINE_SEQUENCE *h = units[0]->line_sequences[1];
    EXPECT_EQ(h->start_addr, 0x8040u);
    EXPECT_EQ(h->end_addr, 0x8060u);
    ASSERT_NE(h->rptr, nullptr);
    EXPECT_EQ(h->rptr->rtype(), R_RELLONG);
    ASSERT_EQ(h->line_entries.size(), 2u);
    EXPECT_EQ(h->line_entries[0]->line, 30u);
    EXPECT_EQ(h->line_entries[1]->line, 32u);
    EXPECT_EQ(h->line_entries[1]->start_addr, 0x804au);
    PSN *p = im.d->get_source_psn(0x8008, nullptr);
    EXPECT_STREQ(p->file, "src/alpha_module_with_a_long_path.c");
    EXPECT_EQ(p->line, 11u);
    // The last function imported (_second, by the frame import) leaves the ARM mode.
    EXPECT_EQ(curr_objmode, TRG_ARM_MODE);
}

// The frame of _main (mask bits 0-2, frame size 16), row by row.
TEST(CoffImport, FrameOfTheMaskAndFrameSize) {
    Imported im("coffdbg");
    DEBUG_FRAME *fr = im.d->get_debug_frame();
    ASSERT_EQ(fr->fdes().size(), 3u); // the veneer has none
    ASSERT_EQ(fr->cies().size(), 1u);
    const DEBUG_FRAME::CIE *cie = fr->cies()[0];
    EXPECT_EQ(cie, fr->coff_CIE);
    EXPECT_EQ(cie->code_alignment_factor, 4u); // the first function is ARM
    EXPECT_EQ(cie->data_alignment_factor, -4);
    EXPECT_EQ(cie->return_address_register, 26);
    EXPECT_EQ(fr->last_reg, 26u);
    const DEBUG_FRAME::FDE *f = fr->fdes()[0];
    EXPECT_EQ(f->initial_location, 0x8000u);
    EXPECT_EQ(f->address_range, 0x40u);
    ASSERT_EQ(f->table.size(), 1u);
    const DEBUG_FRAME::TABLE_ROW &r = f->table.front();
    EXPECT_EQ(r.addr, 0x8000u);
    EXPECT_EQ(r.cfa_reg, 13);
    EXPECT_EQ(r.cfa_offset, 16);
    struct Rule {
        DEBUG_FRAME::STORE_LOC loc;
        int32_t reg, where;
    } want[] = {{DEBUG_FRAME::SL_REGISTER, 26, 14},
                {DEBUG_FRAME::SL_MEMORY, 14, 1},
                {DEBUG_FRAME::SL_MEMORY, 5, 2},
                {DEBUG_FRAME::SL_MEMORY, 4, 3}};
    ASSERT_EQ(r.saved_regs.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.saved_regs[i].save_loc, want[i].loc) << i;
        EXPECT_EQ(r.saved_regs[i].reg_id, want[i].reg) << i;
        EXPECT_EQ(r.saved_regs[i].location, want[i].where) << i;
    }
    std::vector<int32_t> kept;
    for (const auto &k : r.preserved_regs) kept.push_back(k.reg_id);
    EXPECT_EQ(kept, (std::vector<int32_t>{14, 4, 5, 6, 7, 8, 9, 10, 11, 12, 24}));
    EXPECT_EQ(fr->get_reg_bit(24, 0, nullptr), 14);
    EXPECT_EQ(fr->get_reg_bit(13, 0, nullptr), 255);
    EXPECT_EQ(fr->get_reg_bit("V9", 0x8000, r.scn), 9);
    // The shared entry takes the granule of the first function: 2 when that one is Thumb.
    Imported thumb("coffdbg_thumb_first");
    ASSERT_EQ(thumb.d->get_debug_frame()->cies().size(), 1u);
    EXPECT_EQ(thumb.d->get_debug_frame()->cies()[0]->code_alignment_factor, 2u);
}

// End links that lead backwards end their scope at the next symbol; a tag index that names
// no tag gives a fake-named type with an application error.
TEST(CoffImport, DamagedLinksAndTagIndexes) {
    {
        Imported im("coffdbg_back");
        const DW_DIE *blk = entry(im, "_main")->last_child;
        ASSERT_EQ(blk->tag, DW_TAG_lexical_block);
        EXPECT_EQ(blk->find_attr(DW_AT_high_pc)->value.address, 0x8008u); // ends where it starts
        EXPECT_EQ(type_of(entry(im, "_value"))->kind(), TYPE::tpk_union);
        EXPECT_NE(entry(im, "_counter"), nullptr);
    }
    USER_MSG *m = USER_MSG::get_umsg_obj();
    int before = m->get_error_count();
    Imported im("coffdbg_badtag");
    EXPECT_EQ(m->get_error_count() - before, 4);
    TYPE *t = type_of(entry(im, "_origin"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind(), TYPE::tpk_struct);
    EXPECT_TRUE(is_fake_name(t->name()));
    EXPECT_EQ(type_of(entry(im, "_hue"))->kind(), TYPE::tpk_enum);
    EXPECT_EQ(type_of(entry(im, "_hue"))->underlying_type(), im.info()->type_pkg()->uint_t);
}

// Reading with the import flag sets the option for the rest of the process, so the check
// runs in a child.
TEST(CoffImport, ReadWithImportFlagImportsOnFirstUse) {
    EXPECT_EXIT(
        {
            FILE *fp = std::fopen(fixture("coffdbg_be").c_str(), "rb");
            COFF_FILE cf;
            if (!fp || cf.read(fp, true) != 0) std::exit(2);
            SLIST funcs;
            cf.debug()->get_functions(&funcs);
            COFF_FILE other;
            other.read(fixture("coffdbg").c_str());
            SLIST again;
            other.debug()->get_functions(&again);
            std::exit(funcs.size() == 4 && again.size() == 4 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// A file with DWARF sections keeps what they describe and adds the import: _main is held
// twice. Its frame still names the link register although the DWARF unit found for its
// address has no register table.
TEST(CoffImport, DwarfAndImportTogether) {
    Imported im("coffdbg_dwarf");
    SLIST funcs;
    im.d->get_functions(&funcs);
    int mains = 0;
    EACH_OBJECT_IN_SLIST(&funcs, f, DWARF_SYMBOL *) mains += !std::strcmp(f->name(), "main");
    EXPECT_EQ(funcs.size(), 5);
    EXPECT_EQ(mains, 2);
    ASSERT_EQ(im.info()->units().size(), 3u);
    const DEBUG_FRAME::TABLE_ROW &r = im.d->get_debug_frame()->fdes()[0]->table.front();
    ASSERT_FALSE(r.saved_regs.empty());
    EXPECT_EQ(r.saved_regs[0].reg_id, 26);
    EXPECT_EQ(r.saved_regs[0].location, 14);
}

// Every attribute the import and the finalizing steps make (units, functions, blocks,
// variables, types written back, register entries) is in its default form once the
// in-memory references have become offsets.
TEST(CoffImport, FinalizedAttributesHaveTheirDefaultForms) {
    Imported im("coffdbg");
    USER_MSG::reset_for_tests();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    im.info()->finalize(false);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    std::map<uint16_t, int> seen;
    std::function<void(const DW_DIE *)> walk = [&](const DW_DIE *d) {
        for (uint32_t i = 0; i < d->attr_count; ++i) {
            const DW_DIE_ATTR &a = d->attrs[i];
            EXPECT_EQ(a.form, DW_DIE_ATTR::default_form(a.type)) << dw_attr_name(a.type) << " of " << d->tag;
            ++seen[a.type];
        }
        for (const DW_DIE *c = d->child; c; c = c->sibling) walk(c);
    };
    for (INFO_CU *cu : im.info()->units()) walk(cu->die_tree);
    for (uint16_t at : {DW_AT_producer, DW_AT_coff_debug, DW_AT_low_pc, DW_AT_location, DW_AT_type,
                        DW_AT_byte_size, DW_AT_data_member_location, DW_AT_external})
        EXPECT_GT(seen[at], 0) << dw_attr_name(at);
}
