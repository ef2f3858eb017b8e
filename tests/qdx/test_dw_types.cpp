// Types built from entries, the globals of the units and their lookups, and entries built
// in memory.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_symbol.h"
#include "test_dw_builder.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Abbreviation codes shared by abbrevs and the entry writers. They start at 1 because code 0 is
// the null entry that ends a list of children. All stay below 128, so each takes one byte in an
// entry, which the offsets worked out by hand in the relocation test depend on.
enum Code : uint32_t {
    CU = 1,
    BASE,
    PTR_AC,
    PTR,
    STRUCT,
    MEMBER,
    VAR,
    ARRAY,
    SUBR,
    SUBR_OPEN,
    ENUM,
    ETOR,
    ENUM_DECL,
    STRUCT_DECL,
    BITFIELD,
    TYPEDEF,
    VAR_REF4,
    MFUNC,
    FUNC,
    ASM,
    FUNC_NO_HI,
    VAR_DECL,
    STRUCT_DECL0,
    PTR_REF4
};

// Declares a table entry for each Code. Values carry no names in the entries, so a test must write
// them in the order and size of the forms given here.
void abbrevs(DwarfBuilder &b) {
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    P named = {{DW_AT_name, DW_FORM_string}};
    b.decl(CU, DW_TAG_compile_unit, true, named);
    b.decl(BASE, DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}});
    b.decl(PTR_AC, DW_TAG_pointer_type, false,
           {{DW_AT_type, DW_FORM_ref_addr}, {DW_AT_address_class, DW_FORM_data1}});
    b.decl(PTR, DW_TAG_pointer_type, false, {{DW_AT_type, DW_FORM_ref_addr}});
    b.decl(STRUCT, DW_TAG_structure_type, true,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data4}});
    b.decl(MEMBER, DW_TAG_member, false,
           {{DW_AT_symbol_name, DW_FORM_string},
            {DW_AT_type, DW_FORM_ref_addr},
            {DW_AT_data_member_location, DW_FORM_block1}});
    b.decl(VAR, DW_TAG_variable, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}, {DW_AT_location, DW_FORM_block1}});
    b.decl(ARRAY, DW_TAG_array_type, true, {{DW_AT_type, DW_FORM_ref_addr}});
    b.decl(SUBR, DW_TAG_subrange_type, false, {{DW_AT_upper_bound, DW_FORM_data4}});
    b.decl(SUBR_OPEN, DW_TAG_subrange_type, false, {});
    b.decl(ENUM, DW_TAG_enumeration_type, true,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}});
    b.decl(ETOR, DW_TAG_enumerator, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_const_value, DW_FORM_data8}});
    b.decl(ENUM_DECL, DW_TAG_enumeration_type, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(STRUCT_DECL, DW_TAG_structure_type, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(BITFIELD, DW_TAG_member, false,
           {{DW_AT_symbol_name, DW_FORM_string},
            {DW_AT_type, DW_FORM_ref_addr},
            {DW_AT_data_member_location, DW_FORM_block1},
            {DW_AT_bit_offset, DW_FORM_data1},
            {DW_AT_bit_size, DW_FORM_data1}});
    b.decl(TYPEDEF, DW_TAG_typedef, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}});
    b.decl(VAR_REF4, DW_TAG_variable, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}, {DW_AT_location, DW_FORM_block1}});
    b.decl(MFUNC, DW_TAG_subprogram, false,
           {{DW_AT_type, DW_FORM_ref_addr}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(FUNC, DW_TAG_subprogram, false,
           {{DW_AT_name, DW_FORM_string},
            {DW_AT_symbol_name, DW_FORM_string},
            {DW_AT_low_pc, DW_FORM_addr},
            {DW_AT_high_pc, DW_FORM_addr}});
    b.decl(ASM, DW_TAG_asm_range, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}});
    b.decl(FUNC_NO_HI, DW_TAG_subprogram, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}});
    b.decl(VAR_DECL, DW_TAG_variable, false,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(STRUCT_DECL0, DW_TAG_structure_type, true,
           {{DW_AT_name, DW_FORM_string}, {DW_AT_declaration, DW_FORM_flag}});
    b.decl(PTR_REF4, DW_TAG_pointer_type, false, {{DW_AT_type, DW_FORM_ref4}});
    b.end_table();
}

// Builds units whose references are section offsets, patched once the target is written.
struct Units : DwarfBuilder {
    Units() { abbrevs(*this); }
    explicit Units(void (*declare)(DwarfBuilder &)) { declare(*this); }
    uint32_t here() const { return static_cast<uint32_t>(info.size()); }
    // Overwrites four bytes, least significant first, to match the builder's default byte order.
    // The field must already have been written, since the vector is not grown here.
    void patch(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) info[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t ref() { // a reference field to patch later
        uint32_t at = here();
        d4(0);
        return at;
    }
    // Writes a 5-byte location: the DW_OP_addr byte, then the address from its low byte up, so
    // 0x1000 becomes 00 10 00 00.
    void addr_loc(uint32_t a) {
        block1({0x03, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)});
    }
    uint32_t base(const char *name, uint8_t size) {
        uint32_t at = here();
        code(BASE), str(name), d1(size);
        return at;
    }
    uint32_t var(const char *name, uint32_t type, uint32_t addr) {
        uint32_t at = here();
        code(VAR), str(name), d4(type), addr_loc(addr);
        return at;
    }
    // Puts the header, the compile unit entry and the closing null around what body writes. The
    // body must close the child lists it opens; the null here ends only the compile unit's list.
    void unit(const char *name, const std::function<void(Units &)> &body) {
        begin_unit();
        code(CU), str(name);
        body(*this);
        null();
        end_unit();
    }
};

