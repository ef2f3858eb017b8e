// Linked files with GNU hash tables only: copies keep the table while the dynamic symbols
// keep their order and rebuild it when they move, the dynamic-linking database counts the
// symbols from it, and copies of programs keep PT_INTERP before the loadable segments.
#include "elf/elf_dynamic_db.h"
#include "elf/elf_hash.h"
#include "elf/elf_section.h"
#include "elf/elf_symbol.h"
#include "test_dyn_support.h"
#include "test_support.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";
const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";

bool have_fixtures() { return !read_file(fixtures + "gprog").empty(); }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

// readelf's view of the dynamic linking data with file offsets taken out.
std::string dynamic_view(const std::string &path) {
    std::string out = command_output("readelf -W --dyn-syms -V -d -r " + path + " 2>&1");
    for (const char *label : {"Offset: 0x", "at offset 0x"})
        for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
            size_t end = at + strlen(label);
            while (end < out.size() && isxdigit(static_cast<unsigned char>(out[end]))) end++;
            out.replace(at + strlen(label), end - at - strlen(label), "*");
        }
    return version_indexes_out(out);
}

// The dynamic linker's lookup, written from the table's layout alone, over the bytes of a
// little-endian file: the defined dynamic symbols that the GNU hash table does not find
// (or "no table").
std::vector<std::string> lost_symbols(const std::string &path) {
    const std::string b = read_file(path);
    auto u32 = [&](uint64_t at) -> uint32_t {
        if (at + 4 > b.size()) return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(b[at + i]);
        return v;
    };
    auto field = [&](uint32_t section, int word) { return u32(u32(32) + 40ull * section + 4 * word); };
    const uint32_t shnum = u32(48) & 0xFFFF;
    uint32_t gnu = 0;
    for (uint32_t i = 1; i < shnum && !gnu; i++)
        if (field(i, 1) == 0x6FFFFFF6u) gnu = i;
    if (!gnu) return {"no table"};
    const uint32_t dynsym = field(gnu, 6), dynstr = field(dynsym, 6);
    const uint32_t syms = field(dynsym, 4), nsyms = field(dynsym, 5) / 16, strs = field(dynstr, 4);
    const uint32_t t = field(gnu, 4);
    const uint32_t nbuckets = u32(t), first = u32(t + 4), blooms = u32(t + 8), shift = u32(t + 12);
    const uint64_t buckets = t + 16 + 4ull * blooms, chain = buckets + 4ull * nbuckets;
    auto name_of = [&](uint32_t i) { return std::string(b.c_str() + strs + u32(syms + 16ull * i)); };
    std::vector<std::string> lost;
    for (uint32_t k = 1; k < nsyms; k++) {
        if ((u32(syms + 16ull * k + 12) >> 16) == 0) continue; // undefined: not hashed
        if ((b[syms + 16 * k + 12] & 0xF0) == 0) continue;     // local: not hashed
        const std::string name = name_of(k);
        uint32_t h = 5381;
        for (unsigned char c : name) h = h * 33 + c;
        bool found = false;
        const uint32_t word = blooms ? u32(t + 16 + 4ull * (h / 32 % blooms)) : 0;
        if ((word >> (h % 32) & 1) && (word >> ((h >> shift) % 32) & 1) && nbuckets)
            for (uint32_t i = u32(buckets + 4ull * (h % nbuckets)); i >= first && i != 0 && i < nsyms; i++) {
                const uint32_t hv = u32(chain + 4ull * (i - first));
                if ((hv | 1) == (h | 1) && name_of(i) == name) found = true;
                if (found || (hv & 1)) break;
            }
        if (!found) lost.push_back(name);
    }
    return lost;
}

int status_of(const std::string &cmd) {
    const int rc = system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// readelf's program header types in table order.
std::vector<std::string> segment_types(const std::string &path) {
    std::vector<std::string> types;
    bool in_table = false;
    for (const std::string &line : lines_of(command_output("readelf -W -l " + path))) {
        if (line.find("Program Headers:") == 0) in_table = true;
        if (in_table && line.empty()) break;
        char type[32];
        if (in_table && sscanf(line.c_str(), " %31s 0x", type) == 1 && line.find(" 0x") != std::string::npos)
            types.push_back(type);
    }
    return types;
}

class GnuHashTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("gnuhash");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

// ofcopy copies each file with what the dynamic linker reads unchanged, the GNU hash table
// byte for byte, and a copy of the copy is the same file.
TEST_F(GnuHashTest, CopiesKeepTheTable) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"libga.so", "libgb.so", "gprog"}) {
        SCOPED_TRACE(name);
        const std::string in = fixtures + name, c1 = dir + "/c1", c2 = dir + "/c2";
        ASSERT_EQ(status_of(tools + "ofcopy " + in + " " + c1), 0);
        ASSERT_EQ(status_of(tools + "ofcopy " + c1 + " " + c2), 0);
        EXPECT_EQ(dynamic_view(in), dynamic_view(c1));
        EXPECT_EQ(command_output("readelf -x .gnu.hash " + in), command_output("readelf -x .gnu.hash " + c1));
        EXPECT_EQ(lost_symbols(c1), std::vector<std::string>{});
        EXPECT_TRUE(read_file(c1) == read_file(c2)) << "a copy of the copy differs";
        EXPECT_EQ(command_output("readelf -W -a " + c1 + " 2>&1 >/dev/null"), "");
    }
}

