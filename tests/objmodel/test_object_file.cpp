/*
 * Exercises the life of an object file: recognising its format from the first bytes, opening or
 * creating it, reading regions, recording errors, moving through states, dumping, writing and
 * resetting. The fake format is installed before each test, so the generic open and create calls
 * return an object whose hooks can be watched or made to fail. Errors belong to each file and the
 * first one stays until cleared, which is why tests clear between steps. Input files are built
 * from literal bytes and removed when the test ends.
 */
#include "fake_format.h"
#include "file_manager.h"
#include "test_support.h"
#include "text_table.h"

#include <cstring>

namespace {

class ObjectFileTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        FAKE_FILE::install();
    }
    // Files to remove in TearDown. A test that makes a path without file_with() has to add it here
    // itself.
    std::vector<std::string> paths;
    void TearDown() override {
        for (auto &p : paths) remove(p.c_str());
    }
    std::string file_with(const std::string &stem, const std::string &bytes) {
        std::string p = temp_path(stem.c_str());
        write_file(p, bytes);
        paths.push_back(p);
        return p;
    }
    // identify() fills the record from the open file. The handle is closed and set to null before
    // the record is returned, so the copy holds no pointer to a closed file.
    OF_FILE_INFO identified(const std::string &bytes) {
        std::string p = file_with("ident", bytes);
        OF_FILE_INFO info;
        info.file = mf_open(p.c_str(), "rb");
        OBJECT_FILE::identify(info);
        mf_close(info.file);
        info.file = nullptr;
        return info;
    }
};

// Bytes after the listed ones are zero. The list must not be longer than total, as nothing checks
// the index. The default of 24 bytes just covers offset 23, the last one the identification cases
// set.
std::string header(std::initializer_list<int> first, size_t total = 24) {
    std::string s(total, '\0');
    size_t i = 0;
    for (int b : first) s[i++] = static_cast<char>(b);
    return s;
}

TEST_F(ObjectFileTest, IdentificationFromTheFirstBytes) {
    struct Case {
        std::string bytes;
        OF_FORMAT format;
        OF_FORMAT_VERSION version;
        OF_ENDIAN endian;
        OF_MACHINE machine;
    };
    std::string elf_le = header({0x7F, 'E', 'L', 'F', 1, 1});
    // ELF keeps the machine in the two bytes at 18 and the version in the four at 20. The low byte
    // comes first in little endian, but at 19 and 23 in the big endian header below.
    elf_le[18] = 40, elf_le[20] = 1;
    std::string elf_be = header({0x7F, 'E', 'L', 'F', 1, 2});
    elf_be[19] = 40, elf_be[23] = 1;
    // Byte 5, the data encoding, is 0 here, which is neither valid order. The file is still taken
    // as ELF and reported as big endian, with its version unknown because that field is zero.
    std::string elf_0 = header({0x7F, 'E', 'L', 'F', 1, 0});
    std::string v2_be = header({0x00, 0xC2});
    // The target id is the 16-bit value at offset 20, so its low byte is at 21 in big endian and
    // at 20 in little endian. A version 0 file has no separate version word: its first two bytes
    // are the target id, as in the {0x97, 0x00} case.
    v2_be[21] = static_cast<char>(0x97);
    std::string v1_le = header({0xC1, 0x00});
    v1_le[20] = static_cast<char>(0x9D);
    const Case cases[] = {
        {elf_le, OFF_ELF, OFV_ELF_1, OF_ENDIAN_LITTLE, OFM_ARM},
        {elf_be, OFF_ELF, OFV_ELF_1, OF_ENDIAN_BIG, OFM_ARM},
        {elf_0, OFF_ELF, OFV_UNKNOWN, OF_ENDIAN_BIG, OFM_UNKNOWN},
        {v2_be, OFF_VQCOFF, OFV_VQCOFF_2, OF_ENDIAN_BIG, OFM_ARM},
        {v1_le, OFF_VQCOFF, OFV_VQCOFF_1, OF_ENDIAN_LITTLE, OFM_ZINTH},
        {header({0x97, 0x00}), OFF_VQCOFF, OFV_VQCOFF_0, OF_ENDIAN_LITTLE, OFM_ARM},
        {header({0x00, 0xA0}), OFF_VQCOFF, OFV_VQCOFF_0, OF_ENDIAN_BIG, OFM_QUOKKA},
        {std::string(16, '\0'), OFF_UNKNOWN, OFV_UNKNOWN, OF_ENDIAN_UNKNOWN, OFM_UNKNOWN},
    };
    int n = 0;
    for (const Case &c : cases) {
        OF_FILE_INFO info = identified(c.bytes);
        EXPECT_EQ(info.format, c.format) << "case " << n;
        EXPECT_EQ(info.version, c.version) << "case " << n;
        EXPECT_EQ(info.endian, c.endian) << "case " << n;
        EXPECT_EQ(info.machine, c.machine) << "case " << n;
        EXPECT_EQ(info.size, c.bytes.size()) << "case " << n;
        n++;
    }
}