// struct S { int a; struct S *next; } and a variable s of it at addr.
void list_struct_unit(Units &u, const char *file, uint32_t addr) {
    u.unit(file, [&](Units &b) {
        uint32_t i = b.base("int", 4);
        uint32_t s = b.here();
        b.code(STRUCT), b.str("S"), b.d4(8);
        // 0x23 is DW_OP_plus_uconst, so the block gives the member's byte offset from the start of
        // the structure: 0 here and 4 for the next member.
        b.code(MEMBER), b.str("a"), b.d4(i), b.block1({0x23, 0});
        b.code(MEMBER), b.str("next");
        // The pointer entry does not exist yet, so a placeholder is written and patched once p is
        // known. The structure and the pointer then refer to each other, a cycle that the type
        // builder must complete without cutting it.
        uint32_t next_type = b.ref();
        b.block1({0x23, 4});
        b.null();
        uint32_t p = b.here();
        b.code(PTR_AC), b.d4(s), b.d1(32);
        b.patch(next_type, p);
        b.var("s", s, addr);
    });
}

struct Read {
    // Held by pointer because a plain member would be built before the constructor's body runs,
    // and so before the two resets that must come first.
    std::unique_ptr<DEBUG_INFO> di;
    std::string err;
    explicit Read(const DwarfBuilder &b) {
        USER_MSG::reset_for_tests();
        TYPE_PKG::reset_for_tests();
        di = std::make_unique<DEBUG_INFO>(true);
        DW_CURSOR info(b.info.data(), static_cast<uint32_t>(b.info.size()), false);
        DW_CURSOR abbrev(b.abbrev.data(), static_cast<uint32_t>(b.abbrev.size()), false);
        CaptureStderr();
        di->read(info, abbrev);
        err = GetCapturedStderr();
    }
    // The type of the named variable of a unit.
    TYPE *var_type(size_t unit, const char *name) const {
        // Looks only at the compile unit's direct children. The result is null both when no
        // variable has the name and when its type was not resolved.
        for (DW_DIE *d = di->units().at(unit)->cu_die()->child; d; d = d->sibling) {
            DW_DIE_ATTR *n = d->find_attr(DW_AT_name);
            if (d->tag == DW_TAG_variable && n && std::string(n->value.strval) == name)
                return DWARF_SYMBOL(d).type();
        }
        return nullptr;
    }
};

TEST(DwTypes, StructVariableSizeAndMergeAcrossUnits) {
    Units u;
    list_struct_unit(u, "a.c", 0x1000);
    list_struct_unit(u, "b.c", 0x2000);
    Read r(u);
    ASSERT_EQ(r.di->units().size(), 2u) << r.err;
    // Type entries left the trees: only the variable remains under each unit.
    DW_DIE *v0 = r.di->units()[0]->cu_die()->child;
    ASSERT_EQ(v0->tag, DW_TAG_variable);
    EXPECT_EQ(v0->sibling, nullptr);
    DWARF_SYMBOL s(v0);
    // The symbol's size is in bytes, while places in the type are in bits: next lies 4 bytes in,
    // so its loc below is 32.
    EXPECT_EQ(s.size(), 8u);
    EXPECT_EQ(s.address(), 0x1000u);
    TYPE *t0 = r.var_type(0, "s"), *t1 = r.var_type(1, "s");
    ASSERT_TRUE(t0 && t1);
    EXPECT_EQ(t0, t1) << "the second unit's struct links to the first's";
    fkMDATA *m = t0->mdata();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->loc(), 0);
    ASSERT_NE(m->next, nullptr);
    EXPECT_STREQ(m->next->name(), "next");
    EXPECT_EQ(m->next->loc(), 32);
    EXPECT_EQ(m->next->type()->type_pointed_to(), t0);
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

// T *p where T is a typedef of p's own type.
uint32_t ptr_typedef_cycle(Units &b) {
    // The pointer is written with an empty reference, then patched to the typedef that refers back
    // to it. Neither type can be finished before the other, and the loop has no structure in it.
    uint32_t p = b.here();
    b.code(PTR);
    uint32_t fix = b.ref();
    uint32_t td = b.here();
    b.code(TYPEDEF), b.str("T"), b.d4(p);
    b.patch(fix, td);
    return p;
}

struct TypeCase {
    const char *what;
    std::function<uint32_t(Units &)> entries; // returns the type the variable "v" refers to
    std::function<void(TYPE *, TYPE_PKG *)> check;
};

