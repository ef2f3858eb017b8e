// The dynamic section: copies of linker-made shared objects and a program against the
// linker's own reader, the tag registry, the lock and its mandatory tags, access rules, and
// damaged entries.
#include "elf/elf_dynamic.h"
#include "elf/elf_dynamic_db.h"
#include "elf/elf_hash.h"
#include "elf/elf_section.h"
#include "elf/elf_symbol.h"
#include "elf/elf_version.h"
#include "file_manager.h"
#include "test_dyn_support.h"
#include "test_support.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace {

// Both paths end in a slash because file and tool names are appended directly.
const std::string fixtures = std::string(TEST_BINARY_DIR) + "/fixtures/dyn/";
const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";

// An empty "prog" counts as absent as well. Tests that need the fixtures skip themselves in that
// case instead of failing.
bool have_fixtures() { return !read_file(fixtures + "prog").empty(); }

// The cast is unchecked, so the file must be an ELF one. Callers use the result at once without a
// null test, so the named section has to exist.
ELF_SECTION *section(OBJECT_FILE *f, const char *name) {
    return static_cast<ELF_SECTION *>(f->get_section_table()->find_section(name));
}

// The text with the hex number after each `label` replaced by "*".
std::string blank_after(std::string s, const std::string &label) {
    // The label stays in the text, so the search resumes one character further on; starting at the
    // same place again would never end. "Offset: 0x1f4" becomes "Offset: 0x*".
    for (size_t at = s.find(label); at != std::string::npos; at = s.find(label, at + 1)) {
        size_t end = at + label.size();
        while (end < s.size() && isxdigit(static_cast<unsigned char>(s[end]))) end++;
        s.replace(at + label.size(), end - at - label.size(), "*");
    }
    return s;
}

// readelf's view of the dynamic linking data, file offsets and version indexes taken out.
std::string dynamic_view(const std::string &path) {
    // The error stream is merged in, so a complaint readelf makes about only one of two files
    // shows up as a difference too.
    std::string out = command_output("readelf -W --dyn-syms -V -d -r " + path + " 2>&1");
    return version_indexes_out(blank_after(blank_after(out, "Offset: 0x"), "at offset 0x"));
}

class DynTest : public ObjmodelTest {
protected:
    // The ELF format is installed before any test opens or creates a file. temp_path() is used
    // only for a name, so the directory is made here; a failed assertion in SetUp() keeps the test
    // body from running.
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("dyn");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }
    std::string dir;
};

// Every fixture copies with the same dynamic entries, symbols, versions and relocations
// as readelf shows for the input; a copy of the copy is the same file; the hash table,
// placed by its segment, keeps the linker's bucket count and finds every symbol.
TEST_F(DynTest, CopiesKeepWhatTheDynamicLinkerReads) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        // c1 is the copy of the fixture and c2 the copy of c1. Only c1 and c2 have to match byte
        // for byte; the input is compared through readelf's view, because a first copy may place
        // things differently.
        const std::string in = fixtures + name, c1 = dir + "/c1", c2 = dir + "/c2";
        ASSERT_EQ(system((tools + "ofcopy " + in + " " + c1 + " 2>/dev/null").c_str()), 0);
        ASSERT_EQ(system((tools + "ofcopy " + c1 + " " + c2 + " 2>/dev/null").c_str()), 0);
        EXPECT_EQ(dynamic_view(in), dynamic_view(c1));
        EXPECT_TRUE(read_file(c1) == read_file(c2)) << "a copy of the copy differs";
        OBJECT_FILE *f = OBJECT_FILE::open(c1.c_str());
        ASSERT_NE(f, nullptr);
        ELF_SYMBOL_HASH *h = section(f, ".hash")->hash_table();
        // The input is opened beside the copy just for its bucket count and is closed again before
        // the symbols are looked up.
        OBJECT_FILE *g = OBJECT_FILE::open(in.c_str());
        EXPECT_EQ(h->bucket_count(), section(g, ".hash")->hash_table()->bucket_count());
        delete g;
        ELF_SYMBOL_TABLE *dynsym = section(f, ".dynsym")->symbol_table();
        // Index 0 is ELF's reserved null symbol. Symbols with an empty name are passed over too,
        // as there is nothing to look up.
        for (uint32_t i = 1; i < dynsym->get_count(); i++)
            if (OF_SYMBOL *s = dynsym->get_symbol(i); s && *s->name()) {
                EXPECT_NE(h->find(s->name()), nullptr) << s->name();
            }
        // Asked last, so that errors recorded while the hash and symbol tables were being read are
        // included.
        EXPECT_FALSE(f->has_error()) << f->get_error_message();
        delete f;
    }
}

