// Finalizing and writing .debug_info/.debug_abbrev: unit offsets, shared codes, references
// in their written form, merged globals and the types written back as entries.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_info.h"
#include "test_dw_builder.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Bytes = std::vector<uint8_t>;

// Abbreviation codes for the hand-built entries. They start at 1 because DWARF reserves code 0 for
// the null entry that ends a list of children. The writer hands out its own codes, so these values
// hold only for the input bytes.
enum : uint8_t { CU = 1, VAR, BASE, VAR_DECL, FUNC_DECL, FUNC, STRUCT, MEMBER, REFS, DATA8, LOCVAR, REG };
// Two numbers from DWARF's user range, used for references that have no standard meaning. The
// warning text names the second one by its hex value, as DW_AT_user_2106.
constexpr uint16_t AT_user_ref = 0x2105, AT_user_ref2 = 0x2106;

// Writes the one declaration table that the built units share. The order of attributes in each
// declaration is the order in which a test must append the values, and the flag set to true (CU,
// STRUCT) means the entry opens a child list that must be closed with null().
void abbrevs(DwarfBuilder &b) {
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    b.decl(CU, DW_TAG_compile_unit, true, P{{DW_AT_name, DW_FORM_string}});
    // var() appends its values in exactly this order. DW_FORM_ref_addr holds an offset from the
    // start of the section, so a type here must be given as base_int() returns it, not relative to
    // the unit.
    b.decl(VAR, DW_TAG_variable, false,
           P{{DW_AT_name, DW_FORM_string},
             {DW_AT_symbol_name, DW_FORM_string},
             {DW_AT_external, DW_FORM_flag},
             {DW_AT_type, DW_FORM_ref_addr}});
    b.decl(
        BASE, DW_TAG_base_type, false,
        P{{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}, {DW_AT_encoding, DW_FORM_data1}});
    // Same as VAR but with the declaration flag ahead of the type, which is the one extra byte
    // var() adds when decl is true.
    b.decl(VAR_DECL, DW_TAG_variable, false,
           P{{DW_AT_name, DW_FORM_string},
             {DW_AT_symbol_name, DW_FORM_string},
             {DW_AT_external, DW_FORM_flag},
             {DW_AT_declaration, DW_FORM_flag},
             {DW_AT_type, DW_FORM_ref_addr}});
    b.decl(FUNC_DECL, DW_TAG_subprogram, false,
           P{{DW_AT_name, DW_FORM_string},
             {DW_AT_symbol_name, DW_FORM_string},
             {DW_AT_external, DW_FORM_flag},
             {DW_AT_declaration, DW_FORM_flag},
             {DW_AT_type, DW_FORM_ref_addr}});
    b.decl(
        FUNC, DW_TAG_subprogram, false,
        P{{DW_AT_name, DW_FORM_string}, {DW_AT_symbol_name, DW_FORM_string}, {DW_AT_external, DW_FORM_flag}});
    b.decl(STRUCT, DW_TAG_structure_type, true,
           P{{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}});
    b.decl(MEMBER, DW_TAG_member, false,
           P{{DW_AT_name, DW_FORM_string},
             {DW_AT_symbol_name, DW_FORM_string},
             {DW_AT_type, DW_FORM_ref_addr},
             {DW_AT_data_member_location, DW_FORM_block1}});
    // In contrast to the ref_addr forms above, DW_FORM_ref4 and DW_FORM_ref_udata count from the
    // start of the unit, so their values come from here(b, unit).
    b.decl(REFS, DW_TAG_variable, false,
           P{{DW_AT_sibling, DW_FORM_ref4},
             {DW_AT_name, DW_FORM_string},
             {AT_user_ref, DW_FORM_ref4},
             {AT_user_ref2, DW_FORM_ref_udata}});
    b.decl(DATA8, DW_TAG_variable, false,
           P{{DW_AT_const_value, DW_FORM_data8}, {DW_AT_name, DW_FORM_string}});
    b.decl(LOCVAR, DW_TAG_variable, false,
           P{{DW_AT_name, DW_FORM_string}, {DW_AT_location, DW_FORM_block1}, {DW_AT_type, DW_FORM_ref_addr}});
    b.decl(REG, DW_TAG_assign_register, false,
           P{{DW_AT_name, DW_FORM_string}, {DW_AT_location, DW_FORM_block1}});
    b.end_table();
}