// The model's own lookup finds the defined symbols of a read table, and nothing else.
TEST_F(GnuHashTest, LookupThroughTheTable) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    OBJECT_FILE *f = OBJECT_FILE::open((fixtures + "libga.so").c_str());
    ASSERT_NE(f, nullptr);
    auto *dynsym = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".dynsym"));
    ELF_GNU_HASH *h = dynsym->symbol_table()->gnu_hash_table();
    ASSERT_NE(h, nullptr);
    for (const char *name : {"helper", "counter", "uses_hidden"}) {
        OF_SYMBOL *s = h->find(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_STREQ(s->name(), name);
    }
    EXPECT_EQ(h->find("hidden_work"), nullptr);
    EXPECT_EQ(h->find("no_such_symbol"), nullptr);
    EXPECT_EQ(ELF_GNU_HASH::gnu_hash(""), 5381u);
    EXPECT_EQ(ELF_GNU_HASH::gnu_hash("printf"), 0x156b2bb8u);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
}

// Dynamic symbols that move make a new table: the hashed symbols in bucket order, every
// defined one found again, the relocations and versions following their symbols.
TEST_F(GnuHashTest, MovedSymbolsGetANewTable) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    const std::string in = fixtures + "libgb.so", out = dir + "/moved";
    OBJECT_FILE *f = OBJECT_FILE::open(in.c_str());
    ASSERT_NE(f, nullptr);
    auto *dynsym = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".dynsym"));
    ELF_SYMBOL_TABLE *t = dynsym->symbol_table();
    std::vector<uint32_t> defined;
    for (uint32_t i = dynsym->sh_info(); i < t->get_count(); i++)
        if (t->get_symbol(i)->has_section()) defined.push_back(i);
    ASSERT_GE(defined.size(), 2u);
    // An undefined symbol and a defined one trade places, and so do two defined ones.
    uint32_t undefined = 0;
    for (uint32_t i = dynsym->sh_info(); i < t->get_count() && !undefined; i++)
        if (!t->get_symbol(i)->has_section()) undefined = i;
    ASSERT_NE(undefined, 0u);
    t->swap_symbols(undefined, defined.back());
    t->swap_symbols(defined.front(), defined[defined.size() / 2]);
    t->update_index_references();
    ASSERT_EQ(f->write(out.c_str()), 0) << f->get_error_message();
    EXPECT_TRUE(!f->has_error() || f->get_error() == OFE_WARNING) << f->get_error_message();
    delete f;
    EXPECT_NE(command_output("readelf -x .gnu.hash " + in), command_output("readelf -x .gnu.hash " + out));
    EXPECT_EQ(lost_symbols(out), std::vector<std::string>{});
    // The same symbols with the same versions, and relocations against the same names.
    auto sorted_rows = [](const std::string &text, const char *pattern, size_t skip) {
        std::vector<std::string> rows;
        for (const std::string &line : lines_of(text))
            if (line.find(pattern) != std::string::npos && line.size() > skip)
                rows.push_back(line.substr(skip));
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    const std::string sym_in = version_indexes_out(command_output("readelf -W --dyn-syms " + in));
    const std::string sym_out = version_indexes_out(command_output("readelf -W --dyn-syms " + out));
    EXPECT_EQ(sorted_rows(sym_in, ": 0", 8), sorted_rows(sym_out, ": 0", 8));
    const std::string rel_in = command_output("readelf -W -r " + in),
                      rel_out = command_output("readelf -W -r " + out);
    EXPECT_EQ(sorted_rows(rel_in, " R_ARM_", 19), sorted_rows(rel_out, " R_ARM_", 19));
    EXPECT_EQ(command_output("readelf -W -a " + out + " 2>&1 >/dev/null"), "");
}

