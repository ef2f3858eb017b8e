// ELF section groups: members and flags read from the section, edits, renumbering, the
// links written at lock time, the dumps, and member lists that name no section.

#include "CONTAINERS/xmlgen.h"
#include "elf/elf_file.h"
#include "elf/elf_group.h"
#include "elf/elf_symbol.h"
#include "file_manager.h"
#include "test_support.h"

#include <cstdlib>
#include <sys/wait.h>
#include <vector>

namespace {

// Collects what the command writes to standard output. A failed popen gives an empty string and
// the exit status is dropped, so a caller can judge only by the text. Standard error is missing
// unless the command redirects it itself.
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

// A file with sections 1 to 6 ".text.a" to ".text.f", a symbol "sig" in ".text.e", and a
// group section 7 holding `words` when they are given.
class GroupTest : public ObjmodelTest {
protected:
    // Section 0 is the null section, so the six sections made here take indexes 1 to 6 and the
    // first group section a test adds is number 7. The literal member numbers in the tests depend
    // on this order.
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("group");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        st = f->get_section_table();
        for (const char *n : {".text.a", ".text.b", ".text.c", ".text.d", ".text.e", ".text.f"})
            st->new_section(n)->raw_data()->write_bytes("\0\0\0\0", 4);
        sig = static_cast<ELF_SYMBOL *>(f->get_symbol_table()->new_symbol());
        sig->set_name("sig");
        sig->set_section(st->find_section(".text.e"));
        sig->set_binding(OFSB_GLOBAL);
    }
    void TearDown() override {
        delete f;
        system(("rm -rf " + dir).c_str());
    }

    // The first word is the flags and each later one a member's section index. All words are in
    // place before the caller asks for group(), so the table is read from finished contents. An
    // empty list leaves the section without data, for a group built by calls.
    ELF_SECTION *group_section(const std::vector<uint32_t> &words) {
        auto *g = static_cast<ELF_SECTION *>(st->new_section(".group"));
        g->shdr()->sh_type = SHT_GROUP;
        g->shdr()->sh_entsize = 4;
        for (uint32_t w : words) g->raw_data()->UINT32_write(w);
        return g;
    }
    ELF_SECTION *section(uint32_t i) { return static_cast<ELF_SECTION *>(st->get_section(i)); }

    // The file must be closed before it is read back, or buffered output could be missing. Opening
    // with "w" lets one test dump several groups through the same path.
    std::string text_dump(ELF_GROUP_TABLE *g) {
        const std::string path = dir + "/dump.txt";
        MANAGED_FILE *mf = mf_open(path.c_str(), "w");
        g->dump(mf);
        mf_close(mf);
        return read_file(path);
    }
    std::string xml_dump(ELF_GROUP_TABLE *g) {
        return print_to_string([&](FILE *fp) {
            XMLGEN x(fp);
            g->dump_xml(x);
        });
    }

    std::string dir;
    OBJECT_FILE *f = nullptr;
    OF_SECTION_TABLE *st = nullptr;
    ELF_SYMBOL *sig = nullptr;
};