// The model reads the entries readelf lists, in order, with their tags, names and
// addresses; the program's DT_DEBUG and DT_FLAGS_1 are among them.
TEST_F(DynTest, EntriesAreThoseReadelfLists) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    for (const char *name : {"liba.so", "libb.so", "prog"}) {
        SCOPED_TRACE(name);
        const std::string path = fixtures + name;
        const std::string listed = command_output("readelf -W -d " + path);
        std::istringstream lines(listed);
        std::vector<std::string> keep;
        for (std::string line; std::getline(lines, line);) keep.push_back(line);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_DYNAMIC_TABLE *t = section(f, ".dynamic")->dynamic_table();
        uint32_t i = 0;
        for (const std::string &line : keep) {
            // " 0x00000001 (NEEDED)    Shared library: [liba.so]"
            unsigned tag = 0;
            char kind[40];
            int used = 0;
            // A line counts only if both the tag and the kind convert. %n is not part of sscanf's
            // count, so `used` staying 0 reveals a line that broke off before the closing
            // parenthesis. The width 39 leaves room for the terminator in kind[40]. The blank
            // before %n swallows the padding, so the value starts exactly at `used`.
            if (sscanf(line.c_str(), " 0x%8x (%39[A-Z_0-9]) %n", &tag, kind, &used) < 2 || !used) continue;
            const std::string value = line.substr(used);
            // The index moves only for lines that parsed, so model and listing have to agree entry
            // by entry, in the same order.
            ELF_DYNAMIC_ENTRY *e = t->get_entry(i++);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->get_tag(), tag) << line;
            // Strings appear in brackets within a longer text, so a search is enough; addresses
            // must match the whole value. Entries that hold plain values are compared by tag only,
            // since readelf words those in different ways.
            if (e->has_string()) {
                EXPECT_NE(value.find("[" + std::string(e->get_string()) + "]"), std::string::npos) << line;
            } else if (e->descriptor()->use == DU_PTR) {
                char hex[16];
                snprintf(hex, sizeof hex, "0x%x", e->get_ptr());
                EXPECT_EQ(value, hex) << line;
            }
        }
        // Guards against a listing whose lines no longer fit the pattern: the loop would then
        // compare nothing and pass.
        EXPECT_GT(i, 10u);
        if (std::string(name) == "prog") {
            ELF_DYNAMIC_ENTRY *flags1 = nullptr;
            // Scans the whole table rather than relying on a fixed index, since the place of this
            // entry is up to the linker.
            for (uint32_t k = 0; k < t->get_count(); k++)
                if (t->get_entry(k)->get_tag() == 0x6ffffffbu) flags1 = t->get_entry(k);
            ASSERT_NE(flags1, nullptr);
            EXPECT_EQ(flags1->get_val(), 0x08000000u) << "DF_1_PIE";
        }
        EXPECT_FALSE(f->has_error()) << f->get_error_message();
        delete f;
    }
}

TEST_F(DynTest, DumpsPrintTheDynamicAndVersionRecords) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    // The tool's error stream is dropped, so the searches see only the dump itself.
    const std::string a = command_output(tools + "ofdump " + fixtures + "liba.so 2>/dev/null");
    EXPECT_NE(a.find("\n Dynamic Information in \".dynamic\"\n\n"), std::string::npos);
    EXPECT_NE(a.find("\n Version Definition Records in \".gnu.version_d\"\n\n"), std::string::npos);
    EXPECT_NE(a.find("Version Name 0:  liba.so  (default)"), std::string::npos) << a;
    EXPECT_NE(a.find("Flag:           VER_FLG_BASE"), std::string::npos) << a;
    const std::string b = command_output(tools + "ofdump " + fixtures + "libb.so 2>/dev/null");
    EXPECT_NE(b.find("\n Version Needed Records in \".gnu.version_r\"\n\n"), std::string::npos);
    // Numbered dependency headings show that the dump walks on to a second record after the first.
    EXPECT_NE(b.find("       Dependency #2\n"), std::string::npos);
    // The XML form is checked by single elements, which leaves their order and nesting open.
    const std::string x = command_output(tools + "ofdump " + fixtures + "libb.so --xml 2>/dev/null");
    for (const char *t :
         {"<d_tag>DT_NEEDED</d_tag>", "<d_string>liba.so</d_string>", "<vn_file>liba.so</vn_file>",
          "<vna_name>LIBA_2.0</vna_name>", "<vna_other>0x2</vna_other>"})
        EXPECT_NE(x.find(t), std::string::npos) << t;
}

// ---- tables made in memory ----