// clang-format off
const TypeCase type_cases[] = {
    {"C names of base types are void", [](Units &b) { return b.base("long int", 4); },
     [](TYPE *t, TYPE_PKG *p) { EXPECT_EQ(t, p->void_t); }},
    {"int a[2][3]",
     [](Units &b) {
         // Upper bounds are inclusive, so 1 and 2 give 2 and 3 elements. Type sizes are in bits:
         // the inner array is 3 * 32 = 96 and the outer one 2 * 96 = 192.
         uint32_t i = b.base("int", 4), a = b.here();
         b.code(ARRAY), b.d4(i), b.code(SUBR), b.d4(1), b.code(SUBR), b.d4(2), b.null();
         return a;
     },
     [](TYPE *t, TYPE_PKG *p) {
         ASSERT_TRUE(t->is_array());
         EXPECT_EQ(t->num_elem(), 2);
         EXPECT_EQ(t->size(), 192);
         TYPE *in = t->elem_type();
         EXPECT_EQ(in->num_elem(), 3);
         EXPECT_EQ(in->size(), 96);
         EXPECT_EQ(in->elem_type(), p->int_t);
     }},
    {"open last dimension", [](Units &b) {
         uint32_t i = b.base("int", 4), a = b.here();
         b.code(ARRAY), b.d4(i), b.code(SUBR_OPEN), b.null();
         return a;
     },
     [](TYPE *t, TYPE_PKG *) {
         EXPECT_EQ(t->num_elem(), 0);
         EXPECT_EQ(t->size(), 0);
         EXPECT_FALSE(t->is_complete());
     }},
    {"element size times count saturates", [](Units &b) {
         uint32_t i = b.base("int", 4), a = b.here();
         // An upper bound of 0x7ffffffe means 0x7fffffff elements of 32 bits, about 6.9e10 bits.
         // The size must be the ceiling that tp_clamp_size gives, not the product cut to its low
         // bits.
         b.code(ARRAY), b.d4(i), b.code(SUBR), b.d4(0x7ffffffe), b.null();
         return a;
     },
     [](TYPE *t, TYPE_PKG *) { EXPECT_EQ(t->size(), tp_clamp_size(INT64_MAX)); }},
    {"struct byte size times 8 saturates", [](Units &b) {
         uint32_t s = b.here();
         b.code(STRUCT), b.str("Huge"), b.d4(0xffffffffu), b.null();
         return s;
     },
     [](TYPE *t, TYPE_PKG *) { EXPECT_EQ(t->size(), tp_clamp_size(INT64_C(0xffffffff) * 8)); }},
    {"one-byte enumeration with a 64-bit enumerator", [](Units &b) {
         uint32_t e = b.here();
         // The byte size of 1 decides the underlying type, which the check expects to be bool_t.
         // The enumerator is written in 64 bits and its value is the low word: 0x100000007 gives
         // 7.
         b.code(ENUM), b.str("E"), b.d1(1), b.code(ETOR), b.str("big"), b.d8(0x100000007ull), b.null();
         return e;
     },
     [](TYPE *t, TYPE_PKG *p) {
         EXPECT_EQ(t->underlying_type(), p->bool_t);
         ASSERT_NE(t->etors(), nullptr);
         EXPECT_EQ(t->etors()->value(), 7); // the low word
         EXPECT_TRUE(t->is_complete());
     }},
    {"declared enumeration", [](Units &b) {
         uint32_t e = b.here();
         // A declaration gives no byte size, so the underlying type is uint_t, and without
         // enumerators the type stays incomplete.
         b.code(ENUM_DECL), b.str("D"), b.d1(1);
         return e;
     },
     [](TYPE *t, TYPE_PKG *p) {
         EXPECT_EQ(t->underlying_type(), p->uint_t);
         EXPECT_EQ(t->etors(), nullptr);
         EXPECT_FALSE(t->is_complete());
     }},
    {"struct declaration of value 0 is incomplete", [](Units &b) {
         uint32_t s = b.here();
         b.code(STRUCT_DECL), b.str("F"), b.d1(0);
         return s;
     },
     [](TYPE *t, TYPE_PKG *) { EXPECT_FALSE(t->is_complete()); }},
    {"bit-field member", [](Units &b) {
         uint32_t i = b.base("unsigned int", 4), s = b.here();
         b.code(STRUCT), b.str("B"), b.d4(8);
         // The member starts at byte 4 and its bit offset is 5, so its place is 4 * 8 + 5 = 37
         // bits, with a width of 3.
         b.code(BITFIELD), b.str("f"), b.d4(i), b.block1({0x23, 4}), b.d1(5), b.d1(3);
         b.null();
         return s;
     },
     [](TYPE *t, TYPE_PKG *) {
         fkMDATA *m = t->mdata();
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->loc(), 37);
         EXPECT_EQ(m->bitfld_size(), 3);
         EXPECT_TRUE(m->is_bitfld());
     }},
    {"16-bit pointer differs from the 32-bit one", [](Units &b) {
         uint32_t i = b.base("int", 4), p16 = b.here();
         // Address class 16 sets the width of this pointer. The second one points to the same int
         // without an address class and is in the same unit, so the two would be mixed up if
         // pointers were shared by their target alone.
         b.code(PTR_AC), b.d4(i), b.d1(16);
         uint32_t p32 = b.here();
         b.code(PTR), b.d4(i);
         b.var("w", p32, 0x3000);
         return p16;
     },
     [](TYPE *t, TYPE_PKG *p) {
         EXPECT_EQ(t->size(), 16);
         EXPECT_NE(t, p->mk_ptr(p->int_t));
     }},
    {"member function without symbol name", [](Units &b) {
         uint32_t i = b.base("int", 4), s = b.here();
         b.code(STRUCT), b.str("C"), b.d4(4), b.code(MFUNC), b.d4(i), b.d1(1), b.null();
         return s;
     },
     [](TYPE *t, TYPE_PKG *p) {
         ASSERT_NE(t->mfuncs(), nullptr);
         EXPECT_STREQ(t->mfuncs()->name(), "");
         EXPECT_EQ(t->mfuncs()->type()->return_type(), p->int_t);
     }},
    {"pointer, typedef, pointer: a cycle without a struct", ptr_typedef_cycle,
     [](TYPE *t, TYPE_PKG *p) {
         // Goes round the loop once: the pointer and the typedef are both built, and the step from
         // the typedef back to the pointer gives void, so code that follows the chain comes to an
         // end.
         ASSERT_EQ(t->kind(), TYPE::tpk_pointer);
         TYPE *td = t->type_pointed_to();
         ASSERT_TRUE(td->is_typedef());
         EXPECT_EQ(td->type_named(), p->void_t) << "the reference back is cut to void";
     }},
    {"pointer to an offset without an entry", [](Units &b) {
         uint32_t p = b.here();
         // The offset lies far past the section, so no entry starts there. The pointer itself is
         // kept and only its target becomes void, the same type object that mk_ptr gives.
         b.code(PTR), b.d4(0x7ffffff0u);
         return p;
     },
     [](TYPE *t, TYPE_PKG *p) { EXPECT_EQ(t, p->mk_ptr(p->void_t)); }},
};
// clang-format on

