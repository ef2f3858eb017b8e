// The loader's functions, globals and branch sites from the program's debug information:
// the programs of tests/kestrel/debug in both byte orders, and entries of hand-built
// information that the facade cannot answer for.
#include "../qdx/test_dw_builder.h"
#include "cload.h"
#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_defs.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Has to match the definition in test_cload_child.cpp, since no header shared by the two files
// declares it.
std::string run_in_child(const std::function<std::string()> &body, int *status);

namespace {

#ifndef KESTREL_DEBUG_DIR
#define KESTREL_DEBUG_DIR TEST_BINARY_DIR "/tests/kestrel/debug/programs"
#endif

// The anonymous namespace lets this helper and load reuse the names in test_cload.cpp without
// clashing at link time.
std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Drops the addresses that cload reports, as these tests look just at the debug information. The
// whole address space is made mergeable first, and a missing file ends the process, so call it in
// a child.
exec_file_t *load(const std::string &path) {
    setMemAttribute(0, 0xFFFFFFFF, 0, 1);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        _exit(99);
    }
    exec_file_t *e = new_exec_file();
    uint32_t entry, little, cio_stop, cio_buffer, exit_address, args_address, args_size;
    cload(e, f, &entry, &little, &cio_stop, &cio_buffer, &exit_address, &args_address, &args_size);
    return e;
}

// Walks the functions by address. The range ends at the last word and not one past it: a function
// of 56 bytes at 0x10000 prints as 00010000-00010034.
std::string functions(exec_file_t *e) {
    std::string s = "functions " + std::to_string(get_num_functions(e)) + ":";
    char *name, *file;
    uint32_t first, last, entry;
    for (uint32_t ok = function_list_init(e, &name, &first, &last, &entry, &file); ok;
         ok = function_list_next(e, &name, &first, &last, &entry, &file))
        s += std::string(" ") + name + "(" + file + ")" + hex(first) + "-" + hex(last) + "@" + hex(entry);
    return s + "\n";
}

// The caller owns the array and releases it with free. Starting from null keeps that valid when
// there are no sites.
std::string branches(exec_file_t *e) {
    coff_branch_info_t *b = nullptr;
    const uint32_t n = coff_get_branch_info(e, &b);
    std::string s = "branches " + std::to_string(n) + ":";
    for (uint32_t i = 0; i < n; ++i) s += " " + hex(b[i].address) + "/" + std::to_string(b[i].kind);
    free(b);
    return s + "\n";
}

// Prints name, address, size, section number and function flag, in the order the records are
// stored.
std::string records(exec_file_t *e) {
    std::string s = "records " + std::to_string(coff_get_num_sym(e)) + ":";
    for (uint32_t i = 0; i < coff_get_num_sym(e); ++i) {
        coff_sym_t r;
        coff_get_sym(e, i, &r);
        s += std::string(" ") + r.name + "@" + hex(r.address) + "+" + std::to_string(r.size) + "/" +
             std::to_string(r.section) + "/" + std::to_string(r.is_function);
    }
    return s + "\n";
}

// The parameter is the part of the program's file name that gives target and byte order. Both
// programs are held to the same expected text, so an address or size read in the wrong order
// fails.
class CloadDebug : public testing::TestWithParam<const char *> {};

