/*
 * Builds small types in the fixture's package and compares the text they print as with the exact
 * text expected. Most checks are rows of a table: a row's builder runs inside the test, against
 * the package that SetUp has just made, and its two flags are handed to print. The helpers finish
 * a function, class or enumeration and pass it to type_frozen before a row uses it. A separate
 * test covers the member lines of a struct, print_parts and printstr.
 */
#include "test_tp_support.h"

#include <functional>

namespace {

// A row holds a builder instead of a TYPE pointer because the table is a constant set up before
// any fixture exists. The types are made when the test calls make with the live package.
struct PrintCase {
    const char *label;
    std::function<TYPE *(TYPE_PKG &)> make;
    bool full, xml;
    const char *text;
};

class TypePrint : public TypePkgTest, public testing::WithParamInterface<PrintCase> {};

// p comes from TypePkgTest and is valid from SetUp to TearDown, so the type made here must not be
// kept beyond the test.
TEST_P(TypePrint, Declaration) {
    const PrintCase &c = GetParam();
    EXPECT_EQ(c.make(*p)->print(c.full, c.xml), c.text);
}

// Arguments are added before type_frozen registers the function. Each parameter also records
// whether its type is a reference. An empty params list gives a function that prints as "int
// (*)()" when pointed to.
TYPE *func(TYPE_PKG &p, TYPE *ret, std::vector<TYPE *> params) {
    TYPE *f = p.mk_func(ret, false, true, false, cck_norm, 0, 0);
    for (TYPE *t : params) f->add_arg(new fkPARAM(t, t->is_reference()));
    p.type_frozen(f);
    return f;
}

TYPE *cls(TYPE_PKG &p, const char *name) {
    TYPE *c = p.mk_class(name, 32, 32, true, 0, false);
    p.type_frozen(c);
    return c;
}

// Both enumerators are added and the type is marked complete before it is frozen. The full print
// then gives one line per enumerator, with no newline after the last.
TYPE *enum_e(TYPE_PKG &p) {
    TYPE *e = p.mk_enum("E", p.uint_t);
    e->add_etor(new fkETOR("A", 0));
    e->add_etor(new fkETOR("B", 1));
    e->set_is_complete(true);
    p.type_frozen(e);
    return e;
}

// Used as an element type as well: an array of 2 of these prints as "int[2][3]", the outer bound
// first.
TYPE *arr3(TYPE_PKG &p) { return p.mk_array(p.int_t, false, 3, true); }

// The rows fix where each part of a declaration goes. A pointer, reference or member pointer to an
// array or function needs parentheses, as in "int (*)[3]". Qualifiers stand before a plain type or
// a typedef name but after the star of a pointer, so "const char *" and "char * const" are
// different types. The mask 0xff sets eight bits and yields eight qualifier words in a fixed
// order. With full set, a typedef adds its target in brackets and a function lists its parameters.
const PrintCase print_rows[] = {
    {"Int", [](TYPE_PKG &p) { return p.int_t; }, false, false, "int"},
    {"SignedChar", [](TYPE_PKG &p) { return p.schar_t; }, false, false, "char"},
    {"PtrPtrChar", [](TYPE_PKG &p) { return p.mk_ptr(p.mk_ptr(p.schar_t)); }, false, false, "char **"},
    {"PtrConstChar", [](TYPE_PKG &p) { return p.mk_ptr(p.mk_qual(p.schar_t, TQ_CONST)); }, false, false,
     "const char *"},
    {"ConstPtrChar", [](TYPE_PKG &p) { return p.mk_qual(p.mk_ptr(p.schar_t), TQ_CONST); }, false, false,
     "char * const"},
    {"VolatileRestrictPtr",
     [](TYPE_PKG &p) { return p.mk_qual(p.mk_ptr(p.int_t), TQ_VOLATILE | TQ_RESTRICT); }, false, false,
     "int * volatile restrict"},
    {"Array10", [](TYPE_PKG &p) { return p.mk_array(p.int_t, false, 10, true); }, false, false, "int[10]"},
    {"OpenArray", [](TYPE_PKG &p) { return p.mk_array(p.int_t, false); }, false, false, "int[]"},
    {"Array2x3", [](TYPE_PKG &p) { return p.mk_array(arr3(p), false, 2, true); }, false, false, "int[2][3]"},
    {"PtrToArray", [](TYPE_PKG &p) { return p.mk_ptr(arr3(p)); }, false, false, "int (*)[3]"},
    {"PtrToFunc", [](TYPE_PKG &p) { return p.mk_ptr(func(p, p.int_t, {})); }, false, false, "int (*)()"},
    {"FuncFull", [](TYPE_PKG &p) { return func(p, p.int_t, {p.schar_t}); }, true, false, "int(char)"},
    {"Ref", [](TYPE_PKG &p) { return p.mk_ref(p.int_t); }, false, false, "int &"},
    {"RefXml", [](TYPE_PKG &p) { return p.mk_ref(p.int_t); }, false, true, "int &#x26;"},
    {"RefToArray", [](TYPE_PKG &p) { return p.mk_ref(arr3(p)); }, false, false, "int (&)[3]"},
    {"PtrToMember", [](TYPE_PKG &p) { return p.mk_ptm(p.int_t, cls(p, "C"), 32, 32); }, false, false,
     "int class C::*"},
    {"Typedef", [](TYPE_PKG &p) { return p.mk_typedef("size_t", false, p.uint_t, false); }, false, false,
     "size_t"},
    {"TypedefFull", [](TYPE_PKG &p) { return p.mk_typedef("size_t", false, p.uint_t, false); }, true, false,
     "size_t[unsigned ]"},
    {"EnumFull", enum_e, true, false, "enum E \n    A = 0\n    B = 1"},
    // Beyond the basic table: the flags act on the outermost node only.
    {"RefParamUnderXml",
     [](TYPE_PKG &p) {
         // With xml set, a reference at the top prints as "int &#x26;", yet as a parameter it
         // keeps the plain "&".
         return func(p, p.void_t, {p.mk_ref(p.int_t), p.long_t});
     },
     true, true, "void(int &, long)"},
    {"PtrToFuncFull", [](TYPE_PKG &p) { return p.mk_ptr(func(p, p.int_t, {p.schar_t})); }, true, false,
     "int (*)()"},
    {"PtrToMemberFunc", [](TYPE_PKG &p) { return p.mk_ptm(func(p, p.int_t, {}), cls(p, "C"), 32, 32); },
     false, false, "int (class C::*)()"},
    {"ConstTypedef",
     [](TYPE_PKG &p) { return p.mk_qual(p.mk_typedef("size_t", false, p.uint_t, false), TQ_CONST); }, false,
     false, "const size_t"},
    {"QualifierOrder", [](TYPE_PKG &p) { return p.mk_qual(p.int_t, 0xff); }, false, false,
     "const volatile packed near far restrict ioport onchip int"},
    {"FakeNamedStruct",
     [](TYPE_PKG &p) {
         // A null name makes the package invent one, here $$fake0. The row creates a single
         // unnamed type in a package that SetUp has just built.
         TYPE *s = p.mk_struct(nullptr);
         p.type_frozen(s);
         return p.mk_ptr(s);
     },
     false, false, "struct $$fake0 *"},
    {"PtrToVoid", [](TYPE_PKG &p) { return p.voidptr_t; }, false, false, "void *"},
};

// The label becomes the last part of the test's name, so googletest needs labels that are unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TypePrint, testing::ValuesIn(print_rows),
                         [](const testing::TestParamInfo<PrintCase> &i) {
                             return std::string(i.param.label);
                         });

