/*
 * Tests the ELF writer from two sides. Some tests compile or pick up real objects, programs and
 * shared objects, copy them with the ofcopy tool and compare copy and source through readelf,
 * through the linker or by running both. The others build or open a file through the object model,
 * call write() and check the computed layout or the reported error. The fixture creates a scratch
 * directory for the outputs and removes it at the end. Tests whose outside tool or prebuilt
 * program is absent skip, or pass over that program.
 */
#include "elf/elf_file.h"
#include "elf/elf_hash.h"
#include "elf/elf_segment.h"
#include "elf/elf_symbol.h"
#include "file_manager.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstdlib>
#include <sys/wait.h>

namespace {

// Captures only the standard output of the command, so callers that want diagnostics append 2>&1.
// If popen fails, *status is left untouched, which is why callers preset it with a value that
// fails their check.
std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // A command ended by a signal has no exit code and is reported as -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool have_cross_tools() { return system("arm-none-eabi-gcc --version >/dev/null 2>&1") == 0; }

const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";
const std::string programs = std::string(TEST_BINARY_DIR) + "/programs/";

// external is declared but not defined, so the object keeps an undefined symbol and a link of it
// has to supply one, as the tests do with --defsym=external=0x9000.
const char *fixture_c = "extern int external(int);\n"
                        "int counter = 3;\n"
                        "static const char message[] = \"hello\";\n"
                        "int helper(int x) { return x * counter + message[1]; }\n"
                        "int main(void) { return helper(4) + external(counter); }\n";

// Templates and inline functions give COMDAT groups and per-function unwinding sections.
const char *fixture_cxx = "template <class T> T twice(T x) { return x + x; }\n"
                          "inline int inl(int a) { return a * 3; }\n"
                          "int use(int a) { return twice(a) + inl(a) + twice<long>(a); }\n";

class ElfWriteTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("elfw");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    // The name carries its own suffix: "arm.o" is compiled from "arm.o.c", and flags with "-x c++"
    // give "cxx.o.cc". A failed compilation is recorded with the compiler's log but doesn't stop
    // the test, and the path is returned either way.
    std::string compile(const std::string &name, const std::string &source, const std::string &flags) {
        std::string src = dir + "/" + name + (flags.find("-x c++") != std::string::npos ? ".cc" : ".c");
        write_file(src, source);
        std::string out = dir + "/" + name;
        std::string log = run("arm-none-eabi-gcc -O1 " + flags + " " + src + " -o " + out + " 2>&1");
        // The literal is split because a hex escape takes in every hex digit that follows; joined
        // up, the E of ELF would become part of "\x7f".
        EXPECT_EQ(read_file(out).substr(0, 4), "\x7f"
                                               "ELF")
            << log;
        return out;
    }

    // Copies with ofcopy; the tool must succeed (warnings allowed).
    std::string copy(const std::string &from, const std::string &to) {
        int status = -1;
        std::string log = run(tools + "ofcopy " + from + " " + to + " 2>&1", &status);
        EXPECT_EQ(status, 0) << log;
        return log;
    }

    std::string normalised_readelf(const std::string &path) {
        return run(std::string(TEST_PYTHON3) + " " + std::string(TEST_SOURCE_DIR) +
                   "/tests/tools/ofcopy_readelf_norm.py " + path);
    }

    // The copy may be laid out differently from the toolchain's file, so it is compared with the
    // source only as normalised text. Copying the copy has to be stable, so there the bytes must
    // match. Each call overwrites copy1 and copy2; a caller can still inspect copy1 afterwards.
    void check_copy(const std::string &path) {
        SCOPED_TRACE(path);
        std::string g = dir + "/copy1", h = dir + "/copy2";
        copy(path, g);
        EXPECT_EQ(normalised_readelf(path), normalised_readelf(g));
        copy(g, h);
        EXPECT_TRUE(read_file(g) == read_file(h)) << "a copy of the copy differs";
        std::string in = read_file(path), out = read_file(g);
        // A 32-bit ELF header is 52 bytes long. The fatal check also keeps the index below within
        // the output.
        ASSERT_GT(out.size(), 52u);
        // Byte 5 of the ELF identification holds the data encoding, 1 for little-endian and 2 for
        // big-endian.
        EXPECT_EQ(out[5], in[5]) << "byte order changed";
    }

