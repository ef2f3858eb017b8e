// The dynamic-linking database of a file that was read: rebuilt from .dynamic, with its
// own sections over the regions the entries describe, the file's sections merged into
// them, and the copies it writes.
#include "elf/elf_dynamic.h"
#include "elf/elf_dynamic_db.h"
#include "elf/elf_hash.h"
#include "elf/elf_reloc.h"
#include "elf/elf_section.h"
#include "elf/elf_segment.h"
#include "elf/elf_symbol.h"
#include "test_dyn_support.h"
#include "test_support.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace {

// The trailing slash matters: the tests append a bare fixture name to this path.
const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";

// The fixture prog stands in for the whole set. When reading it yields no bytes, the tests that
// need fixtures skip rather than fail, so the libraries must have been built along with it.
bool have_fixtures() { return !read_file(fixtures + "prog").empty(); }

struct HEADER {
    uint32_t addr, offset, size;
};

// readelf's section headers of a file by name.
std::map<std::string, HEADER> readelf_sections(const std::string &path) {
    // Keyed by section name, so a second section of the same name would replace the first.
    std::map<std::string, HEADER> out;
    std::istringstream lines(command_output("readelf -W -S " + path));
    for (std::string line; std::getline(lines, line);) {
        char name[64], type[32];
        unsigned addr, off, size;
        // The index column, "[ 1]" or "[12]", ends at this bracket, and scanning goes on from the
        // blank after it. The column heading row also begins with "  [", but drops out because
        // "Addr" and "Off" do not yield the five fields. Section 0 has no name, so its columns
        // shift by one and it ends up under the key "NULL", which no test looks up.
        const size_t at = line.find("] ");
        if (line.find("  [") != 0 || at == std::string::npos ||
            sscanf(line.c_str() + at + 1, " %63s %31s %x %x %x", name, type, &addr, &off, &size) != 5)
            continue;
        out[name] = {addr, off, size};
    }
    return out;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// The linker's name of the section of each database slot.
const char *const linker_names[] = {".dynamic", ".hash",        ".dynstr",        ".dynsym",       ".rel.dyn",
                                    ".rel.plt", ".gnu.version", ".gnu.version_d", ".gnu.version_r"};

// Stores the low byte first, as these little-endian fixtures need: 0x12345678 becomes 78 56 34 12.
// The four bytes are overwritten in place and the string does not grow, so at + 4 must not exceed
// its length.
void put32(std::string &bytes, uint32_t at, uint32_t value) {
    for (int k = 0; k < 4; k++) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// Reverses put32 by taking the highest byte first and shifting it up. The cast to uint8_t keeps a
// byte such as 0xe4 from being sign-extended and setting all the bits above it.
uint32_t get32(const std::string &bytes, uint32_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = v << 8 | static_cast<uint8_t>(bytes[at + k]);
    return v;
}

// The file offset of the first .dynamic entry with the tag, 0 when none.
uint32_t entry_at(const std::string &bytes, const HEADER &dynamic, uint32_t tag) {
    // An entry is eight bytes, the tag and then its value, so callers add 4 to the result to reach
    // the value. The bound leaves out a partial entry at the end. Offset 0 can mean "none" because
    // the ELF file header lies there.
    for (uint32_t at = dynamic.offset; at + 8 <= dynamic.offset + dynamic.size; at += 8)
        if (get32(bytes, at) == tag) return at;
    return 0;
}

// Gives each test a scratch directory that is made before the body and removed after it. The base
// set-up and ELF_FILE::install() come before any test body opens or creates a file.
class DynReadTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("dynread");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    // A fixture with words replaced, written to the test's directory.
    std::string patched(const char *fixture, const std::vector<std::pair<uint32_t, uint32_t>> &words) {
        // Each pair is a file offset and the word to put there. The length stays the same, so
        // offsets measured on the intact fixture also hold in the patched one. The output name
        // depends on the fixture alone: a second call for the same fixture overwrites the first
        // file.
        std::string bytes = read_file(fixtures + fixture);
        for (auto [at, value] : words) put32(bytes, at, value);
        const std::string path = dir + "/" + fixture + ".patched";
        write_file(path, bytes);
        return path;
    }
    std::string dir;
};

ELF_SECTION *section_named(OBJECT_FILE *f, const char *name) {
    // The downcast holds because the files opened here are ELF. A null result passes through the
    // cast unchanged, and one test relies on that to ask whether a section is still there.
    return static_cast<ELF_SECTION *>(f->get_section_table()->find_section(name));
}

// readelf's dynamic entries, sorted (the database has an order of its own), and its
// version sections with the section names and links taken out.
std::string sorted_entries(const std::string &path) {
    // Entry lines are recognised by their leading " 0x", which drops readelf's headings and the
    // entry count. Sorting hides a change of order but not a lost, added or repeated entry, since
    // duplicates stay in the list.
    std::vector<std::string> v;
    for (const std::string &line : lines_of(command_output("readelf -W -d " + path)))
        if (line.find(" 0x") == 0) v.push_back(line);
    std::sort(v.begin(), v.end());
    std::string s;
    for (const std::string &line : v) s += line + "\n";
    return s;
}

std::string version_records(const std::string &path) {
    std::string s;
    // The dropped lines are the ones that carry a section's name, address, offset and link. What
    // remains are the records, and version_indexes_out() is applied to them before two files are
    // compared.
    for (const std::string &line : lines_of(command_output("readelf -W -V " + path)))
        if (line.find("section '") == std::string::npos && line.find("Addr:") == std::string::npos)
            s += line + "\n";
    return version_indexes_out(s);
}

// The database of each fixture holds the linker's dynamic sections at their addresses,
// offsets and sizes, the file keeps no copy of its own, and what points at them follows.
TEST_F(DynReadTest, DatabaseTakesOverTheLinkersSections) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        const std::string path = fixtures + name;
        // readelf's view of the untouched fixture is the yardstick, independent of the library
        // under test.
        const auto linker = readelf_sections(path);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->loaded());
        for (uint32_t slot = 0; slot < ELF_DYNAMIC_DB::SLOTS; slot++) {
            // The slot number indexes linker_names directly, so that array must keep the order and
            // the count of the database's slots.
            SCOPED_TRACE(linker_names[slot]);
            ELF_SECTION *s = db->section(slot);
            auto it = linker.find(linker_names[slot]);
            // Checked in both directions: a slot must be filled when the linker made the section
            // and null when it did not. A fixture without .gnu.version_d, for instance, must leave
            // that slot empty.
            ASSERT_EQ(s != nullptr, it != linker.end());
            if (!s) continue;
            EXPECT_TRUE(s->made_by_dynamic_db());
            EXPECT_TRUE(s->is_loaded());
            EXPECT_EQ(s->get_run_address(), it->second.addr);
            EXPECT_EQ(s->get_file_offset(), it->second.offset);
            EXPECT_EQ(s->get_size(), it->second.size);
        }
        // One section per structure, the database's; links and symbols point at them.
        OF_SECTION_TABLE *st = f->get_section_table();
        // Walks the whole table rather than the slots, so that a linker section left beside the
        // database's own would be found.
        for (uint32_t i = 0; i < st->get_count(); i++) {
            auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
            const uint32_t t = s->sh_type();
            // The three GNU version types are consecutive numbers, from VERDEF through VERNEED to
            // VERSYM, so one range test covers them. String tables are not in the condition
            // because .strtab has the same type as .dynstr and does not belong to the database.
            if (t == SHT_DYNAMIC || t == SHT_DYNSYM || t == SHT_HASH || t == SHT_REL ||
                (t >= SHT_GNU_VERDEF && t <= SHT_GNU_VERSYM)) {
                EXPECT_TRUE(s->made_by_dynamic_db()) << s->name();
            }
        }
        // Links are section indexes, and replacing sections can renumber the table. The link is
        // therefore compared with the string section's present index, not with the number stored
        // in the input.
        EXPECT_EQ(db->section(ELF_DYNAMIC_DB::DYNSYM)->sh_link(),
                  db->section(ELF_DYNAMIC_DB::DYNSTR)->index());
        // The ordinary symbol table must still lead to .strtab after the dynamic sections have
        // been exchanged.
        EXPECT_STREQ(st->get_section(section_named(f, ".symtab")->sh_link())->name(), ".strtab");
        ELF_SYMBOL_TABLE *dynsym = db->dynsym_table();
        const std::string listed = command_output("readelf -W --dyn-syms " + path);
        // Symbol 0 is ELF's reserved null entry.
        for (uint32_t i = 1; i < dynsym->get_count(); i++) {
            OF_SYMBOL *s = dynsym->get_symbol(i);
            // Section indexes from 0xff00 up are reserved by ELF for special meanings such as
            // SHN_ABS, and looking one up in the section table would make no sense.
            if (!s->has_section() || s->get_section_id() >= 0xff00) continue;
            // readelf names the section by its index in the input; the model by its own.
            const std::string in_section = st->get_section(s->get_section_id())->name();
            EXPECT_TRUE(in_section == ".text" || in_section == ".data" || in_section == ".noinit")
                << s->name() << " in " << in_section;
        }
        const auto entries = lines_of(command_output("readelf -W -d " + path));
        uint32_t needed = 0;
        for (const std::string &line : entries)
            if (line.find("(NEEDED)") != std::string::npos) {
                // Stops the test before needed() is asked for an index past its count. The
                // comparison after the loop catches the opposite case, a database with more names
                // than readelf lists.
                ASSERT_LT(needed, db->needed_count());
                // The brackets are part of the search, so a name that is merely the beginning or
                // end of the listed one does not match. The counter advances here, which also ties
                // the database's order to the file's.
                EXPECT_NE(line.find("[" + std::string(db->needed(needed++)) + "]"), std::string::npos)
                    << line;
            } else if (line.find("(SONAME)") != std::string::npos) {
                EXPECT_NE(line.find("[" + std::string(db->soname()) + "]"), std::string::npos) << line;
            }
        EXPECT_EQ(needed, db->needed_count());
        EXPECT_FALSE(f->has_error()) << f->get_error_message();
        delete f;
    }
}

