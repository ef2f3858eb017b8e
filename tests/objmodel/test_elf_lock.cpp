/*
 * Checks what happens to relocations, links and damaged headers when an ELF file is locked and
 * written. Tests either build a file in memory or compile a small source with the cross compiler,
 * write it through OBJECT_FILE, and then inspect the result with readelf or by opening it again.
 * Those that need the compiler skip themselves when it is absent. The last test alters header
 * fields byte by byte and handles each altered file in a child process, whose exit code tells the
 * parent how far it got.
 */
#include "elf/elf_file.h"
#include "elf/elf_reloc.h"
#include "elf/elf_segment.h"
#include "elf/elf_symbol.h"
#include "file_manager.h"
#include "of_reloc.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns what the command prints on standard output, or an empty string if it cannot be started.
// The exit status is dropped, so callers judge by the text; error output is included only where
// the command itself redirects it with 2>&1.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have_cross_tools() { return system("arm-none-eabi-gcc --version >/dev/null 2>&1") == 0; }

class ElfLockTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("elfl");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    // The flags replace the default -c, so a caller that leaves -c out gets a linked image under
    // the same name, m.o. Each call overwrites the last result; read the file before calling
    // again. The source refers to an external function and a global variable so that the code
    // needs relocations.
    std::string object(const std::string &flags = "-c") {
        write_file(dir + "/m.c", "extern int g(int);\nint v = 2;\nint f(int x) { return g(x) + v; }\n");
        std::string out = dir + "/m.o";
        run("arm-none-eabi-gcc -O1 " + flags + " " + dir + "/m.c -o " + out + " 2>&1");
        return out;
    }

    std::string dir;
};

TEST_F(ElfLockTest, RelocationsWithoutTemplatesAreKept) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    // Position-independent code refers to the GOT, whose types have no template.
    std::string in = object("-c -fPIC");
    // Taken before the copy is made, as the reference for the comparison below.
    std::string before = run("readelf -W -r " + in);
    OBJECT_FILE *f = OBJECT_FILE::open(in.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->write((dir + "/out.o").c_str()), 0);
    // The write succeeds and still leaves a warning in the error slot, so a zero return does not
    // mean that nothing was recorded.
    EXPECT_EQ(f->get_error(), OFE_WARNING);
    EXPECT_NE(std::string(f->get_error_message()).find("which has no template; the entry is kept as it is"),
              std::string::npos)
        << f->get_error_message();
    delete f;
    std::string after = run("readelf -W -r " + dir + "/out.o");
    // Offsets of the relocation sections move; the entries stay.
    auto strip = [](std::string s) {
        // Cuts " at offset 0x1c0" out of each heading. The phrase up to the number is 11
        // characters long, so the search for the closing space starts there and passes over the
        // spaces inside the phrase.
        for (size_t at; (at = s.find(" at offset 0x")) != std::string::npos;)
            s.erase(at, s.find(' ', at + 11) - at);
        return s;
    };
    EXPECT_EQ(strip(after), strip(before));
    // Guards against an empty comparison: two failed readelf runs would also give equal texts.
    EXPECT_NE(after.find("R_ARM_GOT_BREL"), std::string::npos) << after;
}

TEST_F(ElfLockTest, AddendsAreFullThirtyTwoBitValues) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    OF_SECTION_TABLE *st = f->get_section_table();
    OF_SECTION *text = st->new_section(".text");
    // Eight bytes give both relocated words, at offsets 0 and 4, a place in the section.
    text->raw_data()->write_bytes("\0\0\0\0\0\0\0\0", 8);
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    OF_SYMBOL *target = symbols->new_symbol();
    target->set_name("far_away");
    auto *rela = static_cast<ELF_SECTION *>(st->new_section(".rela.text"));
    // For a relocation section sh_info names the section it applies to and sh_link the symbol
    // table its entries index.
    rela->shdr()->sh_info = text->index();
    rela->shdr()->sh_link = static_cast<ELF_SYMBOL_TABLE *>(symbols)->section()->index();
    ELF_RELOC_TABLE *rt = rela->reloc_table();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->get_entry_size(), 12u);
    // Two entries out of order: the lock sorts them by offset.
    OF_RELOC *second = rt->new_reloc();
    second->set_offset(4);
    second->set_symbol_index(target->index());
    second->set_type(f->find_reloc_type(2));
    second->set_addend(-0x12345678);
    OF_RELOC *first = rt->new_reloc();
    first->set_offset(0);
    first->set_type(f->find_reloc_type(28));
    first->set_addend(0x7FFFFFF0);
    // The addends are read back once before the write, and one again after reopening, so a loss in
    // memory can be told from a loss in the file.
    EXPECT_EQ(second->operand_A(), -0x12345678);
    EXPECT_EQ(first->operand_A(), 0x7FFFFFF0);
    ASSERT_EQ(f->write((dir + "/rela.o").c_str()), 0);
    // The entry made second has the lower offset and so moves from index 1 to 0. The pointers
    // still refer to the same relocations after the sort.
    EXPECT_EQ(first->get_index(), 0u);
    EXPECT_EQ(second->get_index(), 1u);
    delete f;
    std::string r = run("readelf -W -r " + dir + "/rela.o");
    // readelf prints a negative addend as a minus sign and its magnitude.
    EXPECT_NE(r.find("R_ARM_ABS32            00000000   far_away - 12345678"), std::string::npos) << r;
    EXPECT_NE(r.find("7ffffff0"), std::string::npos) << r;
    OBJECT_FILE *back = OBJECT_FILE::open((dir + "/rela.o").c_str());
    ASSERT_NE(back, nullptr);
    auto *rs = static_cast<ELF_SECTION *>(back->get_section_table()->find_section(".rela.text"));
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->reloc_table()->get_count(), 2u);
    EXPECT_EQ(rs->reloc_table()->get_reloc(1)->operand_A(), -0x12345678);
    delete back;
}