TEST_F(ObjectFileTest, OpenMakesTheFormatsObjectAndReadsIt) {
    std::string p = file_with("open", header({0x7F, 'E', 'L', 'F', 1, 1}, 64));
    OBJECT_FILE *f = OBJECT_FILE::open(p.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->format(), OFF_ELF);
    // open() has already read the file once by the time it returns.
    EXPECT_EQ(static_cast<FAKE_FILE *>(f)->reads, 1);
    EXPECT_STREQ(f->get_file_name(), p.c_str());
    EXPECT_EQ(f->object_size(), 64u);
    delete f;
    // Unrecognised contents and a missing file both give null, so there is no object to ask for
    // the reason.
    EXPECT_EQ(OBJECT_FILE::open(file_with("zeros", std::string(16, '\0')).c_str()), nullptr);
    EXPECT_EQ(OBJECT_FILE::open((p + ".missing").c_str()), nullptr);

    // An archive member needs its size.
    MANAGED_FILE *mf = mf_open(p.c_str(), "rb");
    // A handle not at the start of its file is taken as an archive member. Its length cannot be
    // found from the file, so a size of 0 is refused.
    fseek(mf->fp(), 8, SEEK_SET);
    // With no object created, the message has to be caught from the general report output.
    std::string err = reports([&] { EXPECT_EQ(OBJECT_FILE::open(mf, 0, "member"), nullptr); });
    EXPECT_NE(
        err.find("a file size must be specified when reading an archive member; OBJECT_FILE not created"),
        std::string::npos);
    // The failed open leaves the handle with the caller, who still closes it.
    mf_close(mf);
}

TEST_F(ObjectFileTest, FileRegionsAreClampedToTheObject) {
    std::string p = file_with("region", header({0x7F, 'E', 'L', 'F', 1, 1}, 40));
    OBJECT_FILE *f = OBJECT_FILE::open(p.c_str());
    ASSERT_NE(f, nullptr);
    DATA_MAP map(f->mzone(), 16);
    // The arguments are offset and length: three bytes from offset 1 are "ELF", which follows the
    // leading 0x7F.
    f->get_file_data(&map, 1, 3);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(*map[0], 'E');
    // In 32 bits 30 + 0xFFFFFFF0 wraps to 14, which would look as if it lay inside the 40-byte
    // file. The request must be refused all the same, and the map is left empty.
    f->get_file_data(&map, 30, 0xFFFFFFF0u);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_EQ(map.size(), 0u);
    delete f;
    // A created file has no file on disk behind it, so asking for file data is a misuse and is
    // reported as an internal error.
    OBJECT_FILE *c = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    c->get_file_data(&map, 0, 4);
    EXPECT_EQ(c->get_error(), OFE_INTERNAL);
    EXPECT_NE(strstr(c->get_error_message(), "illegal call to OBJECT_FILE::get_file_data()"), nullptr);
    delete c;
}