// Written back, the rebuilt .dynamic holds the same entries (in the database's order), the
// versions read the same, readelf has nothing to say, and a copy of the copy is the same.
TEST_F(DynReadTest, RebuiltCopiesReadTheSame) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        const std::string in = fixtures + name, c1 = dir + "/c1", c2 = dir + "/c2";
        // The first round writes c1 from the fixture, the second reads c1 and writes c2. The
        // second round thus feeds the library its own output.
        for (const auto &[from, to] : {std::pair{in, c1}, std::pair{c1, c2}}) {
            OBJECT_FILE *f = OBJECT_FILE::open(from.c_str());
            ASSERT_NE(f, nullptr);
            ASSERT_NE(f->as_elf()->dynamic_db(), nullptr);
            ASSERT_EQ(f->write(to.c_str()), 0) << f->get_error_message();
            delete f;
        }
        EXPECT_EQ(sorted_entries(in), sorted_entries(c1));
        EXPECT_EQ(version_records(in), version_records(c1));
        // The order of the redirections matters: stderr goes to the pipe first and stdout is then
        // thrown away, so what is captured is readelf's warnings alone.
        EXPECT_EQ(command_output("readelf -W -a " + c1 + " 2>&1 >/dev/null"), "");
        // Comparing inside EXPECT_TRUE makes a failure print the short message instead of the
        // contents of two binaries.
        EXPECT_TRUE(read_file(c1) == read_file(c2)) << "a copy of the copy differs";
    }
}

} // namespace