// Cases print as what they show, so test names stay stable between runs.
void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.what; }

class DwTypeCase : public testing::TestWithParam<TypeCase> {};

TEST_P(DwTypeCase, Builds) {
    Units u;
    u.unit("t.c", [&](Units &b) {
        uint32_t t = GetParam().entries(b);
        b.var("v", t, 0x1000);
    });
    Read r(u);
    ASSERT_EQ(r.di->units().size(), 1u) << r.err;
    // Looked up by name because a case may add a variable of its own ahead of v, as the pointer
    // width case does.
    TYPE *t = r.var_type(0, "v");
    ASSERT_NE(t, nullptr) << r.err;
    GetParam().check(t, r.di->type_pkg());
}

INSTANTIATE_TEST_SUITE_P(Cases, DwTypeCase, testing::ValuesIn(type_cases));

TEST(DwTypes, CycleAndUnsupportedFormWarn) {
    Units u;
    u.unit("w.c", [](Units &b) {
        // The pointer is the first entry under the compile unit: an 11-byte header, 1 byte of code
        // and 4 bytes of name put it at offset 16, the 0x00000010 in the expected warning.
        ptr_typedef_cycle(b);
        uint32_t i = b.base("int", 4);
        // The unit starts at section offset 0, so i is also the offset within the unit. The value
        // suits the form, and the warning is about the form alone.
        b.code(VAR_REF4), b.str("r"), b.d4(i - 0), b.addr_loc(0x10);
        b.code(PTR_REF4), b.d4(i);
    });
    // No variable refers to the cycle, so its warning shows that type entries are built during the
    // read, not on first use.
    Read r(u);
    // Messages wrap at the margin: look for their first words.
    EXPECT_NE(r.err.find("type reference cycle through the entry at offset 0x00000010"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("unsupported attribute form:  DW_FORM_ref4"), std::string::npos) << r.err;
    EXPECT_EQ(r.var_type(0, "r"), nullptr) << "a unit-relative reference stays as read";
}

// ---- globals ----

void globals_unit(Units &u, const char *file, uint32_t base) {
    // One unit with the kinds of entry that matter to the list: a function of 0x20 bytes, an asm
    // range without an end, a variable, and a declaration that must not be listed. Each address
    // differs within the unit, so a lookup shows which entry it hit.
    u.unit(file, [&](Units &b) {
        uint32_t i = b.base("int", 4);
        b.code(FUNC), b.str("f"), b.str("_f"), b.d4(base), b.d4(base + 0x20);
        b.code(ASM), b.str("glue"), b.d4(base + 0x40);
        b.var("x", i, base + 0x100);
        b.code(VAR_DECL), b.str("ext"), b.d1(1);
    });
}

TEST(DwGlobals, ListsAndLookupsInUnitOrder) {
    Units u;
    globals_unit(u, "a.c", 0x1000);
    globals_unit(u, "b.c", 0x2000);
    globals_unit(u, "c.c", 0x1000); // the same addresses again: the first unit wins
    Read r(u);
    ASSERT_EQ(r.di->units().size(), 3u) << r.err;
    SLIST all;
    r.di->get_globals(&all);
    std::string names;
    // The string checks the order as well: unit by unit, and by entry within a unit. The first and
    // third units share their addresses, yet both are listed; only lookups stop at the first.
    EACH_OBJECT_IN_SLIST(&all, s, DWARF_SYMBOL *) names += std::string(s->name()) + " ";
    EXPECT_EQ(names, "f glue x f glue x f glue x ") << "declarations are not globals";
    EXPECT_EQ(r.di->get_compile_unit(0x2000, nullptr), r.di->units()[1]);
    EXPECT_EQ(r.di->get_compile_unit(0x1100, nullptr), r.di->units()[0]);
    DWARF_SYMBOL *g = r.di->get_global(0x2040, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->is_asmrange());
    EXPECT_STREQ(r.di->file_name(0x2040, nullptr), "b.c");
    EXPECT_STREQ(r.di->file_name(0x9999, nullptr), "UNKNOWN");
    // 0x1004 lies inside f, which runs from 0x1000 to 0x1020, but this lookup goes by the address
    // at which a global starts.
    EXPECT_EQ(r.di->get_global(0x1004, nullptr), nullptr);
    DWARF_SYMBOL *f = r.di->get_global(0x1000, nullptr);
    EXPECT_EQ(f->size(), 0x20u);
    EXPECT_STREQ(f->symbol_name(), "_f");
    EXPECT_EQ(r.di->get_regname(-1, 0x1000, nullptr), std::string("UNKNOWN"));
    EXPECT_EQ(r.di->get_regname(3, 0x9999, nullptr), std::string("UNKNOWN REGISTER"));

    // An asm range without an end has size 0 and a warning, not a fatal stop.
    CaptureStderr();
    EXPECT_EQ(g->size(), 0u);
    EXPECT_NE(GetCapturedStderr().find("DW_AT_high_pc not found for DW_TAG_asm_range"), std::string::npos);
}

TEST(DwGlobals, FatalQueries) {
    Units u;
    u.unit("d.c", [](Units &b) {
        // A function with a start but no end. Asking for its size ends the program, whereas the
        // asm range in the test above only draws a warning and gives 0.
        b.code(FUNC_NO_HI), b.str("g"), b.d4(0x10);
        b.code(VAR_DECL), b.str("e"), b.d1(1);
    });
    Read r(u);
    DW_DIE *g = r.di->units()[0]->cu_die()->child;
    EXPECT_EXIT(DWARF_SYMBOL(g).size(), testing::ExitedWithCode(1),
                "DWARF_SYMBOL::size: DW_AT_high_pc not found for");
    EXPECT_EXIT(DWARF_SYMBOL(g->sibling).address(), testing::ExitedWithCode(1),
                "DWARF_SYMBOL::address: cannot take address of variable");
    EXPECT_EXIT(DWARF_SYMBOL(nullptr), testing::ExitedWithCode(1),
                "DWARF_SYMBOL::DWARF_SYMBOL: Cannot initialize a");

    // Without the type package a variable's type stays an offset: its size cannot be told.
    Units v;
    v.unit("n.c", [](Units &b) { b.var("z", b.base("int", 4), 0x40); });
    DEBUG_INFO raw(false);
    DW_CURSOR info(v.info.data(), static_cast<uint32_t>(v.info.size()), false);
    DW_CURSOR abbrev(v.abbrev.data(), static_cast<uint32_t>(v.abbrev.size()), false);
    CaptureStderr();
    raw.read(info, abbrev);
    GetCapturedStderr();
    SLIST all;
    raw.get_globals(&all);
    ASSERT_EQ(all.size(), 1u);
    // The variable is still listed and can be found, since that needs no type; it is the size
    // query that is fatal.
    EXPECT_EXIT(SLIST_ITEM(all.begin(), DWARF_SYMBOL *)->size(), testing::ExitedWithCode(1),
                "DWARF_SYMBOL::size: type information must be exported to");
}

// ---- entries built in memory ----

TEST(DwEdit, AttributesAndLocationExpressions) {
    USER_MSG::reset_for_tests();
    DEBUG_INFO di(false);
    INFO_CU cu(&di);
    DW_DIE d(&cu);
    for (uint16_t a = 0x20; a < 0x30; ++a) // grows the attribute array past its first size
        d.add_attribute(a, DW_FORM_data4, uint32_t{a});
    d.add_attribute(DW_AT_name, DW_FORM_string, "n");
    DW_DIE_ATTR *loc = d.add_attribute(DW_AT_location, DW_FORM_block1);
    // DW_OP_bregx is 0x92, register 13 is 0x0d, and -8 in signed LEB128 is the single byte 0x78,
    // whose bit 6 carries the sign. These are the three bytes checked below.
    loc->add_data(DW_OP_bregx, 13, -8);
    loc = d.find_attr(DW_AT_location);
    ASSERT_EQ(loc->value.block->length, 3u);
    EXPECT_EQ(std::vector<uint8_t>(loc->value.block->data, loc->value.block->data + 3),
              (std::vector<uint8_t>{0x92, 0x0d, 0x78}));
    DW_DIE_ATTR *addr = d.add_attribute(DW_AT_low_pc, DW_FORM_block2);
    addr->add_data(DW_OP_addr, 0x11223344);
    addr->add_data(DW_OP_plus_uconst, 0x10);
    // at goes in as the offset where the attribute's value starts and comes back as the offset of
    // the address inside it: 100, plus 2 for the length field of the block2 form, plus 1 for the
    // operation byte, is 103.
    uint32_t v = 0, at = 100;
    ASSERT_TRUE(addr->eval_locexpr(0, &v));
    EXPECT_EQ(v, 0x11223354u);
    EXPECT_TRUE(addr->needs_reloc(&at));
    EXPECT_EQ(at, 103u);
    EXPECT_EQ(d.find_attr(0x2f)->value.constant, 0x2fu);
    EXPECT_STREQ(d.find_attr(DW_AT_name)->value.strval, "n");
    d.del_attr(0x21);
    EXPECT_EQ(d.find_attr(0x21), nullptr);
    // 16 from the loop plus name, location and low_pc make 19, less the one deleted.
    EXPECT_EQ(d.attr_count, 18u);

    CaptureStderr();
    // A string attribute has no block to add to. This is reported and execution goes on, unlike
    // the unsupported form and operation below, which end the program.
    d.find_attr(DW_AT_name)->add_data(DW_OP_reg0);
    EXPECT_NE(GetCapturedStderr().find("Attempting to add data to a DW_AT_name"), std::string::npos);
    EXPECT_EXIT(d.add_attribute(DW_AT_name, 0x84), testing::ExitedWithCode(1),
                "DW_DIE::add_attribute: Unsupported form 132");
    EXPECT_EXIT(loc->add_data(0x91), testing::ExitedWithCode(1),
                "DW_DIE_ATTR::add_data: unsupported operation 0x91");
}

} // namespace