    std::string dir;
};

TEST_F(ElfWriteTest, CopiesReadBackLikeTheOriginals) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    check_copy(compile("arm.o", fixture_c, "-c -marm"));
    check_copy(compile("thumb.o", fixture_c, "-c -mthumb"));
    check_copy(compile("big.o", fixture_c, "-c -mbig-endian"));
    check_copy(compile("cxx.o", fixture_cxx, "-O0 -c -x c++"));
    // -q makes the linker keep the relocations in the linked file, so the copy has to carry both
    // segments and relocation sections. Without the standard library there is no startup code,
    // hence main as the entry.
    check_copy(compile("linked.elf", fixture_c,
                       "-nostdlib -Wl,-q -Wl,-e,main -Wl,-Ttext=0x8000 -Wl,--defsym=external=0x9000"));
    for (const char *p :
         {"hello.arm9e.rdimon", "hello.thumb2.out", "fhello.arm9ebe.out", "fhello.thumb2be8.out"})
        if (!read_file(programs + p).empty()) check_copy(programs + p);
}

// Dynamic, symbol-version-free shared objects copy as plain sections; the rebuilt hash table
// keeps its place (and size) inside its segment and still finds every symbol.
TEST_F(ElfWriteTest, SharedObjectCopyKeepsItsDynamicTables) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string obj = compile(
        "so.o", "int alpha(int x){return x+1;}\nint beta=3;\nint gamma_(void){return beta;}\n", "-fPIC -c");
    std::string so = dir + "/lib.so";
    // The sysv style makes the linker emit the .hash section that is looked up further down. The
    // linker's messages are dropped, so the magic number check is what notices a failed link.
    run("arm-none-eabi-ld -shared --hash-style=sysv -o " + so + " " + obj + " 2>&1");
    ASSERT_EQ(read_file(so).substr(0, 4), "\x7f"
                                          "ELF");
    check_copy(so);
    // Opens the first copy, which check_copy() has left in the scratch directory.
    OBJECT_FILE *f = OBJECT_FILE::open((dir + "/copy1").c_str());
    ASSERT_NE(f, nullptr);
    auto *h = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".hash"));
    ASSERT_NE(h, nullptr);
    for (const char *name : {"alpha", "beta", "gamma_"})
        EXPECT_NE(h->hash_table()->find(name), nullptr) << name;
    delete f;
    // The -I option makes readelf walk the hash buckets to print their histogram, so a broken
    // chain would be complained about here.
    EXPECT_EQ(run("readelf -W -I " + dir + "/copy1 2>&1").find("corrupt"), std::string::npos);
}

TEST_F(ElfWriteTest, WritingOverTheInputIsRefused) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string obj = compile("self.o", fixture_c, "-c");
    // Taken before the attempt, so that a write that failed only after truncating or changing the
    // input would be noticed too.
    std::string before = read_file(obj);
    OBJECT_FILE *f = OBJECT_FILE::open(obj.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->write(obj.c_str()), -1);
    EXPECT_EQ(f->get_error(), OFE_ACCESS);
    EXPECT_TRUE(read_file(obj) == before);
    // Once written elsewhere, the file may be written again, also over its own output.
    f->clear_error();
    ASSERT_EQ(f->write((obj + ".out").c_str()), 0);
    ASSERT_EQ(f->write((obj + ".out").c_str()), 0);
    delete f;
    EXPECT_EQ(normalised_readelf(obj), normalised_readelf(obj + ".out"));
}

