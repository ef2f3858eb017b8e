/*
 * Checks the ELF reader against readelf and against hand-made or damaged files. For the
 * comparison, a small C program is compiled for ARM in several variants, ofdump prints each as
 * XML, and the values of the XML elements are matched by position with the rows that readelf
 * prints for the same file. The other tests use the object model directly, opening or creating a
 * file and looking at its sections, names and recorded errors. Tests that need the cross compiler,
 * or an object prepared with the cross assembler, are skipped when it is absent. The temporary
 * directory made in SetUp holds the files the tests write and is removed afterwards.
 */
#include "CONTAINERS/xmlgen.h"
#include "elf/elf_file.h"
#include "of_reloc.h"
#include "of_symbol.h"
#include "file_manager.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// Returns what the command writes to standard output. Its exit status is dropped, and a command
// that cannot be started gives an empty string, so callers judge by the text. Error output is
// included only if the command itself redirects it.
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

// The shell returns a non-zero status when the compiler is not found, so absence and failure both
// count as not having it.
bool have_cross_tools() { return system("arm-none-eabi-gcc --version >/dev/null 2>&1") == 0; }

// `external` is declared but never defined. An object file therefore keeps an undefined symbol and
// a relocation for the call, and the linked variants have to supply an address with --defsym.
const char *fixture_source = "extern int external(int);\n"
                             "int counter = 3;\n"
                             "static const char message[] = \"hello\";\n"
                             "int helper(int x) { return x * counter + message[1]; }\n"
                             "int main(void) { return helper(4) + external(counter); }\n";

class ElfFileTest : public ObjmodelTest {
protected:
    // The fatal assertion on mkdir stops a test from running without its directory. With -p, a
    // directory left by an earlier run is not an error.
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
        dir = temp_path("elf");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        write_file(dir + "/fixture.c", fixture_source);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    // Compiles the fixture with the given flags and returns the path of the result. The check is
    // not fatal, so the path comes back even when compilation failed; the compiler's log is then
    // shown with the failure.
    std::string build(const std::string &name, const std::string &flags) {
        std::string out = dir + "/" + name;
        std::string cmd = "arm-none-eabi-gcc -O1 " + flags + " " + dir + "/fixture.c -o " + out + " 2>&1";
        std::string log = run(cmd);
        // The literal is split because E is a hexadecimal digit: written as one string, the escape
        // would take it in as part of the number.
        EXPECT_EQ(read_file(out).substr(0, 4), "\x7f"
                                               "ELF")
            << log;
        return out;
    }

    // Error output is merged into the result, so a diagnostic from the tool lands in the text
    // being examined and can upset the comparison instead of passing unseen.
    std::string ofdump(const std::string &path, bool xml) {
        return run(std::string(TEST_BINARY_DIR) + "/tests/tools/ofdump " + path + (xml ? " --xml" : "") +
                   " 2>&1");
    }

    std::string dir;
};

// The numbers of one XML element, in document order.
std::vector<std::string> xml_values(const std::string &xml, const std::string &tag) {
    std::vector<std::string> v;
    // The closing bracket is part of the search text, so asking for sh_name does not also match
    // sh_name_string.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        size_t start = at + open.size(), end = xml.find(close, start);
        // An element that is never closed ends the search, keeping the values found so far. The
        // text is returned as it stands, with no XML entities decoded.
        if (end == std::string::npos) break;
        v.push_back(xml.substr(start, end - start));
    }
    return v;
}