namespace {

// ---- relocations and hostile inputs ----

TEST(DwRelocs, AddressRelocationsGiveTheSection) {
    USER_MSG::reset_for_tests();
    TYPE_PKG::reset_for_tests();
    Units u;
    uint32_t var_loc = 0, func_lo = 0;
    // This is the first unit in the section, so offsets taken with here are also the addresses the
    // relocations need.
    u.unit("r.c", [&](Units &b) {
        uint32_t i = b.base("int", 4);
        var_loc = b.here() + 1 + 2 + 4 + 2; // code, "v", type, then the block's length and DW_OP_addr
        b.var("v", i, 0x40);
        // Skips the code and the two names with their NUL bytes, 1 + 2 + 3, to reach the low_pc
        // field.
        func_lo = b.here() + 1 + 2 + 3;
        b.code(FUNC), b.str("f"), b.str("_f"), b.d4(0x80), b.d4(0x90);
    });
    COFF_FILE cf;
    COFF_SECTION *text = cf.new_section(".text");
    COFF_SECTION *info = cf.new_section(".debug_info");
    COFF_SECTION *abbrev = cf.new_section(".debug_abbrev");
    info->write(u.info.data(), u.info.size());
    abbrev->write(u.abbrev.data(), u.abbrev.size());
    // One relocation for the address inside the location block and one for low_pc, added in rising
    // address order. Both name the symbol of .text, which is what ties the addresses to that
    // section.
    for (uint32_t at : {var_loc, func_lo}) {
        COFF_RELOC *r = info->new_reloc();
        r->set_vaddr(static_cast<int32_t>(at));
        r->set_rtype(R_RELLONG);
        r->set_sym(text->sym());
    }
    DEBUG_INFO di(true, &cf);
    CaptureStderr();
    di.read(info, abbrev);
    std::string err = GetCapturedStderr();
    ASSERT_EQ(di.units().size(), 1u) << err;
    DWARF_SYMBOL *v = di.get_global(0x40, text), *f = di.get_global(0x80, text);
    ASSERT_TRUE(v && f) << "both are found under the section of their relocation";
    EXPECT_EQ(v->scn(), text);
    EXPECT_EQ(f->scn(), text);
    EXPECT_EQ(v->die->find_attr(DW_AT_location)->reloc->vaddr(), static_cast<int32_t>(var_loc));
    EXPECT_EQ(di.get_global(0x40, nullptr), nullptr);
    EXPECT_EQ(di.get_compile_unit(0x80, text), di.units()[0]);
}

TEST(DwHostile, OperandsStayInsideTheirBlock) {
    USER_MSG::reset_for_tests();
    DEBUG_INFO di(false);
    INFO_CU cu(&di);
    DW_DIE d(&cu);
    DW_DIE_ATTR *a = d.add_attribute(DW_AT_location, DW_FORM_block1);
    // Stores five bytes, the operation and four of address. They all stay in memory while the
    // length shrinks below, so it is the length that has to stop the evaluation.
    a->add_data(DW_OP_addr, 0x12345678);
    a->value.block->length = 1; // only the operation byte: its operand lies outside the block
    uint32_t v = 0;
    EXPECT_FALSE(a->eval_locexpr(0, &v));
    // Now the operation and two of the four address bytes: a partial operand has to fail too, not
    // be completed from what lies behind the block.
    a->value.block->length = 3;
    EXPECT_FALSE(a->eval_locexpr(0, &v));
}

TEST(DwHostile, DeepNestingIsBounded) {
    // Entries nested past the reader's limit, and a chain of pointers past the type limit.
    DwarfBuilder b;
    b.decl(1, DW_TAG_compile_unit, true, {});
    b.decl(2, DW_TAG_lexical_block, true, {});
    b.decl(3, DW_TAG_pointer_type, false,
           {{DW_AT_type, DW_FORM_ref_addr}, {DW_AT_address_class, DW_FORM_data1}});
    b.decl(4, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}});
    b.end_table();
    b.begin_unit();
    b.code(1);
    for (int i = 0; i < DEBUG_INFO::max_depth + 10; ++i) b.code(2);
    b.end_unit();
    b.begin_unit();
    b.code(1);
    uint32_t first = static_cast<uint32_t>(b.info.size());
    const int chain = 2000;
    for (int i = 0; i < chain; ++i) { // each pointer points at the next; the last at nothing
        b.code(3);
        // Each entry takes 6 bytes, 1 of code, 4 of reference and 1 of address class, so the next
        // one starts at first + 6 * (i + 1).
        b.d4(first + 6u * (i + 1));
        b.d1(32);
    }
    b.code(4), b.str("v"), b.d4(first);
    b.null();
    b.end_unit();
    Read r(b);
    EXPECT_NE(r.err.find("entries nested deeper than 512"), std::string::npos) << r.err;
    ASSERT_EQ(r.di->units().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("type references nested deeper than"), std::string::npos) << r.err;
    // The chain is cut at the limit, not thrown away: the variable still gets a pointer type.
    TYPE *t = r.var_type(0, "v");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind(), TYPE::tpk_pointer);
}

