// Segments that only cover what a PT_LOAD places (RELRO, dynamic) survive a copy: the
// sections keep their bytes and their offsets, and a layout that overlaps sections fails.
#include "elf/elf_file.h"
#include "test_relro_support.h"

namespace {

const char *relro_source = "extern int ext_value;\n"
                           "int data1 = 5;\n"
                           "int *pointers[2] = {&data1, &ext_value};\n"
                           "int get(void) { return *pointers[0] + *pointers[1]; }\n";

// readelf's program header rows, and the section rows of every section with bytes.
std::string layout_of(const std::string &path) {
    return sh(
        "readelf -lW " + path + " | grep -E '^  (LOAD|DYNAMIC|GNU_RELRO|GNU_STACK|NOTE|PHDR) '; " +
        "readelf -SW " + path +
        " | sed -n 's/^ *\\[ *[0-9]*\\] //p' | awk '$2 != \"NULL\" && $2 != \"NOBITS\" && $5 != \"000000\"'");
}

class RelroTest : public SharedObjectTest {
protected:
    void check_copy_keeps_layout(const std::string &in) {
        SCOPED_TRACE(in);
        std::string out = in + ".copy", log;
        ASSERT_EQ(copy(in, out, &log), 0) << log;
        EXPECT_EQ(sh("readelf -x .dynamic " + in), sh("readelf -x .dynamic " + out));
        EXPECT_EQ(sh("readelf -dW " + in), sh("readelf -dW " + out));
        std::string before = layout_of(in);
        EXPECT_NE(before.find("GNU_RELRO"), std::string::npos) << before;
        EXPECT_EQ(before, layout_of(out));
    }
};

TEST_F(RelroTest, KitSharedObjectWithARelroHeaderCopiesUnchanged) {
    if (!have_kit()) GTEST_SKIP() << "arm-none-eabi-ld not installed";
    std::string so = arm_so(relro_source, "");
    check_copy_keeps_layout(patch("relro", so));
}

// The host linker's own RELRO output: here the RELRO and dynamic segments span the same
// bytes, which must not read as one segment holding the other.
TEST_F(RelroTest, HostLinkerRelroSharedObjectCopiesUnchanged) {
    write_file(dir + "/x.s", "    .text\n    .globl get\nget:\n    movl ptr@GOT(%ebx), %eax\n    ret\n"
                             "    .data\n    .globl data1\ndata1: .long 5\nptr: .long data1\n");
    std::string so = dir + "/x.so";
    if (system(("as --32 " + dir + "/x.s -o " + dir + "/x.o 2>/dev/null && ld -m elf_i386 -shared -z relro " +
                "--hash-style=sysv -o " + so + " " + dir + "/x.o 2>/dev/null")
                   .c_str()) != 0)
        GTEST_SKIP() << "no host assembler and linker for 32-bit x86";
    check_copy_keeps_layout(so);
}

TEST_F(RelroTest, OverlappingSectionsFailTheCopy) {
    if (!have_kit()) GTEST_SKIP() << "arm-none-eabi-ld not installed";
    std::string so = patch("alias", arm_so(relro_source, ""), ".got .dynamic");
    std::string log;
    EXPECT_EQ(copy(so, so + ".copy", &log), 1) << log;
    ELF_FILE::install();
    OBJECT_FILE *f = OBJECT_FILE::open(so.c_str());
    ASSERT_NE(f, nullptr);
    f->set_state(OFS_LOCKED);
    f->clear_error(); // the warnings of reading and locking
    EXPECT_LT(f->write((so + ".copy").c_str()), 0);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_NE(std::string(f->get_error_message())
                  .find("sections \".dynamic\" (0x000001b8-0x00000228) and \".got\" (0x000001b8-0x000001c8)"),
              std::string::npos)
        << f->get_error_message();
    delete f;
}

} // namespace