// Recognises a column of fixed width in readelf's output. Only lower-case digits count and a 0x
// prefix fails on the x, so "00008000" passes for length 8 while "0x8000" does not.
bool all_hex(const std::string &s, size_t len) {
    return s.size() == len && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One row, kept as text because the columns differ in base: addr, off, size and es are hexadecimal
// without a prefix, while lk, inf and al are decimal.
struct READELF_SECTION {
    size_t index;
    std::string name, type, addr, off, size, es, lk, inf, al;
};

// The rows of readelf -W -S.
std::vector<READELF_SECTION> readelf_sections(const std::string &out) {
    std::vector<READELF_SECTION> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // A row starts with its index in brackets, as in "  [ 1] .text PROGBITS 00000000 000034
        // ...". The heading has the same shape, with "Nr" in place of the number, and is passed
        // over.
        size_t lb = line.find("  ["), rb = line.find(']');
        if (lb == std::string::npos || rb == std::string::npos || line.find("Nr]") != std::string::npos)
            continue;
        std::vector<std::string> t;
        std::istringstream words(line.substr(rb + 1));
        for (std::string w; words >> w;) t.push_back(w);
        // The address, the first word of exactly eight hexadecimal digits, anchors the row: the
        // type is just before it and the name before that. Counting from the left would fail for
        // section 0, which has no name.
        size_t a = 0;
        while (a < t.size() && !all_hex(t[a], 8)) a++;
        // A usable row has a type before the address and at least seven words from the address on:
        // address, offset, size and entry size, then link, info and alignment at the end.
        if (a == 0 || a + 6 >= t.size() + 0 || t.size() < a + 7) continue;
        READELF_SECTION r;
        // For "  [ 1]" this takes " 1"; stoul skips the leading space that readelf uses to align
        // the numbers.
        r.index = std::stoul(line.substr(lb + 3, rb - lb - 3));
        r.type = t[a - 1];
        r.name = a >= 2 ? t[a - 2] : "";
        r.addr = t[a], r.off = t[a + 1], r.size = t[a + 2], r.es = t[a + 3];
        // Taken from the end because the flags column may be empty. With flags "AX" there are
        // eight words from the address on, without flags seven, and the last three are the same
        // fields either way.
        r.lk = t[t.size() - 3], r.inf = t[t.size() - 2], r.al = t[t.size() - 1];
        rows.push_back(r);
    }
    return rows;
}

// Base 0 lets a 0x prefix choose hexadecimal, so "0x34" and "52" compare equal. Text that is not a
// number gives 0, as does the empty string readelf_field returns for a missing label.
unsigned long num(const std::string &s) { return strtoul(s.c_str(), nullptr, 0); }

// Takes one word after the label: from "Start of section headers:   236 (bytes into file)" it
// returns "236". A comma or line end also stops it.
std::string readelf_field(const std::string &out, const std::string &label) {
    size_t at = out.find(label);
    if (at == std::string::npos) return "";
    size_t start = out.find_first_not_of(' ', at + label.size());
    size_t end = out.find_first_of(" \n,", start);
    return out.substr(start, end - start);
}