// Links each object and its copy with the same command and expects identical programs, so whatever
// steers the linker, such as symbols, relocations and COMDAT groups, has to survive the copy.
TEST_F(ElfWriteTest, CopiedObjectsLinkToTheSameProgram) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    const std::pair<std::string, std::string> objects[] = {{"a.o", fixture_c}, {"b.o", fixture_cxx}};
    for (const auto &o : objects) {
        std::string obj = compile(o.first, o.second, o.first == "b.o" ? "-O0 -c -x c++" : "-c -mthumb");
        copy(obj, obj + ".copy");
        // The entry is given as the number 0, so neither object has to define a start symbol.
        const std::string ld = "arm-none-eabi-ld -e 0 -Ttext=0x8000 --defsym=external=0x9000 -o ";
        run(ld + dir + "/one.elf " + obj + " 2>&1");
        run(ld + dir + "/two.elf " + obj + ".copy 2>&1");
        std::string one = read_file(dir + "/one.elf");
        // Without this, two links that both produced nothing would compare as equal.
        EXPECT_GT(one.size(), 0u);
        EXPECT_TRUE(one == read_file(dir + "/two.elf")) << o.first;
    }
}

TEST_F(ElfWriteTest, CopiedNewlibProgramRunsTheSame) {
    if (system("qemu-arm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qemu-arm not installed";
    for (const char *p : {"hello.arm9e.rdimon", "args.arm7t.rdimon"}) {
        std::string original = programs + p;
        if (read_file(original).empty()) continue;
        SCOPED_TRACE(p);
        std::string copied = dir + "/" + p;
        copy(original, copied);
        ASSERT_EQ(system(("chmod +x " + copied).c_str()), 0);
        // The two start values differ, so if neither command can be started the comparison of exit
        // codes still fails.
        int want = -1, got = -2;
        std::string expected = run("qemu-arm -cpu arm926 " + original + " one two 2>&1", &want);
        std::string output = run("qemu-arm -cpu arm926 " + copied + " one two 2>&1", &got);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(output, expected);
        EXPECT_EQ(got, want);
    }
}

TEST_F(ElfWriteTest, CopiedBigEndianProgramRunsUnderTheLoader) {
    const std::string loader = std::string(TEST_BINARY_DIR) + "/armofload/armofload";
    std::string original = programs + "fhello.arm9ebe.out";
    if (read_file(loader).empty() || read_file(original).empty())
        GTEST_SKIP() << "loader or program not built";
    // The original is brought next to the copy so that both run from the same directory under
    // plain names, leaving the file name as the only expected difference in the output.
    ASSERT_EQ(system(("cp " + original + " " + dir + "/orig.out").c_str()), 0);
    copy(original, dir + "/copy.out");
    int want = -1, got = -2;
    std::string expected = run("cd " + dir + " && " + loader + " orig.out 2>&1", &want);
    std::string output = run("cd " + dir + " && " + loader + " copy.out 2>&1", &got);
    EXPECT_NE(expected.find("hello from a freestanding program"), std::string::npos) << expected;
    // Puts the original's name wherever the output mentions the copy, for example "copy.out: x"
    // becomes "orig.out: x". Both names have 8 characters, so column widths stay the same, and the
    // loop ends because the new text doesn't contain the old.
    for (size_t at; (at = output.find("copy.out")) != std::string::npos;) output.replace(at, 8, "orig.out");
    EXPECT_EQ(output, expected);
    EXPECT_EQ(got, want);
}

TEST_F(ElfWriteTest, ExtendedSectionNumberingSurvivesACopy) {
    const std::string many = std::string(TEST_BINARY_DIR) + "/fixtures/many_sections.o";
    if (read_file(many).empty()) GTEST_SKIP() << "arm-none-eabi-as not installed";
    std::string g = dir + "/many1.o", h = dir + "/many2.o";
    copy(many, g);
    copy(g, h);
    EXPECT_TRUE(read_file(g) == read_file(h));
    // Header, sections and symbols (with their extended indexes) read back the same.
    auto view = [&](const std::string &p) {
        // File offsets may change in a copy, so they are masked: a row "[ 1] .text PROGBITS
        // 00000000 000034 ..." keeps everything but 000034, which becomes *. The lines dropped by
        // grep tell of header positions, the section name table and the program header size.
        std::string s = run("readelf -W -h -S -s " + p +
                            " | grep -v -e 'Start of' -e 'shstrtab' -e 'Size of program' | sed -E "
                            "'s/^( *\\[ *[0-9]+\\] +[^ ]+ +[^ ]+ +[0-9a-f]{8} )[0-9a-f]+/\\1*/;"
                            "s/offset 0x[0-9a-f]+/offset */'");
        return s;
    };
    std::string before = view(many), after = view(g);
    // Guards against two short error messages passing as equal views.
    EXPECT_GT(before.size(), 100000u);
    EXPECT_TRUE(before == after) << "readelf differs after the copy";
}

// A file made from nothing: one loaded code section in a PT_LOAD, a note in a PT_NOTE, and
// a PT_PHDR inside the PT_LOAD.
TEST_F(ElfWriteTest, SegmentsAreLaidOutFromTheirContents) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    ELF_FILE *e = f->elf_interface();
    f->set_file_type(OFT_EXECUTABLE);
    OF_SECTION_TABLE *st = f->get_section_table();
    auto *text = static_cast<ELF_SECTION *>(st->new_section(".text"));
    text->set_run_address(0x8100);
    text->set_align(4);
    text->raw_data()->write_bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    auto *note = static_cast<ELF_SECTION *>(st->new_section(".note.x"));
    note->set_loaded(true);
    note->set_run_address(0x8200);
    note->raw_data()->write_bytes(std::string(0x24, 'n').data(), 0x24);
    // Starts right where the note ends, 0x8200 + 0x24 = 0x8224. It gets a size but no bytes, so it
    // adds to memory sizes and not to file sizes.
    auto *bss = static_cast<ELF_SECTION *>(st->new_section(".bss"));
    bss->set_run_address(0x8224);
    bss->set_size(0x40);
    ELF_SEGMENT_TABLE *sg = e->segment_table();
    ELF_SEGMENT *load = sg->new_segment();
    load->make_load();
    load->set_ph_vaddr(0x8000);
    load->set_ph_align(0x1000);
    // Holding the file header ties address 0x8000 to file offset 0. That fixes the other offsets:
    // .text at 0x8100 lands at 0x100, and the program headers behind the 0x34 header bytes appear
    // at 0x8034.
    load->add_content(ESC_FILE_HEADER, 0);
    load->add_content(ESC_SECTION, text->index());
    ELF_SEGMENT *pn = sg->new_segment();
    pn->set_ph_type(4);
    pn->set_ph_vaddr(0x8200);
    pn->add_content(ESC_SECTION, note->index());
    pn->add_content(ESC_SECTION, bss->index());
    ELF_SEGMENT *ph = sg->new_segment();
    ph->set_ph_type(6);
    ph->set_ph_vaddr(0x8034);
    // Contents are named by index, so the two inner segments can be added only after they have
    // been created.
    load->add_content(ESC_SEGMENT, pn->index());
    load->add_content(ESC_SEGMENT, ph->index());
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    ASSERT_EQ(f->write((dir + "/made.elf").c_str()), 0);
    // PT_PHDR comes first, then PT_LOAD, then the rest.
    EXPECT_EQ(sg->get_segment(0), ph);
    EXPECT_EQ(sg->get_segment(1), load);
    EXPECT_EQ(load->ph_offset(), 0u);
    EXPECT_EQ(text->get_file_offset(), 0x100u);
    // The program header table sits where the PT_PHDR says, with both sizes its length.
    EXPECT_EQ(ph->ph_offset(), 0x34u);
    EXPECT_EQ(e->ehdr().e_phoff, 0x34u);
    // Three segments with 32-byte program headers make 96 bytes.
    EXPECT_EQ(ph->ph_filesz(), 3u * 32);
    EXPECT_EQ(ph->ph_memsz(), 3u * 32);
    // A non-PT_LOAD segment keeps the memory size of what it holds, bss included.
    EXPECT_EQ(pn->ph_filesz(), 0x24u);
    // 0x24 bytes of note and 0x40 of bss.
    EXPECT_EQ(pn->ph_memsz(), 0x64u);
    // From 0x8000 to the end of the bss, 0x8224 + 0x40 = 0x8264.
    EXPECT_EQ(load->ph_memsz(), 0x264u);
    std::string l = run("readelf -W -l " + dir + "/made.elf 2>&1");
    EXPECT_NE(l.find("NOTE           0x000200 0x00008200 0x00000000 0x00024 0x00064"), std::string::npos)
        << l;
    EXPECT_EQ(l.find("Warning"), std::string::npos) << l;
    delete f;
}

TEST_F(ElfWriteTest, PlacementAndThePhdrWarning) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    ELF_SEGMENT_TABLE *sg = f->elf_interface()->segment_table();
    ELF_SEGMENT *s = sg->new_segment();
    s->make_load();
    s->set_ph_align(0x1000);
    s->set_ph_vaddr(0x8000);
    // place() gives the first offset at or after its argument that leaves the same remainder as
    // the address when divided by the alignment. Address 0x8000 has remainder 0, so 0x1234 moves
    // up to 0x2000; 0x8340 below has remainder 0x340, and 0x1340 is already high enough.
    EXPECT_EQ(s->place(0x1234), 0x2000u);
    s->set_ph_vaddr(0x8340);
    EXPECT_EQ(s->place(0x1234), 0x1340u);
    EXPECT_EQ(std::string(s->get_type_name(0x70000001)), "PT_UNKNOWN (0x70000001)");
    // 5 is read (4) plus execute (1), with the write bit (2) clear.
    s->set_ph_flags(5);
    EXPECT_STREQ(s->get_flags_string(), "r-x");
    ELF_SEGMENT *ph = sg->new_segment();
    ph->set_ph_type(6);
    // A warning doesn't fail the write: it returns 0 and leaves OFE_WARNING to be asked for.
    ASSERT_EQ(f->write((dir + "/phdr.elf").c_str()), 0);
    EXPECT_EQ(f->get_error(), OFE_WARNING);
    EXPECT_NE(std::string(f->get_error_message()).find("PT_PHDR segment exists, but it is not contained"),
              std::string::npos);
    // Not held by a PT_LOAD: the PT_PHDR takes no memory.
    EXPECT_EQ(ph->ph_memsz(), 0u);
    // Two program headers of 32 bytes; the table is in the file even though it isn't mapped.
    EXPECT_EQ(ph->ph_filesz(), 64u);
    delete f;
}