namespace {

// A DT_RELSZ that covers the PLT relocations too makes one table of both: the PLT ones
// leave the first table, and the linker's .rel.plt gives way to the database's.
TEST_F(DynReadTest, PltRelocationsInsideTheOtherTableAreSplitOff) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    const std::string in = fixtures + "libb.so";
    const auto linker = readelf_sections(in);
    const std::string bytes = read_file(in);
    const HEADER rel = linker.at(".rel.dyn"), plt = linker.at(".rel.plt");
    // Growing DT_RELSZ can take in the PLT relocations only when they follow without a gap, so the
    // test stops here if the layout differs.
    ASSERT_EQ(rel.addr + rel.size, plt.addr) << "the linker puts .rel.plt right after .rel.dyn";
    const uint32_t relsz = entry_at(bytes, linker.at(".dynamic"), DT_RELSZ);
    // Adding 4 skips the tag and reaches the value. With, say, 16 bytes in .rel.dyn and 8 in
    // .rel.plt, the patched size would be 24: three relocations, of which the last must move to
    // the PLT table.
    const std::string path = patched("libb.so", {{relsz + 4, rel.size + plt.size}});
    OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
    ASSERT_NE(f, nullptr);
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    EXPECT_TRUE(db->single_reloc_table());
    ELF_SECTION *whole = db->section(ELF_DYNAMIC_DB::RELOC), *tail = db->section(ELF_DYNAMIC_DB::PLT_RELOC);
    ASSERT_TRUE(whole && tail);
    // A REL entry takes eight bytes, an offset word and an info word, so dividing the size by 8
    // gives the count.
    EXPECT_EQ(whole->reloc_table()->get_count(), rel.size / 8);
    EXPECT_EQ(tail->reloc_table()->get_count(), plt.size / 8);
    EXPECT_EQ(tail->get_run_address(), plt.addr);
    uint32_t rel_sections = 0;
    for (uint32_t i = 0; i < f->get_section_table()->get_count(); i++)
        rel_sections +=
            static_cast<ELF_SECTION *>(f->get_section_table()->get_section(i))->sh_type() == SHT_REL;
    EXPECT_EQ(rel_sections, 2u);
    const std::string dump = print_to_string([&](FILE *fp) { db->dump(fp); });
    EXPECT_NE(dump.find("Does the DT_JMPREL table overlap the DT_REL table:  Yes"), std::string::npos)
        << dump;
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    // Written back, the relocation size covers both tables again.
    const std::string out = dir + "/single";
    ASSERT_EQ(f->write(out.c_str()), 0) << f->get_error_message();
    delete f;
    char want[64];
    // The run of blanks copies readelf's column layout, because the text is searched for
    // literally.
    snprintf(want, sizeof want, "(RELSZ)                      %u (bytes)", rel.size + plt.size);
    EXPECT_NE(command_output("readelf -W -d " + out).find(want), std::string::npos) << want;
    // grep -c counts matching lines, one for each relocation listed, and ends its answer with the
    // newline expected here.
    EXPECT_EQ(command_output("readelf -W -r " + out + " | grep -c R_ARM_JUMP_SLOT"),
              std::to_string(plt.size / 8) + "\n");
}

