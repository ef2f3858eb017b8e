/*
 * Checks how equal types from different translation units are recognised and linked. The tests
 * build one version of a type, call unit() to start another unit, build a second version and merge
 * the two. merge_types() compares a given pair, while find_compatible_type() searches for an
 * earlier partner. A link makes the earlier node the representative that get_equiv() returns.
 * Order matters, since links do not point to a later unit or stay within one unit.
 */
#include "test_tp_support.h"

namespace {

class TypeMerge : public TypePkgTest {
protected:
    // Types made after this call belong to a new translation unit.
    void unit() { p->new_trans_unit(); }
    // Needs a struct with at least two members; in the list structs the second is the next
    // pointer.
    static TYPE *next_member_type(TYPE *s) { return s->mdata()->next->type(); }
};

// S holds a pointer to S, so comparing two copies leads back to the pair being compared. The merge
// has to stop there and link the pointer types as well.
TEST_F(TypeMerge, RecursiveStructAcrossUnits) {
    unit();
    TYPE *s1 = list_struct("S");
    unit();
    TYPE *s2 = list_struct("S");
    int uid1 = s1->uid();
    ASSERT_NE(s2->uid(), uid1);

    EXPECT_TRUE(find_compatible_type(s2));
    EXPECT_EQ(s2->get_equiv(), s1);
    EXPECT_EQ(s2->uid(), uid1);
    EXPECT_EQ(next_member_type(s2)->get_equiv(), next_member_type(s1));
    EXPECT_EQ(s2->mdata()->type()->get_equiv(), s1->mdata()->type());
    EXPECT_TRUE(find_compatible_type(next_member_type(s2)));
    EXPECT_EQ(s1->get_equiv(), s1);
    // A finished merge leaves the id at 0.
    EXPECT_EQ(s1->csu_merge_id(), 0u);

    unit();
    TYPE *s3 = list_struct("S");
    EXPECT_TRUE(find_compatible_type(s3));
    // The third copy links straight to s1, not to s2.
    EXPECT_EQ(s3->get_equiv(), s1);
    EXPECT_EQ(s3->uid(), uid1);
    EXPECT_EQ(next_member_type(s3)->get_equiv(), next_member_type(s1));
    EXPECT_TRUE(s3->is_merged());
}

TEST_F(TypeMerge, DerivedTypesSearchUnderTheirBaseRepresentative) {
    unit();
    TYPE *s1 = list_struct("S");
    TYPE *t1 = p->mk_typedef("T", false, s1, false);
    EXPECT_FALSE(find_compatible_type(s1)); // nothing earlier, but now searched
    EXPECT_TRUE(s1->is_merged());
    unit();
    TYPE *s2 = list_struct("S");
    TYPE *t2 = p->mk_typedef("T", false, s2, false);
    EXPECT_TRUE(find_compatible_type(t2)); // finds S first, then T among S's derived types
    EXPECT_EQ(s2->get_equiv(), s1);
    EXPECT_EQ(t2->get_equiv(), t1);
    EXPECT_EQ(t2->uid(), t1->uid());

    TYPE *loose = p->mk_struct("L");
    EXPECT_FALSE(find_compatible_type(loose)); // never registered
    frozen(loose);
}

TEST_F(TypeMerge, DeclarationAgainstDefinition) {
    unit();
    TYPE *decl = frozen(p->mk_struct("D"));
    TYPE *edecl = enum_of("E", {});
    unit();
    TYPE *def = list_struct("D");
    TYPE *edef = enum_of("E", {{"A", 0}});

    // Compatible, but the link would point to a later unit.
    EXPECT_TRUE(merge_types(def, decl));
    EXPECT_EQ(def->get_equiv(), def);
    EXPECT_EQ(decl->get_equiv(), decl);
    // The later, complete enumeration links to the earlier declaration.
    EXPECT_TRUE(find_compatible_type(edef));
    // The declaration remains the representative although it has no enumerators.
    EXPECT_EQ(edef->get_equiv(), edecl);
}

struct CsuCase {
    const char *label;
    TYPE::KIND k1;
    // Null stands for an unnamed type, which gets a generated fake name.
    const char *n1;
    TYPE::KIND k2;
    const char *n2;
    bool merges;
};

class TypeMergeCsu : public TypeMerge, public testing::WithParamInterface<CsuCase> {};

TEST_P(TypeMergeCsu, NamesAndKinds) {
    const CsuCase &c = GetParam();
    unit();
    TYPE *a = list_struct(c.n1, c.k1);
    unit();
    TYPE *b = list_struct(c.n2, c.k2);
    EXPECT_EQ(merge_types(b, a), c.merges);
    EXPECT_EQ(b->get_equiv(), c.merges ? a : b);
}

// A fake name matches another fake name or a real one, and struct and class are interchangeable,
// but a struct does not merge with a union.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeMergeCsu,
    testing::Values(CsuCase{"SameName", TYPE::tpk_struct, "S", TYPE::tpk_struct, "S", true},
                    CsuCase{"OtherName", TYPE::tpk_struct, "S", TYPE::tpk_struct, "T", false},
                    CsuCase{"BothFake", TYPE::tpk_struct, nullptr, TYPE::tpk_struct, nullptr, true},
                    CsuCase{"FakeAndReal", TYPE::tpk_struct, nullptr, TYPE::tpk_struct, "T", true},
                    CsuCase{"ClassAndStruct", TYPE::tpk_class, "S", TYPE::tpk_struct, "S", true},
                    CsuCase{"StructAndUnion", TYPE::tpk_struct, "S", TYPE::tpk_union, "S", false},
                    CsuCase{"UnionAndUnion", TYPE::tpk_union, "U", TYPE::tpk_union, "U", true}),
    [](const testing::TestParamInfo<CsuCase> &i) { return std::string(i.param.label); });

