// Build attributes and groups of objects and programs that the cross tools made, against
// readelf: what ofdump lists, what a copy keeps, what deleting sections leaves, and damaged
// copies of those files.

// GCC 12's <regex> trips its own maybe-uninitialized warning in the sanitizer build.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "elf/elf_file.h"
#include "file_manager.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace {

// Both paths end in a slash, so a file or tool name can be appended directly.
const std::string fixture_dir = std::string(TEST_BINARY_DIR) + "/fixtures/attrs/";
const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";

// Gives the command's standard output. Messages on stderr are part of it only when the command
// line itself adds 2>&1. *status is left as the caller set it if popen fails, which is why copy()
// starts from -1.
std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // A command ended by a signal has no exit code and reports -1, so it cannot be mistaken for
    // success.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Full paths of the regular files, or an empty list when the directory does not exist; the cases
// are then skipped or not created at all.
std::vector<std::string> fixtures() {
    std::vector<std::string> out;
    if (!std::filesystem::is_directory(fixture_dir)) return out;
    for (const auto &e : std::filesystem::directory_iterator(fixture_dir))
        if (e.is_regular_file()) out.push_back(e.path().string());
    // directory_iterator promises no order; sorting keeps the order of the test cases stable.
    std::sort(out.begin(), out.end());
    return out;
}

// Base 0 reads both notations: "0x1c" from the XML gives 28 and "12" from readelf gives 12. A
// leading zero would mean octal, and text without digits throws, so callers pass what a digit
// pattern matched.
uint32_t num(const std::string &s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 0)); }

// ---- groups ----

struct GROUP {
    // Index of the group section itself, not of a member.
    uint32_t section = 0;
    std::string signature;
    // Section index and name in listed order. Equality compares the vectors, so the same members
    // in another order count as a difference.
    std::vector<std::pair<uint32_t, std::string>> members;
    bool operator==(const GROUP &o) const {
        return section == o.section && signature == o.signature && members == o.members;
    }
};

// Lets a failed EXPECT_EQ print groups readably, for example "[1 f: 5=.text.f]".
std::ostream &operator<<(std::ostream &os, const GROUP &g) {
    os << "[" << g.section << " " << g.signature << ":";
    for (const auto &m : g.members) os << " " << m.first << "=" << m.second;
    return os << "]";
}

// A heading line opens a group and the indexed lines after it become its members. "COMDAT group
// section [    1] `.group' [f] contains 2 sections:" gives section 1 and signature f. The column
// titles under it have no digits in their brackets and match neither pattern.
std::vector<GROUP> readelf_groups(const std::string &path) {
    std::vector<GROUP> out;
    const std::regex head(
        R"(^(COMDAT )?group section \[\s*(\d+)\] `[^']*' \[([^\]]*)\] contains \d+ sections?:)");
    const std::regex member(R"(^\s+\[\s*(\d+)\]\s+(\S+))");
    std::smatch m;
    for (const std::string &l : lines(run("readelf -W -g " + path + " 2>&1"))) {
        if (std::regex_search(l, m, head)) {
            out.push_back(GROUP{num(m[2]), m[3], {}});
        } else if (!out.empty() && std::regex_search(l, m, member)) {
            out.back().members.emplace_back(num(m[1]), m[2]);
        }
    }
    return out;
}

// Section indexes and member indexes from the XML dump, signatures from the text dump.
std::vector<GROUP> ofdump_groups(const std::string &path) {
    std::vector<GROUP> out;
    const std::regex index(R"(<index>(0x[0-9a-f]+)</index>)"),
        name(R"(<sh_name_string>(.*)</sh_name_string>)");
    std::smatch m;
    // The last index seen outside a member list, which is that of the section being dumped. A
    // <group> line takes it over, so this relies on the index being printed before the group.
    uint32_t section = 0;
    bool in_members = false;
    for (const std::string &l : lines(run(tools + "ofdump " + path + " --xml 2>/dev/null"))) {
        if (l.find("<members>") != std::string::npos) in_members = true;
        if (l.find("</members>") != std::string::npos) in_members = false;
        if (l.find("<group>") != std::string::npos) out.push_back(GROUP{section, "", {}});
        if (std::regex_search(l, m, index)) {
            // Inside the list an index starts a new member with an empty name, and the name line
            // that follows fills it in. Outside, names are ignored because they belong to ordinary
            // sections.
            if (in_members)
                out.back().members.emplace_back(num(m[1]), "");
            else
                section = num(m[1]);
        } else if (in_members && std::regex_search(l, m, name)) {
            out.back().members.back().second = m[1];
        }
    }
    // Signatures are paired by position: the first Symbol line of the text dump goes to the first
    // group of the XML dump, and so on. The bound on k drops surplus lines.
    size_t k = 0;
    const std::regex symbol(R"(^   Symbol :  (.*)$)");
    for (const std::string &l : lines(run(tools + "ofdump " + path + " 2>/dev/null")))
        if (std::regex_search(l, m, symbol) && k < out.size()) out[k++].signature = m[1];
    return out;
}