struct MEMORY_FILE {
    // Owned: the destructor deletes it, so an object of this type must not be copied.
    OBJECT_FILE *f;
    // Belongs to the file and is valid only as long as f is.
    ELF_DYNAMIC_TABLE *table;
    // The file type is set before the table is made, because it decides which tags the lock will
    // demand. Tests choose it to switch those demands on or off.
    explicit MEMORY_FILE(OF_FILE_TYPE type) {
        f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
        f->set_file_type(type);
        table = static_cast<ELF_SECTION *>(f->get_section_table()->new_section(".dynamic"))->dynamic_table();
    }
    ~MEMORY_FILE() { delete f; }
    // The tag has to be set first, since its descriptor decides which field the entry accepts. A
    // given string wins over the number. For tags that hold neither an address nor a value the
    // number is dropped, so no access error is recorded while a table is being built.
    ELF_DYNAMIC_ENTRY *add(uint32_t tag, uint32_t value = 0, const char *s = nullptr) {
        ELF_DYNAMIC_ENTRY *e = table->add_entry();
        e->set_tag(tag);
        if (s)
            e->set_string(s);
        else if (e->descriptor()->use == DU_PTR)
            e->set_ptr(value);
        else if (e->descriptor()->use == DU_VAL)
            e->set_val(value);
        return e;
    }
    // Reads the table as it stands now, so calling it after the lock shows what the lock removed
    // and appended.
    std::vector<uint32_t> tags() {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < table->get_count(); i++) v.push_back(table->get_entry(i)->get_tag());
        return v;
    }
};

TEST_F(DynTest, LockDropsNullsEndsInOneAndNamesTheFirstMissingTag) {
    MEMORY_FILE m(OFT_EXECUTABLE);
    m.add(DT_NEEDED, 0, "x.so");
    // Placed in the middle on purpose: the lock has to take it out and put a single terminator
    // behind DT_HASH.
    m.add(DT_NULL);
    m.add(DT_HASH, 0x94);
    // The lock succeeds even though mandatory tags are absent; that is only recorded as the file's
    // error, which the last check reads.
    ASSERT_EQ(m.table->set_state(OFS_LOCKED), 0);
    EXPECT_EQ(m.tags(), (std::vector<uint32_t>{DT_NEEDED, DT_HASH, DT_NULL}));
    ELF_STRING_TABLE *names = m.table->string_table();
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->section()->name(), ".dynstr");
    // Once locked, the entry's value is the offset of its name in .dynstr.
    EXPECT_STREQ(names->get_string(m.table->get_entry(0)->get_val()), "x.so");
    // Three entries remain, each of 8 bytes.
    EXPECT_EQ(m.table->section()->raw_data()->size(), 24u);
    EXPECT_EQ(std::string(m.f->get_error_message()),
              "a \"DT_STRTAB\" tag does not exist in the \".dynamic\" section; this tag is mandatory for "
              "executable file files");
}

// The mandatory sets by file type; either kind of relocation table stands for the other.
TEST_F(DynTest, MandatoryTagsByFileType) {
    // Lists DT_REL and its companions but no DT_RELA, so passing as an executable shows that one
    // kind is enough.
    const std::vector<uint32_t> all = {DT_HASH,   DT_STRTAB, DT_SYMTAB, DT_STRSZ,
                                       DT_SYMENT, DT_REL,    DT_RELSZ,  DT_RELENT};
    for (OF_FILE_TYPE type : {OFT_EXECUTABLE, OFT_SHARED_OBJECT, OFT_RELOCATABLE, OFT_CORE}) {
        MEMORY_FILE m(type);
        // The tags are added with value 0: the check is about presence, not about what the entries
        // say.
        for (uint32_t t : all) m.add(t);
        m.table->set_state(OFS_LOCKED);
        EXPECT_FALSE(m.f->has_error()) << type << ": " << m.f->get_error_message();
    }
    // An empty table passes in a relocatable file, which has no mandatory tags at all.
    MEMORY_FILE bare(OFT_RELOCATABLE);
    bare.table->set_state(OFS_LOCKED);
    EXPECT_FALSE(bare.f->has_error());
}