// Compares header, sections, symbols, relocations and segments in turn. A fatal assertion in here
// leaves only this function, so the caller goes on with its next variant. The at(0) calls throw if
// the XML lacks the element, which fails the test rather than comparing nothing.
void compare_with_readelf(const std::string &path, const std::string &xml) {
    std::string h = run("readelf -W -h " + path);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(num(xml_values(xml, "e_entry").at(0)), num(readelf_field(h, "Entry point address:")));
    EXPECT_EQ(num(xml_values(xml, "e_shoff").at(0)), num(readelf_field(h, "Start of section headers:")));
    EXPECT_EQ(num(xml_values(xml, "e_phoff").at(0)), num(readelf_field(h, "Start of program headers:")));
    EXPECT_EQ(num(xml_values(xml, "e_shnum").at(0)), num(readelf_field(h, "Number of section headers:")));
    EXPECT_EQ(num(xml_values(xml, "e_phnum").at(0)), num(readelf_field(h, "Number of program headers:")));
    EXPECT_EQ(num(xml_values(xml, "e_shstrndx").at(0)),
              num(readelf_field(h, "Section header string table index:")));
    bool big = h.find("big endian") != std::string::npos;
    EXPECT_EQ(xml_values(xml, "ei_data").at(0), big ? "ELFDATA2MSB" : "ELFDATA2LSB");

    std::string s = run("readelf -W -S " + path);
    // Parallel lists: entry i of each belongs to section i. This relies on the dump writing each
    // of these elements once per section, the null section included.
    auto names = xml_values(xml, "sh_name_string"), types = xml_values(xml, "sh_type");
    auto addr = xml_values(xml, "sh_addr"), off = xml_values(xml, "sh_offset"),
         size = xml_values(xml, "sh_size");
    auto es = xml_values(xml, "sh_entsize"), lk = xml_values(xml, "sh_link"),
         inf = xml_values(xml, "sh_info");
    auto al = xml_values(xml, "sh_addralign");
    size_t rows = 0;
    for (const READELF_SECTION &r : readelf_sections(s)) {
        size_t i = r.index;
        rows++;
        ASSERT_LT(i, names.size());
        EXPECT_EQ(names[i], r.name) << "section " << i;
        // A type that the dump shows as a bare number has no name to compare, so the check is left
        // out for it; the numeric columns below are still checked.
        if (types[i].rfind("SHT_0x", 0) != 0) {
            EXPECT_EQ(types[i], "SHT_" + r.type) << "section " << i;
        }
        // Base 16 is stated because readelf prints these columns without a prefix. Through num(),
        // "000034" would be read as octal and give 28 instead of 52.
        EXPECT_EQ(num(addr[i]), strtoul(r.addr.c_str(), nullptr, 16)) << "section " << i;
        EXPECT_EQ(num(off[i]), strtoul(r.off.c_str(), nullptr, 16)) << "section " << i;
        EXPECT_EQ(num(size[i]), strtoul(r.size.c_str(), nullptr, 16)) << "section " << i;
        EXPECT_EQ(num(es[i]), strtoul(r.es.c_str(), nullptr, 16)) << "section " << i;
        EXPECT_EQ(num(lk[i]), std::stoul(r.lk)) << "section " << i;
        EXPECT_EQ(num(inf[i]), std::stoul(r.inf)) << "section " << i;
        EXPECT_EQ(num(al[i]), std::stoul(r.al)) << "section " << i;
    }
    // Guards the row parser as well as the dump: a row it failed to recognise would leave the
    // count short instead of going unnoticed.
    EXPECT_EQ(rows, names.size());
    EXPECT_GT(rows, 5u);

    // Symbols: readelf -W -s rows "N: value size type bind vis ndx name".
    std::string sy = run("readelf -W -s " + path);
    auto sv = xml_values(xml, "st_value"), ss = xml_values(xml, "st_size"), st = xml_values(xml, "st_type");
    auto sb = xml_values(xml, "st_bind"), sx = xml_values(xml, "st_visibility"),
         sn = xml_values(xml, "st_shndx");
    auto sname = xml_values(xml, "st_name_string");
    std::istringstream in(sy);
    std::string line;
    size_t symbols = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> t;
        std::istringstream words(line);
        for (std::string w; words >> w;) t.push_back(w);
        // Symbol rows begin with a number and a colon. The column heading also ends its first word
        // with a colon and is excluded by name; titles and blank lines fail the other conditions.
        if (t.size() < 7 || t[0].back() != ':' || t[0] == "Num:") continue;
        size_t i = std::stoul(t[0]);
        symbols++;
        ASSERT_LT(i, sv.size());
        EXPECT_EQ(num(sv[i]), strtoul(t[1].c_str(), nullptr, 16)) << "symbol " << i;
        // Unlike the value, the size is read in base 0, which accepts decimal as well as a number
        // with a 0x prefix.
        EXPECT_EQ(num(ss[i]), strtoul(t[2].c_str(), nullptr, 0)) << "symbol " << i;
        const std::map<std::string, std::string> types = {
            {"NOTYPE", "STT_NOTYPE"},   {"OBJECT", "STT_OBJECT"}, {"FUNC", "STT_FUNC"},
            {"SECTION", "STT_SECTION"}, {"FILE", "STT_FILE"},     {"COMMON", "STT_COMMON"},
            {"TLS", "STT_TLS"}};
        // A type missing from the map is compared as readelf wrote it, so an unexpected one shows
        // up as a mismatch and not as an exception.
        EXPECT_EQ(st[i], types.count(t[3]) ? types.at(t[3]) : t[3]) << "symbol " << i;
        EXPECT_EQ(sb[i], "STB_" + t[4]) << "symbol " << i;
        EXPECT_EQ(sx[i], "STV_" + t[5]) << "symbol " << i;
        // An empty result means that readelf printed an ordinary section number, which is then
        // compared as a number and not as one of the reserved names.
        std::string ndx = t[6] == "UND"   ? "SHN_UNDEF"
                          : t[6] == "ABS" ? "SHN_ABS"
                          : t[6] == "COM" ? "SHN_COMMON"
                                          : "";
        if (ndx.empty()) {
            EXPECT_EQ(num(sn[i]), std::stoul(t[6])) << "symbol " << i;
        } else {
            EXPECT_EQ(sn[i], ndx) << "symbol " << i;
        }
        // readelf shows a section symbol by its section's name.
        std::string shown = sname[i];
        // The order of the conditions matters: stoul is reached only when the index column is not
        // UND, ABS or COM, and the bound is checked before the name is looked up.
        if (shown.empty() && st[i] == "STT_SECTION" && ndx.empty() && std::stoul(t[6]) < names.size())
            shown = names[std::stoul(t[6])];
        EXPECT_EQ(shown, t.size() > 7 ? t[7] : "") << "symbol " << i;
    }
    EXPECT_EQ(symbols, sv.size());
    EXPECT_GT(symbols, 5u);

    // Relocations, in section order: offset and type number (r_info's low byte).
    std::string rr = run("readelf -W -r " + path);
    auto ro = xml_values(xml, "r_offset"), rt = xml_values(xml, "r_type");
    std::istringstream rin(rr);
    size_t k = 0;
    // An empty ARM object that serves only to turn relocation type numbers into the names found in
    // the XML.
    OBJECT_FILE *arm = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    while (std::getline(rin, line)) {
        std::vector<std::string> t;
        std::istringstream words(line);
        for (std::string w; words >> w;) t.push_back(w);
        // Relocation rows start with two eight-digit words, the offset and r_info. Titles and
        // column headings do not.
        if (t.size() < 3 || !all_hex(t[0], 8) || !all_hex(t[1], 8)) continue;
        ASSERT_LT(k, ro.size());
        EXPECT_EQ(num(ro[k]), strtoul(t[0].c_str(), nullptr, 16)) << "relocation " << k;
        // In a 32-bit ELF file r_info holds the type in its low byte and the symbol index above
        // it: 00000f1c is type 28 against symbol 15.
        unsigned long type = strtoul(t[1].c_str(), nullptr, 16) & 0xFF;
        EXPECT_EQ(rt[k], arm->find_reloc_type(static_cast<uint32_t>(type))->name) << "relocation " << k;
        k++;
    }
    delete arm;
    EXPECT_EQ(k, ro.size());

    // Program headers.
    std::string pl = run("readelf -W -l " + path);
    auto pt = xml_values(xml, "p_type"), po = xml_values(xml, "p_offset"), pv = xml_values(xml, "p_vaddr");
    auto pp = xml_values(xml, "p_paddr"), pf = xml_values(xml, "p_filesz"), pm = xml_values(xml, "p_memsz");
    auto pa = xml_values(xml, "p_align");
    std::istringstream pin(pl);
    size_t seg = 0;
    while (std::getline(pin, line)) {
        std::vector<std::string> t;
        std::istringstream words(line);
        for (std::string w; words >> w;) t.push_back(w);
        // A segment row has its type first and then prefixed numbers. A line such as "Entry point
        // 0x8000" has no number in its second word and is passed over.
        if (t.size() < 7 || t[1].rfind("0x", 0) != 0 || t[2].rfind("0x", 0) != 0) continue;
        ASSERT_LT(seg, pt.size());
        if (pt[seg].rfind("PT_UNKNOWN", 0) != 0) {
            EXPECT_EQ(pt[seg], "PT_" + t[0]) << "segment " << seg;
        }
        EXPECT_EQ(num(po[seg]), num(t[1])) << "segment " << seg;
        EXPECT_EQ(num(pv[seg]), num(t[2])) << "segment " << seg;
        EXPECT_EQ(num(pp[seg]), num(t[3])) << "segment " << seg;
        EXPECT_EQ(num(pf[seg]), num(t[4])) << "segment " << seg;
        EXPECT_EQ(num(pm[seg]), num(t[5])) << "segment " << seg;
        // The alignment is the last word, not a fixed one, because the flags before it may be
        // split by spaces: "R E" counts as two words and "RW" as one.
        EXPECT_EQ(num(pa[seg]), num(t.back())) << "segment " << seg;
        seg++;
    }
    // For an object file without program headers both sides are zero, so this also checks that the
    // dump reports no segments there.
    EXPECT_EQ(seg, pt.size());
}