// Offset of the next entry, in the section or in its unit.
uint32_t here(const DwarfBuilder &b, uint32_t unit = 0) {
    // With the default of 0 the result is a section offset; with a unit's start it is relative to
    // that unit, header included.
    return static_cast<uint32_t>(b.info.size()) - unit;
}

// One unit "NAME" whose body the function adds after the compile-unit entry.
uint32_t unit(DwarfBuilder &b, const char *name, const std::function<void(uint32_t)> &body) {
    uint32_t at = static_cast<uint32_t>(b.info.size());
    b.begin_unit();
    b.code(CU);
    b.str(name);
    // The body gets the unit's start offset so that it can compute unit-relative references;
    // bodies that use section offsets ignore it.
    body(at);
    // CU is declared with children, so its list has to be ended here even when the body adds
    // nothing.
    b.null();
    b.end_unit();
    return at;
}

// Appends a four-byte signed int (encoding 5 is DW_ATE_signed) and returns its section offset. The
// offset is taken before the code byte is written, because a reference must point at the start of
// an entry.
uint32_t base_int(DwarfBuilder &b) {
    uint32_t off = here(b);
    b.code(BASE);
    b.str("int");
    b.d1(4);
    b.d1(5);
    return off;
}

// Used as var(..., base_int(b)), this relies on arguments being evaluated before the body runs:
// the int is already in the buffer when the variable's code is appended, so the two entries do not
// interleave.
void var(DwarfBuilder &b, bool decl, const char *name, const char *sym, uint32_t type) {
    b.code(decl ? VAR_DECL : VAR);
    b.str(name);
    b.str(sym);
    b.d1(1);
    if (decl) b.d1(1);
    b.d4(type);
}

// A DEBUG_INFO read straight from bytes, along with the messages the read printed. The types flag
// goes to the DEBUG_INFO constructor. Tests read their own output back through this struct, so
// written bytes go through the same reader as the built ones.
struct Model {
    DEBUG_INFO di;
    std::string err;
    Model(const Bytes &info, const Bytes &abbrev, bool types) : di(types) {
        USER_MSG::reset_for_tests();
        DW_CURSOR i(info.data(), static_cast<uint32_t>(info.size()), false);
        DW_CURSOR a(abbrev.data(), static_cast<uint32_t>(abbrev.size()), false);
        CaptureStderr();
        di.read(i, a);
        err = flat(GetCapturedStderr());
    }
    Model(const DwarfBuilder &b, bool types) : Model(b.info, b.abbrev, types) {}
};

Bytes contents(COFF_SECTION *s) {
    const uint8_t *p = s->raw_data();
    // A section without data gives an empty vector, so the null pointer is not used in arithmetic.
    return p ? Bytes(p, p + s->size_in_octets()) : Bytes();
}

// Finalizes and writes a model; the sections' bytes and the messages of both steps.
struct Written {
    COFF_FILE cf;
    // Members are initialized in the order of declaration, so cf must stay above the two sections
    // that are created in it.
    COFF_SECTION *info = cf.new_section(".debug_info"), *abbrev = cf.new_section(".debug_abbrev");
    Bytes info_bytes, abbrev_bytes;
    std::string err;
    explicit Written(DEBUG_INFO &di, bool type_check = false) {
        USER_MSG::reset_for_tests();
        CaptureStderr();
        testing::internal::CaptureStdout(); // remarks
        // Finalizing has to come first, since write() ends the program on a model that has not
        // been finalized. The model is changed in place, so a test can look at m.di afterwards as
        // well as at the bytes.
        di.finalize(type_check);
        di.write(info, abbrev, false);
        err = flat(GetCapturedStderr()) + flat(testing::internal::GetCapturedStdout());
        info_bytes = contents(info);
        abbrev_bytes = contents(abbrev);
    }
};

