// The profiler tests' program: an object with functions from debug information, over a
// fresh fake target and fresh profiler, symbol and state tables.
#ifndef LOADER_TESTS_PROF_FIXTURE_H
#define LOADER_TESTS_PROF_FIXTURE_H

#include "armload_obj.h"
#include "armload_prof.h"
#include "breaks.h"
#include "cio.h"
#include "loader.h"
#include "run.h"

#include "fake_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ProfFixture : public ::testing::Test {
protected:
    armload::Object obj;
    std::vector<std::unique_ptr<armload::FuncRec>> funcs;

    void SetUp() override {
        fake::reset();
        loader_reset(armload_variant);
        armload::symtab_reset();
        armload::prof_reset();
        bp_reset();
        reset_getclk();
        cio_reset();
        clear_stchanges();
        armload::curr_obj = &obj;
        obj.fname = "/work/prog.coff";
        armload::SectHdr text;
        text.name = ".text";
        text.s_size = 0x1000000; // every function of the tests lies in it
        obj.sect_hdrs.push_back(text);
        fake::T.calls.clear();
    }
    void TearDown() override {
        armload::curr_obj = nullptr;
        armload::symtab_reset();
        armload::prof_reset();
        armload::valid_entry_point = 0;
        clear_stchanges();
    }
    // A function of source file 0 as debug information gives it; the stored name has the
    // toolchain's '_'.
    armload::FuncRec *func(const char *name, uint32_t start, uint32_t end, int line = 0) {
        auto f = std::make_unique<armload::FuncRec>();
        f->f_name = name;
        f->f_oname = std::string("_") + name;
        f->f_astart = start;
        f->f_aend = end;
        f->from_dwarf = true;
        f->dw_line = static_cast<uint32_t>(line);
        f->f_file = 0;
        obj.fun_list.insert(obj.fun_list.begin(), f.get());
        funcs.push_back(std::move(f));
        return funcs.back().get();
    }
};

#endif
