// Program loading: header checks, segments, contents, .cinit, and the look-ups, on the
// executables that tests/tools/mkdsp.py writes at build time.
#include "cload.h"
#include "coff_fil.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "semantics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// Defined in test_cload_child.cpp and declared here by hand, so the two signatures must stay the
// same or the link fails. The body runs in a child process, which keeps the loader's changes to
// global state, and an exit during loading, out of the test program.
std::string run_in_child(const std::function<std::string()> &body, int *status);

namespace {

#ifndef KESTREL_FIXTURE_DIR
// The two parts are joined as adjacent string literals, so TEST_BINARY_DIR has to expand to a
// quoted literal and not to an expression.
#define KESTREL_FIXTURE_DIR TEST_BINARY_DIR "/tests/kestrel/fixtures"
#endif

std::string fixture(const char *name) { return std::string(KESTREL_FIXTURE_DIR) + "/" + name; }

// cload fills these through pointers, in the order load passes them. Nothing initialises them, so
// they may be read only after load has returned.
struct outputs {
    uint32_t entry, little, cio_stop, cio_buffer, exit_address, args_address, args_size;
};

// Loads an executable into the memory of the calling process. It can end that process, so call it
// inside run_in_child or EXPECT_EXIT. Pass false for the last argument when the test has set
// memory attributes itself, because the call made for true covers the whole 32-bit space and would
// overwrite them.
exec_file_t *load(const std::string &path, outputs *o, bool whole_space_mergeable = true) {
    if (whole_space_mergeable) setMemAttribute(0, 0xFFFFFFFF, 0, 1);
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        // 99 differs from the codes 1 and 2 that the rejection tests expect, so a missing fixture
        // cannot pass for a rejected one.
        _exit(99);
    }
    exec_file_t *e = new_exec_file();
    cload(e, f, &o->entry, &o->little, &o->cio_stop, &o->cio_buffer, &o->exit_address, &o->args_address,
          &o->args_size);
    return e;
}

// Reads through the simulator's own memory access, so the value is what a program would load and
// not the raw file bytes. The result starts at zero, which is what a test sees if the access
// stores nothing.
uint32_t word_at(uint32_t a) {
    uint32_t w = 0;
    maccess(&w, MA_READ_W, a);
    return w;
}

uint8_t byte_at(uint32_t a) {
    uint8_t b = 0;
    maccess(&b, MA_READ_B, a);
    return b;
}

// The width is fixed at eight digits, which the .cinit test relies on when it cuts a byte's two
// digits out at position 6.
std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Prints the bounds in stored order without sorting them, so the expected strings also check the
// loader's ordering. The high bound is inclusive: a segment of 0x10 bytes at 0x9800 prints as
// 00009800-0000980f.
std::string segments(const exec_file_t *e) {
    std::string s = "iseg";
    for (uint32_t i = 0; i < e->num_isegs; ++i) s += " " + hex(e->iseg_low[i]) + "-" + hex(e->iseg_high[i]);
    s += "\ndseg";
    for (uint32_t i = 0; i < e->num_dsegs; ++i) s += " " + hex(e->dseg_low[i]) + "-" + hex(e->dseg_high[i]);
    return s + "\n";
}

// A copy of `name` with bytes replaced at the given file offsets, removed again at the end.
struct patched {
    std::string path;
    // Offsets count from the start of the file and are not checked against its length, so each
    // must lie inside the fixture. The tag keeps the files of different tests apart within one
    // process.
    patched(const char *name, const std::vector<std::pair<size_t, uint8_t>> &bytes, const char *tag) {
        std::ifstream in(fixture(name), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto [off, b] : bytes) data[off] = static_cast<char>(b);
        // Unique per process: ctest runs the cases of one table side by side.
        path = testing::TempDir() + "cload_" + tag + "_" + std::to_string(getpid()) + ".out";
        // The stream is a temporary that is destroyed at the end of this statement, so the data is
        // flushed and the file closed before load opens it.
        std::ofstream(path, std::ios::binary) << data;
    }
    ~patched() { unlink(path.c_str()); }
    // Lets a patched file be passed straight to load. The reference is to a member, so it must not
    // outlive the object.
    operator const std::string &() const { return path; }
};