TEST_F(ElfFileTest, HeadersAgreeWithReadelf) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    // The object files cover ARM and Thumb code and both byte orders. In linked.elf, -q makes the
    // linker keep relocations, so a linked file has some to compare; newlib.elf adds the sections
    // and symbols of a C library.
    const std::pair<const char *, const char *> variants[] = {
        {"arm.o", "-c -marm"},
        {"thumb.o", "-c -mthumb"},
        {"big.o", "-c -mbig-endian"},
        {"linked.elf", "-nostdlib -Wl,-q -Wl,-e,main -Wl,-Ttext=0x8000 -Wl,--defsym=external=0x9000"},
        {"newlib.elf", "--specs=rdimon.specs -Wl,--defsym=external=0"},
    };
    for (const auto &v : variants) {
        SCOPED_TRACE(v.first);
        std::string path = build(v.first, v.second);
        std::string xml = ofdump(path, true);
        // Checks the very start of the output. If the tool printed an error instead, its first 200
        // characters are shown and the comparison is not attempted.
        ASSERT_EQ(xml.rfind("<elf>\n", 0), 0u) << xml.substr(0, 200);
        compare_with_readelf(path, xml);
    }
}

TEST_F(ElfFileTest, ExtendedSectionNumbering) {
    // 65296 sections, enough to pass 0xFF00, where the reserved section indexes begin. A count
    // that large does not fit e_shnum, so the header holds 0 and the real count is kept in sh_size
    // of section 0.
    const unsigned n = 0xFF10; // sections .s0 .. .s<n-1> of the shared fixture
    const std::string many = std::string(TEST_BINARY_DIR) + "/fixtures/many_sections.o";
    if (read_file(many).empty()) GTEST_SKIP() << "arm-none-eabi-as not installed";
    OBJECT_FILE *f = OBJECT_FILE::open(many.c_str());
    ASSERT_NE(f, nullptr);
    ELF_FILE *e = f->elf_interface();
    EXPECT_EQ(e->ehdr().e_shnum, 0);
    std::string h = run("readelf -W -h " + many);
    size_t at = h.find("Number of section headers:");
    ASSERT_NE(at, std::string::npos);
    // For such a file readelf prints the raw header value and then the real count in parentheses.
    // The number after the parenthesis is the one the section table must agree with.
    size_t paren = h.find('(', at);
    ASSERT_NE(paren, std::string::npos);
    EXPECT_EQ(f->get_section_table()->get_count(), std::stoul(h.substr(paren + 1)));
    EXPECT_GT(f->get_section_table()->get_count(), 0xFEFFu);
    // The last numbered section is .s65295. Its own index lies in the range that a 16-bit st_shndx
    // cannot express directly.
    OF_SECTION *last = f->get_section_table()->find_section((".s" + std::to_string(n - 1)).c_str(), 0xFF00);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->get_size(), 1u);
    // Symbols of sections beyond 0xFEFF carry their index in the extended-index section.
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    ASSERT_NE(symbols, nullptr);
    bool found = false;
    for (uint32_t i = 0; i < symbols->get_count() && !found; i++) {
        OF_SYMBOL *s = symbols->get_symbol(i);
        // Compares section objects, not names, so the symbol must have been tied to this very
        // section. An index cut to 16 bits or read as a reserved value would not lead here.
        if (s && s->get_section() == last) found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(f->has_error()) << f->get_error_message();
    delete f;
}