using TypePrintMembers = TypePkgTest;

// Member names are padded to 16 columns: "a" is followed by 15 blanks, a name of 16 characters
// touches "off:", and a longer one pushes the rest of its line to the right without being cut.
// Offsets and bit-field widths take at least two places.
TEST_F(TypePrintMembers, StructMemberLines) {
    TYPE *s = p->mk_struct("S", 64, 32, true, 0, false);
    s->add_mdata(new fkMDATA(p->int_t, "a", fk_public, 0, false, 32));
    // The bit-field flag decides whether a width is shown: this member prints "bitfld( 3)", while
    // the widths 32 and 8 of the others do not appear.
    s->add_mdata(new fkMDATA(p->uint_t, "b", fk_public, 32, true, 3));
    // The struct points to itself, so the pointer type has to be made before s is frozen. It
    // prints as "struct S *" and does not expand the members again.
    s->add_mdata(new fkMDATA(p->mk_ptr(s), "exactly16chars__", fk_public, 64, false, 32));
    s->add_mdata(new fkMDATA(p->schar_t, "longer_than_16_chars", fk_public, 96, false, 8));
    p->type_frozen(s);
    EXPECT_EQ(s->print(true, false), "struct S \n"
                                     "   a               off:  0  (int)\n"
                                     "   b               off: 32 bitfld( 3)  (unsigned)\n"
                                     "   exactly16chars__off: 64  (struct S *)\n"
                                     "   longer_than_16_charsoff: 96  (char)");
    EXPECT_EQ(s->print(false, false), "struct S");
    std::string l, r;
    // The left part ends in a blank, ready for a declarator to follow, whereas print returns
    // "struct S" without it. The right part is empty because a struct has nothing to put after a
    // name.
    s->print_parts(l, r, false, false);
    EXPECT_EQ(l, "struct S ");
    EXPECT_EQ(r, "");

    // The argument is the xml flag, so "&" comes out escaped. The text is compared before printstr
    // is called again, so the test does not rely on it outliving a second call.
    const char *first = p->mk_ref(s)->printstr(true);
    EXPECT_STREQ(first, "struct S &#x26;");
    EXPECT_STREQ(p->int_t->printstr(false), "int");
}

} // namespace