// Collects the direct children of unit u's compile-unit entry in sibling order. Types written next
// to that entry, rather than below it, are not included; at() throws for a unit that does not
// exist.
std::vector<const DW_DIE *> top_entries(const DEBUG_INFO &di, size_t u) {
    std::vector<const DW_DIE *> v;
    for (const DW_DIE *d = di.units().at(u)->cu_die()->child; d; d = d->sibling) v.push_back(d);
    return v;
}

const char *name_of(const DW_DIE *d) {
    const DW_DIE_ATTR *a = d->find_attr(DW_AT_name);
    // An entry without a name gives "", so the result can go straight into a string comparison.
    return a ? a->value.strval : "";
}

TEST(DwWriteInfo, TwoUnitsGetConsecutiveOffsetsAndReadBack) {
    DwarfBuilder b;
    abbrevs(b);
    unit(b, "a.c", [&](uint32_t) { var(b, false, "x", "_x", base_int(b)); });
    unit(b, "b.c", [&](uint32_t) { var(b, false, "y", "_y", base_int(b)); });
    Model m(b, true);
    Written w(m.di);
    EXPECT_EQ(w.err.find("error"), std::string::npos) << w.err;
    const INFO_CU *first = m.di.units()[0], *second = m.di.units()[1];
    // Entry offsets count from the start of the section. The second unit begins where the first
    // one ends, and its compile-unit entry follows the unit header of DW_CUHSZ bytes.
    EXPECT_EQ(second->die_tree->child->die_ref, first->size() + DW_CUHSZ);
    // The sizes computed from the finalized model must agree with the bytes really written, for
    // both sections.
    EXPECT_EQ(m.di.size(), w.info_bytes.size());
    EXPECT_EQ(m.di.size_abbrev(), w.abbrev_bytes.size());

    Model back(w.info_bytes, w.abbrev_bytes, true);
    EXPECT_EQ(back.err.find("error"), std::string::npos) << back.err;
    ASSERT_EQ(back.di.units().size(), 2u);
    EXPECT_EQ(back.di.units()[1]->offset, first->size());
    // The one int of both units is written once, after the first unit's entry; both variables
    // refer to it.
    auto tops = top_entries(back.di, 1);
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_STREQ(name_of(tops[0]), "y");
    SLIST g;
    back.di.get_globals(&g);
    EXPECT_EQ(g.size(), 2u);
}

TEST(DwWriteInfo, WritingOrSizingBeforeFinalizingEndsTheProgram) {
    DwarfBuilder b;
    abbrevs(b);
    unit(b, "a.c", [](uint32_t) {});
    Model m(b, false);
    COFF_FILE cf;
    // EXPECT_EXIT runs its statement in a child process, so the model in this process is still
    // unfinalized for the size() check below. The pattern repeats the message's own spelling, and
    // \\s+ accepts a line break where the text is wrapped.
    EXPECT_EXIT(m.di.write(cf.new_section(".debug_info"), cf.new_section(".debug_abbrev"), false),
                testing::ExitedWithCode(1),
                "DEBUG_INFO::write: you must finialize the DEBUG_INFO object\\s+before we can write it");
    EXPECT_EXIT(m.di.size(), testing::ExitedWithCode(1),
                "DEBUG_INFO::size: you must finialize the DEBUG_INFO object\\s+before we know its size");
}