TEST_F(ElfFileTest, XmlIsWellFormedAndTextDumpNamesTheFile) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string path = build("x.o", "-c");
    std::string xml = ofdump(path, true);
    write_file(dir + "/x.xml", xml);
    // xmllint judges the syntax through its exit status; --noout keeps it from printing the
    // document. The searches that follow look at single pieces of content, which this check does
    // not cover.
    EXPECT_EQ(system(("xmllint --noout " + dir + "/x.xml").c_str()), 0);
    EXPECT_NE(xml.find("<sh_name_string>.text</sh_name_string>"), std::string::npos);
    std::string text = ofdump(path, false);
    EXPECT_NE(text.find("    Format:              ELF Version 1"), std::string::npos) << text;
    EXPECT_NE(text.find("    ELF Class:           32-bit objects"), std::string::npos);
    EXPECT_NE(text.find(" Section Information\n"), std::string::npos);
    EXPECT_NE(text.find(" String Table \".shstrtab\"\n"), std::string::npos);
}

// A bare 52-byte header with no section or program headers, all their counts and offsets being
// zero. The multi-byte fields are set through their first byte, so the result is meaningful for
// little-endian data, value 1, as both callers pass.
std::string minimal_elf(uint8_t elf_class, uint8_t data) {
    std::string s(52, '\0');
    s[0] = 0x7F, s[1] = 'E', s[2] = 'L', s[3] = 'F', s[4] = static_cast<char>(elf_class),
    s[5] = static_cast<char>(data);
    s[6] = 1;
    s[16] = 1;  // ET_REL
    s[18] = 40; // EM_ARM
    s[20] = 1;
    return s;
}