TEST(DwHostile, CodesFormsAndIndirectForms) {
    DwarfBuilder b;
    // Codes 1 and 65537 are different declarations; ref8 takes 8 bytes.
    b.decl(1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
    // 65537 is 0x10001, whose low 16 bits are 1, so a code cut to 16 bits would find the compile
    // unit's declaration.
    b.decl(65537, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_sibling, DW_FORM_ref8}});
    b.decl(3, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_indirect}});
    b.end_table();
    b.begin_unit();
    b.code(1), b.str("a.c");
    // The reference takes the low word, 0x10. Reading only 4 bytes would leave the 9 of the high
    // word to be taken as the next entry's code.
    b.code(65537), b.str("x"), b.d8(0x0000000900000010ull);
    b.code(1), b.str("not a child"); // a compile-unit entry inside: declared, so read as it stands
    b.null();
    b.null();
    b.end_unit();
    b.begin_unit(); // a file form 0x02 given through DW_FORM_indirect: this unit is left out
    b.code(1), b.str("bad.c");
    // The form comes from the entry and not from the table, so it can be checked only while the
    // entry is being read.
    b.code(3), b.code(0x02), b.d4(0);
    b.null();
    b.end_unit();
    Read r(b);
    ASSERT_EQ(r.di->units().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("invalid attribute form 0x2"), std::string::npos) << r.err;
    DW_DIE *x = r.di->units()[0]->cu_die()->child;
    ASSERT_EQ(x->tag, DW_TAG_variable);
    EXPECT_EQ(x->abbrev_code, 65537u);
    EXPECT_EQ(x->find_attr(DW_AT_sibling)->value.reference, 0x10u);
    EXPECT_NE(r.err.find("DW_FORM_ref8 not supported"), std::string::npos);
    EXPECT_STREQ(x->sibling->find_attr(DW_AT_name)->value.strval, "not a child");
}

