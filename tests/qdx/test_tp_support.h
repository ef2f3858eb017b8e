/*
 * Gives each test one new type package and helpers that build finished types in it. SetUp checks
 * that no package is counted, resets the shared state and only then creates the package; TearDown
 * destroys it and expects the root type to be gone. The helpers work through p and register what
 * they build with type_frozen.
 */
#ifndef TEST_TP_SUPPORT_H
#define TEST_TP_SUPPORT_H

// Shared fixture of the type-package tests: a fresh process-wide state and one live package.

#include "tp_pkg.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

class TypePkgTest : public testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so p is not used while it is still
    // null.
    void SetUp() override {
        ASSERT_EQ(TYPE_PKG::tp_count(), 0);
        TYPE_PKG::reset_for_tests();
        pkg = std::make_unique<TYPE_PKG>();
        p = pkg.get();
    }
    void TearDown() override {
        pkg.reset();
        EXPECT_EQ(TYPE_PKG::root_type(), nullptr);
    }

    // Registers a finished function, enumeration or class.
    TYPE *frozen(TYPE *t) {
        p->type_frozen(t);
        return t;
    }
    // struct NAME { int a; struct NAME *next; }
    TYPE *list_struct(const char *name, TYPE::KIND k = TYPE::tpk_struct) {
        // Any kind other than class or union ends up as a struct.
        TYPE *s = k == TYPE::tpk_class   ? p->mk_class(name, 64, 32, true, 0, false)
                  : k == TYPE::tpk_union ? p->mk_union(name, 64, 32, true, 0, false)
                                         : p->mk_struct(name, 64, 32, true, 0, false);
        s->add_mdata(new fkMDATA(p->int_t, "a", fk_public, 0, false, 32));
        // The pointer to s is made before s is frozen, which closes the cycle.
        s->add_mdata(new fkMDATA(p->mk_ptr(s), "next", fk_public, 32, false, 32));
        return frozen(s);
    }
    TYPE *enum_of(const char *name, const std::vector<std::pair<const char *, int>> &etors) {
        TYPE *e = p->mk_enum(name, p->uint_t);
        for (auto &[n, v] : etors) e->add_etor(new fkETOR(n, v));
        // An empty list leaves the enumeration incomplete, though it is still frozen.
        if (!etors.empty()) e->set_is_complete(true);
        return frozen(e);
    }
    TYPE *func_of(TYPE *ret, const std::vector<TYPE *> &params) {
        TYPE *f = p->mk_func(ret, false, true, false, cck_norm, 0, 0);
        for (TYPE *t : params) f->add_arg(new fkPARAM(t, t->is_reference()));
        return frozen(f);
    }

    // pkg owns the package and p merely points to it, so p dangles once TearDown has run.
    std::unique_ptr<TYPE_PKG> pkg;
    TYPE_PKG *p = nullptr;
};

#endif