// The two files differ only in the class byte, so the refusal depends on that byte alone. open
// still returns an object for the 64-bit file, carrying the error, and it has to be deleted like a
// good one. The 32-bit file shows that having no sections is not an error.
TEST_F(ElfFileTest, SixtyFourBitFilesAreRefused) {
    write_file(dir + "/c64.o", minimal_elf(2, 1));
    OBJECT_FILE *f = OBJECT_FILE::open((dir + "/c64.o").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_error(), OFE_FORMAT);
    EXPECT_EQ(f->read((dir + "/c64.o").c_str()), -1);
    delete f;
    write_file(dir + "/c32.o", minimal_elf(1, 1));
    f = OBJECT_FILE::open((dir + "/c32.o").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->has_error());
    EXPECT_EQ(f->get_section_table()->get_count(), 0u);
    EXPECT_EQ(f->get_machine(), OFM_ARM);
    delete f;
}

TEST_F(ElfFileTest, NamesOfHeaderValues) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    ELF_FILE *e = f->elf_interface();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ehdr().e_machine, 40);
    EXPECT_TRUE(f->is_little_endian());
    // With true the functions give the constant's spelling, with false a readable description. A
    // value without a name, such as 4 here, is spelled with its number.
    EXPECT_STREQ(e->osabi_name(4, true), "ELFOSABI_0x04");
    EXPECT_STREQ(e->osabi_name(3, false), "Linux");
    EXPECT_STREQ(ELF_FILE::machine_name(3, true), "EM_386");
    EXPECT_STREQ(ELF_FILE::machine_name(6, false), "unknown machine");
    EXPECT_STREQ(ELF_FILE::machine_name(159, true), "EM_VQ_UNUSED20");
    EXPECT_STREQ(ELF_FILE::type_name(2, true), "ET_EXEC");
    EXPECT_STREQ(OBJECT_FILE::machine_name(0x10003), "Intel 80386");
    f->set_endian(0);
    EXPECT_STREQ(f->get_error_message(), "invalid endian setting");
    // The error is cleared between the checks so that the next message can come only from the call
    // just made.
    f->clear_error();
    f->set_time_stamp(1);
    EXPECT_STREQ(f->get_error_message(), "time stamps are not supported in ELF");
    f->clear_error();
    // A debug section records nothing; a null section comes first.
    OF_SECTION *d = f->get_section_table()->new_section(".debug_info");
    EXPECT_FALSE(f->has_error());
    // Index 1 for the first section added by hand shows that the table already had its null
    // section at 0.
    EXPECT_EQ(d->index(), 1u);
    EXPECT_FALSE(d->is_loaded());
    auto *es = static_cast<ELF_SECTION *>(f->get_section_table()->new_section("foo_shndx"));
    // Only a name was passed, so the type follows from it: the "_shndx" ending gives 18,
    // SHT_SYMTAB_SHNDX, with one 4-byte word per entry, and ".rela.text" below gives 4, SHT_RELA.
    EXPECT_EQ(es->sh_type(), 18u);
    EXPECT_EQ(es->shdr()->sh_entsize, 4u);
    auto *rt = static_cast<ELF_SECTION *>(f->get_section_table()->new_section(".rela.text"));
    EXPECT_EQ(rt->sh_type(), 4u);
    es->set_unit_size(16);
    EXPECT_EQ(f->get_error(), OFE_DEVELOPMENT);
    // The result is the first offset from 0x33 on that agrees with the address modulo the
    // alignment: 0x8004 leaves 4 when divided by 16, and so does 0x34.
    EXPECT_EQ(ELF_FILE::align_offset(0x33, 0x8004, 16), 0x34u);
    delete f;
}