// More than 127 distinct declarations: codes of two bytes, offsets still right.
TEST(DwWriteInfo, ManyDistinctDeclarationsKeepOffsetsRight) {
    DwarfBuilder b;
    abbrevs(b);
    unit(b, "a.c", [](uint32_t) {});
    Model m(b, false);
    DW_DIE *cu = m.di.units()[0]->cu_die();
    for (uint16_t i = 0; i < 200; ++i) {
        // Entries live in the model's zone: the memory comes from alloc() and the constructor runs
        // in place, so there is no matching delete.
        auto *d = new (m.di.zone().alloc(sizeof(DW_DIE))) DW_DIE(m.di.units()[0]);
        d->tag = DW_TAG_variable;
        // A different attribute number in each entry keeps any two from sharing a declaration,
        // which gives 200 declarations plus the one of the compile unit.
        d->add_attribute(static_cast<uint16_t>(0x2100 + i), DW_FORM_data1, i);
        cu->add_child(d);
    }
    Written w(m.di);
    EXPECT_EQ(w.err.find("does not match"), std::string::npos) << w.err;
    Model back(w.info_bytes, w.abbrev_bytes, false);
    EXPECT_EQ(top_entries(back.di, 0).size(), 200u);
    // Codes follow the order of the entries: the compile unit has 1, its first child 2, the second
    // 3 and the 200th 201. A LEB128 byte carries seven bits, so codes from 128 on take two bytes
    // and shift the entries after them.
    EXPECT_EQ(back.di.units()[0]->cu_die()->child->sibling->abbrev_code, 3u);
    EXPECT_EQ(top_entries(back.di, 0).back()->abbrev_code, 201u);
}

TEST(DwWriteInfo, ReferencesTakeTheirWrittenForm) {
    DwarfBuilder b;
    abbrevs(b);
    unit(b, "a.c", [&](uint32_t u) {
        // Sizes of the REFS entry's parts: code 1, sibling 4, "r" with its terminator 2, ref4 4,
        // and 0x7ff as ULEB128 2 bytes. The DATA8 entry therefore starts 13 bytes after this one.
        uint32_t target = here(b, u) + 1 + 4 + 2 + 4 + 2; // the entry after this one
        b.code(REFS);
        b.d4(target);
        b.str("r");
        b.d4(target);                      // to a live entry
        DwarfBuilder::uleb(b.info, 0x7ff); // to where no entry lies
        b.code(DATA8);
        b.d8(0x1122334455667788ull);
        b.str("big");
    });
    Model m(b, false);
    Written w(m.di);
    // The reference that hits no entry is reported and then left out of the output, while the rest
    // of its entry is still written.
    EXPECT_NE(w.err.find("warning: reference DW_AT_user_2106"), std::string::npos) << w.err;
    Model back(w.info_bytes, w.abbrev_bytes, false);
    auto tops = top_entries(back.di, 0);
    ASSERT_EQ(tops.size(), 2u);
    // The sibling attribute is dropped although its target was valid.
    EXPECT_FALSE(tops[0]->find_attr(DW_AT_sibling));
    EXPECT_FALSE(tops[0]->find_attr(AT_user_ref2));
    const DW_DIE_ATTR *ref = tops[0]->find_attr(AT_user_ref);
    ASSERT_TRUE(ref);
    // The unit-relative ref4 comes back as ref_addr, so its value is now compared with the
    // target's section offset.
    EXPECT_EQ(ref->form, DW_FORM_ref_addr);
    EXPECT_EQ(ref->value.reference, tops[1]->die_ref);
    const DW_DIE_ATTR *big = tops[1]->find_attr(DW_AT_const_value);
    // An eight-byte constant is kept in two halves, the low 32 bits in value.constant and the high
    // 32 bits in high.
    EXPECT_EQ(big->value.constant, 0x55667788u);
    EXPECT_EQ(big->high, 0x11223344u);
    EXPECT_STREQ(name_of(tops[1]), "big"); // read after the eight bytes
}