// The database counts the dynamic symbols from the GNU table and makes no System V table;
// its copy lists the same entries, symbols and versions.
TEST_F(GnuHashTest, DatabaseCountsTheSymbolsFromTheTable) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"libga.so", "libgb.so", "gprog"}) {
        SCOPED_TRACE(name);
        const std::string in = fixtures + name, out = dir + "/db";
        OBJECT_FILE *f = OBJECT_FILE::open(in.c_str());
        ASSERT_NE(f, nullptr);
        ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
        ASSERT_NE(db, nullptr);
        ELF_SECTION *dynsym = db->section(ELF_DYNAMIC_DB::DYNSYM);
        ASSERT_NE(dynsym, nullptr);
        const auto listed = lines_of(command_output("readelf -W --dyn-syms " + in + " | grep -c ': 0'"));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(dynsym->symbol_table()->get_count(), std::stoul(listed[0]));
        EXPECT_NE(db->section(ELF_DYNAMIC_DB::VERSYM), nullptr);
        ASSERT_EQ(f->write(out.c_str()), 0) << f->get_error_message();
        EXPECT_EQ(db->section(ELF_DYNAMIC_DB::HASH), nullptr);
        EXPECT_TRUE(!f->has_error() || f->get_error() == OFE_WARNING) << f->get_error_message();
        delete f;
        auto entries = [](const std::string &path) {
            std::vector<std::string> v;
            for (const std::string &line : lines_of(command_output("readelf -W -d " + path)))
                if (line.find(" 0x") == 0) v.push_back(line);
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(entries(in), entries(out));
        // The database numbers the sections anew: symbols are compared without their Ndx.
        auto symbols = [](const std::string &path) {
            const std::regex ndx(R"(^(\s*\d+: \S+\s+\d+ \S+\s+\S+\s+\S+)\s+\d+ )");
            std::string rows;
            for (const std::string &line : lines_of(command_output("readelf -W --dyn-syms " + path)))
                rows += std::regex_replace(line, ndx, "$1 * ") + "\n";
            return version_indexes_out(rows);
        };
        EXPECT_EQ(symbols(in), symbols(out));
        EXPECT_EQ(lost_symbols(out), std::vector<std::string>{});
    }
}

// A damaged GNU table that the database must count from is reported.
TEST_F(GnuHashTest, DamagedTableIsReported) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    std::string bytes = read_file(fixtures + "libga.so");
    const std::string headers = command_output("readelf -W -S " + fixtures + "libga.so | grep ' .gnu.hash '");
    unsigned addr = 0, offset = 0;
    ASSERT_EQ(sscanf(headers.c_str() + headers.find("GNU_HASH") + 8, " %x %x", &addr, &offset), 2) << headers;
    const struct {
        uint32_t word, value;
        const char *what;
    } cases[] = {
        {2, 0x10000000u, "has more bloom words and buckets than its segment holds"},
        {1, 0x7FFFFFFFu, "has a bucket below its first hashed symbol"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string m = bytes;
        for (int k = 0; k < 4; k++) m[offset + 4 * c.word + k] = static_cast<char>(c.value >> (8 * k));
        const std::string path = dir + "/damaged.so";
        write_file(path, m);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        f->as_elf()->dynamic_db();
        char want[160];
        snprintf(want, sizeof want, "\"%s\": the DT_GNU_HASH table at offset 0x%x %s", path.c_str(), offset,
                 c.what);
        EXPECT_EQ(f->get_error(), OFE_CORRUPT);
        EXPECT_STREQ(f->get_error_message(), want);
        delete f;
    }
}

// Copies of a position-independent and of a fixed-address program keep PT_PHDR and PT_INTERP
// ahead of every PT_LOAD, the order a dynamic loader reads them in.
TEST_F(GnuHashTest, ProgramCopiesKeepTheInterpreterFirst) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"prog", "gprog"}) {
        SCOPED_TRACE(name);
        const std::string in = fixtures + name, out = dir + "/interp";
        const auto before = segment_types(in);
        ASSERT_GE(before.size(), 3u);
        ASSERT_EQ(before[1], "INTERP");
        ASSERT_EQ(status_of(tools + "ofcopy " + in + " " + out), 0);
        const auto after = segment_types(out);
        ASSERT_GE(after.size(), 3u);
        EXPECT_EQ(after[0], "PHDR");
        EXPECT_EQ(after[1], "INTERP");
        EXPECT_EQ(std::count(after.begin() + 2, after.end(), "LOAD"),
                  std::count(before.begin(), before.end(), "LOAD"));
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(before), sorted(after));
        EXPECT_NE(command_output("readelf -W -l " + out).find("[Requesting program interpreter: "),
                  std::string::npos);
    }
}

} // namespace