TEST_F(ElfLockTest, NewRelocationsMakeTheirSections) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    OF_SECTION_TABLE *st = f->get_section_table();
    OF_SECTION *text = st->new_section(".text");
    // The argument picks the form: false gives an entry in .rel.text, true one in .rela.text. The
    // first request for a form makes the section, and later ones share its table.
    OF_RELOC *a = text->new_reloc(false);
    OF_RELOC *b = text->new_reloc(false);
    OF_RELOC *c = text->new_reloc(true);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->reloc_table(), b->reloc_table());
    auto *rel = static_cast<ELF_SECTION *>(st->find_section(".rel.text"));
    auto *rela = static_cast<ELF_SECTION *>(st->find_section(".rela.text"));
    ASSERT_TRUE(rel && rela);
    // In ELF, type 9 is SHT_REL and type 4 is SHT_RELA.
    EXPECT_EQ(rel->sh_type(), 9u);
    EXPECT_EQ(rela->sh_type(), 4u);
    EXPECT_EQ(rel->sh_info(), text->index());
    EXPECT_EQ(rel->sh_link(), st->find_section(".symtab")->index());
    EXPECT_EQ(text->get_reloc_table_count(), 2u);
    EXPECT_EQ(a->reloc_table()->get_count(), 2u);
    // Clearing the section drops its relocation sections.
    text->clear();
    EXPECT_EQ(st->find_section(".rel.text"), nullptr);
    EXPECT_EQ(st->find_section(".rela.text"), nullptr);
    EXPECT_EQ(text->get_reloc_table_count(), 0u);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
}

// The first section a fresh file gets is preceded by the null section; creating debug
// sections records nothing, so a later real error still shows.
TEST_F(ElfLockTest, DebugSectionsLeaveTheErrorSlotFree) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->get_section_table()->new_section(".debug_info");
    f->get_section_table()->new_section(".debug_line");
    EXPECT_FALSE(f->has_error());
    f->set_file_type(9);
    EXPECT_STREQ(f->get_error_message(), "invalid file type");
    delete f;
}

// Links and indexes from the file that point nowhere are no links: reading, dumping,
// locking and writing go on and the written file is well formed.
TEST_F(ElfLockTest, OutOfRangeLinksAreAbsent) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string good = read_file(object());
    // Reads a little-endian word from the highest byte down: 78 56 34 12 gives 0x12345678. The
    // cast to uint8_t keeps a char above 0x7F from being sign-extended into the upper bits.
    auto get32 = [&](const std::string &s, size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s[at + i]);
        return v;
    };
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    // In the 32-bit ELF header, e_shoff is at byte 32 and e_shnum at byte 48.
    const uint32_t shoff = get32(good, 32);
    const uint16_t shnum = static_cast<uint8_t>(good[48]) | static_cast<uint8_t>(good[49]) << 8;
    for (uint32_t field : {24u, 28u}) // sh_link, sh_info of every section
        for (uint32_t value : {0x7FFFu, 0xFFFFFFFFu}) {
            std::string m = good;
            // Starts at 1 to leave the null section header as it is.
            for (uint32_t i = 1; i < shnum; i++) put32(m, shoff + 40 * i + field, value);
            write_file(dir + "/bad.o", m);
            OBJECT_FILE *f = OBJECT_FILE::open((dir + "/bad.o").c_str());
            ASSERT_NE(f, nullptr);
            MANAGED_FILE *null = mf_open("/dev/null", "w");
            capture(stderr, [&] {
                f->dump(null);
                f->dump_xml(null);
                f->write((dir + "/bad-out.o").c_str());
            });
            mf_close(null);
            delete f;
            // Finding .text shows that readelf could still follow the section headers and the name
            // table of the written file.
            std::string r = run("readelf -W -S " + dir + "/bad-out.o 2>&1");
            EXPECT_NE(r.find(".text"), std::string::npos) << r;
        }
}