// Globals across units: the last definition stays, declarations go.
TEST(DwWriteInfo, GlobalsMergeAcrossUnits) {
    DwarfBuilder b;
    abbrevs(b);
    // Two definitions of x come first and a declaration last, so the expected survivor, the one in
    // b.c, is neither the first nor the last mention of the symbol.
    for (const char *f : {"a.c", "b.c"}) unit(b, f, [&](uint32_t) { var(b, false, "x", "_x", base_int(b)); });
    unit(b, "c.c", [&](uint32_t) { var(b, true, "x", "_x", base_int(b)); });
    Model m(b, true);
    // Type checking is on, but all three mentions have type int, so merging must not report a
    // mismatch.
    Written w(m.di, true);
    EXPECT_EQ(w.err.find("mismatch"), std::string::npos) << w.err;
    Model back(w.info_bytes, w.abbrev_bytes, true);
    // Units that lost their only variable are still written, so the unit indices remain the same
    // after reading back.
    EXPECT_EQ(top_entries(back.di, 0).size(), 0u);
    ASSERT_EQ(top_entries(back.di, 1).size(), 1u);
    EXPECT_STREQ(name_of(top_entries(back.di, 1)[0]), "x");
    EXPECT_EQ(top_entries(back.di, 2).size(), 0u);
}

TEST(DwWriteInfo, TypeMismatchReports) {
    // a.c calls f without a prototype (int f()), b.c defines void f(void).
    auto build = [](const char *sym) {
        DwarfBuilder b;
        abbrevs(b);
        unit(b, "a.c", [&](uint32_t) {
            uint32_t i = base_int(b);
            b.code(FUNC_DECL);
            b.str("f");
            b.str(sym);
            b.d1(1);
            b.d1(1);
            b.d4(i);
        });
        unit(b, "b.c", [&](uint32_t) {
            // FUNC carries no type attribute, which is how DWARF describes a function returning
            // nothing; that gives void() against the int() of the declaration.
            b.code(FUNC);
            b.str("f");
            b.str(sym);
            b.d1(1);
        });
        return b;
    };
    {
        Model m(build("_f"), true);
        Written w(m.di, true);
        // Type texts are shown whole; the symbol name loses its leading '_'.
        EXPECT_NE(
            w.err.find("type mismatch:  symbol f is declared in a.c with type int() but is declared in b.c "
                       "with type void()"),
            std::string::npos)
            << w.err;
        EXPECT_NE(w.err.find("are you missing an extern or #include for f in a.c?"), std::string::npos)
            << w.err;
        EXPECT_EQ(top_entries(m.di, 0).size(), 0u); // the declaration goes either way
    }
    // Two ways to get no report from the same conflicting units: the symbol _main with checking
    // on, and _f with checking off. The definition in b.c has to survive in both.
    for (auto [sym, check] : {std::pair{"_main", true}, std::pair{"_f", false}}) {
        Model m(build(sym), true);
        Written w(m.di, check);
        EXPECT_EQ(w.err.find("mismatch"), std::string::npos) << sym << w.err;
        EXPECT_EQ(top_entries(m.di, 1).size(), 1u);
    }
}