// Damaged or missing describing entries: what each leaves of the database.
TEST_F(DynReadTest, EntriesThatDescribeNothing) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    const std::string in = fixtures + "libb.so";
    const std::string bytes = read_file(in);
    const auto linker = readelf_sections(in);
    const HEADER dyn = linker.at(".dynamic");
    // The program headers follow the file header; PT_DYNAMIC is the last of libb's.
    const uint32_t phoff = get32(bytes, 28);
    uint32_t pt_dynamic = 0;
    // A 32-bit program header is 32 bytes with its type in the first word. With the table at 52,
    // header 2 would be at 52 + 64 = 116. At most eight headers are looked at, and the loop ends
    // at the first match.
    for (uint32_t i = 0; i < 8 && !pt_dynamic; i++)
        if (get32(bytes, phoff + 32 * i) == PT_DYNAMIC) pt_dynamic = phoff + 32 * i;
    ASSERT_NE(pt_dynamic, 0u);
    {
        SCOPED_TRACE("DT_PLTREL of another kind");
        // The value 5 is neither DT_REL (17) nor DT_RELA (7), so the PLT table's format is
        // unknown. The database makes no section for it and the linker's .rel.plt stays in the
        // file, while the other relocation table is unaffected.
        OBJECT_FILE *f =
            OBJECT_FILE::open(patched("libb.so", {{entry_at(bytes, dyn, DT_PLTREL) + 4, 5}}).c_str());
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        EXPECT_EQ(db->section(ELF_DYNAMIC_DB::PLT_RELOC), nullptr);
        EXPECT_NE(db->section(ELF_DYNAMIC_DB::RELOC), nullptr);
        EXPECT_NE(section_named(f, ".rel.plt"), nullptr) << "no region holds the linker's table";
        delete f;
    }
    {
        SCOPED_TRACE("no PT_DYNAMIC");
        // Changes just the segment's type. The section header of .dynamic is still in the file,
        // yet the database finds nothing to load: it goes by the segment, and its .dynamic section
        // starts out empty.
        OBJECT_FILE *f = OBJECT_FILE::open(patched("libb.so", {{pt_dynamic, PT_NULL}}).c_str());
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        ELF_SECTION *d = db->section(ELF_DYNAMIC_DB::DYNAMIC);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name(), ".dynamic");
        EXPECT_FALSE(d->is_loaded());
        EXPECT_EQ(d->get_size(), 0u);
        // Slot 0 is DYNAMIC, checked just above, so the loop begins at 1.
        for (uint32_t slot = 1; slot < ELF_DYNAMIC_DB::SLOTS; slot++)
            EXPECT_EQ(db->section(slot), nullptr) << slot;
        EXPECT_EQ(db->needed_count(), 0u);
        delete f;
    }
    {
        SCOPED_TRACE("no DT_STRSZ");
        OBJECT_FILE *f =
            OBJECT_FILE::open(patched("libb.so", {{entry_at(bytes, dyn, DT_STRSZ), DT_DEBUG}}).c_str());
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        ELF_SECTION *strings = db->section(ELF_DYNAMIC_DB::DYNSTR);
        ASSERT_NE(strings, nullptr) << "made by the first string lookup";
        EXPECT_TRUE(strings->made_by_dynamic_db());
        EXPECT_EQ(strings->get_size(), 0u);
        // With an empty string table, the offset in DT_NEEDED points at nothing, and the file is
        // marked corrupt although it did open.
        EXPECT_EQ(f->get_error(), OFE_CORRUPT) << "the needed library's name is not there";
        delete f;
    }
}