// Every byte of a good two-unit input, changed to a few hostile values, is read in child
// processes: each read ends by itself, with status 0 or a reported fatal error, and never
// with a sanitizer report or a signal. A child goes on through the cases until one ends it;
// the next child starts after that case.
TEST(DwHostile, MutatedInputsEndCleanly) {
    // Only the declarations the two units use, so that every change matters.
    Units u([](DwarfBuilder &b) {
        // Codes and value order are the same as in abbrevs, because list_struct_unit and the ASM
        // entry below write to that layout.
        b.decl(CU, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
        b.decl(BASE, DW_TAG_base_type, false,
               {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}});
        b.decl(PTR_AC, DW_TAG_pointer_type, false,
               {{DW_AT_type, DW_FORM_ref_addr}, {DW_AT_address_class, DW_FORM_data1}});
        b.decl(STRUCT, DW_TAG_structure_type, true,
               {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data4}});
        b.decl(MEMBER, DW_TAG_member, false,
               {{DW_AT_symbol_name, DW_FORM_string},
                {DW_AT_type, DW_FORM_ref_addr},
                {DW_AT_data_member_location, DW_FORM_block1}});
        b.decl(
            VAR, DW_TAG_variable, false,
            {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}, {DW_AT_location, DW_FORM_block1}});
        b.decl(ASM, DW_TAG_asm_range, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}});
        b.end_table();
    });
    list_struct_unit(u, "a", 0x1000);
    u.unit("b", [](Units &b) { b.code(ASM), b.str("g"), b.d4(0x40); });
    // The whole list is made before the first fork, so an index means the same input in each child
    // and in the parent.
    std::vector<Units> cases;
    for (int section = 0; section < 2; ++section) {
        size_t n = (section ? u.abbrev : u.info).size();
        for (size_t at = 0; at < n; ++at)
            for (uint8_t v : {0x80, 0xff}) {
                Units m = u;
                uint8_t &b = (section ? m.abbrev : m.info)[at];
                if (b == v) continue;
                b = v;
                cases.push_back(std::move(m));
            }
    }
    std::string log = testing::TempDir() + "dw_mutation.txt";
    // The children open the log for appending, so lines left by an earlier run would be searched
    // as well.
    std::remove(log.c_str());
    int children = 0;
    for (size_t next = 0; next < cases.size();) {
        // The pipe carries the index of each case as a child starts it. The last index to arrive
        // is the case the child ended on, whichever way it ended.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Output still in the stdio buffers would be copied by fork and could be written twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // Status 3 marks a failure of the set-up and not of a read; the parent accepts only 0
            // and 1, so it fails the test.
            if (!std::freopen(log.c_str(), "a", stderr) || !std::freopen("/dev/null", "w", stdout)) _exit(3);
            // A fatal end calls exit(1): leave at once, without the test process's exit work.
            std::atexit([] { _exit(1); });
            for (size_t i = next; i < cases.size(); ++i) {
                uint32_t idx = static_cast<uint32_t>(i);
                // Sent before the read and without a buffer in between, so it reaches the parent
                // even if this case kills the process.
                if (write(fds[1], &idx, sizeof idx) != sizeof idx) _exit(3);
                USER_MSG::reset_for_tests();
                TYPE_PKG::reset_for_tests();
                const Units &m = cases[i];
                DEBUG_INFO di(true);
                DW_CURSOR info(m.info.data(), static_cast<uint32_t>(m.info.size()), false);
                DW_CURSOR abbrev(m.abbrev.data(), static_cast<uint32_t>(m.abbrev.size()), false);
                di.read(info, abbrev);
                SLIST all;
                di.get_globals(&all);
                EACH_OBJECT_IN_SLIST(&all, s, DWARF_SYMBOL *) {
                    uint32_t a = 0;
                    // A damaged global may have no address. try_address tells that by its result,
                    // where address can end the program.
                    if (s->try_address(&a)) di.get_compile_unit(a, s->scn());
                }
            }
            // _exit does not flush stdio, so the messages have to be sent to the log first.
            std::fflush(nullptr);
            _exit(0);
        }
        // Without this the parent would hold a write end of its own, and the loop below would wait
        // for an end of the pipe that never comes.
        close(fds[1]);
        // last begins at next, so the outer loop moves on by at least one case even if the child
        // ended before it sent an index.
        uint32_t idx = 0, last = static_cast<uint32_t>(next);
        while (read(fds[0], &idx, sizeof idx) == sizeof idx) last = idx;
        close(fds[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ++children;
        ASSERT_TRUE(WIFEXITED(st)) << "case " << last << " ended by a signal";
        ASSERT_TRUE(WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 1) << "case " << last;
        // A child that got through everything sent the last index, so next becomes the number of
        // cases and the loop ends. Otherwise the case that ended the child is passed over.
        next = last + 1;
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A sanitizer may end a child with status 1 as well, which the check above would accept, so
    // the log is searched for its reports.
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(text.find("runtime error"), std::string::npos) << text.substr(0, 4000);
    EXPECT_NE(text.find("errors occurred while processing DWARF information"), std::string::npos);
    EXPECT_GT(children, 1) << "some cases end the program";
}

} // namespace