TEST_F(ObjectFileTest, FirstErrorStaysUntilCleared) {
    auto *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM));
    // The callback is a lambda without captures, so it can reach this list only because the list
    // is static. It is cleared in case the test runs more than once in a process.
    static std::vector<std::string> heard;
    heard.clear();
    f->set_error_callback([](OBJECT_FILE *, OF_ERROR code, const char *msg) {
        heard.push_back(std::to_string(code) + ":" + msg);
    });
    f->set_error(OFE_CORRUPT, "first %d", 1);
    // This error is dropped because one is already held. The callback is not called for it either:
    // "second" is heard once, from the call made after clear_error().
    f->set_error(OFE_ILLEGAL, "second");
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_STREQ(f->get_error_message(), "first 1");
    f->clear_error();
    EXPECT_FALSE(f->has_error());
    f->set_error(OFE_ILLEGAL, "second");
    EXPECT_STREQ(f->get_error_message(), "second");
    EXPECT_EQ(heard, (std::vector<std::string>{"3:first 1", "5:second"}));

    // Messages are each file's own and bounded.
    auto *g = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    std::string big(9000, 'm');
    g->set_error(OFE_CORRUPT, "%s", big.c_str());
    // The 9000 characters are cut to 4095, leaving room for the ending null in 4096 bytes.
    EXPECT_EQ(strlen(g->get_error_message()), 4095u);
    EXPECT_STREQ(f->get_error_message(), "second");
    delete g;
    delete f;
}

TEST_F(ObjectFileTest, StatesMoveForwardThroughTheirHooks) {
    auto *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM));
    // The move to formatted passes through locked first, so the hooks for states 1 and 2 both run.
    // The second fails, and the file is left open, not locked.
    f->fail_state = OFS_FORMATTED;
    EXPECT_EQ(f->set_state(OFS_FORMATTED), -1);
    EXPECT_EQ(f->entered, (std::vector<OF_STATE>{1, 2}));
    EXPECT_EQ(f->state(), OFS_OPEN);
    EXPECT_STREQ(
        f->get_error_message(),
        "an error was encountered while progressing an OBJECT_FILE object from the locked to the formatted "
        "state");
    f->clear_error();
    // No state has the value -1, so no hook fails from here on.
    f->fail_state = -1;
    f->entered.clear();
    EXPECT_EQ(f->set_state(OFS_LOCKED), 0);
    // Asking for the current state succeeds without running its hook again, so only one entry is
    // recorded.
    EXPECT_EQ(f->set_state(OFS_LOCKED), 0);
    EXPECT_EQ(f->entered, (std::vector<OF_STATE>{1}));
    // Tables follow their file.
    EXPECT_EQ(f->sections->state(), OFS_LOCKED);
    // The checks look at the object's own state: a table still open may be edited.
    f->sections->new_section(".late");
    EXPECT_FALSE(f->has_error());
    EXPECT_EQ(f->sections->get_count(), 1u);
    // The table reported locked through state() above, yet this check passes, because it looks at
    // the table's own state and not at the file's. The same check on the file fails.
    EXPECT_EQ(f->sections->require_at_most(OFS_OPEN), 0);
    EXPECT_EQ(f->require_at_most(OFS_OPEN), -1);
    EXPECT_STREQ(f->get_error_message(),
                 "this OBJECT_FILE object is currently in the locked state, and must be in "
                 "at most the open state to perform the requested operation ");
    f->clear_error();
    // States only move forward; a request to go back is refused and leaves an error.
    EXPECT_EQ(f->set_state(OFS_OPEN), -1);
    EXPECT_STREQ(f->get_error_message(),
                 "this OBJECT_FILE object is currently in the locked state, and cannot "
                 "revert to the open state to perform the requested operation ");
    EXPECT_STREQ(OF_STATE_MACHINE::state_name(7), "unknown");
    delete f;
}