TEST_F(DynReadTest, SearchPathsSplitAtEveryColon) {
    // Works on a file created in memory, so this test runs without the fixtures.
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_SHARED_OBJECT);
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    // A text with n colons gives n + 1 pieces. "/a::/b" has two and gives three, the middle one
    // empty; "/x:" ends in an empty piece; the empty text gives one empty piece, not zero.
    const struct {
        const char *text;
        std::vector<std::string> pieces;
    } cases[] = {{"/a::/b", {"/a", "", "/b"}}, {"/only", {"/only"}}, {"/x:", {"/x", ""}}, {"", {""}}};
    for (const auto &c : cases) {
        // Made anew for each case, so pieces do not pile up, and out of scope before the file
        // whose zone it is given is deleted.
        OF_PTR_ARRAY<const char *> list(f->mzone(), 5);
        db->split_path(c.text, &list);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < list.size(); i++) got.push_back(list.get(i));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
    delete f;
}

// Entries the database does not make itself come through its rebuilt .dynamic with their
// values; DT_TEXTREL also sets DF_TEXTREL.
TEST_F(DynReadTest, RebuiltDynamicKeepsTheEntriesItDoesNotMake) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    const std::string bytes = read_file(fixtures + "prog");
    // The DT_DEBUG entry of prog serves as a place to plant other entries. Its tag and value are
    // both overwritten, so the number of entries stays the same.
    const uint32_t debug = entry_at(bytes, readelf_sections(fixtures + "prog").at(".dynamic"), DT_DEBUG);
    // A miss would be offset 0, and the patches below would then hit the file header.
    ASSERT_NE(debug, 0u);
    const struct {
        uint32_t tag, value;
        const char *listed;
    } cases[] = {
        {DT_DEBUG, 0, "(DEBUG)                      0x0"},
        {DT_TEXTREL, 0, "(TEXTREL)                    0x0"},
        {0x6ffffef5u, 0x1234, "(GNU_HASH)                   0x1234"},
        {0x80000001u, 9, "0x80000001 (<unknown>: 80000001)        0x9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listed);
        OBJECT_FILE *f = OBJECT_FILE::open(patched("prog", {{debug, c.tag}, {debug + 4, c.value}}).c_str());
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        // DF_TEXTREL is bit value 4. The other planted tags must leave the flags at 0.
        EXPECT_EQ(db->flags(), c.tag == DT_TEXTREL ? 4u : 0u);
        const std::string out = dir + "/kept";
        ASSERT_EQ(f->write(out.c_str()), 0) << f->get_error_message();
        delete f;
        const std::string listed = command_output("readelf -W -d " + out);
        EXPECT_NE(listed.find(c.listed), std::string::npos) << listed;
        // This entry comes from prog itself and is not patched, so it shows that the neighbours of
        // the planted entry survive as well.
        EXPECT_NE(listed.find("(FLAGS_1)                    Flags: PIE"), std::string::npos) << listed;
        if (c.tag == DT_TEXTREL) {
            // The flag reaches the copy as a DT_FLAGS entry, in addition to the DT_TEXTREL entry
            // that was read.
            EXPECT_NE(listed.find("(FLAGS)                      TEXTREL"), std::string::npos) << listed;
        }
    }
}

} // namespace