// A GNU hash table stands for DT_HASH, and the PLT's table for the other relocation table;
// with neither hash table the requirement stays.
TEST_F(DynTest, GnuHashAndPltRelocationsMeetTheRequirements) {
    // What both file types need besides a hash table and relocations. Each case adds its own tags
    // to these, so a complaint can concern only the two groups under test.
    const std::vector<uint32_t> base = {DT_STRTAB, DT_SYMTAB, DT_STRSZ, DT_SYMENT};
    const struct {
        std::vector<uint32_t> tags;
        const char *missing; // nullptr: none
    } cases[] = {
        {{DT_GNU_HASH, DT_REL, DT_RELSZ, DT_RELENT}, nullptr},
        {{DT_HASH, DT_JMPREL, DT_PLTRELSZ, DT_PLTREL}, nullptr},
        {{DT_GNU_HASH, DT_JMPREL, DT_PLTRELSZ, DT_PLTREL}, nullptr},
        {{DT_REL, DT_RELSZ, DT_RELENT}, "DT_HASH"},
        {{DT_GNU_HASH, DT_PLTRELSZ, DT_PLTREL}, "DT_RELA"},
    };
    for (OF_FILE_TYPE type : {OFT_EXECUTABLE, OFT_SHARED_OBJECT})
        for (const auto &c : cases) {
            MEMORY_FILE m(type);
            for (uint32_t t : base) m.add(t);
            for (uint32_t t : c.tags) m.add(t);
            m.table->set_state(OFS_LOCKED);
            const std::string message = m.f->has_error() ? m.f->get_error_message() : "";
            if (!c.missing) {
                EXPECT_EQ(message, "") << type;
            } else if (type == OFT_EXECUTABLE || std::string(c.missing) == "DT_HASH") {
                EXPECT_NE(message.find(std::string("a \"") + c.missing + "\" tag does not exist"),
                          std::string::npos)
                    << type << ": " << message;
            } else {
                EXPECT_EQ(message, "") << "a shared object needs no relocation table";
            }
        }
    MEMORY_FILE m(OFT_SHARED_OBJECT);
    EXPECT_STREQ(m.table->find_tag(DT_GNU_HASH)->name, "DT_GNU_HASH");
    EXPECT_EQ(m.table->find_tag(DT_GNU_HASH)->use, DU_PTR);
}

// Unregistered tags: odd ones hold a value, even ones an address, those at or below 31
// are unspecified; operating-system tags above the version tags and processor tags from
// 0x80000000 on hold values.
TEST_F(DynTest, TagsWithoutRecords) {
    MEMORY_FILE m(OFT_SHARED_OBJECT);
    // The even/odd rule has limits: 0x60000010 is even and holds an address, but 0x80000000 is
    // just as even and holds a value because of its range. The last three rows are registered
    // tags, which keep their own names and uses.
    const struct {
        uint32_t tag;
        const char *name;
        uint32_t use;
    } cases[] = {
        {0x70000005u, "DT_0x70000005", DU_VAL}, {0x70000004u, "DT_0x70000004", DU_PTR},
        {0x6ffffffbu, "DT_0x6ffffffb", DU_VAL}, {0x6ffff001u, "DT_0x6ffff001", DU_VAL},
        {0x80000000u, "DT_0x80000000", DU_VAL}, {0xfffffffeu, "DT_0xfffffffe", DU_VAL},
        {0x60000010u, "DT_0x60000010", DU_PTR}, {31, "DT_0x1f", DU_UNSPECIFIED},
        {32, "DT_PREINIT_ARRAY", DU_PTR},       {DT_VERNEEDNUM, "DT_VERNEEDNUM", DU_VAL},
        {DT_TEXTREL, "DT_TEXTREL", DU_IGNORED},
    };
    for (const auto &c : cases) {
        const ELF_DYNAMIC_TAG *d = m.table->find_tag(c.tag);
        EXPECT_STREQ(d->name, c.name);
        EXPECT_EQ(d->use, c.use) << c.name;
        // The second lookup must return the very same record, so a descriptor pointer stays good
        // after later lookups of its tag.
        EXPECT_EQ(m.table->find_tag(c.tag), d) << "made once";
    }
}