// ---- attributes ----

struct ATTR_LIST {
    // The scope is File, Section or Symbol. The ids are decimal numbers with one space between
    // them, empty where the list names none, so that both tools' lists compare as plain strings.
    std::string vendor, scope, ids;
    std::vector<std::pair<std::string, std::string>> attrs; // name, value as readelf shows it
    bool known = true;                                      // readelf names the attributes
};

// The vendor is carried from its heading to the lists below it, since one vendor can have several.
// "Section Attributes: 1 5 " becomes scope "Section" and ids "1 5".
std::vector<ATTR_LIST> readelf_attrs(const std::string &path) {
    std::vector<ATTR_LIST> out;
    std::string vendor;
    std::smatch m;
    const std::regex section(R"(^Attribute Section: (.*)$)"),
        scope(R"(^(File|Section|Symbol) Attributes:?\s*(.*)$)"), attr(R"(^  (Tag_\w+): (.*)$)");
    for (const std::string &l : lines(run("readelf -A " + path + " 2>&1"))) {
        if (std::regex_search(l, m, section)) {
            vendor = m[1];
        } else if (std::regex_search(l, m, scope)) {
            std::string ids = m[2];
            // Trims trailing blanks. For an empty or blank text find_last_not_of gives npos, npos
            // + 1 wraps to 0, and the result is empty.
            out.push_back(ATTR_LIST{vendor, m[1], ids.substr(0, ids.find_last_not_of(' ') + 1), {}});
        } else if (!out.empty() && l.find("Unknown attribute:") != std::string::npos) {
            // One attribute that readelf cannot name marks the whole list, and compare_attrs then
            // leaves out its attributes.
            out.back().known = false;
        } else if (!out.empty() && std::regex_search(l, m, attr)) {
            out.back().attrs.emplace_back(m[1], m[2]);
        }
    }
    return out;
}

// Brings the XML dump into the form readelf_attrs produces: decimal numbers, strings in double
// quotes, ids joined by spaces. The chain of else-ifs expects one element per line.
std::vector<ATTR_LIST> ofdump_attrs(const std::string &path) {
    std::vector<ATTR_LIST> out;
    std::string vendor;
    std::smatch m;
    const std::regex tag(R"(^\s*<tag>(.*)</tag>)"), vname(R"(<vendor_name>(.*)</vendor_name>)"),
        id(R"(<id>(0x[0-9a-f]+)</id>)"), cnst(R"(<const>(0x[0-9a-f]+)</const>)"),
        str(R"(<string>(.*)</string>)");
    // A <tag> occurs at two levels. Outside an <attribute> it gives the scope of the list; inside,
    // it starts a new attribute whose value comes on a later line.
    bool in_attr = false;
    for (const std::string &l : lines(run(tools + "ofdump " + path + " --xml 2>/dev/null"))) {
        if (std::regex_search(l, m, vname)) {
            vendor = m[1];
        } else if (l.find("<attribute_section>") != std::string::npos) {
            out.push_back(ATTR_LIST{vendor, "", "", {}});
        } else if (l.find("<attribute>") != std::string::npos) {
            in_attr = true;
        } else if (l.find("</attribute>") != std::string::npos) {
            in_attr = false;
        } else if (!out.empty() && std::regex_search(l, m, tag)) {
            if (in_attr)
                out.back().attrs.emplace_back(m[1], "");
            else
                out.back().scope = std::string(m[1]).substr(4); // Tag_File gives File
        } else if (!out.empty() && std::regex_search(l, m, id)) {
            // The ids 0x1 and 0xa become "1 10", the notation of readelf.
            out.back().ids += (out.back().ids.empty() ? "" : " ") + std::to_string(num(m[1]));
        } else if (in_attr && std::regex_search(l, m, cnst)) {
            out.back().attrs.back().second = std::to_string(num(m[1]));
        } else if (in_attr && std::regex_search(l, m, str)) {
            out.back().attrs.back().second = "\"" + std::string(m[1]) + "\"";
        }
    }
    return out;
}