namespace {

// Every model that reads a damaged fixture: the file's own tables walked in full, or its
// database rebuilt; then the file is written. Nothing may read past a buffer or loop. The
// answer is the first error the reading recorded.
std::string exercise(const std::string &path, const std::string &out, bool database) {
    OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
    // None of the expected messages contains this text, so a damaged file that fails to open makes
    // its case fail.
    if (!f) return "not opened";
    // Called for its effect, and the result is dropped: asking for the database is what rebuilds
    // it and replaces the file's own dynamic sections before the walk.
    if (database) f->as_elf()->dynamic_db();
    OF_SECTION_TABLE *st = f->get_section_table();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
        // The accessors give null for a section that holds no table of that kind, so each kind is
        // tried on every section. The strings and names returned are ignored, as the point is to
        // make the reader follow the offsets.
        if (ELF_DYNAMIC_TABLE *t = s->dynamic_table())
            for (uint32_t k = 0; k < t->get_count(); k++) t->get_entry(k)->get_string();
        s->verdef_table();
        s->verneed_table();
        if (ELF_SYMBOL_TABLE *t = s->symbol_table())
            for (uint32_t k = 0; k < t->get_count(); k++) {
                auto *sym = static_cast<ELF_SYMBOL *>(t->get_symbol(k));
                sym->defined_version_name();
                sym->needed_version_name();
            }
        if (ELF_SYMBOL_HASH *h = s->hash_table()) h->find("helper");
    }
    // Copied before the write and the delete, so the text outlives the file and cannot be an error
    // that the writing raised.
    const std::string reported = f->has_error() ? f->get_error_message() : "";
    // The result is ignored on purpose, since a damaged file may be refused. What counts is that
    // the writer comes to an end.
    f->write(out.c_str());
    delete f;
    return reported;
}