// Relocations of a written unit: its abbreviation offset, an address in a location (moved
// with its field) and every section offset of a reference. Register entries come last.
TEST(DwWriteInfo, RelocationsAndRegisterEntries) {
    DwarfBuilder b;
    abbrevs(b);
    uint32_t loc_at = 0;
    unit(b, "a.c", [&](uint32_t) {
        // The register entry is put first in the input so that finding it last in the output shows
        // it was moved. Its location byte is DW_OP_reg0 (0x50) plus 13, which means register 13.
        b.code(REG);
        b.str("SP");
        b.block1({0x50 + 13});
        uint32_t i = base_int(b);
        b.code(LOCVAR);
        b.str("v");
        // Skips the block's length byte and its DW_OP_addr opcode (0x03), so that loc_at is the
        // position of the four address bytes, the field the relocation has to cover.
        loc_at = here(b) + 2;
        b.block1({0x03, 0x10, 0, 0, 0});
        b.d4(i);
    });
    COFF_FILE cf;
    COFF_SECTION *text = cf.new_section(".text"), *info = cf.new_section(".debug_info"),
                 *abbrev = cf.new_section(".debug_abbrev");
    info->write(b.info.data(), b.info.size());
    abbrev->write(b.abbrev.data(), b.abbrev.size());
    // The input relocation ties the address in v's location to the .text symbol. Reading through
    // sections, not plain cursors, is what lets the model see it.
    COFF_RELOC *r = info->new_reloc();
    r->set_rtype(R_RELLONG);
    r->set_vaddr(static_cast<int32_t>(loc_at));
    r->set_sym(text->sym());
    DEBUG_INFO di(true, &cf);
    di.read(info, abbrev);
    COFF_SECTION *out = cf.new_section(".debug_info"), *aout = cf.new_section(".debug_abbrev");
    USER_MSG::reset_for_tests();
    di.finalize(false);
    // The last argument is true here, unlike in Written, and this test goes on to compare the
    // relocations of the output section.
    di.write(out, aout, true);

    Model back(contents(out), contents(aout), false);
    auto tops = top_entries(back.di, 0);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_STREQ(name_of(tops[0]), "v");
    EXPECT_EQ(tops[1]->tag, DW_TAG_assign_register);
    EXPECT_STREQ(name_of(tops[1]), "SP");
    // Offset 6 is the abbreviation offset in the unit header: four bytes of unit length and two of
    // version come before it.
    std::vector<std::pair<int32_t, COFF_SYMBOL *>> got, want = {{6, aout->sym()}};
    EACH_OBJECT_IN_SLIST(out->reloc_list(), x, COFF_RELOC *) got.emplace_back(x->vaddr(), x->sym());
    // Attributes are written in ascending number: location, name, type.
    const DW_DIE *v = tops[0];
    // Finds where an attribute's value starts in the written bytes: the entry's offset, one byte
    // for its code (the codes here are far below 128), then the sizes of the attributes ahead of
    // it. The loop has no end test, so the attribute must exist.
    auto field = [v](uint16_t at) {
        uint32_t pos = v->die_ref + 1;
        for (uint32_t k = 0; v->attrs[k].type != at; ++k) pos += v->attrs[k].size();
        return pos;
    };
    const DW_DIE_ATTR *type = v->find_attr(DW_AT_type);
    // Again two bytes in, past the block length and the opcode. The entry has moved, but the
    // relocation must still cover the address and keep the .text symbol.
    want.emplace_back(field(DW_AT_location) + 2, text->sym());
    // The type reference is relocated as well, but without a symbol.
    want.emplace_back(field(DW_AT_type), nullptr);
    // Sorting both lists makes the comparison independent of the order in which the relocations
    // were created.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(type->form, DW_FORM_ref_addr);
}

// Member functions are found by their linker name without its last "$" part.
TEST(DwWriteInfo, MemberFunctionReferenceByCutName) {
    DwarfBuilder b;
    abbrevs(b);
    unit(b, "a.c", [](uint32_t) {});
    Model m(b, false);
    INFO_CU *cu = m.di.units()[0];
    auto *decl = new (m.di.zone().alloc(sizeof(DW_DIE))) DW_DIE(cu);
    // Set by hand because this model is not finalized; it is the value the resolved reference must
    // end up with.
    decl->die_ref = 0x40;
    m.di.spec_table["f$1"] = decl;
    auto *def = new (m.di.zone().alloc(sizeof(DW_DIE))) DW_DIE(cu);
    def->tag = DW_TAG_subprogram;
    // Only the last "$" part is cut: "f$1$2" becomes "f$1", the key stored above, and not "f".
    def->add_attribute(DW_AT_symbol_name, DW_FORM_string, "f$1$2");
    // Both fields are null, so the match has to come from the linker name on the entry.
    DW_MFUNC mf{nullptr, nullptr};
    def->add_attribute(DW_AT_specification, DW_FORM_mfunc_ref, &mf);
    def->resolve_output_refs();
    const DW_DIE_ATTR *a = def->find_attr(DW_AT_specification);
    EXPECT_EQ(a->form, DW_FORM_ref_addr);
    EXPECT_EQ(a->value.reference, 0x40u);
    m.di.spec_table.clear();
    // The first attribute has already been turned into a ref_addr, so a second unresolved one is
    // needed. With the table empty its lookup fails, and that ends the program.
    def->add_attribute(DW_AT_type, DW_FORM_mfunc_ref, &mf);
    EXPECT_EXIT(def->resolve_output_refs(), testing::ExitedWithCode(1), "unrecoverable error; exiting");
}