TEST_F(ObjectFileTest, NamesAndConversions) {
    EXPECT_STREQ(OBJECT_FILE::format_name(1), "VQ-COFF");
    EXPECT_STREQ(OBJECT_FILE::format_name(9), "UNKNOWN");
    // The argument is the version's enumerator, not a version number, so 3 prints as "2" and 4 as
    // "1".
    EXPECT_STREQ(OBJECT_FILE::format_version_name(3), "2");
    EXPECT_STREQ(OBJECT_FILE::format_version_name(4), "1");
    EXPECT_STREQ(OBJECT_FILE::format_version_name(0), "unknown format version");
    EXPECT_STREQ(OBJECT_FILE::file_type_name(3), "shared object file");
    EXPECT_STREQ(OBJECT_FILE::machine_name(7), "VQ Pika2 Rev 3.5 (Gannet)");
    EXPECT_STREQ(OBJECT_FILE::machine_name(99), "unknown machine");
    EXPECT_STREQ(OBJECT_FILE::error_name(6), "value truncated");
    EXPECT_STREQ(OBJECT_FILE::error_name(9), "unknown error");
    EXPECT_STREQ(OBJECT_FILE::vendor_name("Anon"), "unregistered vendor");
    EXPECT_STREQ(OBJECT_FILE::vendor_name("anon"), "unregistered vendor");
    EXPECT_STREQ(OBJECT_FILE::vendor_name("VQ"), "Vandrel Quorix, Inc.");
    // Letter case matters: "VQ" is in the list but "vq" is not, and an unknown name comes back as
    // it was given.
    EXPECT_STREQ(OBJECT_FILE::vendor_name("vq"), "vq");
    for (uint32_t id : {0x97u, 0xA0u, 0x9Du, 0x98u, 0x9Cu, 0x99u, 0xA1u})
        EXPECT_EQ(OBJECT_FILE::machine_to_vqcoff(OBJECT_FILE::machine_from_vqcoff(id)), id);
    EXPECT_EQ(OBJECT_FILE::machine_from_vqcoff(0x90), OFM_UNKNOWN);
    EXPECT_EQ(OBJECT_FILE::machine_from_elf(40), OFM_ARM);
    EXPECT_EQ(OBJECT_FILE::version_to_elf(OFV_ELF_1), 1u);
}

TEST_F(ObjectFileTest, InterfacesOfTheWrongFormatAreErrors) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_VQCOFF, OFV_VQCOFF_2, OFM_ARM);
    // Asking for the wrong interface returns null and also records an error, so this call is not a
    // silent way to test the format.
    EXPECT_EQ(f->elf_interface(), nullptr);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_STREQ(f->get_error_message(), "attempting to get ELF interface for non-ELF file");
    delete f;
}

TEST_F(ObjectFileTest, InfoTableDumpAndWrite) {
    auto *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM));
    // The short vendor name is replaced in the dump by its full one. That is the longest value, so
    // it sets the width to which the other rows are padded.
    f->vendor = "gnu";
    f->sections->new_section(".text");
    std::string p = temp_path("dump");
    paths.push_back(p);
    ASSERT_EQ(f->dump(p.c_str()), 0);
    // The file name is unknown because the object was created, not opened, and the file length is
    // 0 for the same reason.
    EXPECT_EQ(read_file(p), "\n Object File Information\n\n"
                            "    File Name:           (unknown)                                         \n"
                            "    Format:              ELF Version 1                                     \n"
                            "    File Type:           relocatable file                                  \n"
                            "    Machine:             Advanced RISC Machines ARM                        \n"
                            "    Machine Endian:      little endian                                     \n"
                            "    Entry Point:         0x00008000                                        \n"
                            "    Vendor:              GNU Compilers and Tools (Free Software Foundation)\n"
                            "    Number of Sections:  1                                                 \n"
                            "    File Length:         0                                                 \n");
    ASSERT_EQ(f->dump_xml(p.c_str()), 0);
    EXPECT_EQ(read_file(p), "<elf>\n   <xml_version>0x1</xml_version>\n</elf>\n");
    ASSERT_EQ(f->write(p.c_str()), 0);
    // The explicit length of 5 keeps the null byte in the expected string, which would otherwise
    // end after "FAKE".
    EXPECT_EQ(read_file(p), std::string("FAKE\0", 5));
    // The path goes through p, which is a regular file and not a directory, so it cannot be
    // opened. Here the write does return -1, with an access error.
    EXPECT_EQ(f->write((p + "/no/such/dir").c_str()), -1);
    EXPECT_EQ(f->get_error(), OFE_ACCESS);
    delete f;
}

TEST_F(ObjectFileTest, ResetKeepsAUsableFile) {
    auto *f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_PIKA2));
    f->sections->new_section(".a");
    f->set_error(OFE_CORRUPT, "x");
    // Reset drops the sections and the error but must leave a database for the same machine, so
    // the file can be filled again without being recreated.
    f->reset();
    EXPECT_FALSE(f->has_error());
    EXPECT_EQ(f->get_section_table()->get_count(), 0u);
    ASSERT_NE(f->get_machine_db(), nullptr);
    EXPECT_NE(f->get_machine_db()->pika2_db(), nullptr);
    delete f;
}

} // namespace