// Damaged fixtures: looping and overlong version chains, counts of 0xFFFFFFFF, a .dynamic
// without a terminator, names and sizes past the end; each is reported, none is followed.
TEST_F(DynReadTest, DamagedFilesAreReportedNotFollowed) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    std::map<std::string, std::string> bytes;
    std::map<std::string, std::map<std::string, HEADER>> headers;
    for (const char *name : {"liba.so", "libb.so"}) {
        bytes[name] = read_file(fixtures + name);
        headers[name] = readelf_sections(fixtures + name);
    }
    // Turns an offset within a named section into a file offset, as patching needs. The map's at()
    // throws when the fixture has no such section.
    auto at = [&](const char *file, const char *section, uint32_t offset) {
        return headers[file].at(section).offset + offset;
    };
    // Gives the offset of the entry's tag word; the cases add 4 to damage the value instead.
    auto entry = [&](const char *file, uint32_t tag) {
        return entry_at(bytes[file], headers[file].at(".dynamic"), tag);
    };
    const HEADER libb_dyn = headers["libb.so"].at(".dynamic");
    std::vector<std::pair<uint32_t, uint32_t>> no_terminator;
    // Retags all DT_NULL entries, not just the first. A .dynamic section may have spare ones after
    // its terminator, and any left over would still end the table.
    for (uint32_t p = libb_dyn.offset; p < libb_dyn.offset + libb_dyn.size; p += 8)
        if (get32(bytes["libb.so"], p) == DT_NULL) no_terminator.push_back({p, DT_DEBUG});
    const uint32_t phoff = get32(bytes["libb.so"], 28);
    uint32_t pt_dynamic = 0;
    for (uint32_t i = 0; i < 8 && !pt_dynamic; i++)
        if (get32(bytes["libb.so"], phoff + 32 * i) == PT_DYNAMIC) pt_dynamic = phoff + 32 * i;
    // Case patches are built from offsets, and a missing tag would give 0, which turns the patch
    // into damage to the file header.
    ASSERT_NE(entry("liba.so", DT_VERDEFNUM), 0u);
    const struct {
        const char *name, *file;
        // Links are added without wrapping in the definitions loop: 0x1c + 0xffffffe4 is
        // 0x100000000, and the section's offset 0x1c0 brings it to the 0x1000001c0 reported. In
        // the run-on case 0x38 + 0x1000 gives 0x1038. For the requirements, 0x20 + 0xfffffff0
        // wraps to 0x10, the record already visited. The two hash counts would need 2^35 bytes,
        // which is 0 in 32 bits, so the size expected in the message is the 32-bit maximum.
        std::vector<std::pair<uint32_t, uint32_t>> words;
        const char *reported; // by the database's reading (a link is never taken backwards)
    } cases[] = {
        // Definitions at 0x0, 0x1c and 0x38; vd_next 16 bytes in, a name 20 bytes in.
        {"definitions loop",
         "liba.so",
         {{at("liba.so", ".gnu.version_d", 0x2c), 0xffffffe4u}},
         "a DT_VERDEF record at offset 0x1000001c0 lies outside its segment"},
        {"definitions run on",
         "liba.so",
         {{at("liba.so", ".gnu.version_d", 0x48), 0x1000}},
         "a version definition record at offset 0x1038 runs past the end of the section"},
        {"definition count",
         "liba.so",
         {{entry("liba.so", DT_VERDEFNUM) + 4, 0xffffffffu}},
         "DT_VERDEFNUM counts 4294967295 records, but its chain ends after 3"},
        {"definition name",
         "liba.so",
         {{at("liba.so", ".gnu.version_d", 0x14), 0xffffff}},
         "names string 0xffffff, beyond its string table"},
        // One requirement with needed versions at 0x10 and 0x20, vna_next 12 bytes in.
        {"requirements loop",
         "libb.so",
         {{at("libb.so", ".gnu.version_r", 0x2c), 0xfffffff0u}},
         "the needed version records loop back to offset 0x10"},
        {"requirement aux past the end",
         "libb.so",
         {{at("libb.so", ".gnu.version_r", 8), 0x7fffffff}},
         "a DT_VERNEED record at offset 0x8000018b lies outside its segment"},
        {"requirement count",
         "libb.so",
         {{entry("libb.so", DT_VERNEEDNUM) + 4, 0xffffffffu}},
         "DT_VERNEEDNUM counts 4294967295 records, but its chain ends after 1"},
        {"requirement file name",
         "libb.so",
         {{at("libb.so", ".gnu.version_r", 4), 0xffffff}},
         "names string 0xffffff, beyond its string table"},
        {"no terminator", "libb.so", no_terminator, "has no DT_NULL entry to end it"},
        {"needed name",
         "libb.so",
         {{entry("libb.so", DT_NEEDED) + 4, 0x7ffff}},
         "names string 0x7ffff, which \".dynstr\" does not hold"},
        {"string size",
         "libb.so",
         {{entry("libb.so", DT_STRSZ) + 4, 0xffffffffu}},
         "the region of 0xffffffff bytes at offset 0x00000134 lies beyond the end"},
        {"hash counts",
         "liba.so",
         {{at("liba.so", ".hash", 0), 0xffffffffu}, {at("liba.so", ".hash", 4), 0xffffffffu}},
         "the region of 0xffffffff bytes at offset 0x00000094 lies beyond the end"},
        {"dynamic size",
         "libb.so",
         {{pt_dynamic + 16, 0xffffffffu}},
         "(PT_DYNAMIC) of 0xffffffff bytes at offset 0x00000238 runs past the end of the file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not carry over to the next.
        std::string b = bytes[c.file];
        for (auto [where, value] : c.words) put32(b, where, value);
        const std::string path = dir + "/damaged";
        write_file(path, b);
        // The first pass reads the file's own tables without the database. Its report is not
        // compared; the pass has to finish without crashing or looping.
        exercise(path, path + ".out", false);
        const std::string reported = exercise(path, path + ".out", true);
        EXPECT_NE(reported.find(c.reported), std::string::npos) << reported;
    }
}

} // namespace