// nop_exit.out is written little-endian: f_magic at 0, f_flags at 18, f_target_id at 20.
constexpr size_t F_MAGIC = 0, F_FLAGS = 18, F_TARGET_ID = 20;
constexpr uint8_t FLAGS_LOW_KEEP = 0x02; // F_EXEC, beside the version bits

// Pairs the version bits, held in the upper half of the low flags byte, with the value expected in
// global.isa_flags. The mapping is not one to one: 0x20 and 0xA0 both select 0x11.
struct version_case {
    uint8_t bits;
    uint32_t isa_flags;
};

class CloadVersion : public testing::TestWithParam<version_case> {};

TEST_P(CloadVersion, SelectsInstructionSet) {
    const version_case c = GetParam();
    // The patch replaces the whole byte, so the executable flag has to be put back beside the
    // version bits: 0x20 is written as 0x22.
    const patched path("nop_exit.out", {{F_FLAGS, static_cast<uint8_t>(c.bits | FLAGS_LOW_KEEP)}}, "version");
    int status;
    const std::string got = run_in_child(
        [&] {
            outputs o;
            load(path, &o);
            return hex(global.isa_flags);
        },
        &status);
    // A failed load or a crash shows up in the status, which separates it from a load that ran
    // through but chose the wrong flags.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, hex(c.isa_flags));
}

INSTANTIATE_TEST_SUITE_P(Bits, CloadVersion,
                         testing::Values(version_case{0x00, 0x01}, version_case{0x20, 0x11},
                                         version_case{0x40, 0x05}, version_case{0x60, 0x31},
                                         version_case{0xA0, 0x11}, version_case{0xC0, 0x45}));

TEST(CloadReject, IllegalVersionBits) {
    // EXPECT_EXIT runs its statement in a child process, so each value meets a loader that has not
    // run before, and the test goes on after the exit.
    for (uint8_t bits : {0x10, 0x30, 0x80, 0xF0}) {
        const patched path("nop_exit.out", {{F_FLAGS, static_cast<uint8_t>(bits | FLAGS_LOW_KEEP)}},
                           "badversion");
        outputs o;
        char msg[64];
        // The pattern is matched against standard error and anchored at both ends, so extra output
        // before or after the message fails the test as well. For 0x10 it asks for "version 0x10".
        snprintf(msg, sizeof msg, "^Illegal target version 0x%x in file header\n$", bits);
        // The cast makes the failure message print a number, because a uint8_t would be streamed
        // as a character.
        EXPECT_EXIT(load(path, &o), testing::ExitedWithCode(1), msg) << "bits " << int(bits);
    }
}

// The two refusals end with different codes, 2 for a foreign target and 1 for another COFF
// version, and each patch leaves the other field valid so that just one check can fire.
TEST(CloadReject, OtherTargetAndOtherVersion) {
    outputs o;
    const patched arm("nop_exit.out", {{F_TARGET_ID, 0x97}}, "arm");
    EXPECT_EXIT(load(arm, &o), testing::ExitedWithCode(2), "^This is not an Dorado executable\n$");
    const patched v1("nop_exit.out", {{F_MAGIC, 0xC1}}, "v1");
    EXPECT_EXIT(load(v1, &o), testing::ExitedWithCode(1), "this application only supports COFF version 2");
}

