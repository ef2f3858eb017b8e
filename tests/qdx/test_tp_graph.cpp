/*
 * Checks what type nodes report about themselves and how misuse ends the program. The fixture
 * gives each test a package p, which builds the nodes. The first tests look through chains of
 * typedefs and qualifiers, then at arrays, completeness, member lists and the STR string class.
 * The rest is a table of bad calls, each run in a child process whose error output must match
 * exactly.
 */
#include "test_tp_support.h"

#include <functional>

namespace {

using TypeGraph = TypePkgTest;

// The chain is const, A, volatile, B, int. stqs() strips outer qualifiers, stds() strips outer
// typedefs, and str() strips both down to int. q starts with a qualifier, so stds() returns q
// itself.
TEST_F(TypeGraph, ViewsReachThroughTypedefsAndQualifiers) {
    TYPE *b = p->mk_typedef("B", false, p->int_t, false);
    TYPE *vb = p->mk_qual(b, TQ_VOLATILE);
    TYPE *a = p->mk_typedef("A", false, vb, false);
    TYPE *q = p->mk_qual(a, TQ_CONST);
    EXPECT_EQ(q->str(), p->int_t);
    EXPECT_EQ(q->stqs(), a);
    EXPECT_EQ(q->stds(), q);
    EXPECT_EQ(a->stds(), vb);
    // Const sits on q and volatile lies below the typedef A, so 1 | 2 gives 3.
    EXPECT_EQ(q->qual_kind(false), 0x03);
    EXPECT_TRUE(q->is_const() && q->is_volatile() && !q->is_packed());
    EXPECT_TRUE(q->is_integral() && q->is_qualifier() && !q->is_typedef());
    EXPECT_EQ(b->getr(TYPE::tpk_integral), p->int_t);
    EXPECT_EQ(q->int_kind(), itk_int);
    EXPECT_EQ(q->base_type(), a);
    EXPECT_STREQ(q->name(), "A");

    TYPE *c = frozen(p->mk_class("C", 32, 32, true, 0, false));
    EXPECT_STREQ(p->mk_qual(c, TQ_CONST)->name(), "C");
    EXPECT_TRUE(c->is_csu() && c->is_udt() && !c->is_union());
}

TEST_F(TypeGraph, ArrayElementQualifiers) {
    TYPE *ci = p->mk_qual(p->int_t, TQ_CONST);
    TYPE *arr = p->mk_array(ci, false, 3, true);
    // With true the query goes on into the element type; with false it stays with the array node.
    EXPECT_EQ(arr->qual_kind(true), 0x01);
    EXPECT_EQ(arr->qual_kind(false), 0);
    EXPECT_TRUE(arr->is_const() && arr->is_qualified());
    EXPECT_EQ(arr->elem_type(), ci);

    // Qualifiers on the array node itself move onto the element type.
    TYPE *plain = p->mk_array(p->int_t, false, 3, true);
    // mk_qual() returns another array and leaves plain alone. The expected element is the same
    // node as a directly built one, since equal qualified types are shared.
    TYPE *carr = p->mk_qual(plain, TQ_CONST | TQ_VOLATILE);
    EXPECT_FALSE(plain->is_qualified());
    EXPECT_TRUE(carr->is_array());
    EXPECT_EQ(carr->elem_type(), p->mk_qual(p->int_t, TQ_CONST | TQ_VOLATILE));
    EXPECT_EQ(plain->elem_type(), p->int_t);
    EXPECT_EQ(carr->num_elem(), 3);
}

TEST_F(TypeGraph, CompletenessAndEkind) {
    TYPE *f = func_of(p->int_t, {});
    EXPECT_TRUE(p->mk_ptr(p->int_t)->is_complete());
    EXPECT_TRUE(f->is_complete());
    EXPECT_TRUE(p->double_t->is_complete());
    // An array without a count and an enum without enumerators are incomplete.
    EXPECT_FALSE(p->mk_array(p->int_t, false)->is_complete());
    EXPECT_FALSE(enum_of("E", {})->is_complete());

    // ekind() looks through typedefs and qualifiers, so the typedef T yields etk_array and the
    // const class K yields etk_class.
    struct Row {
        TYPE *t;
        ET_KIND k;
    } rows[] = {{p->void_t, etk_void},
                {p->schar_t, etk_schar},
                {p->ullong_t, etk_ullong},
                {p->ldouble_t, etk_ldouble},
                {p->voidptr_t, etk_pointer},
                {p->mk_ref(p->int_t), etk_reference},
                {p->mk_typedef("T", false, p->mk_array(p->int_t, false), false), etk_array},
                {f, etk_func},
                {enum_of("E2", {{"A", 0}}), etk_enum},
                {frozen(p->mk_union("U")), etk_union},
                {p->mk_qual(frozen(p->mk_class("K", 8, 8, true, 0, false)), TQ_CONST), etk_class}};
    for (const Row &r : rows) EXPECT_EQ(r.t->ekind(), r.k) << r.t->print(false, false);
}

TEST_F(TypeGraph, MemberListsKeepInsertionOrder) {
    TYPE *s = p->mk_struct("S", 96, 32, true, 0, false);
    // The loop below expects member uids 1, 2, 3 in the order of these calls.
    for (const char *n : {"x", "y", "z"}) s->add_mdata(new fkMDATA(p->int_t, n, fk_private, 0, false, 32));
    s->add_mfunc(new fkMFUNC("f", func_of(p->void_t, {}), fk_public, 2, true, true, false, false));
    frozen(s);
    std::string names;
    int uid = 0;
    for (fkMDATA *m = s->mdata(); m; m = m->next) {
        names += m->name();
        EXPECT_EQ(m->uid(), ++uid);
    }
    EXPECT_EQ(names, "xyz");
    fkMFUNC *mf = s->mfuncs();
    ASSERT_NE(mf, nullptr);
    EXPECT_TRUE(mf->is_inline() && mf->is_virtual() && !mf->is_pure() && !mf->is_static());
    EXPECT_EQ(mf->vtable_idx(), 2);
    EXPECT_EQ(s->src_type(), nullptr);
}

TEST(TypeStr, CopiesDeeplyAndSurvivesSelfAssignment) {
    STR a("hello");
    STR &alias = a;
    a = alias;
    EXPECT_STREQ(a.c_str(), "hello");
    // The source points into a's own buffer, so assignment has to copy the text before releasing
    // the old one.
    a = a.c_str() + 1;
    EXPECT_STREQ(a.c_str(), "ello");
    STR b(a);
    a = "x";
    EXPECT_STREQ(b.c_str(), "ello");
    EXPECT_EQ(b.len(), 4u);
    EXPECT_STREQ(STR().c_str(), "");
    EXPECT_STREQ(STR(nullptr).c_str(), "");
}

// Every fatal path prints exactly one line and ends with status 1.
struct Fatal {
    // Becomes part of the test name, so it has to be unique and free of spaces and punctuation.
    const char *name;
    std::function<void(TYPE_PKG &)> run;
    // Text after the common prefix, without the final newline.
    const char *msg;
};

class TypeFatal : public TypePkgTest, public testing::WithParamInterface<Fatal> {};

TEST_P(TypeFatal, ExactMessageAndStatus) {
    const Fatal &f = GetParam();
    // Eq compares the whole error output; a plain string pattern would also accept a partial
    // match.
    EXPECT_EXIT(f.run(*p), testing::ExitedWithCode(1),
                testing::Eq(std::string("TP>> internal error: ") + f.msg + "\n"));
}

// Once frozen, the enum refuses changes, which the first row below provokes.
TYPE *frozen_enum(TYPE_PKG &p) {
    TYPE *e = p.mk_enum("E", p.uint_t);
    p.type_frozen(e);
    return e;
}

// Some rows need setup before the failing call: mk_ptr() gives int a derived type, without which
// the forced delete would have nothing to object to. Kinds 12 and 3 are rejected by the short
// forms of mk_int() and mk_fltpt(). The forms with explicit sizes accept 40 and 7, so there the
// failure comes later, in ekind() or print().
const Fatal fatal_rows[] = {
    {"FrozenCompleteness", [](TYPE_PKG &p) { frozen_enum(p)->set_is_complete(true); },
     "Modifying frozen type:  TYPE::check_nfrozen"},
    {"ForcedTreeDelete",
     [](TYPE_PKG &p) {
         p.mk_ptr(p.int_t);
         p.delete_type_tree(p.int_t, false, true);
     },
     "Nonrecusive type tree delete with nonempty based list:  TYPE_PKG::delete_type_tree"},
    {"NameOfPointer", [](TYPE_PKG &p) { p.mk_ptr(p.int_t)->name(); }, "Bad kind:  TYPE::name"},
    {"GetOnQualifiedTypedef",
     [](TYPE_PKG &p) { p.mk_qual(p.mk_typedef("T", false, p.int_t, false), TQ_CONST)->type_named(); },
     "Bad kind:  TYPE::get()"},
    {"GetrWrongKind", [](TYPE_PKG &p) { p.int_t->return_type(); }, "Bad kind:  TYPE::getr()"},
    {"GetrCsu", [](TYPE_PKG &p) { p.int_t->mdata(); }, "Bad kind:  TYPE::getr_csu()"},
    {"PointeeOfInt", [](TYPE_PKG &p) { p.int_t->type_pointed_to(); }, "Bad kind:  TYPE::type_pointed_to"},
    {"UnderlyingOfInt", [](TYPE_PKG &p) { p.int_t->underlying_type(); }, "Bad kind:  TYPE::underlying_type"},
    {"CompletenessOfFunction",
     [](TYPE_PKG &p) { p.mk_func(p.int_t, false, true, false, cck_norm, 0, 0)->set_is_complete(true); },
     "Bad kind:  TYPE::set_is_complete"},
    {"ElemOfInt", [](TYPE_PKG &p) { p.int_t->elem_type(); }, "Bad kind:  TYPE::elem_type()"},
    {"OrphanArray", [](TYPE_PKG &) { TYPE(TYPE::tpk_array, 0, 0, nullptr).elem_type(); },
     "orphan type:  TYPE::elem_type()"},
    {"BareKind", [](TYPE_PKG &) { TYPE t(TYPE::tpk_integral); }, "Bad type kind:  TYPE::TYPE(KIND)"},
    {"ClassKind", [](TYPE_PKG &) { TYPE t(TYPE::tpk_enum, "E", 0, 0); },
     "Bad type kind:  TYPE::TYPE(KIND, const char *, int, int)"},
    {"SubpartsKind", [](TYPE_PKG &) { TYPE t(static_cast<TYPE::KIND>(15), 0, 0, nullptr); },
     "bad kind: TYPE::create_subparts"},
    {"IntKind", [](TYPE_PKG &p) { p.mk_int(static_cast<IKIND>(12), true); }, "Bad kind: TYPE_PKG::mk_int"},
    {"FltptKind", [](TYPE_PKG &p) { p.mk_fltpt(static_cast<FKIND>(3)); },
     "Bad fltpt_kind: TYPE_PKG::mk_fltpt"},
    {"EkindOfBadInt",
     [](TYPE_PKG &p) { p.mk_int(static_cast<IKIND>(40), true, 8, 8, false, false)->ekind(); },
     "Bad kind: TYPE::ekind()"},
    {"PrintOfBadInt",
     [](TYPE_PKG &p) { p.mk_int(static_cast<IKIND>(40), true, 8, 8, false, false)->print(false, false); },
     "Bad kind: TYPE::print()"},
    {"PrintOfBadFloat", [](TYPE_PKG &p) { p.mk_fltpt(static_cast<FKIND>(7), 32, 32)->print(false, false); },
     "Bad fkind: TYPE::print()"},
};

// ValuesIn copies the rows, and the lambda names each case after its row.
INSTANTIATE_TEST_SUITE_P(Messages, TypeFatal, testing::ValuesIn(fatal_rows),
                         [](const testing::TestParamInfo<Fatal> &i) { return std::string(i.param.name); });

} // namespace