namespace {

// The rebuilt hash table: placed by its segment it keeps the linker's bucket count; free
// of segments it takes the smallest prime not below the symbol count. Either way readelf
// finds every dynamic symbol through it.
TEST_F(DynReadTest, RebuiltHashTableBucketCount) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        for (bool placed : {true, false}) {
            SCOPED_TRACE(std::string(name) + (placed ? " placed" : " free"));
            const std::string in = fixtures + name, out = dir + "/hashed";
            // Opened separately and without asking for the database, which would put its own
            // section in place of the linker's .hash.
            OBJECT_FILE *linker = OBJECT_FILE::open(in.c_str());
            const uint32_t linker_buckets = section_named(linker, ".hash")->hash_table()->bucket_count();
            delete linker;
            OBJECT_FILE *f = OBJECT_FILE::open(in.c_str());
            // The database has to be read before the segments are cleared below, because it finds
            // .dynamic through PT_DYNAMIC.
            ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
            const uint32_t symbols = db->dynsym_table()->get_count();
            if (!placed) {
                // Both the segment table and the mark on each section are cleared, so no section
                // still counts as placed when the file is written.
                f->as_elf()->segment_table()->clear();
                for (uint32_t i = 0; i < f->get_section_table()->get_count(); i++)
                    static_cast<ELF_SECTION *>(f->get_section_table()->get_section(i))->set_in_segment(false);
            }
            ASSERT_EQ(f->write(out.c_str()), 0) << f->get_error_message();
            delete f;
            // The copy is read through its own section tables, again without the database, so the
            // checks see what was written.
            OBJECT_FILE *g = OBJECT_FILE::open(out.c_str());
            ASSERT_NE(g, nullptr);
            ELF_SYMBOL_HASH *h = section_named(g, ".hash")->hash_table();
            EXPECT_EQ(h->bucket_count(),
                      placed ? linker_buckets : ELF_SYMBOL_HASH::bucket_count_for(symbols));
            // The chain array runs parallel to the symbol table and includes the null symbol, so
            // the counts are equal.
            EXPECT_EQ(h->chain_count(), symbols);
            ELF_SYMBOL_TABLE *dynsym = section_named(g, ".dynsym")->symbol_table();
            for (uint32_t i = 1; i < dynsym->get_count(); i++)
                if (OF_SYMBOL *s = dynsym->get_symbol(i); s && *s->name()) {
                    OF_SYMBOL *found = h->find(s->name()); // two versions of "value": the first
                    ASSERT_NE(found, nullptr) << s->name();
                    // Names are compared, not pointers: for a name with two versions, find() may
                    // return a different symbol from the one at index i.
                    EXPECT_STREQ(found->name(), s->name());
                }
            EXPECT_FALSE(g->has_error()) << g->get_error_message();
            delete g;
        }
    }
}

} // namespace