TEST_F(ElfWriteTest, FileMadeFromNothingWritesAReadableObject) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    OF_SECTION_TABLE *st = f->get_section_table();
    OF_SECTION *text = st->new_section(".text");
    text->raw_data()->write_bytes("\x1e\xff\x2f\xe1", 4);
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    // The global is created before the local, so the writer has to swap them. The pointers stay
    // usable across that move, and only index() changes.
    auto *g = static_cast<ELF_SYMBOL *>(symbols->new_symbol());
    g->set_name("entry");
    g->set_section(text);
    g->set_binding(OFSB_GLOBAL);
    g->set_type(OFST_FUNCTION);
    auto *l = static_cast<ELF_SYMBOL *>(symbols->new_symbol());
    l->set_name("local_one");
    l->set_section(text);
    ASSERT_EQ(f->write((dir + "/new.o").c_str()), 0);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    // Locals first: the global moved behind the local, and sh_info counts the locals.
    EXPECT_EQ(l->index(), 1u);
    EXPECT_EQ(g->index(), 2u);
    std::string s = run("readelf -W -S -s " + dir + "/new.o 2>&1");
    EXPECT_EQ(s.find("Warning"), std::string::npos) << s;
    EXPECT_NE(s.find(".symtab           SYMTAB          00000000"), std::string::npos) << s;
    EXPECT_NE(s.find("    2: 00000000     0 FUNC    GLOBAL DEFAULT    1 entry"), std::string::npos) << s;
    EXPECT_NE(s.find("    1: 00000000     0 NOTYPE  LOCAL  DEFAULT    1 local_one"), std::string::npos) << s;
    // A second write writes the laid-out file again; setters report the state.
    f->set_entry_point(0x10);
    // The first write has fixed the layout, so a change of the entry point is now reported as an
    // error, which must be cleared before going on.
    EXPECT_EQ(f->get_error(), OFE_ILLEGAL);
    f->clear_error();
    ASSERT_EQ(f->write((dir + "/again.o").c_str()), 0);
    delete f;
}

} // namespace