// The names that readelf gives to tags this model names otherwise.
std::string readelf_name(const std::string &ours) {
    // The table is searched before the general rule for unnamed tags; otherwise Tag_0x22 would
    // turn into Tag_unknown_34.
    static const std::pair<const char *, const char *> renames[] = {
        {"Tag_ABI_align8_needed", "Tag_ABI_align_needed"},
        {"Tag_ABI_align8_preserved", "Tag_ABI_align_preserved"},
        {"Tag_VFP_arch", "Tag_FP_arch"},
        {"Tag_0x22", "Tag_CPU_unaligned_access"}};
    for (const auto &r : renames)
        if (ours == r.first) return r.second;
    // The hexadecimal number becomes decimal: Tag_0x2f gives Tag_unknown_47.
    if (ours.rfind("Tag_0x", 0) == 0) return "Tag_unknown_" + std::to_string(num(ours.substr(4)));
    return ours;
}

void compare_attrs(const std::string &path) {
    std::vector<ATTR_LIST> theirs = readelf_attrs(path), ours = ofdump_attrs(path);
    // Both lists are indexed together below, so unequal lengths end the comparison here. The
    // ASSERT leaves just this function, not the calling test.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        SCOPED_TRACE(theirs[i].vendor + " " + theirs[i].scope);
        EXPECT_EQ(ours[i].vendor, theirs[i].vendor);
        EXPECT_EQ(ours[i].scope, theirs[i].scope);
        EXPECT_EQ(ours[i].ids, theirs[i].ids);
        // Vendor, scope and ids have been compared by now; the attributes of such a list have no
        // names to compare.
        if (!theirs[i].known) continue;
        ASSERT_EQ(ours[i].attrs.size(), theirs[i].attrs.size());
        // Accepts "4" as well as "4 (0x4)" and captures the 4. A descriptive text does not match,
        // and then the tag name alone is checked.
        const std::regex number(R"(^(\d+)( \(0x[0-9a-f]+\))?$)");
        for (size_t k = 0; k < ours[i].attrs.size(); k++) {
            const auto &o = ours[i].attrs[k];
            const auto &t = theirs[i].attrs[k];
            EXPECT_EQ(readelf_name(o.first), t.first);
            // Texts of enumerated values differ between the two; numbers and strings do not.
            std::smatch m;
            if (!o.second.empty() && o.second.front() == '"') {
                EXPECT_EQ(o.second, t.second) << t.first;
            } else if (std::regex_search(t.second, m, number)) {
                EXPECT_EQ(o.second, m[1].str()) << t.first;
            }
        }
    }
}

// Needs a readelf that runs as well as the files, because it provides the expected results.
bool have_fixtures() { return !fixtures().empty() && system("readelf --version >/dev/null 2>&1") == 0; }

class AttrOracleTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("attr_oracle");
        // A fatal failure in SetUp makes the framework skip the test body, so no test writes into
        // a missing directory.
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    // Runs the ofcopy program rather than the library, and shows its output if the exit code is
    // not 0.
    void copy(const std::string &from, const std::string &to) {
        int status = -1;
        std::string log = run(tools + "ofcopy " + from + " " + to + " 2>&1", &status);
        EXPECT_EQ(status, 0) << log;
    }
    std::string normalised_readelf(const std::string &path) {
        return run(std::string(TEST_PYTHON3) + " " + TEST_SOURCE_DIR +
                   "/tests/tools/ofcopy_readelf_norm.py " + path);
    }

    std::string dir;
};