// ---- types written as entries ----

struct Types {
    DEBUG_INFO di{true};
    INFO_CU *cu = new (di.zone().alloc(sizeof(INFO_CU))) INFO_CU(&di);
    TYPE_PKG *tp = di.type_pkg();
    DW_DIE *root = nullptr;
    // Entries are made for the types in refd_types, so the set must be filled before tp_import()
    // runs. Types that these need get entries too, even when they are not listed.
    void write(std::initializer_list<TYPE *> refd) {
        for (TYPE *t : refd) di.refd_types.insert(t);
        root = DW_DIE::tp_import(cu);
    }
    DW_DIE *entry(TYPE *t) {
        auto it = di.die_table.find(t);
        return it == di.die_table.end() ? nullptr : it->second;
    }
    static uint32_t num(const DW_DIE *d, uint16_t at) {
        const DW_DIE_ATTR *a = d->find_attr(at);
        // A missing attribute gives 0xffffffff, so it cannot pass for an expected value such as 0
        // or 1.
        return a ? a->value.constant : 0xffffffffu;
    }
    static Bytes block(const DW_DIE *d, uint16_t at) {
        const DW_DIE_ATTR *a = d->find_attr(at);
        return a ? Bytes(a->value.block->data, a->value.block->data + a->value.block->length) : Bytes();
    }
};

TEST(DwWriteTypes, PointersQualifiersArraysAndBaseTypes) {
    Types t;
    TYPE *vp = t.tp->mk_ptr(t.tp->void_t);
    TYPE *cvoid = t.tp->mk_qual(t.tp->void_t, TQ_CONST);
    TYPE *cvp = t.tp->mk_ptr(cvoid);
    TYPE *cvi = t.tp->mk_qual(t.tp->int_t, TQ_CONST | TQ_VOLATILE);
    // This is int[2][3]: the inner call makes the row of three and the outer one the two rows.
    TYPE *arr = t.tp->mk_array(t.tp->mk_array(t.tp->int_t, false, 3, true), false, 2, true);
    t.write({vp, cvp, cvi, arr, t.tp->double_t});

    DW_DIE *p = t.entry(vp);
    ASSERT_TRUE(p);
    // Void has no entry to refer to, so a pointer to void, like const void below, is written
    // without a type attribute.
    EXPECT_FALSE(p->find_attr(DW_AT_type));
    EXPECT_EQ(Types::num(p, DW_AT_address_class), 32u);
    DW_DIE *c = t.entry(cvoid);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->tag, DW_TAG_const_type);
    EXPECT_FALSE(c->find_attr(DW_AT_type));
    // At this stage references still hold TYPE pointers; no offsets exist before finalizing.
    EXPECT_EQ(t.entry(cvp)->find_attr(DW_AT_type)->value.type_ref, cvoid);

    DW_DIE *v = t.entry(cvi);
    ASSERT_EQ(v->tag, DW_TAG_volatile_type);
    const DW_DIE_ATTR *next = v->find_attr(DW_AT_type);
    // An entry carries one qualifier, so const volatile int becomes a chain: volatile, const, int.
    // The volatile entry points directly at the const entry, and only the end of the chain names a
    // TYPE.
    ASSERT_EQ(next->form, DW_FORM_die_ref);
    EXPECT_EQ(next->value.die_ref->tag, DW_TAG_const_type);
    EXPECT_EQ(next->value.die_ref->find_attr(DW_AT_type)->value.type_ref, t.tp->int_t);

    DW_DIE *a = t.entry(arr);
    // Nested arrays collapse into one entry of 2 * 3 * 4 = 24 bytes whose element type is int. The
    // dimensions are its children, outermost first, and each stores its highest index: 1 and 2.
    EXPECT_EQ(Types::num(a, DW_AT_byte_size), 24u);
    EXPECT_EQ(a->find_attr(DW_AT_type)->value.type_ref, t.tp->int_t);
    ASSERT_TRUE(a->child && a->child->sibling);
    EXPECT_EQ(Types::num(a->child, DW_AT_upper_bound), 1u);
    EXPECT_EQ(Types::num(a->child->sibling, DW_AT_upper_bound), 2u);

    DW_DIE *d = t.entry(t.tp->double_t);
    EXPECT_EQ(Types::num(d, DW_AT_byte_size), 8u);
    EXPECT_EQ(Types::num(d, DW_AT_encoding), 4u);
    EXPECT_STREQ(name_of(d), "double");
    EXPECT_TRUE(t.entry(t.tp->int_t)); // written because others need it
}