TEST_F(GroupTest, ReadsFlagsAndMembersThatKnowTheirGroup) {
    // Words 5 and 6 name .text.e and .text.f. member_section() takes a position in the group, not
    // a section index, so position 0 gives section 5.
    ELF_GROUP_TABLE *g = group_section({GRP_COMDAT, 5, 6})->group();
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    EXPECT_EQ(g->get_flags(), GRP_COMDAT);
    ASSERT_EQ(g->get_count(), 2u);
    EXPECT_EQ(g->member_section(0), section(5));
    EXPECT_EQ(g->member_section(1), section(6));
    EXPECT_EQ(section(5)->owning_group(), g);
    EXPECT_EQ(section(6)->owning_group(), g);
    EXPECT_EQ(section(4)->owning_group(), nullptr);
    // The id column is the position in the group, whereas the XML below carries the section index,
    // 0x5 for the first member. The symbol is "(none)" because no signature was set.
    EXPECT_EQ(text_dump(g), "\n Group Table for Section \".group\"\n\n"
                            "   Flags  :  GRP_COMDAT\n"
                            "   Symbol :  (none)\n\n"
                            "    id section name\n"
                            "    -- ------------\n"
                            "     0 .text.e     \n"
                            "     1 .text.f     \n");
    std::string xml = xml_dump(g);
    for (const char *part :
         {"<flag>GRP_COMDAT</flag>", "<index>0x5</index>", "<sh_name_string>.text.f</sh_name_string>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
}

TEST_F(GroupTest, FlagsLine) {
    // The value 3 is bit 1, which has a name, plus bit 2, which has none and is printed as
    // GRP_UNKNOWN.
    const std::pair<uint32_t, const char *> cases[] = {{0, "   Flags  :  none\n"},
                                                       {1, "   Flags  :  GRP_COMDAT\n"},
                                                       {3, "   Flags  :  GRP_COMDAT | GRP_UNKNOWN\n"}};
    // Each case takes a fresh member, 1, 2 and then 3, because a section already in a group is
    // refused, and a group left without members would print no flags line at all.
    uint32_t member = 1;
    for (const auto &c : cases) {
        ELF_GROUP_TABLE *g = group_section({c.first, member++})->group();
        EXPECT_NE(text_dump(g).find(c.second), std::string::npos) << c.first;
    }
}

TEST_F(GroupTest, GroupWithoutMembersDumpsNothing) {
    // The list holds the flags word alone, so the flags are still read although both dumps stay
    // empty.
    ELF_GROUP_TABLE *g = group_section({GRP_COMDAT})->group();
    EXPECT_EQ(g->get_flags(), GRP_COMDAT);
    EXPECT_EQ(g->get_count(), 0u);
    EXPECT_EQ(text_dump(g), "");
    EXPECT_EQ(xml_dump(g), "");
}

TEST_F(GroupTest, RemovedMemberLeavesAtCompaction) {
    ELF_GROUP_TABLE *g = group_section({GRP_COMDAT, 5, 6})->group();
    // The flag is set by hand so that the check after compaction shows it being cleared.
    section(5)->shdr()->sh_flags |= SHF_GROUP;
    EXPECT_EQ(g->remove_member(section(5)), 2u) << "entries stay until compaction";
    g->compact();
    ASSERT_EQ(g->get_count(), 1u);
    // With .text.e gone, .text.f moves from position 1 to position 0.
    EXPECT_EQ(g->member_section(0), section(6));
    EXPECT_EQ(section(5)->sh_flags() & SHF_GROUP, 0u);
    EXPECT_EQ(section(5)->owning_group(), nullptr);
}

TEST_F(GroupTest, DeletedMemberSectionLeavesAndTheRestRenumber) {
    ELF_GROUP_TABLE *g = group_section({GRP_COMDAT, 5, 6})->group();
    // The pointer is kept because the index is about to change: deleting section 5 turns section 6
    // into section 5. The group follows when the section table is compacted, with no call on the
    // group itself.
    ELF_SECTION *last = section(6);
    st->delete_section(5);
    st->compact();
    ASSERT_EQ(g->get_count(), 1u);
    EXPECT_EQ(g->member_index(0), 5u);
    EXPECT_EQ(g->member_section(0), last);
}

TEST_F(GroupTest, BuiltGroupIsWrittenWithItsLinks) {
    ELF_SECTION *gs = group_section({});
    ELF_GROUP_TABLE *g = gs->group();
    ELF_SECTION *a = section(1), *b = section(2);
    g->add_flags(GRP_COMDAT);
    g->add_member(a);
    g->add_member(b);
    g->set_signature(sig);
    // add_member() marks the section at once, without waiting for the write.
    EXPECT_NE(a->sh_flags() & SHF_GROUP, 0u);
    const std::string path = dir + "/built.o";
    ASSERT_EQ(f->write(path.c_str()), 0) << f->get_error_message();
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    // Groups come first after the null section; the members moved one place up.
    EXPECT_EQ(gs->index(), 1u);
    auto *symtab = static_cast<ELF_SYMBOL_TABLE *>(f->get_symbol_table());
    // These links hold final indexes, so they are compared after the write, once sections and
    // symbols have their places.
    EXPECT_EQ(gs->sh_link(), symtab->section()->index());
    EXPECT_EQ(gs->sh_info(), sig->index());
    EXPECT_EQ(gs->shdr()->sh_entsize, 4u);
    DATA_MAP *raw = gs->raw_data();
    raw->seek(0);
    // Three 4-byte words make 12 bytes: the flags, then the members' new indexes, 2 and 3.
    EXPECT_EQ(raw->size(), 12u);
    EXPECT_EQ(raw->UINT32_read(), GRP_COMDAT);
    EXPECT_EQ(raw->UINT32_read(), a->index());
    EXPECT_EQ(raw->UINT32_read(), b->index());
    std::string r = run("readelf -W -g " + path + " 2>&1");
    EXPECT_NE(r.find("COMDAT group section [    1] `.group' [sig] contains 2 sections:"), std::string::npos)
        << r;
    EXPECT_NE(r.find("[    2]   .text.a"), std::string::npos) << r;
    EXPECT_NE(r.find("[    3]   .text.b"), std::string::npos) << r;
    // Leaving out the first letter matches both "Warning" and "warning"; the redirect in the
    // command brings such messages into the text.
    EXPECT_EQ(r.find("arning"), std::string::npos) << r;
}

TEST_F(GroupTest, LockingWithoutSignatureIsAnError) {
    group_section({GRP_COMDAT, 5})->group();
    // The write returns 0 even though the group has no signature. The failure shows only in the
    // file's error state, so checking the return value is not enough.
    ASSERT_EQ(f->write((dir + "/nosig.o").c_str()), 0);
    EXPECT_EQ(f->get_error(), OFE_CORRUPT);
    EXPECT_STREQ(f->get_error_message(), "a symbol has not been specified for the ELF group section .group");
}

// Members that name no section, or a section already in a group, are skipped with an error.
TEST_F(GroupTest, MembersThatNameNoSectionAreSkipped) {
    // In the first case 99 is dropped and 6 closes up to position 1, giving {5, 6}. In the last,
    // the second 4 is refused because the first already joined the same group. Valid members do
    // not repeat between cases, since the earlier groups still exist when the later ones are read.
    const struct {
        std::vector<uint32_t> words;
        const char *message;
        std::vector<uint32_t> kept;
    } cases[] = {
        {{GRP_COMDAT, 5, 99, 6}, "lists member section 99, which does not exist", {5, 6}},
        {{GRP_COMDAT, 0, 3}, "lists member section 0, which does not exist", {3}},
        {{GRP_COMDAT, 0xFFFFFFFF}, "lists member section 4294967295, which does not exist", {}},
        {{GRP_COMDAT, 4, 4}, "lists member section 4, which is already in group section", {4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // A file keeps its first error, so without this each later case would see the message of
        // the one before.
        f->clear_error();
        ELF_GROUP_TABLE *g = group_section(c.words)->group();
        EXPECT_EQ(f->get_error(), OFE_CORRUPT);
        EXPECT_NE(std::string(f->get_error_message()).find(c.message), std::string::npos)
            << f->get_error_message();
        ASSERT_EQ(g->get_count(), c.kept.size());
        for (size_t i = 0; i < c.kept.size(); i++)
            EXPECT_EQ(g->member_index(static_cast<uint32_t>(i)), c.kept[i]);
    }
    // A section claimed by an earlier group stays with it.
    EXPECT_EQ(section(6)->owning_group(), static_cast<ELF_SECTION *>(st->find_section(".group"))->group());
}

} // namespace