// One fixture file per case, so that the cases run side by side.
class AttrOracleFileTest : public AttrOracleTest, public ::testing::WithParamInterface<std::string> {
protected:
    // The parameter is a bare file name, which keeps the test names short; the directory is added
    // here.
    std::string path() const { return fixture_dir + GetParam(); }
};

TEST_P(AttrOracleFileTest, OfdumpListsTheAttributesAndGroupsReadelfLists) {
    if (!have_fixtures()) GTEST_SKIP() << "no cross-built fixtures or no readelf";
    std::vector<GROUP> theirs = readelf_groups(path()), ours = ofdump_groups(path());
    EXPECT_EQ(ours, theirs);
    // Two empty lists would compare equal. The C++ objects and linked.r.o must therefore show
    // groups in readelf, or the comparison above proved nothing.
    if (GetParam().find(".cxx.") != std::string::npos || GetParam() == "linked.r.o") {
        EXPECT_FALSE(theirs.empty());
    }
    // The same guard for attributes: without it compare_attrs would pass on a file where neither
    // tool finds a list.
    ASSERT_FALSE(readelf_attrs(path()).empty());
    compare_attrs(path());
}

TEST_P(AttrOracleFileTest, CopiesKeepAttributesAndGroups) {
    if (!have_fixtures()) GTEST_SKIP() << "no cross-built fixtures or no readelf";
    const std::string once = dir + "/once", twice = dir + "/twice";
    copy(path(), once);
    EXPECT_EQ(run("readelf -A " + path() + " 2>&1"), run("readelf -A " + once + " 2>&1"));
    EXPECT_EQ(normalised_readelf(path()), normalised_readelf(once));
    copy(once, twice);
    // The first copy may be laid out differently from its source, hence the normalised comparison
    // above, but copying that result again must reproduce it byte for byte. EXPECT_TRUE keeps
    // binary contents out of the failure message.
    EXPECT_TRUE(read_file(once) == read_file(twice)) << "a copy of the copy differs";
}

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const std::string &p : fixtures()) names.push_back(std::filesystem::path(p).filename().string());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AttrOracleFileTest, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             std::string n = i.param;
                             // Test names may hold only letters, digits and underscores, so
                             // arm7.cxx.o becomes arm7_cxx_o. They must also be unique: two
                             // fixtures that differ in punctuation alone would clash.
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
// Without fixtures the parameter list is empty, which the framework would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AttrOracleFileTest);

// The index of the section or symbol of that name in readelf's listing.
std::string readelf_index(const std::string &listing, const std::string &name, bool symbols) {
    // A symbol row has its number before a colon and its name as the last word; a section row has
    // the number in brackets with the name right after it.
    const std::regex row(symbols ? R"(^\s+(\d+):.*\s(\S+)$)" : R"(^\s*\[\s*(\d+)\]\s+(\S+)\s)");
    std::smatch m;
    for (const std::string &l : lines(listing))
        if (std::regex_search(l, m, row) && m[2] == name) return m[1];
    // Cannot equal a number in an id list, so a name that is not found fails the comparison.
    return "?";
}