// The transcript covers what a load leaves behind: segments, reported addresses, the section table
// and memory contents. It is compared as one string, so a change to the fixture's layout usually
// alters several of its lines.
TEST(Cload, LayoutContentsAndOutputs) {
    int status;
    const std::string got = run_in_child(
        [] {
            outputs o;
            exec_file_t *e = load(fixture("load_layout.out"), &o);
            std::string s = segments(e);
            s += "entry " + hex(o.entry) + " little " + hex(o.little) + " cio " + hex(o.cio_stop) + " buf " +
                 hex(o.cio_buffer) + " exit " + hex(o.exit_address) + " args " + hex(o.args_address) + "/" +
                 hex(o.args_size) + "\n";
            s += "text " + hex(get_text_file_size(e)) + " i " + hex(get_i_min(e)) + "-" + hex(get_i_max(e)) +
                 " time " + hex(coff_get_time_date(e)) + "\n";
            // Sections sort by signed address: 0x80000000 comes first; segments sort unsigned.
            for (uint32_t i = 0; i < coff_get_num_sec(e); ++i) {
                // The look-up fills in a local record, whose is_text flag becomes the t or d after
                // the address in the transcript.
                coff_sec_t sec;
                coff_get_sec(e, i, &sec);
                s += std::string(sec.name) + "@" + hex(sec.address) + (sec.is_text ? "t " : "d ");
            }
            s += "\n";
            // File words, the run copy of .ovly (its load address stays zero), .data's text.
            for (uint32_t a : {0x1000u, 0x1404u, 0x9800u, 0x50000u, 0x50004u, 0x40000u, 0x9500u})
                s += hex(word_at(a)) + " ";
            // .cinit is a copy section, but without "___cinit__" nothing is initialised.
            s += "cinit " + hex(byte_at(0x20000)) + "\n";
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    // The segment ends give .text2, .text3 and .text4 0x10 bytes each and .ovly 8, so the text
    // size 0x48 leaves 0x10 for .text. The first segment bridges the gap from .text to .text2,
    // while .text3 and .text4, with .data between them, stay apart. The word 61746164 at 0x9500 is
    // the bytes 64 61 74 61, "data", read little-endian.
    EXPECT_EQ(
        got,
        "iseg 00001000-0000140f 00009410-0000941f 00009800-0000980f 00040000-00040007\n"
        "dseg 00009500-00009503 00020000-0002003f 00030000-00030007 00050000-00050007 80000000-80000003\n"
        "entry 00001000 little 00000001 cio 00001008 buf 00009500 exit 0000100c args 00030000/00000008\n"
        "text 00000048 i 00001000-00040007 time 0012d687\n"
        ".text@00001000t .text2@00001400t .text3@00009410t .text4@00009800t .ovly@00040000t "
        ".hi@80000000d .data@00009500d .bss@00020000d .args@00030000d \n"
        "11223344 00000006 0000000d cafef00d 01020304 00000000 61746164 cinit 00000000\n");
}

// No symbolic debug records: the debug information holds the file's named symbols as
// globals (records, and _var in the global list), but no function and no branch site.
TEST(Cload, LookUpsWithoutDebugInformation) {
    int status;
    const std::string got = run_in_child(
        [] {
            outputs o;
            exec_file_t *e = load(fixture("load_layout.out"), &o);
            std::string s = "sections " + std::to_string(get_num_sections(e)) + "\n";
            for (uint32_t n = 0; n < get_num_sections(e); ++n) {
                std::string name = section_lookup_name_by_num(e, n);
                // Long names are cut to 20 characters followed by their full length, so the 328 in
                // the expected text still proves that the loader did not truncate the name. The
                // size is taken before the assignment replaces the string.
                if (name.size() > 40) name = name.substr(0, 20) + "..." + std::to_string(name.size());
                s += name + "\n";
            }
            // The answers are 0 1 0 2 3. Address 0x9414 lies in .text3 yet gives 0 like 0x1000, so
            // separate ranges can share a number. 0x5000 is in no section and gives 3, the section
            // count, which stands for not found.
            for (uint32_t a : {0x1000u, 0x1404u, 0x9414u, 0x9800u, 0x5000u})
                s += std::to_string(lookup_section_num_by_address(e, a)) + " ";
            uint32_t first = 0, last = 0;
            // The call has a statement of its own, so first and last are filled in before the next
            // statement prints them.
            s += std::to_string(section_lookup_name(e, ".mysect0:{main.c(.text)}", &first, &last)) + " ";
            s += hex(first) + "-" + hex(last) + " " +
                 std::to_string(section_lookup_name(e, nullptr, &first, &last));
            s += "\n";
            for (const char *name : {"main", "_main", "_helper", "_var", "_abs"}) {
                // 9 is neither of the flag's real values, so it shows whether a failed look-up
                // leaves the outputs alone: "main" gives 0/00000000/9. Names are matched with
                // their leading underscore.
                uint32_t value = 0, is_text = 9;
                const int found = symtab_lookup_name(e, name, &value, &is_text);
                s += std::string(name) + "=" + std::to_string(found) + "/" + hex(value) + "/" +
                     std::to_string(is_text) + " ";
            }
            // Null is passed for both outputs, which a caller may do when it needs to know no more
            // than whether the name exists.
            s += "\nglobal " + std::to_string(symbol_lookup_name(e, "_var", nullptr, nullptr));
            s += " functions " + std::to_string(get_num_functions(e)) + "/" +
                 std::to_string(lookup_function_num_by_address(e, 0x1000));
            // The pointer starts out non-null on purpose: the expected "null" then proves that the
            // call clears it when there are no branch sites.
            coff_branch_info_t *b = reinterpret_cast<coff_branch_info_t *>(1);
            s += " branches " + std::to_string(coff_get_branch_info(e, &b));
            s += b ? " array" : " null";
            s += " records " + std::to_string(coff_get_num_sym(e));
            // No function holds these: an entry exactly when some symbol has the value.
            s += " entry " + std::to_string(is_function_entry(e, 0x777)) +
                 std::to_string(is_function_entry(e, 0x1004));
            s += " return " + std::to_string(is_function_return(e, 0x1000, 0x9800)) + "\n";
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        got,
        "sections 3\n"
        ".mysect0:{main.c(.text)}\n"
        ".mysect1:{util.c(.text)}\n"
        ".mysect2:{src/deep/d...328\n"
        "0 1 0 2 3 1 00001000-0000101f 0\n"
        "main=0/00000000/9 _main=1/00001000/1 _helper=1/00001404/1 _var=1/00020010/0 _abs=1/00000777/0 \n"
        "global 1 functions 0/0 branches 0 null records 6 entry 10 return 0\n");
}

// Both files must give the same words and bytes and differ just in the reported byte order, so
// target memory does not depend on how the file was written.
TEST(Cload, CinitRecordsInEitherByteOrder) {
    for (const char *name : {"cinit.out", "cinit_be.out"}) {
        int status;
        const std::string got = run_in_child(
            // clang-format off
            [&] {
                outputs o;
                load(fixture(name), &o);
                std::string s = "little " + std::to_string(o.little) + " word " + hex(word_at(0x1000)) + " " +
                                hex(word_at(0x1004)) + "\n";
                // Reads 20 bytes: eight from the first record, eight that no record touches and
                // must be zero, then the second record's aa bb cc at 0x2010 and one more zero.
                for (uint32_t a = 0x2000; a < 0x2014; ++a)
                    s += hex(byte_at(a)).substr(6);
                return s + "\n";
            },
            // clang-format on
            &status);
        EXPECT_EQ(status, 0) << name;
        // The second record starts at 16, where the first one's data ends.
        EXPECT_EQ(got, std::string("little ") + (name[5] == '_' ? "0" : "1") +
                           " word 11223344 55667788\n0102030405060708"
                           "0000000000000000"
                           "aabbcc00\n")
            << name;
    }
}

// Offset 16 in the message means that the first record was accepted and the second one refused, so
// the check runs per record and not just once at the start.
TEST(CloadReject, CorruptCinitAndTooManySegments) {
    outputs o;
    EXPECT_EXIT(load(fixture("cinit_bad.out"), &o), testing::ExitedWithCode(1),
                "^Corrupt .cinit record at offset 16\n$");
    EXPECT_EXIT(load(fixture("many_dsegs.out"), &o), testing::ExitedWithCode(1),
                "^Error: too many data segments!\n$");
}

// Two text sections that overlap but may not merge: the second one's load address lies in
// the first one's store, which is too short for it; the rest of it lands in its own segment.
// (Where the two overlap, which store a read sees is the memory system's affair.)
TEST(Cload, TextSectionBoundedByItsSegment) {
    int status;
    const std::string got = run_in_child(
        [] {
            setMemAttribute(0, 0xFFFFFFFF, 0, 1);
            // The second call must follow the first, since it changes part of the range that the
            // first one covered. Both have to come before the load, which is told not to set
            // attributes again.
            setMemAttribute(0x1080, 0x1FFF, 0, 0);
            outputs o;
            exec_file_t *e = load(fixture("overlap.out"), &o, false);
            // The addresses avoid the shared range 0x1080 to 0x10ff. 0x1100 is the first word past
            // the first segment and 0x11fc the last word of the second, so together they show that
            // the remainder was copied to its very end.
            return segments(e) + hex(word_at(0x1000)) + " " + hex(word_at(0x1100)) + " " +
                   hex(word_at(0x11fc));
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "iseg 00001000-000010ff 00001080-000011ff\ndseg\n00000001 5a5a5a5a 5a5a5a5a");
}

// The black-box fixture's request, served at the buffer the loader reports, in either order.
TEST(Cload, HelloRequestServedAtTheReportedBuffer) {
    for (const char *name : {"hello_cio.out", "hello_cio_be.out"}) {
        int status;
        const std::string got = run_in_child(
            [&] {
                outputs o;
                load(fixture(name), &o);
                // The loader just reports the buffer address, so the test has to store it in the
                // global state before the handler runs.
                global.cio_buffer = o.cio_buffer;
                global.cio_files[1] = 1;
                // The entry point and the C I/O stop are the same address in these files, so the
                // request is already in memory after loading and can be served without executing
                // an instruction. The call also accounts for the one nop in the expected text.
                sem_func_cio_func();
                return "entry " + hex(o.entry) + " cio " + hex(o.cio_stop) + " exit " + hex(o.exit_address) +
                       " nops " + std::to_string(global.stats.nop_count);
            },
            &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_EQ(got, "hello\nentry 00010000 cio 00010000 exit 00010004 nops 1") << name;
    }
}

// The ranges are added out of order and must come back sorted, with inclusive ends: 0x1000 with
// length 0x100 is kept as 1000-10ff.
TEST(CloadExtra, RangesKeptSortedAndLimited) {
    int status;
    const std::string got = run_in_child(
        // clang-format off
        [] {
            exec_file_t *e = new_exec_file();
            for (uint32_t first : {0x3000u, 0x1000u, 0x2000u})
                add_d_mem_section(e, first, 0x100);
            std::string s;
            for (uint32_t i = 0; i < e->num_extra; ++i)
                s += hex(e->extra_low[i]) + "-" + hex(e->extra_high[i]) + " ";
            return s;
        },
        // clang-format on
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "00001000-000010ff 00002000-000020ff 00003000-000030ff ");
    // The loop adds one range more than the limit. The ranges are spaced so that they never
    // overlap, which leaves the count as the reason for the exit.
    EXPECT_EXIT(
        {
            exec_file_t *e = new_exec_file();
            for (uint32_t i = 0; i <= EXEC_MAX_EXTRA; ++i) add_d_mem_section(e, i * 0x1000, 0x10);
        },
        testing::ExitedWithCode(1), "^Error: exceeded max number of additional memory sections\n$");
}

// Function records come from the debug information; built here from its answers directly.
TEST(CloadFunctions, RecordsAndLookUps) {
    // Fills the symbol lists by hand instead of loading a file, so incomplete entries can be
    // tried: a global and a function without a linker name, a global without a section and a
    // function without a source file.
    int status;
    const std::string got = run_in_child(
        [] {
            exec_file_t *e = new_exec_file();
            e->globals = new SLIST;
            e->functions = new SLIST;
            COFF_FILE cf(true);
            COFF_SECTION *data = cf.new_section(".data");
            data->add_flag(STYP_DATA);
            // The lists are given the addresses of these locals, so the look-ups must stay inside
            // this lambda.
            exec_debug_symbol g1{"counter", "_counter", 0x8000, 4, true, data, "a.c"};
            exec_debug_symbol g2{"table", nullptr, 0x8100, 16, true, data, "a.c"};
            exec_debug_symbol g3{"nosection", "_nosection", 0x8200, 4, true, nullptr, "a.c"};
            exec_debug_symbol f1{"later", "_later", 0x200, 0x100, false, nullptr, "b.c"};
            exec_debug_symbol f2{"first", nullptr, 0x100, 0x100, false, nullptr, "a.c"};
            exec_debug_symbol f3{"nowhere", nullptr, 0x400, 0x10, false, nullptr, nullptr};
            e->functions->append(&f1);
            e->functions->append(&f2);
            e->functions->append(&f3);
            e->globals->append(&g1);
            e->globals->append(&g2);
            e->globals->append(&g3);
            // Must run after both lists are filled and before the look-ups. It skips the global
            // without a section and the function without a file, so six symbols become four
            // records, globals first.
            add_debug_records(e);
            std::string s = "records " + std::to_string(coff_get_num_sym(e));
            for (uint32_t i = 0; i < coff_get_num_sym(e); ++i) {
                coff_sym_t r;
                coff_get_sym(e, i, &r);
                s += std::string(" ") + r.name + "@" + hex(r.address) + "/" + std::to_string(r.section) +
                     "/" + std::to_string(r.is_function);
            }
            // Gives 100: a global is found by its linker name alone, so "table", which has none,
            // is missed although it has a record.
            s += "\nglobals " + std::to_string(symbol_lookup_name(e, "_counter", nullptr, nullptr)) +
                 std::to_string(symbol_lookup_name(e, "table", nullptr, nullptr)) +
                 std::to_string(symbol_lookup_name(e, "_nosection", nullptr, nullptr));
            s += "\nlist";
            char *name, *file;
            uint32_t first, last, entry;
            // The walk goes by ascending address, so "first" comes before "_later" although it was
            // appended after it. The outputs are used just while the call returns non-zero.
            for (uint32_t ok = function_list_init(e, &name, &first, &last, &entry, &file); ok;
                 ok = function_list_next(e, &name, &first, &last, &entry, &file))
                s += std::string(" ") + name + "(" + file + ")" + hex(first) + "-" + hex(last);
            s += "\nnum";
            // Numbers follow the order of appending, so 0x100 gives 1 and 0x2fc gives 0. The end
            // of a range is the address of its last word: "first" ends at 0x1fc, so 0x1fe belongs
            // to no function and gives 2, the function count.
            for (uint32_t a : {0x100u, 0x1fcu, 0x1feu, 0x2fcu, 0x50u})
                s += " " + std::to_string(lookup_function_num_by_address(e, a));
            // A failed look-up may return null, which must not reach std::string, so a dash takes
            // its place.
            const char *at = function_lookup_address(e, 0x250, &first, &last, &entry, &file);
            s += std::string("\nat ") + (at ? at : "-") + " " + hex(entry) + " ";
            s += std::string(function_lookup_name_by_num(e, 1) ? function_lookup_name_by_num(e, 1) : "-") +
                 " ";
            s += std::to_string(function_lookup_name(e, "first", &file, &first, &last, &entry));
            // The digits run together in the expected text: 1000001000 is found 1, address
            // 00000100, then 0 for the null name.
            s += hex(first) + std::to_string(function_lookup_name(e, nullptr, &file, &first, &last, &entry));
            s += "\nentry " + std::to_string(is_function_entry(e, 0x200)) +
                 std::to_string(is_function_entry(e, 0x204));
            // 0x1f0 to 0x200 leaves "first" for "_later" and counts as a return. 0x110 to 0x120
            // stays within one function and 0x50 lies in none, so both give 0.
            s += " return " + std::to_string(is_function_return(e, 0x1f0, 0x200)) +
                 std::to_string(is_function_return(e, 0x110, 0x120)) +
                 std::to_string(is_function_return(e, 0x50, 0x60));
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got,
              "records 4 counter@00008000/-1/0 table@00008100/-1/0 _later@00000200/-1/1 first@00000100/-1/1\n"
              "globals 100\n"
              "list first(a.c)00000100-000001fc _later(b.c)00000200-000002fc\n"
              "num 1 1 2 0 2\n"
              "at _later 00000200 first 1000001000\n"
              "entry 10 return 100");
}

} // namespace