namespace {

TEST(DwText, DemangledNamesAndEntryDump) {
    // In these rows a leading underscore is dropped with either flag, and without rem the part
    // from the dollar sign on goes too, so _f$1 becomes f. Names that begin with a dollar sign
    // come back unchanged.
    const struct {
        const char *in;
        bool rem;
        const char *out;
    } names[] = {{"$C$L1", true, "$C$L1"},
                 {"_$P$T0", true, "$P$T0"},
                 {"_main", true, "main"},
                 {"_f$1", false, "f"},
                 {"$O$x", false, "$O$x"}};
    for (const auto &n : names) EXPECT_STREQ(DW_DIE::demangle_name(n.in, n.rem), n.out) << n.in;

    USER_MSG::reset_for_tests();
    DEBUG_INFO di(false);
    INFO_CU cu(&di);
    DW_DIE d(&cu);
    d.tag = DW_TAG_variable;
    d.die_ref = 0x2a;
    d.add_attribute(DW_AT_name, DW_FORM_string, "count");
    // The register is part of the operation itself, so only the offset is printed after it, as a
    // 32-bit pattern: -16 is 0xfffffff0.
    d.add_attribute(DW_AT_location, DW_FORM_block1)->add_data(DW_OP_breg0 + 13, 0, -16);
    d.add_attribute(DW_AT_address_class, DW_FORM_data1, 32u);
    d.add_attribute(DW_AT_external, DW_FORM_flag, 1u);
    DW_DIE_ATTR *cut = d.add_attribute(DW_AT_frame_base, DW_FORM_block1);
    // Adds five bytes, of which the next line leaves two: the operation and one byte of its
    // address. The dump must then show empty braces, not a value read past the block.
    cut->add_data(DW_OP_addr, 0x1000);
    cut->value.block->length = 2; // the address cut by the block's end
    char *text = nullptr;
    size_t len = 0;
    // open_memstream allocates the buffer and sets text and len on a flush or close, so the stream
    // must be closed before the comparison and the buffer freed after it.
    FILE *f = open_memstream(&text, &len);
    d.dump_one_die(f, 1);
    std::fclose(f);
    EXPECT_EQ(std::string(text, len), "\n"
                                      "   [0000002a] DW_TAG_variable\n"
                                      "    DW_AT_name    count\n"
                                      "    DW_AT_location     { DW_OP_breg13 0xfffffff0 }\n"
                                      "    DW_AT_address_class DW_AC_PTR32\n"
                                      "    DW_AT_external    true\n"
                                      "    DW_AT_frame_base     {  }\n");
    std::free(text);
}

} // namespace