TEST_F(AttrOracleTest, DeletedSectionsLeaveNothingDangling) {
    if (!have_fixtures()) GTEST_SKIP() << "no cross-built fixtures or no readelf";
    // A group loses two of its members and everything behind a deleted section moves.
    {
        OBJECT_FILE *f = OBJECT_FILE::open((fixture_dir + "arm7.cxx.o").c_str());
        ASSERT_NE(f, nullptr);
        OF_SECTION_TABLE *st = f->get_section_table();
        // Each section is looked up by name just before it is deleted, because an earlier deletion
        // may have changed its index.
        for (const char *name : {".data", ".ARM.exidx.text._Z6thricei", ".rel.ARM.exidx.text._Z6thricei"}) {
            OF_SECTION *s = st->find_section(name);
            ASSERT_NE(s, nullptr) << name;
            st->delete_section(s->index());
        }
        ASSERT_EQ(f->write((dir + "/cut.o").c_str()), 0) << f->get_error_message();
        EXPECT_NE(f->get_error(), OFE_CORRUPT) << f->get_error_message();
        delete f;
        std::string r = run("readelf -W -g -A -S " + dir + "/cut.o 2>&1");
        // Without their first letters the words match in either case, "Warning" as well as
        // "warning".
        EXPECT_EQ(r.find("arning"), std::string::npos) << r;
        EXPECT_EQ(r.find("rror"), std::string::npos) << r;
        std::vector<GROUP> groups = readelf_groups(dir + "/cut.o");
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(groups[0].signature, "_Z6thricei");
        std::vector<std::string> names;
        for (const auto &m : groups[0].members) names.push_back(m.second);
        // The surviving members must keep their original order, under the names their new indexes
        // lead to.
        EXPECT_EQ(names,
                  (std::vector<std::string>{".text._Z6thricei", ".rel.text._Z6thricei", ".ARM.extab"}));
        EXPECT_EQ(ofdump_groups(dir + "/cut.o"), groups);
    }
    // Section and symbol lists of attributes lose what was deleted and follow the rest.
    {
        OBJECT_FILE *f = OBJECT_FILE::open((fixture_dir + "vendor.o").c_str());
        ASSERT_NE(f, nullptr);
        OF_SECTION_TABLE *st = f->get_section_table();
        st->delete_section(st->find_section(".data")->index());
        ASSERT_EQ(f->write((dir + "/cut.o").c_str()), 0) << f->get_error_message();
        delete f;
        const std::string sections = run("readelf -W -S " + dir + "/cut.o"),
                          symbols = run("readelf -W -s " + dir + "/cut.o");
        std::vector<ATTR_LIST> lists = readelf_attrs(dir + "/cut.o");
        // Guards the access to lists[1] and lists[2] below.
        ASSERT_GE(lists.size(), 4u);
        // The expected numbers come from the section and symbol tables of the cut file itself, so
        // the ids must have followed the renumbering.
        EXPECT_EQ(lists[1].ids, readelf_index(sections, ".text", false) + " " +
                                    readelf_index(sections, ".rodata.extra", false));
        EXPECT_EQ(lists[2].ids,
                  readelf_index(symbols, "first", true) + " " + readelf_index(symbols, "extra", true));
        EXPECT_EQ(run("readelf -A " + dir + "/cut.o 2>&1").find("rror"), std::string::npos);
    }
}

// ---- damaged copies ----

struct ELF_VIEW {
    std::string bytes;
    bool big = false;
    // Reads a 32-bit word in the file's byte order: 00 00 00 28 is 40 in a big-endian file. There
    // is no bounds check; at + 3 must lie inside bytes.
    uint32_t get(uint32_t at) const {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * (big ? 3 - i : i));
        return v;
    }
    void put(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<char>(v >> (8 * (big ? 3 - i : i)));
    }
    // In a 32-bit ELF header the word at 32 is the offset of the section header table, whose
    // entries take 40 bytes.
    uint32_t shdr(uint32_t index) const { return get(32) + index * 40; }
    // The section count is the 16-bit value at 48. The first operand picks its low byte, which is
    // at 49 in a big-endian file.
    uint32_t shnum() const {
        return static_cast<uint8_t>(bytes[big ? 49 : 48]) | static_cast<uint8_t>(bytes[big ? 48 : 49]) << 8;
    }
};