TEST_F(TypeMerge, IncompleteFakeNamedStructsStayApart) {
    unit();
    // An incomplete struct offers no members to compare, and a fake name proves nothing. Complete
    // unnamed structs do merge, as the BothFake case shows.
    TYPE *a = frozen(p->mk_struct(nullptr));
    unit();
    TYPE *b = list_struct(nullptr);
    EXPECT_FALSE(merge_types(b, a));
}

TEST_F(TypeMerge, MemberDifferencesPreventMerging) {
    unit();
    TYPE *a = list_struct("S");
    unit();
    TYPE *b = p->mk_struct("S", 64, 32, true, 0, false);
    b->add_mdata(new fkMDATA(p->int_t, "a", fk_public, 0, true, 3)); // a bit-field this time
    b->add_mdata(new fkMDATA(p->mk_ptr(b), "next", fk_public, 32, false, 32));
    frozen(b);
    EXPECT_FALSE(merge_types(b, a));
    // A refused merge leaves no link, and both merge ids are 0.
    EXPECT_EQ(b->get_equiv(), b);
    EXPECT_EQ(a->csu_merge_id(), 0u);
    EXPECT_EQ(b->csu_merge_id(), 0u);
}

TEST_F(TypeMerge, EnumeratorsMatchByNameInAnyOrder) {
    // The earlier enum has A = 0 and B = 1. Reordering still merges, while B = 2 or a lone A does
    // not: names, values and count have to agree.
    struct Row {
        std::vector<std::pair<const char *, int>> later;
        bool merges;
    } rows[] = {{{{"B", 1}, {"A", 0}}, true}, {{{"A", 0}, {"B", 2}}, false}, {{{"A", 0}}, false}};
    for (const Row &r : rows) {
        unit();
        TYPE *e1 = enum_of("E", {{"A", 0}, {"B", 1}});
        unit();
        TYPE *e2 = enum_of("E", r.later);
        EXPECT_EQ(merge_types(e2, e1), r.merges);
        EXPECT_EQ(e2->get_equiv(), r.merges ? e1 : e2);
    }
}

TEST_F(TypeMerge, FirstParameterMayDifferByConstOnly) {
    unit();
    TYPE *f1 = func_of(p->int_t, {p->int_t, p->int_t});
    unit();
    // Const on the first parameter is tolerated; volatile there, const on the second parameter or
    // another return type is not.
    TYPE *fc = func_of(p->int_t, {p->mk_qual(p->int_t, TQ_CONST), p->int_t});
    TYPE *fv = func_of(p->int_t, {p->mk_qual(p->int_t, TQ_VOLATILE), p->int_t});
    TYPE *fc2 = func_of(p->int_t, {p->int_t, p->mk_qual(p->int_t, TQ_CONST)});
    TYPE *fr = func_of(p->long_t, {p->int_t, p->int_t});
    EXPECT_TRUE(merge_types(fc, f1));
    EXPECT_FALSE(merge_types(fv, f1));
    EXPECT_FALSE(merge_types(fc2, f1));
    EXPECT_FALSE(merge_types(fr, f1));
    EXPECT_EQ(fc->get_equiv(), fc); // functions are never linked
}