// A copy keeps the values of tags it does not know and clears only unspecified ones.
TEST_F(DynTest, CopyKeepsValuesOfUnknownTags) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    std::string bytes = read_file(fixtures + "prog");
    OBJECT_FILE *in = OBJECT_FILE::open((fixtures + "prog").c_str());
    ASSERT_NE(in, nullptr);
    ELF_DYNAMIC_TABLE *t = section(in, ".dynamic")->dynamic_table();
    // Offset and size are noted now because the model is deleted before the bytes are patched.
    const uint32_t base = section(in, ".dynamic")->get_file_offset();
    const uint32_t size = section(in, ".dynamic")->get_size();
    uint32_t debug = 0, end = 0;
    // Stops at the first DT_NULL. Index 0 doubles as "not found" for both variables, hence the
    // assertion that neither is 0.
    for (uint32_t i = 0; i < t->get_count() && !end; i++) {
        if (t->get_entry(i)->get_tag() == DT_DEBUG) debug = i;
        if (t->get_entry(i)->get_tag() == DT_NULL) end = i;
    }
    delete in;
    ASSERT_TRUE(debug && end);
    // Overwrites one 8-byte entry in the file image, tag first and value second, each with its low
    // byte first. Entry 2, for example, starts at base + 16 and has its value at base + 20.
    auto put = [&](uint32_t entry, uint32_t tag, uint32_t value) {
        for (int k = 0; k < 4; k++) {
            bytes[base + entry * 8 + k] = static_cast<char>(tag >> (8 * k));
            bytes[base + entry * 8 + 4 + k] = static_cast<char>(value >> (8 * k));
        }
    };
    // Tag 31 is unspecified, so its 7 has to become 0 in the copy, whereas the 9 under the unknown
    // tag 0x80000001 has to survive.
    put(debug, 31, 7);
    put(end, 0x80000001u, 9); // the next DT_NULL ends the table now
    const std::string path = dir + "/tags", out = dir + "/tags.copy";
    write_file(path, bytes);
    ASSERT_EQ(system((tools + "ofcopy " + path + " " + out + " 2>/dev/null").c_str()), 0);
    OBJECT_FILE *f = OBJECT_FILE::open(out.c_str());
    ASSERT_NE(f, nullptr);
    ELF_DYNAMIC_TABLE *c = section(f, ".dynamic")->dynamic_table();
    EXPECT_EQ(c->get_entry(debug)->get_tag(), 31u);
    // Read from the raw bytes, because the field accessors follow the tag's use and tag 31 has
    // none. The 4 steps over the tag.
    DATA_MAP *d = c->section()->raw_data();
    d->seek(debug * 8 + 4);
    EXPECT_EQ(d->UINT32_read(), 0u) << "unspecified: cleared";
    EXPECT_EQ(c->get_entry(end)->get_tag(), 0x80000001u);
    EXPECT_EQ(c->get_entry(end)->get_val(), 9u);
    EXPECT_EQ(section(f, ".dynamic")->get_size(), size) << "the room after the terminator stays";
    delete f;
}

// A table without any DT_NULL gets its terminator at the lock; the copy either succeeds
// with a terminated table or reports why it cannot, and never writes past the section.
TEST_F(DynTest, TableWithoutTerminator) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    OBJECT_FILE *in = OBJECT_FILE::open((fixtures + "libb.so").c_str());
    ASSERT_NE(in, nullptr);
    ELF_SECTION *dyn = section(in, ".dynamic");
    // The count comes from the section size, not from the model's table, so it includes spare
    // entries behind the terminator.
    const uint32_t base = dyn->get_file_offset(), count = dyn->get_size() / 8;
    delete in;
    std::string bytes = read_file(fixtures + "libb.so");
    // Replaces every all-zero tag, not just the first; a single one left over would still end the
    // table. Writing the low byte is enough because the other three are 0 already.
    for (uint32_t i = 0; i < count; i++)
        if (bytes.compare(base + i * 8, 4, std::string(4, '\0')) == 0) bytes[base + i * 8] = DT_DEBUG;
    const std::string path = dir + "/noterm", out = dir + "/noterm.copy";
    write_file(path, bytes);
    OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
    ASSERT_NE(f, nullptr);
    const int rc = f->write(out.c_str());
    // Both outcomes are accepted, since the terminator needs room that the section may not have.
    // Success counts only if no error was recorded either, and the last entry read back must then
    // be DT_NULL.
    if (rc == 0 && !f->has_error()) {
        OBJECT_FILE *g = OBJECT_FILE::open(out.c_str());
        ASSERT_NE(g, nullptr);
        ELF_DYNAMIC_TABLE *t = section(g, ".dynamic")->dynamic_table();
        EXPECT_EQ(t->get_entry(t->get_count() - 1)->get_tag(), DT_NULL);
        delete g;
    } else {
        EXPECT_TRUE(f->has_error());
    }
    delete f;
}

TEST_F(DynTest, FieldAccessFollowsTheTag) {
    MEMORY_FILE m(OFT_SHARED_OBJECT);
    ELF_DYNAMIC_ENTRY *soname = m.add(DT_SONAME, 0, "libx.so");
    // A string entry refuses access to its address field: the call returns 0 and records
    // OFE_ILLEGAL on the file.
    EXPECT_EQ(soname->get_ptr(), 0u);
    EXPECT_EQ(std::string(m.f->get_error_message()),
              "inptrid attempt to access the ptr field of a DT_SONAME dynamic entry");
    EXPECT_EQ(m.f->get_error(), OFE_ILLEGAL);
    // Cleared after each step, so that the next message compared can only come from the next
    // access.
    m.f->clear_error();
    ELF_DYNAMIC_ENTRY *hash = m.add(DT_HASH, 0x94);
    // The refused write must not change the entry; the check below still finds 0x94.
    hash->set_val(5);
    EXPECT_EQ(std::string(m.f->get_error_message()),
              "invalid attempt to set the val field of a DT_HASH dynamic entry");
    EXPECT_EQ(hash->get_ptr(), 0x94u);
    m.f->clear_error();
    ELF_DYNAMIC_ENTRY *textrel = m.add(DT_TEXTREL);
    // Called only for the error it records. DT_TEXTREL carries no data, so even the value field is
    // off limits.
    textrel->get_val();
    EXPECT_EQ(std::string(m.f->get_error_message()),
              "invalid attempt to access the val field of a DT_TEXTREL dynamic entry");
    EXPECT_STREQ(m.add(DT_HASH)->get_string(), "") << "no string for a non-string tag";
}

