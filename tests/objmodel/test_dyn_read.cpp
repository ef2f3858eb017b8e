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
#include "test_support.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace {

const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";

bool have_fixtures() { return !read_file(fixtures + "prog").empty(); }

struct HEADER {
    uint32_t addr, offset, size;
};

// readelf's section headers of a file by name.
std::map<std::string, HEADER> readelf_sections(const std::string &path) {
    std::map<std::string, HEADER> out;
    std::istringstream lines(command_output("readelf -W -S " + path));
    for (std::string line; std::getline(lines, line);) {
        char name[64], type[32];
        unsigned addr, off, size;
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
const char *const linker_names[] = {".dynamic", ".hash", ".dynstr", ".dynsym", ".rel.dyn",
                                    ".rel.plt", ".gnu.version", ".gnu.version_d", ".gnu.version_r"};

void put32(std::string &bytes, uint32_t at, uint32_t value) {
    for (int k = 0; k < 4; k++) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

uint32_t get32(const std::string &bytes, uint32_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = v << 8 | static_cast<uint8_t>(bytes[at + k]);
    return v;
}

// The file offset of the first .dynamic entry with the tag, 0 when none.
[[maybe_unused]] uint32_t entry_at(const std::string &bytes, const HEADER &dynamic, uint32_t tag) {
    for (uint32_t at = dynamic.offset; at + 8 <= dynamic.offset + dynamic.size; at += 8)
        if (get32(bytes, at) == tag) return at;
    return 0;
}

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
        std::string bytes = read_file(fixtures + fixture);
        for (auto [at, value] : words) put32(bytes, at, value);
        const std::string path = dir + "/" + fixture + ".patched";
        write_file(path, bytes);
        return path;
    }
    std::string dir;
};

ELF_SECTION *section_named(OBJECT_FILE *f, const char *name) {
    return static_cast<ELF_SECTION *>(f->get_section_table()->find_section(name));
}

// readelf's dynamic entries, sorted (the database has an order of its own), and its
// version sections with the section names and links taken out.
std::string sorted_entries(const std::string &path) {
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
    for (const std::string &line : lines_of(command_output("readelf -W -V " + path)))
        if (line.find("section '") == std::string::npos && line.find("Addr:") == std::string::npos) s += line + "\n";
    return s;
}

// The database of each fixture holds the linker's dynamic sections at their addresses,
// offsets and sizes, the file keeps no copy of its own, and what points at them follows.
TEST_F(DynReadTest, DatabaseTakesOverTheLinkersSections) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        const std::string path = fixtures + name;
        const auto linker = readelf_sections(path);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->loaded());
        for (uint32_t slot = 0; slot < ELF_DYNAMIC_DB::SLOTS; slot++) {
            SCOPED_TRACE(linker_names[slot]);
            ELF_SECTION *s = db->section(slot);
            auto it = linker.find(linker_names[slot]);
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
        for (uint32_t i = 0; i < st->get_count(); i++) {
            auto *s = static_cast<ELF_SECTION *>(st->get_section(i));
            const uint32_t t = s->sh_type();
            if (t == SHT_DYNAMIC || t == SHT_DYNSYM || t == SHT_HASH || t == SHT_REL || (t >= SHT_GNU_VERDEF && t <= SHT_GNU_VERSYM)) {
                EXPECT_TRUE(s->made_by_dynamic_db()) << s->name();
            }
        }
        EXPECT_EQ(db->section(ELF_DYNAMIC_DB::DYNSYM)->sh_link(), db->section(ELF_DYNAMIC_DB::DYNSTR)->index());
        EXPECT_STREQ(st->get_section(section_named(f, ".symtab")->sh_link())->name(), ".strtab");
        ELF_SYMBOL_TABLE *dynsym = db->dynsym_table();
        const std::string listed = command_output("readelf -W --dyn-syms " + path);
        for (uint32_t i = 1; i < dynsym->get_count(); i++) {
            OF_SYMBOL *s = dynsym->get_symbol(i);
            if (!s->has_section() || s->get_section_id() >= 0xff00) continue;
            // readelf names the section by its index in the input; the model by its own.
            const std::string in_section = st->get_section(s->get_section_id())->name();
            EXPECT_TRUE(in_section == ".text" || in_section == ".data" || in_section == ".noinit") << s->name() << " in " << in_section;
        }
        const auto entries = lines_of(command_output("readelf -W -d " + path));
        uint32_t needed = 0;
        for (const std::string &line : entries)
            if (line.find("(NEEDED)") != std::string::npos) {
                ASSERT_LT(needed, db->needed_count());
                EXPECT_NE(line.find("[" + std::string(db->needed(needed++)) + "]"), std::string::npos) << line;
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
        for (const auto &[from, to] : {std::pair{in, c1}, std::pair{c1, c2}}) {
            OBJECT_FILE *f = OBJECT_FILE::open(from.c_str());
            ASSERT_NE(f, nullptr);
            ASSERT_NE(f->as_elf()->dynamic_db(), nullptr);
            ASSERT_EQ(f->write(to.c_str()), 0) << f->get_error_message();
            delete f;
        }
        EXPECT_EQ(sorted_entries(in), sorted_entries(c1));
        EXPECT_EQ(version_records(in), version_records(c1));
        EXPECT_EQ(command_output("readelf -W -a " + c1 + " 2>&1 >/dev/null"), "");
        EXPECT_TRUE(read_file(c1) == read_file(c2)) << "a copy of the copy differs";
    }
}

} // namespace