TEST_F(TypeMerge, ArraysByElementCount) {
    unit();
    TYPE *s1 = list_struct("S");
    TYPE *a3 = p->mk_array(p->int_t, false, 3, true);
    TYPE *s1x3 = p->mk_array(s1, false, 3, true);
    unit();
    TYPE *s2 = list_struct("S");
    TYPE *open = p->mk_array(p->int_t, false);
    TYPE *a4 = p->mk_array(p->int_t, false, 4, true);
    TYPE *s2x3 = p->mk_array(s2, false, 3, true);

    // An open array is compatible with int[3] but is not linked to it, while 4 against 3 elements
    // fails.
    EXPECT_TRUE(merge_types(open, a3));
    EXPECT_EQ(open->get_equiv(), open);
    EXPECT_FALSE(merge_types(a4, a3));
    // Linking the arrays also links their element types, s2 to s1.
    EXPECT_TRUE(find_compatible_type(s2x3));
    EXPECT_EQ(s2x3->get_equiv(), s1x3);
    EXPECT_EQ(s2->get_equiv(), s1);
}

TEST_F(TypeMerge, IdenticalNodesOfOneUnitAreNotLinked) {
    unit();
    TYPE *a = list_struct("S");
    TYPE *b = list_struct("S");
    // The nodes match, but a link needs an earlier unit, so each stays its own representative.
    EXPECT_TRUE(merge_types(b, a));
    EXPECT_EQ(b->get_equiv(), b);
    EXPECT_EQ(a->get_equiv(), a);
}

// A uid that has been referenced must survive. With neither node or just the old one referenced, n
// takes o's uid; with just the new one, o takes n's. If both are referenced, neither uid can
// change, so no link is made.
TEST_F(TypeMerge, UidHandOverFollowsTheReferencedNode) {
    struct Row {
        bool ref_old, ref_new, linked;
    } rows[] = {{false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const Row &r : rows) {
        unit();
        TYPE *o = list_struct("S");
        unit();
        TYPE *n = list_struct("S");
        int uo = o->uid(), un = n->uid();
        if (r.ref_old) o->set_referenced();
        if (r.ref_new) n->set_referenced();
        n->set_equiv(o);
        EXPECT_EQ(n->get_equiv() == o, r.linked);
        EXPECT_EQ(o->uid(), r.ref_new && !r.ref_old ? un : uo);
        EXPECT_EQ(n->uid(), r.linked && !r.ref_new ? uo : un);
        o->set_equiv(n); // never towards a later unit
        // equiv() gives the raw link, null when unset, whereas get_equiv() falls back to the node
        // itself.
        EXPECT_EQ(o->equiv(), nullptr);
    }
}

TEST_F(TypeMerge, TypedefsShareSizeAndLink) {
    unit();
    TYPE *t1 = p->mk_typedef("word", false, p->int_t, false);
    unit();
    TYPE *t2 = p->mk_typedef("word", false, p->int_t, 0, 32, false);
    TYPE *other = p->mk_typedef("dword", false, p->int_t, false);
    TYPE *cpp = p->mk_typedef("dword", true, p->int_t, false);
    // Identical typedefs of a basic type fold into one node, which would leave nothing to merge.
    ASSERT_NE(t1, t2);
    EXPECT_TRUE(merge_types(t2, t1));
    // After the merge t2 reports 32 bits, the size of the int beneath it.
    EXPECT_EQ(t2->size(), 32);
    EXPECT_EQ(t2->get_equiv(), t1);
    EXPECT_FALSE(merge_types(other, t1));
    EXPECT_TRUE(merge_types(cpp, t1)); // a C and a C++ typedef may differ in name
    EXPECT_TRUE(merge_types(p->int_t, t1));
}

} // namespace