// After the lock an entry's change goes straight to its eight bytes.
TEST_F(DynTest, LockedEntriesWriteThrough) {
    // A relocatable file has no mandatory tags, so two entries can be locked without an error.
    MEMORY_FILE m(OFT_RELOCATABLE);
    m.add(DT_STRSZ, 1);
    m.add(DT_INIT, 0x100);
    m.table->set_state(OFS_LOCKED);
    m.table->get_entry(1)->set_ptr(0x8000);
    DATA_MAP *d = m.table->section()->raw_data();
    // Entry 1 starts at byte 8. The first read gives its tag and moves on to the value, which must
    // already be the one set after the lock.
    d->seek(8);
    EXPECT_EQ(d->UINT32_read(), DT_INIT);
    EXPECT_EQ(d->UINT32_read(), 0x8000u);
    EXPECT_EQ(m.table->section()->shdr()->sh_entsize, 8u);
}

// Damaged entry sizes and string offsets are reported; nothing is read past the section.
TEST_F(DynTest, DamagedTablesAreReported) {
    if (!have_fixtures()) GTEST_SKIP() << "no dynamic-linking fixtures (arm-none-eabi-ld missing)";
    std::string bytes = read_file(fixtures + "libb.so");
    OBJECT_FILE *in = OBJECT_FILE::open((fixtures + "libb.so").c_str());
    ASSERT_NE(in, nullptr);
    ELF_SECTION *dyn = section(in, ".dynamic");
    const uint32_t base = dyn->get_file_offset();
    // 40 is the size of a 32-bit ELF section header, so this is where the header of .dynamic
    // begins in the file. Its sh_entsize field lies 36 bytes in.
    const uint32_t header = in->as_elf()->ehdr().e_shoff + dyn->index() * 40;
    delete in;
    // Each case overwrites one 32-bit word. The first is the value of entry 0, its string offset;
    // the second is the entry size in the section header. The expected texts name section 10, so
    // they depend on the section order of libb.so.
    struct {
        const char *name;
        uint32_t at, value;
        const char *message;
    } cases[] = {
        {"string", base + 4, 0x7ffff,
         "dynamic entry 0 (DT_NEEDED) of section 10 \".dynamic\" names string 0x7ffff, which \".dynstr\" "
         "does not hold"},
        {"entsize", header + 36, 4, "section 10 \".dynamic\" has invalid sh_entsize 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy of the image for each case, so that damage never adds up.
        std::string b = bytes;
        for (int k = 0; k < 4; k++) b[c.at + k] = static_cast<char>(c.value >> (8 * k));
        const std::string path = dir + "/" + c.name;
        write_file(path, b);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        ASSERT_NE(f, nullptr);
        ELF_DYNAMIC_TABLE *t = section(f, ".dynamic")->dynamic_table();
        // Touches every entry, so that problems found only while an entry is being read are
        // recorded before the error is checked.
        for (uint32_t i = 0; i < t->get_count(); i++) t->get_entry(i);
        EXPECT_EQ(f->get_error(), OFE_CORRUPT);
        EXPECT_NE(std::string(f->get_error_message()).find(c.message), std::string::npos)
            << f->get_error_message();
        f->write((path + ".out").c_str()); // no crash, whatever the outcome
        delete f;
    }
}

} // namespace