// Every corruption must end in a recorded error or a plain result: no crash, no hang.
TEST_F(ElfFileTest, DamagedFilesAreSurvived) {
    if (!have_cross_tools()) GTEST_SKIP() << "arm-none-eabi-gcc not installed";
    std::string good = read_file(build("m.o", "-c"));
    ASSERT_GT(good.size(), 200u);
    auto put16 = [](std::string &s, size_t at, uint16_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    // e_shoff, low byte first. The top byte is widened to unsigned before the shift, since 24
    // places could push a set bit into the sign of an int.
    uint32_t shoff = static_cast<uint8_t>(good[32]) | static_cast<uint8_t>(good[33]) << 8 |
                     static_cast<uint8_t>(good[34]) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(good[35])) << 24;
    std::vector<std::string> mutants;
    // The cuts fall at chosen borders: inside e_ident, one byte short of the header, right after
    // it, in the middle, inside section 0's header just before sh_size, and one byte before the
    // end.
    for (size_t cut :
         {size_t(10), size_t(51), size_t(52), good.size() / 2, size_t(shoff + 20), good.size() - 1})
        mutants.push_back(good.substr(0, cut));
    std::string m = good;
    put16(m, 48, 0xFFFF); // e_shnum
    mutants.push_back(m);
    m = good;
    put32(m, 32, 0xFFFFFFF0u); // e_shoff
    mutants.push_back(m);
    m = good;
    put16(m, 50, 0xFFFE); // e_shstrndx
    mutants.push_back(m);
    m = good;
    // With e_shnum 0 the reader must take the count from sh_size of section 0, at byte 20 of its
    // header, so this asks for the largest count a word can hold.
    put16(m, 48, 0), put32(m, shoff + 20, 0xFFFFFFFFu); // extended count in section 0
    mutants.push_back(m);
    m = good;
    // With an entry size of zero, stepping through the table would never move past the first
    // header.
    put16(m, 46, 0); // e_shentsize
    mutants.push_back(m);
    // Sections 1 to 7, one per mutant. The sum of offset and size does not fit 32 bits: 0xFFFFFF00
    // + 0x7FFFFFFF wraps to 0x7FFFFEFF, so a bounds check that adds them in a 32-bit word would
    // see a smaller end than the real one.
    for (uint32_t i = 1; i < 8; i++) {
        m = good;
        put32(m, shoff + 40 * i + 16, 0xFFFFFF00u); // sh_offset
        put32(m, shoff + 40 * i + 20, 0x7FFFFFFFu); // sh_size
        mutants.push_back(m);
    }
    int n = 0;
    for (const std::string &bytes : mutants) {
        // Uses the number before the increment below, so the trace and the file name agree.
        SCOPED_TRACE("mutant " + std::to_string(n));
        std::string p = dir + "/mut" + std::to_string(n++) + ".o";
        write_file(p, bytes);
        OBJECT_FILE *f = OBJECT_FILE::open(p.c_str());
        // No object at all is an accepted outcome. For the rest nothing is asserted about the
        // error either; the test passes by getting through both dumps and the deletion.
        if (!f) continue;
        MANAGED_FILE *out = mf_open("/dev/null", "w");
        capture(stderr, [&] {
            f->dump_xml(out);
            f->dump(out);
        });
        mf_close(out);
        delete f;
    }
}

} // namespace