// Mutated files through the whole write path, each in a child process with a time limit:
// no crash, no hang, and damage is reported as an error or a warning, not ignored.
TEST_F(ElfLockTest, DamagedFilesSurviveACopy) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string good = read_file(object());
    // Linked with -q, which keeps the relocations in the image, so this base has both program
    // headers and relocation sections. Defining g at 0x9000 settles the one external reference.
    // The first file's bytes are already in memory, since this call overwrites it.
    std::string linked =
        read_file(object("-nostdlib -Wl,-q -Wl,-e,f -Wl,--defsym=g=0x9000 -Wl,-Ttext=0x8000"));
    ASSERT_GT(good.size(), 200u);
    ASSERT_GT(linked.size(), 200u);
    auto get32 = [](const std::string &s, size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s[at + i]);
        return v;
    };
    // Writes that would pass the end of the string are dropped, because the section numbers used
    // below are fixed and not checked against the header count.
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        if (at + 4 <= s.size())
            for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    struct MUTANT {
        std::string bytes;
        // When true, a copy that succeeds with nothing recorded fails the test. When false,
        // silence is accepted too, and the child only has to finish.
        bool must_report;
    };
    std::vector<MUTANT> mutants;
    for (const std::string *base : {&good, &linked}) {
        const std::string &b = *base;
        const uint32_t shoff = get32(b, 32), phoff = get32(b, 28);
        // The cuts leave a third of the file, end it 7 bytes into section header 3, and take off
        // just the last two bytes.
        for (size_t cut : {b.size() / 3, size_t(shoff + 40 * 3 + 7), b.size() - 2})
            mutants.push_back({b.substr(0, cut), true});
        for (uint32_t i = 1; i < 6; i++) {
            std::string m = b;
            put32(m, shoff + 40 * i + 20, 0x7FFFFFF0u); // sh_size beyond the file
            // A NOBITS section's size holds no bytes of the file: nothing to report.
            mutants.push_back({m, get32(b, shoff + 40 * i + 4) != SHT_NOBITS});
            m = b;
            put32(m, shoff + 40 * i + 32, 0x80000000u); // sh_addralign
            put32(m, shoff + 40 * i + 36, 0xFFFFFFFFu); // sh_entsize
            mutants.push_back({m, false});
        }
        // A relocatable object normally has no program headers and e_phoff is 0, so these cases
        // apply to the linked image.
        if (phoff) {
            std::string m = b;
            m[42] = 0, m[43] = 0, m[44] = '\xff', m[45] = '\xff'; // e_phentsize 0, e_phnum 0xFFFF
            mutants.push_back({m, true});
            m = b;
            // 0x0FFF headers of 32 bytes each take 131,040 bytes.
            m[44] = '\xff', m[45] = '\x0f'; // e_phnum 0x0FFF: past the end of the file
            mutants.push_back({m, true});
            // 0x3000 headers that do fit: too many to compare each with all the others.
            m = b + std::string(0x3000 * 32, '\0');
            // Points e_phoff at the appended zeros. Comparing 0x3000 headers pairwise would take
            // about 75 million steps.
            put32(m, 28, static_cast<uint32_t>(b.size()));
            m[44] = 0, m[45] = 0x30;
            mutants.push_back({m, true});
            m = b;
            // Sizes this large make 32-bit sums wrap: 0x20 + 0xFFFFFFF0 comes to 0x10, so an end
            // computed that way lies below its start.
            put32(m, phoff + 16, 0xFFFFFFF0u); // p_filesz
            put32(m, phoff + 20, 0xFFFFFFF0u); // p_memsz
            mutants.push_back({m, false});
            m = b;
            put32(m, phoff + 8, 0xFFFFFF00u); // p_vaddr near the top
            // Rounding with a mask of align - 1 works for powers of two only; with 3 it would
            // leave 4 at 4.
            put32(m, phoff + 28, 0x3u);       // an alignment that is no power of two
            mutants.push_back({m, false});
        }
    }
    int n = 0;
    for (const MUTANT &mu : mutants) {
        SCOPED_TRACE("mutant " + std::to_string(n));
        std::string p = dir + "/mut" + std::to_string(n++) + ".o";
        write_file(p, mu.bytes);
        // Empties the output buffers before the fork, so that the child holds no copy of pending
        // text that could be printed twice.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // If the copy hangs, SIGALRM ends the child, and the parent sees a signal instead of
            // an exit.
            alarm(60);
            int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0) dup2(fd, 2);
            OBJECT_FILE *f = OBJECT_FILE::open(p.c_str());
            if (!f) _exit(10);
            MANAGED_FILE *null = mf_open("/dev/null", "w");
            f->dump_xml(null);
            mf_close(null);
            int rc = f->write((p + ".copy").c_str());
            // Must be read before the file object is deleted.
            bool reported = f->has_error();
            delete f;
            // Exit codes: 10 means the file did not open, 11 the write failed, 12 it was written
            // with an error or warning recorded, 13 it was written in silence. _exit leaves
            // without running the exit handlers inherited from the test program.
            _exit(rc < 0 ? 11 : reported ? 12 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status))
            << "crashed or hung, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == 10 || code == 11 || code == 12 || code == 13) << code;
        if (mu.must_report) {
            EXPECT_NE(code, 13) << "damage went unreported";
        }
    }
}

} // namespace