namespace {

// ---- the database of a file made in memory ----

// The tags of a written file's dynamic section as the model reads them back, and what
// readelf says on its error stream about the whole file.
std::vector<uint32_t> written_tags(const std::string &path, std::string *complaints) {
    // If the file cannot be opened or has no dynamic table, the list stays empty and the caller's
    // comparison fails. The order of the redirections below matters: the error stream is first
    // sent to the pipe and only then is normal output thrown away. The other way round, both would
    // be lost.
    std::vector<uint32_t> tags;
    if (OBJECT_FILE *f = OBJECT_FILE::open(path.c_str())) {
        ELF_DYNAMIC_TABLE *t = section(f, ".dynamic")->dynamic_table();
        for (uint32_t i = 0; t && i < t->get_count(); i++) tags.push_back(t->get_entry(i)->get_tag());
        delete f;
    }
    *complaints = command_output("readelf -W -a " + path + " 2>&1 >/dev/null");
    return tags;
}

TEST_F(DynTest, SharedObjectBuiltInMemoryGetsTheEntryOrder) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_SHARED_OBJECT);
    // Available only once the file type is set; a file of no suitable type gets a null pointer and
    // an error.
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    ASSERT_NE(db, nullptr);
    db->set_soname("libx.so");
    db->add_needed("a.so");
    db->add_needed("b.so");
    // Two calls, yet only one DT_RPATH entry: the paths are joined with a colon into "/p:/q".
    db->add_rpath("/p");
    db->add_rpath("/q");
    // Set before the symbol and the relocation table exist, yet DT_INIT comes after their tags in
    // the written file: the order of entries does not follow the order of calls.
    db->set_value(ELF_DYNAMIC_DB::INIT, 0x100);
    db->set_value(ELF_DYNAMIC_DB::INIT_ARRAYSZ, 8);
    OF_SECTION *text = f->get_section_table()->new_section(".text");
    text->raw_data()->write_bytes("\x1e\xff\x2f\xe1", 4);
    auto *s = static_cast<ELF_SYMBOL *>(db->dynsym_table()->new_symbol());
    s->set_name("entry");
    s->set_section(text);
    s->set_binding(OFSB_GLOBAL);
    s->set_type(OFST_FUNCTION);
    // Asking for the table creates it, which is what brings DT_REL, DT_RELSZ and DT_RELENT into
    // the file. It is left empty.
    ASSERT_NE(db->reloc_table(ELF_DYNAMIC_DB::RELOC, DT_REL), nullptr);
    const std::string path = dir + "/libx.so";
    ASSERT_EQ(f->write(path.c_str()), 0) << f->get_error_message();
    std::string complaints;
    EXPECT_EQ(written_tags(path, &complaints),
              (std::vector<uint32_t>{DT_SONAME, DT_NEEDED, DT_NEEDED, DT_RPATH, DT_SYMTAB, DT_SYMENT, DT_HASH,
                                     DT_REL, DT_RELSZ, DT_RELENT, DT_INIT, DT_INIT_ARRAYSZ, DT_STRTAB,
                                     DT_STRSZ, DT_NULL}));
    // readelf has to accept the whole file without a word; the section list is printed only to
    // help with a failure.
    EXPECT_EQ(complaints, "") << command_output("readelf -W -S " + path + " 2>&1");
    // The indexes below follow the order just compared: 3 is DT_RPATH, 6 DT_HASH, 10 DT_INIT, 11
    // DT_INIT_ARRAYSZ, 12 DT_STRTAB and 13 DT_STRSZ.
    ELF_DYNAMIC_TABLE *t = db->dynamic_table();
    EXPECT_STREQ(t->get_entry(3)->get_string(), "/p:/q");
    EXPECT_EQ(t->get_entry(10)->get_ptr(), 0x100u);
    EXPECT_EQ(t->get_entry(11)->get_val(), 8u);
    // Without loading the addresses are file offsets.
    EXPECT_EQ(t->get_entry(6)->get_ptr(), db->section(ELF_DYNAMIC_DB::HASH)->get_file_offset());
    EXPECT_EQ(t->get_entry(12)->get_ptr(), db->section(ELF_DYNAMIC_DB::DYNSTR)->get_file_offset());
    EXPECT_EQ(t->get_entry(13)->get_val(), db->section(ELF_DYNAMIC_DB::DYNSTR)->get_size());
    EXPECT_NE(command_output("readelf -W --dyn-syms " + path).find(" entry"), std::string::npos);
    const std::string dump = print_to_string([&](FILE *fp) { db->dump(fp); });
    // Position 0 means that the dump starts with this text; the later parts may be anywhere.
    EXPECT_EQ(
        dump.find("\n Dynamic Linking Information\n\n   Shared Object Name:  libx.so\n\n   Sections:\n\n"),
        0u)
        << dump;
    EXPECT_NE(dump.find("   Required Libraries:  \n\n      1:  a.so\n      2:  b.so\n\n"), std::string::npos)
        << dump;
    // Only the one relocation table was made, so there is no pair to compare and the answer is
    // neither yes nor no.
    EXPECT_NE(dump.find("   Does the DT_JMPREL table overlap the DT_REL table:  N/A\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("   Flags:  (none)\n"), std::string::npos) << dump;
    MANAGED_FILE *mf = mf_open((dir + "/dump").c_str(), "w");
    f->dump(mf);
    mf_close(mf);
    EXPECT_NE(read_file(dir + "/dump").find("\n Dynamic Linking Information\n\n"), std::string::npos)
        << "the file's dump holds it";
    delete f;
}

// A database nobody asked for sections gets them at the lock, linked to each other.
TEST_F(DynTest, DatabaseMakesItsSectionsAtTheLock) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_EXECUTABLE);
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    db->set_soname("not-a-library");
    // On an executable the call only leaves a warning. It is cleared so that the message read
    // after the lock is the lock's own.
    EXPECT_EQ(f->get_error(), OFE_WARNING);
    EXPECT_STREQ(f->get_error_message(),
                 "ELF_DYNAMIC_DB::set_soname() should only be called for shared object files");
    f->clear_error();
    f->set_state(OFS_LOCKED);
    // An executable must carry a relocation table.
    EXPECT_STREQ(f->get_error_message(), "a \"DT_RELA\" tag does not exist in the \".dynamic\" section; this "
                                         "tag is mandatory for executable file files");
    f->clear_error();
    std::vector<std::string> names;
    OF_SECTION_TABLE *st = f->get_section_table();
    // Starts at 1 because section 0 is ELF's reserved null section. Only sections the database
    // made itself are collected, in the order of their creation.
    for (uint32_t i = 1; i < st->get_count(); i++)
        if (ELF_SECTION *s = static_cast<ELF_SECTION *>(st->get_section(i)); s && s->made_by_dynamic_db())
            names.push_back(s->name());
    // The symbol table asks for its strings while it locks, so .dynstr comes before .hash.
    EXPECT_EQ(names, (std::vector<std::string>{".dynamic", ".dynsym", ".dynstr", ".hash"}));
    ELF_SECTION *dynstr = db->section(ELF_DYNAMIC_DB::DYNSTR);
    // These are the links ELF prescribes: the symbol table and the dynamic section point to their
    // strings, the hash table to the symbols it covers.
    EXPECT_EQ(db->section(ELF_DYNAMIC_DB::DYNSYM)->sh_link(), dynstr->index());
    EXPECT_EQ(db->section(ELF_DYNAMIC_DB::DYNAMIC)->sh_link(), dynstr->index());
    EXPECT_EQ(db->section(ELF_DYNAMIC_DB::HASH)->sh_link(), db->section(ELF_DYNAMIC_DB::DYNSYM)->index());
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
    // A bit without a known name is shown as a hex number, a known one by its name.
    EXPECT_STREQ(ELF_DYNAMIC_DB::flag_name(0x20), "DF_0x00000020");
    EXPECT_STREQ(ELF_DYNAMIC_DB::flag_name(8), "DF_BIND_NOW");
    OBJECT_FILE *r = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    // No file type was set on this file, so there is no database to hand out.
    EXPECT_EQ(r->as_elf()->dynamic_db(), nullptr);
    EXPECT_STREQ(
        r->get_error_message(),
        "attempt to access dynamic information in an object file that is not executable or a shared object");
    delete r;
}