// main calls work twice and leaves through exit (a call that returns); work returns.
TEST_P(CloadDebug, FunctionsGlobalsAndBranchSites) {
    const std::string path = std::string(KESTREL_DEBUG_DIR) + "/calls_" + GetParam() + ".out";
    int status;
    const std::string got = run_in_child(
        [&] {
            exec_file_t *e = load(path);
            std::string s = functions(e) + branches(e) + records(e);
            // 9 is not a real flag value, so the 0 in the expected text must have been written by
            // the look-up.
            uint32_t value = 0, is_text = 9;
            const int found = symbol_lookup_name(e, "_counter", &value, &is_text);
            s += "global " + std::to_string(found) + " " + hex(value) + "/" + std::to_string(is_text) + "\n";
            s += "by address";
            // 0x10054 is the last word of _work and still gives 1. 0x100d4 is the first address
            // after _exit and gives 4, the function count, which means no function.
            for (uint32_t a : {0x10000u, 0x10040u, 0x10054u, 0x10058u, 0x100d4u})
                s += " " + std::to_string(lookup_function_num_by_address(e, a));
            s += "\nentry " + std::to_string(is_function_entry(e, 0x10038)) +
                 std::to_string(is_function_entry(e, 0x1003c));
            // The first pair goes from the return site in _work back into _main and counts as a
            // return. The second stays inside _work and does not.
            s += " return " + std::to_string(is_function_return(e, 0x10050, 0x10010)) +
                 std::to_string(is_function_return(e, 0x10040, 0x10044)) + "\n";
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    // Kind 1 marks the two calls of _work, 2 the call of _exit that also leaves _main, and 0 the
    // plain return. Sizes and ranges have to agree: _write has 116 bytes, 0x74, so 0x10058 plus
    // 0x74 is 0x100cc, where _exit starts.
    EXPECT_EQ(
        got, "functions 4: _main(calls.c)00010000-00010034@00010000 _work(calls.c)00010038-00010054@00010038 "
             "_write(rt.c)00010058-000100c8@00010058 _exit(rt.c)000100cc-000100d0@000100cc\n"
             "branches 4: 00010008/1 00010018/1 00010030/2 00010050/0\n"
             "records 5: counter@00020000+4/1/0 _main@00010000+56/0/1 _work@00010038+32/0/1 "
             "_write@00010058+116/0/1 _exit@000100cc+8/0/1\n"
             "global 1 00020000/0\n"
             "by address 0 1 1 2 4\n"
             "entry 10 return 10\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, CloadDebug, testing::Values("dzv-a_le", "dzv-a_be"));

// Entries a linked program can hold but the facade would end the run on, or that name no
// code: each is left out or read without it, and the rest still loads.
TEST(CloadDebugEntries, UnanswerableEntriesAreLeftOut) {
    int status;
    const std::string got = run_in_child(
        [] {
            // Codes start at 1 because DWARF reserves abbreviation code 0 for the null entry that
            // closes a list of children.
            enum { CU = 1, FUNC, NOHIGH, NONAME, NOSYM, VAR, LOCAL, CALL, NOADDR };
            DwarfBuilder b;
            b.decl(CU, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}});
            // Entries in the unit carry no attribute names, so the values written for FUNC below
            // must follow this order and these forms exactly. The true says that the entry has
            // children, so each FUNC needs a closing null even when it is empty.
            b.decl(FUNC, DW_TAG_subprogram, true,
                   {{DW_AT_name, DW_FORM_string},
                    {DW_AT_symbol_name, DW_FORM_string},
                    {DW_AT_low_pc, DW_FORM_addr},
                    {DW_AT_high_pc, DW_FORM_addr}});
            // Without a high address the size of the function cannot be told, which is the case
            // this declaration sets up.
            b.decl(NOHIGH, DW_TAG_subprogram, false,
                   {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}});
            b.decl(NONAME, DW_TAG_subprogram, false,
                   {{DW_AT_symbol_name, DW_FORM_string},
                    {DW_AT_low_pc, DW_FORM_addr},
                    {DW_AT_high_pc, DW_FORM_addr}});
            b.decl(
                NOSYM, DW_TAG_subprogram, false,
                {{DW_AT_name, DW_FORM_string}, {DW_AT_low_pc, DW_FORM_addr}, {DW_AT_high_pc, DW_FORM_addr}});
            b.decl(VAR, DW_TAG_variable, false,
                   {{DW_AT_name, DW_FORM_string},
                    {DW_AT_symbol_name, DW_FORM_string},
                    {DW_AT_location, DW_FORM_block1}});
            b.decl(LOCAL, DW_TAG_variable, false,
                   {{DW_AT_name, DW_FORM_string}, {DW_AT_location, DW_FORM_block1}});
            b.decl(CALL, DW_TAG_branch, false,
                   {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_name, DW_FORM_string}, {DW_AT_call, DW_FORM_flag}});
            // Differs from CALL by the missing address alone, so the branch list has nothing to
            // record for it.
            b.decl(NOADDR, DW_TAG_branch, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_call, DW_FORM_flag}});
            b.end_table();
            b.begin_unit();
            b.code(CU), b.str("a.c");
            // The usable function: 0x140 minus 0x100 gives the 64 bytes in the expected text. The
            // two branch entries that follow are its children, up to the null.
            b.code(FUNC), b.str("f"), b.str("_f"), b.d4(0x100), b.d4(0x140);
            b.code(CALL), b.d4(0x110), b.str("_g"), b.d1(1);
            b.code(NOADDR), b.str("_g"), b.d1(1);
            b.null();
            b.code(FUNC), b.str("dropped"), b.str("_dropped"), b.d4(0), b.d4(0); // the linker's leftover
            b.null();
            // The end lies below the start, so an unsigned subtraction would wrap round to a huge
            // size. The entry must not reach the function list.
            b.code(FUNC), b.str("backwards"), b.str("_backwards"), b.d4(0x180), b.d4(0x170);
            b.null();
            b.code(NOHIGH), b.str("nohigh"), b.d4(0x200);
            // One of the two names is enough: this function is listed by its linker name and the
            // next one by its source name.
            b.code(NONAME), b.str("_noname"), b.d4(0x300), b.d4(0x310);
            b.code(NOSYM), b.str("nosym"), b.d4(0x320), b.d4(0x330);
            b.code(VAR), b.str("v"), b.str("_v"),
                b.block1({0x03, 0x00, 0x08, 0x00, 0x00});          // DW_OP_addr 0x800
            b.code(LOCAL), b.str("frame"), b.block1({0x91, 0x08}); // DW_OP_fbreg 8
            // Closes the children of the compile unit. The unit can be ended after that.
            b.null();
            b.end_unit();

            COFF_FILE cf(true);
            COFF_SECTION *text = cf.new_section(".text");
            // 0x1000 bytes leave room for the addresses used above, of which the variable's 0x800
            // is the highest.
            std::vector<uint8_t> zeros(0x1000);
            text->write(zeros.data(), zeros.size());
            // The pairs hold pointers to the builder's buffers, so this loop must come after the
            // table and the unit are complete.
            for (auto [name, bytes] :
                 {std::pair{".debug_abbrev", &b.abbrev}, std::pair{".debug_info", &b.info}}) {
                COFF_SECTION *s = cf.new_section(name);
                s->add_flag(STYP_COPY);
                s->write(bytes->data(), bytes->size());
            }
            SLIST globals, funcs, sites;
            debug_get_globals(&cf, &globals);
            debug_get_functions(&cf, &funcs);
            debug_get_branches(&cf, &sites);
            std::string s = "globals";
            // This list also holds the functions, even those whose addresses are unusable, since a
            // name is enough for it. Address and size are printed for variables alone, and the
            // trailing s marks a variable whose section was found.
            EACH_OBJECT_IN_SLIST(&globals, g, exec_debug_symbol *) {
                s += std::string(" ") + (g->name ? g->name : "-") + "/" +
                     (g->symbol_name ? g->symbol_name : "-");
                if (g->is_variable)
                    s += "@" + hex(g->address) + "+" + std::to_string(g->size) + (g->scn ? "s" : "");
            }
            s += "\nfunctions";
            EACH_OBJECT_IN_SLIST(&funcs, f, exec_debug_symbol *)
            s += std::string(" ") + (f->symbol_name ? f->symbol_name : f->name) + "@" + hex(f->address) +
                 "+" + std::to_string(f->size) + "(" + (f->file ? f->file : "-") + ")";
            s += "\nbranches";
            EACH_OBJECT_IN_SLIST(&sites, br, exec_debug_branch *)
            s += " " + hex(br->address) + (br->is_call ? "c" : "") + (br->is_callret ? "r" : "");
            return s + "\n";
        },
        &status);
    EXPECT_EQ(status, 0);
    // Of seven functions three remain: those with addresses 0 and 0, a reversed range or no end
    // are gone. The frame-relative variable keeps its name but has address 0 and no section, and
    // of the two branches just the one with an address is left.
    EXPECT_EQ(
        got, "globals f/_f dropped/_dropped backwards/_backwards nohigh/- -/_noname nosym/- v/_v@00000800+0s "
             "frame/-@00000000+0\n"
             "functions _f@00000100+64(a.c) _noname@00000300+16(a.c) nosym@00000320+16(a.c)\n"
             "branches 00000110c\n");
}

} // namespace