TEST_F(AttrOracleTest, DamagedAttributesAndGroupsAreReportedNotFollowed) {
    if (!have_fixtures()) GTEST_SKIP() << "no cross-built fixtures or no readelf";
    const std::string in = dir + "/damaged.o", out = dir + "/damaged.out";
    for (const char *name : {"arm7.o", "thumb2be8.o", "arm7.cxx.o", "vendor.o", "linked.r.o"}) {
        ELF_VIEW base{read_file(fixture_dir + name)};
        // 52 is the size of the 32-bit ELF header, so the header fields read below are present.
        ASSERT_GT(base.bytes.size(), 52u) << name;
        // Byte 5 of an ELF file gives the byte order, 2 being big-endian. It must be set before
        // the first get(), and the damaged copies inherit it.
        base.big = base.bytes[5] == 2;
        std::vector<std::pair<std::string, ELF_VIEW>> damaged;
        // Every case starts from the undamaged file and changes one word, so a failure points to a
        // single cause.
        auto add = [&](const std::string &what, uint32_t at, uint32_t value) {
            ELF_VIEW v = base;
            v.put(at, value);
            damaged.emplace_back(what, v);
        };
        // Starts at 1 because entry 0 of the section header table is reserved.
        for (uint32_t i = 1; i < base.shnum(); i++) {
            // Offsets within a section header: type at 4, file offset at 16, size at 20.
            const uint32_t h = base.shdr(i), type = base.get(h + 4), off = base.get(h + 16),
                           size = base.get(h + 20);
            if (type == 0x70000003 && size > 12) {
                // The section holds a version byte, a 4-byte length and the vendor name with its
                // NUL; then come a tag byte and the length of the first list. For "aeabi"
                // vendor_end is off + 11, so that length is at off + 12 and its contents start at
                // off + 16.
                const uint32_t vendor_end =
                    off + 5 + static_cast<uint32_t>(strlen(base.bytes.c_str() + off + 5)) + 1;
                // Changes just the size in the section header; the data stays, so the lengths
                // inside now reach past the end. A size of 3 ends within the first length word.
                for (uint32_t cut : {size - 1, size / 2, 3u})
                    add("attributes cut to " + std::to_string(cut), h + 20, cut);
                // The last value is the near miss: the length counts from after the version byte,
                // so size is one more than can fit.
                for (uint32_t len : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, size})
                    add("subsection length " + std::to_string(len), off + 1, len);
                // 0 and 1 are less than the five bytes that the tag and the length itself take up.
                for (uint32_t len : {0u, 1u, 0xFFFFFFFFu})
                    add("list length " + std::to_string(len), vendor_end + 1, len);
                ELF_VIEW v = base;
                // A byte with its top bit set says that another follows, so a variable-length
                // number made of 0xff does not end before the section does.
                for (uint32_t k = vendor_end + 5; k < off + size; k++) v.bytes[k] = '\xff';
                damaged.emplace_back("unending numbers", v);
            }
            // Type 17 is a group section: a flag word, then one word per member. Twelve bytes
            // guarantee the two members that the cases below overwrite.
            if (type == 17 && size >= 12) {
                // base.shnum() is the first index past the table and 0 is the reserved entry, so
                // neither names a real section.
                for (uint32_t member : {0xFFFFFFFFu, base.shnum(), 0u})
                    add("member " + std::to_string(member), off + 4, member);
                add("repeated member", off + 8, base.get(off + 4));
                add("entry size 1", h + 36, 1);
                add("entry size 2^30", h + 36, 0x40000000);
                // For a group the header word at 28 is the index of the signature symbol and the
                // one at 24 is the section holding the symbol table.
                add("signature 0xffff", h + 28, 0xFFFF);
                add("symbol table 0xffff", h + 24, 0xFFFF);
            }
        }
        // If no section matched, the loop below would pass without testing anything.
        ASSERT_FALSE(damaged.empty()) << name;
        for (const auto &d : damaged) {
            SCOPED_TRACE(std::string(name) + ": " + d.first);
            write_file(in, d.second.bytes);
            USER_MSG::reset_for_tests();
            capture(stderr, [&] {
                OBJECT_FILE *f = OBJECT_FILE::open(in.c_str());
                // This ASSERT returns from the lambda only, so the remaining damaged copies are
                // still tried.
                ASSERT_NE(f, nullptr);
                MANAGED_FILE *null = mf_open("/dev/null", "w");
                f->dump(null);
                f->dump_xml(null);
                mf_close(null);
                // By now opening and both dumps have gone over the damage, and at least one of
                // them must have recorded an error.
                EXPECT_NE(f->get_error(), OFE_NONE);
                f->clear_error();
                // The result is deliberately not checked: a damaged file may be refused or
                // written, but the call has to return.
                f->write(out.c_str());
                delete f;
                // Output that cannot be opened is accepted. If it opens, dumping it must run to
                // the end, whatever error it records.
                if (OBJECT_FILE *again = OBJECT_FILE::open(out.c_str())) {
                    MANAGED_FILE *sink = mf_open("/dev/null", "w");
                    again->dump(sink);
                    mf_close(sink);
                    delete again;
                }
            });
        }
    }
}

} // namespace