// One relocation kind for both tables while the single-table flag holds.
TEST_F(DynTest, RelocationSlotsShareOneKind) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    f->set_file_type(OFT_SHARED_OBJECT);
    ELF_DYNAMIC_DB *db = f->as_elf()->dynamic_db();
    // Kind 0 leaves the choice to the database, which takes the RELA form while nothing else has
    // been settled.
    ASSERT_NE(db->reloc_table(ELF_DYNAMIC_DB::RELOC, 0), nullptr);
    EXPECT_STREQ(db->section(ELF_DYNAMIC_DB::RELOC)->name(), ".rela.pt_load");
    // Naming DT_REL for a slot that already exists turns its section from RELA into REL.
    db->reloc_table(ELF_DYNAMIC_DB::RELOC, DT_REL);
    EXPECT_EQ(db->section(ELF_DYNAMIC_DB::RELOC)->sh_type(), SHT_REL);
    // With kind 0 the PLT slot now follows the other one, hence ".rel.plt" and not ".rela.plt".
    db->reloc_table(ELF_DYNAMIC_DB::PLT_RELOC, 0);
    EXPECT_STREQ(db->section(ELF_DYNAMIC_DB::PLT_RELOC)->name(), ".rel.plt");
    // A slot number outside the known ones gives null, and so does a kind that is neither 0 nor
    // one of the two relocation tags.
    EXPECT_EQ(db->reloc_table(3, 0), nullptr);
    EXPECT_EQ(db->reloc_table(ELF_DYNAMIC_DB::RELOC, 5), nullptr);
    delete f;
}

} // namespace
