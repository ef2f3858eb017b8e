/*
 * Checks the package that creates and owns type nodes. Building a pointer, qualifier or array
 * twice with equal arguments returns one node, while structs and enums get a new node per call.
 * Derived nodes hang in their base's list, which the tests walk to see what is registered or
 * deleted. The tree and the ABI are shared between packages, so tests that change them depend on
 * the order of creation, destruction and reset.
 */
#include "test_tp_support.h"

#include <climits>
#include <cstring>

namespace {

using TypePkg = TypePkgTest;

bool in_based_list(const TYPE *base, const TYPE *t) {
    for (TYPE *x = base->based_types(); x; x = x->next_based())
        if (x == t) return true;
    return false;
}

TEST_F(TypePkg, BasicTypesAndUids) {
    // Sizes and alignments are in bits. Under the default ABI the 64-bit types align to 32.
    struct Row {
        TYPE *t;
        int size;
        uint32_t align;
    } rows[] = {{p->int_t, 32, 32},     {p->llong_t, 64, 32}, {p->ullong_t, 64, 32}, {p->double_t, 64, 32},
                {p->ldouble_t, 64, 32}, {p->void_t, 0, 8},    {p->bool_t, 8, 8},     {p->wchar_t_t, 16, 8},
                {p->ushort_t, 16, 16},  {p->float_t, 32, 32}, {p->voidptr_t, 32, 32}};
    for (const Row &r : rows) {
        EXPECT_EQ(r.t->size(), r.size) << r.t->print(false, false);
        EXPECT_EQ(r.t->align(), r.align) << r.t->print(false, false);
        EXPECT_EQ(r.t->tp(), p);
    }
    EXPECT_EQ(p->root()->uid(), 1);
    EXPECT_EQ(p->void_t->uid(), 2);
    EXPECT_EQ(p->voidptr_t->type_pointed_to(), p->void_t);
    EXPECT_TRUE(p->schar_t->has_explicit_sign());
    // The basic types take uids up to 18, so the counter stands at 19; creating them in another
    // order or number moves these values.
    EXPECT_EQ(p->ldouble_t->uid(), 18);
    EXPECT_EQ(p->next_guid(), 19);
    EXPECT_EQ(p->int_t->base_type(), p->root());
    EXPECT_TRUE(in_based_list(p->root(), p->int_t));
    EXPECT_EQ(TYPE_PKG::tp_count(), 1);
    EXPECT_FALSE(TYPE_PKG::is_eabi());
}

TEST(TypePkgAbi, EabiAlignsTheWideTypesTo64) {
    // The ABI is set before the package exists, because the basic types get their alignment when
    // they are created.
    TYPE_PKG::set_abi(ak_eabi);
    {
        // The scope ends the package before the shared state is reset.
        TYPE_PKG p;
        EXPECT_EQ(p.llong_t->align(), 64u);
        EXPECT_EQ(p.double_t->align(), 64u);
        EXPECT_EQ(p.int_t->align(), 32u);
    }
    TYPE_PKG::reset_for_tests();
    EXPECT_EQ(TYPE_PKG::abi(), ak_vqabi);
}

TEST_F(TypePkg, ExactTypesAreOneNode) {
    TYPE *ptr = p->mk_ptr(p->int_t);
    // Reading next_guid() uses nothing up, so an unchanged value shows that no id was spent on a
    // new node.
    int guid = p->next_guid();
    EXPECT_EQ(p->mk_ptr(p->int_t), ptr);
    EXPECT_EQ(p->next_guid(), guid);
    TYPE *p16 = p->mk_ptr(p->int_t, 16, 32);
    EXPECT_NE(p16, ptr);
    EXPECT_EQ(p16->size(), 16);

    EXPECT_EQ(p->mk_qual(p->int_t, 0), p->int_t);
    TYPE *ci = p->mk_qual(p->int_t, TQ_CONST);
    EXPECT_EQ(p->mk_qual(ci, TQ_CONST), ci);
    // Qualifiers merge into one node directly over int, so the order in which const and volatile
    // are added does not matter.
    TYPE *cv = p->mk_qual(p->mk_qual(p->int_t, TQ_VOLATILE), TQ_CONST);
    EXPECT_EQ(p->mk_qual(ci, TQ_VOLATILE), cv);
    EXPECT_EQ(cv->imm_qual_kind(), TQ_CONST | TQ_VOLATILE);
    EXPECT_EQ(cv->imm_type_qualified(), p->int_t);

    EXPECT_EQ(p->mk_typedef("size_t", false, p->uint_t, false),
              p->mk_typedef("size_t", false, p->uint_t, false));
    EXPECT_NE(p->mk_typedef("size_t", false, p->uint_t, false),
              p->mk_typedef("size_t", true, p->uint_t, false));
    EXPECT_EQ(p->mk_array(p->int_t, false, 3, true), p->mk_array(p->int_t, false, 3, true));
    EXPECT_NE(p->mk_array(p->int_t, false, 3, true), p->mk_array(p->int_t, false, 3, false));
}

TEST_F(TypePkg, UserTypesAreNeverFolded) {
    TYPE *s1 = frozen(p->mk_struct("S"));
    TYPE *s2 = frozen(p->mk_struct("S"));
    EXPECT_NE(s1, s2);
    EXPECT_NE(s1->uid(), s2->uid());
    EXPECT_TRUE(in_based_list(p->root(), s1) && in_based_list(p->root(), s2));
    // A typedef of a user type is not folded either, though pointers to the same struct are.
    EXPECT_NE(p->mk_typedef("T", false, s1, false), p->mk_typedef("T", false, s1, false));
    EXPECT_EQ(p->mk_ptr(s1), p->mk_ptr(s1));
    EXPECT_NE(p->mk_ptr(s1), p->mk_ptr(s2));
    TYPE *e1 = enum_of("E", {{"A", 0}});
    EXPECT_NE(enum_of("E", {{"A", 0}}), e1);
}

TEST_F(TypePkg, FunctionsFoldUnlessAlreadyPointedTo) {
    TYPE *f1 = func_of(p->int_t, {p->schar_t});
    EXPECT_TRUE(f1->is_registered() && in_based_list(p->int_t, f1));
    int guid = p->next_guid();
    EXPECT_EQ(func_of(p->int_t, {p->schar_t}), f1);
    EXPECT_EQ(p->next_guid(), guid);
    EXPECT_NE(func_of(p->int_t, {p->uchar_t}), f1);
    EXPECT_NE(func_of(p->int_t, {p->schar_t, p->schar_t}), f1);

    TYPE *f3 = p->mk_func(p->int_t, false, true, false, cck_norm, 0, 0);
    f3->add_arg(new fkPARAM(p->schar_t, false));
    // The pointer now refers to f3, so freezing cannot swap in the equal f1 without leaving the
    // pointer on a discarded node. Callers should go on with the result of frozen(), which may be
    // another node.
    TYPE *fp = p->mk_ptr(f3);
    EXPECT_FALSE(f3->is_registered());
    TYPE *kept = frozen(f3);
    EXPECT_EQ(kept, f3);
    EXPECT_NE(kept, f1);
    EXPECT_EQ(fp->base_type(), f3);
}

TEST_F(TypePkg, DeleteTypeTreeSingleNodes) {
    TYPE *ptr = p->mk_ptr(p->int_t);
    // The flags are recursive, then force.
    p->delete_type_tree(p->int_t, false, false); // has a derived type: left alone
    EXPECT_TRUE(in_based_list(p->root(), p->int_t));
    p->delete_type_tree(ptr, false, false);
    EXPECT_FALSE(in_based_list(p->int_t, ptr));
    EXPECT_EQ(p->int_t->based_types(), nullptr);
    TYPE *again = p->mk_ptr(p->int_t);
    EXPECT_TRUE(in_based_list(p->int_t, again));

    // A subtree deleted on its own leaves no dangling entry in its base's list.
    TYPE *pp = p->mk_ptr(again);
    p->mk_qual(pp, TQ_CONST);
    p->delete_type_tree(again, true, false);
    EXPECT_EQ(p->int_t->based_types(), nullptr);
}

TEST_F(TypePkg, SecondPackageSharesTheTree) {
    TYPE *arr = p->mk_array(p->int_t, false, 4, true);
    TYPE *carr = p->mk_qual(arr, TQ_CONST);
    auto second = std::make_unique<TYPE_PKG>();
    EXPECT_EQ(TYPE_PKG::tp_count(), 2);
    EXPECT_EQ(second->int_t, p->int_t);
    EXPECT_EQ(second->root(), p->root());
    // The tree already exists, so the second package creates no basic types and its own counter is
    // still at 1.
    EXPECT_EQ(second->next_guid(), 1);

    // The first package leaves; its nodes stay usable through the one that remains.
    pkg.reset();
    // p is dangling from here on, so the rest goes through second.
    EXPECT_EQ(TYPE_PKG::tp_count(), 1);
    EXPECT_EQ(arr->tp(), second.get());
    TYPE *ci = carr->elem_type(); // builds const int through the owner
    EXPECT_EQ(ci->tp(), second.get());
    EXPECT_EQ(ci, second->mk_qual(second->int_t, TQ_CONST));
    // The last package takes the tree with it.
    second.reset();
    EXPECT_EQ(TYPE_PKG::root_type(), nullptr);
}

TEST_F(TypePkg, FakeNames) {
    // Each generated name takes the next number, so an extra or reordered call shifts the values
    // below.
    EXPECT_STREQ(make_fake_name(), "$$fake0");
    EXPECT_STREQ(make_fake_name(), "$$fake1");
    EXPECT_TRUE(is_fake_name("$$fake"));
    EXPECT_FALSE(is_fake_name("$$fak"));
    EXPECT_FALSE(is_fake_name(nullptr));
    EXPECT_STREQ(TYPE_PKG::fix_fake_name("S").c_str(), "S");
    // A fake name is replaced even when passed in explicitly, which keeps generated names
    // distinct; a real name passes through.
    EXPECT_STREQ(TYPE_PKG::fix_fake_name("$$fake0").c_str(), "$$fake2");
    EXPECT_STREQ(TYPE_PKG::fix_fake_name(nullptr).c_str(), "$$fake3");
    TYPE *a = frozen(p->mk_struct(nullptr));
    TYPE *b = frozen(p->mk_struct("$$fake4"));
    EXPECT_STREQ(a->name(), "$$fake4");
    EXPECT_STREQ(b->name(), "$$fake5");
    EXPECT_STREQ(p->mk_typedef(nullptr, false, p->int_t, false)->name(), "$$fake6");
}

TEST_F(TypePkg, ArraySizesSaturate) {
    EXPECT_EQ(p->mk_array(p->int_t, false, 10, true)->size(), 320);
    // 16 * 1024 * 1024 * 8 is 2^27 bits, and 64 of them make 2^33, which is over INT_MAX, so the
    // size is clamped.
    TYPE *big = frozen(p->mk_struct("Big", 16 * 1024 * 1024 * 8, 32, true, 0, false));
    TYPE *arr = p->mk_array(big, false, 64, true);
    EXPECT_EQ(arr->size(), INT_MAX);
    EXPECT_EQ(arr->align(), 32u);
    // Another multiplication starts from the clamped value and must not wrap round.
    EXPECT_EQ(p->mk_array(arr, false, 2, true)->size(), INT_MAX);
    EXPECT_EQ(tp_clamp_size(int64_t(1) << 40), INT_MAX);
    EXPECT_EQ(tp_clamp_size(-(int64_t(1) << 40)), INT_MIN);
    EXPECT_EQ(tp_clamp_size(12345), 12345);
}

} // namespace