TEST(DwWriteTypes, StructsWithBitFieldsAndAnonymousNames) {
    Types t;
    // No name and a size of 64 bits, which must come out as no name attribute and a byte size of
    // 8.
    TYPE *s = t.tp->mk_struct(nullptr, 64, 32, true, 0, false);
    s->add_mdata(new fkMDATA(t.tp->int_t, "a", fk_public, 0, false, 32));
    // A three-bit field at bit 37 of the struct. 37 = 32 + 5, so it is written as bit 5 of the int
    // at byte 4.
    s->add_mdata(new fkMDATA(t.tp->int_t, "b", fk_private, 37, true, 3));
    t.tp->type_frozen(s);
    t.write({s});
    DW_DIE *e = t.entry(s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, DW_TAG_structure_type);
    EXPECT_FALSE(e->find_attr(DW_AT_name));
    EXPECT_EQ(Types::num(e, DW_AT_byte_size), 8u);
    DW_DIE *b = e->child->sibling;
    ASSERT_TRUE(b);
    EXPECT_STREQ(name_of(b), "b");
    EXPECT_EQ(Types::num(b, DW_AT_bit_offset), 5u);
    EXPECT_EQ(Types::num(b, DW_AT_bit_size), 3u);
    // 0x23 is DW_OP_plus_uconst, so the block says to add 4 to the struct's address.
    EXPECT_EQ(Types::block(b, DW_AT_data_member_location), (Bytes{0x23, 4}));
    EXPECT_EQ(Types::num(b, DW_AT_accessibility), 3u);
    EXPECT_EQ(Types::block(e->child, DW_AT_data_member_location), (Bytes{0x23, 0}));
}

TEST(DwWriteTypes, EquivalentTypesOfTwoUnitsAreWrittenOnce) {
    DwarfBuilder b;
    abbrevs(b);
    for (const char *f : {"a.c", "b.c"})
        unit(b, f, [&](uint32_t) {
            uint32_t i = base_int(b);
            // Taken after the int has been appended, so that it is the struct's own offset.
            uint32_t s = here(b);
            b.code(STRUCT);
            b.str("S");
            b.d1(4);
            b.code(MEMBER);
            b.str("m");
            b.str("m");
            b.d4(i);
            b.block1({0x23, 0});
            b.null();
            // The variables have different names so that merging of globals keeps both, and each
            // unit still has a reference to check.
            var(b, false, f[0] == 'a' ? "s" : "t", f[0] == 'a' ? "_s" : "_t", s);
        });
    Model m(b, true);
    Written w(m.di);
    Model back(w.info_bytes, w.abbrev_bytes, false);
    int structs = 0;
    const DW_DIE *s = nullptr;
    // The shared type stands beside the first unit's compile-unit entry, not below it, so the walk
    // starts at die_tree->child.
    for (const DW_DIE *d = back.di.units()[0]->die_tree->child; d; d = d->sibling)
        if (d->tag == DW_TAG_structure_type) ++structs, s = d;
    ASSERT_EQ(structs, 1);
    EXPECT_STREQ(name_of(s), "S");
    // Both variables, including the one in the second unit, must hold the same section offset; a
    // unit-relative form could not reach across units.
    for (size_t u : {0, 1})
        EXPECT_EQ(top_entries(back.di, u).at(0)->find_attr(DW_AT_type)->value.reference, s->die_ref) << u;
}

} // namespace
