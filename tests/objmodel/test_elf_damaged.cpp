// Damaged tables of a small hand-made ELF file: each corruption gives one exact message
// that names the file, the table and the values.

#include "elf/elf_file.h"
#include "file_manager.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <vector>

namespace {

// Indexes of the fixture's sections.
enum { S_SHSTRTAB = 1, S_STRTAB, S_SYMTAB, S_TEXT, S_REL, S_HASH, S_GROUP, S_DYNAMIC, S_COUNT };

// The built file along with the positions the damage functions need, so that a corruption can aim
// at a table without parsing the headers it is about to spoil.
struct FIXTURE {
    std::string bytes;
    // File offsets of the section header table and the program header table, as make_fixture wrote
    // them. They stay put when a corruption overwrites e_shoff or e_phoff, so expected messages
    // can still be worked out from them.
    uint32_t shoff = 0, phoff = 0;
    // Where each section's contents start, indexed by the S_ constants. Entry 0 stays 0 because
    // the null section has no contents. A damage that changes sh_offset does not update this
    // array.
    uint32_t data_offset[S_COUNT] = {};
};

// Overwrites two bytes, low byte first. The string is not grown, so `at + 1` must already be
// inside it.
void put16(std::string &b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
// Four-byte counterpart of put16, with the same need for room: 0x00010000 is stored as 00 00 01
// 00.
void put32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (8 * i));
}
// Packs 32-bit values into section contents in the file's byte order, whatever the order of the
// host. The string gets its full length first because put32 only overwrites: five words give 20
// bytes.
std::string words(std::initializer_list<uint32_t> w) {
    std::string s(4 * w.size(), '\0');
    size_t at = 0;
    for (uint32_t v : w) put32(s, at, v), at += 4;
    return s;
}

// A little-endian ARM relocatable file: one function symbol, its relocation, a hash
// table, a group, a dynamic section and one PT_LOAD header over .text.
FIXTURE make_fixture() {
    // The length is given explicitly because a plain C string would stop at the leading NUL. The
    // 66 bytes include the literal's own terminator after the last written NUL, and the "sh_name"
    // damage expects this size as 0x42.
    const std::string shstr =
        std::string("\0.shstrtab\0.strtab\0.symtab\0.text\0.rel.text\0.hash\0.group\0.dynamic\0", 66);
    // Offsets into shstr, in section order: ".shstrtab" starts at 1 and takes 9 characters and a
    // NUL, so ".strtab" starts at 11. Renaming or reordering a section means counting these again.
    const uint32_t name_at[S_COUNT] = {0, 1, 11, 19, 27, 33, 43, 49, 56};
    // Two symbols of 16 bytes. The first stays all zero, as ELF requires of symbol 0, so the
    // function is symbol 1 and its fields start at byte 16.
    std::string sym(32, '\0');
    put32(sym, 16, 1);           // st_name "f"
    sym[16 + 12] = 0x12;         // STB_GLOBAL, STT_FUNC
    put16(sym, 16 + 14, S_TEXT); // st_shndx
    // Section contents in the order of the S_ constants. This array, name_at and the header table
    // h are all indexed by the same number, so a new section needs an entry at the same place in
    // each.
    const std::string data[S_COUNT] = {"",
                                       shstr,
                                       std::string("\0f\0", 3),
                                       sym,
                                       words({0xE12FFF1E}),
                                       words({0, (1u << 8) | 2}), // R_ARM_ABS32 against symbol 1
                                       words({1, 2, 1, 0, 0}),    // nbucket 1, nchain 2
                                       words({GRP_COMDAT, S_TEXT}),
                                       words({0, 0})};
    // The header fields that differ between sections. sh_info depends on the type: for .symtab the
    // index of its first non-local symbol, for .rel.text the section the relocations apply to, for
    // .group the symbol that identifies the group.
    struct {
        uint32_t type, flags, link, info, entsize;
    } const h[S_COUNT] = {{SHT_NULL, 0, 0, 0, 0},
                          {SHT_STRTAB, 0, 0, 0, 0},
                          {SHT_STRTAB, 0, 0, 0, 0},
                          {SHT_SYMTAB, 0, S_STRTAB, 1, ELF32_SYM_SIZE},
                          {SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0},
                          {SHT_REL, SHF_INFO_LINK, S_SYMTAB, S_TEXT, ELF32_REL_SIZE},
                          {SHT_HASH, SHF_ALLOC, S_SYMTAB, 0, ELF32_WORD_SIZE},
                          {SHT_GROUP, 0, S_SYMTAB, 1, ELF32_WORD_SIZE},
                          {SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, S_STRTAB, 0, ELF32_DYN_SIZE}};
    FIXTURE fx;
    std::string &b = fx.bytes;
    // Room for the ELF header and the one program header, 52 + 32 = 84 bytes. They are filled in
    // last, when the offsets they must hold are known.
    b.assign(ELF32_EHDR_SIZE + ELF32_PHDR_SIZE, '\0');
    for (int i = 1; i < S_COUNT; i++) {
        while (b.size() % 4) b += '\0';
        // Recorded after the padding, so each section starts on a multiple of 4. The names take
        // bytes 84 to 149, and two bytes of padding put .strtab at 152.
        fx.data_offset[i] = static_cast<uint32_t>(b.size());
        b += data[i];
    }
    fx.phoff = ELF32_EHDR_SIZE;
    // No padding is needed here, since the last section, .dynamic, starts aligned and is 8 bytes
    // long. The table lands at 236 and the whole file is 236 + 9 * 40 = 596 bytes.
    fx.shoff = static_cast<uint32_t>(b.size());
    b.append(S_COUNT * ELF32_SHDR_SIZE, '\0');
    // Starts at 1 so that header 0 stays all zero, as the null section's must. The "shstrndx
    // xindex" damage relies on it: its message reports section 0's sh_link as 0.
    for (int i = 1; i < S_COUNT; i++) {
        const size_t at = fx.shoff + i * ELF32_SHDR_SIZE;
        // The ten words of Elf32_Shdr in file order, so word k belongs at byte 4 * k of the
        // header. The literal 0 is sh_addr and the literal 4 is sh_addralign.
        const uint32_t f[10] = {name_at[i],  h[i].type,         h[i].flags,
                                0,           fx.data_offset[i], static_cast<uint32_t>(data[i].size()),
                                h[i].link,   h[i].info,         4,
                                h[i].entsize};
        for (int k = 0; k < 10; k++) put32(b, at + 4 * k, f[k]);
    }
    b[EI_MAG0] = ELFMAG0, b[EI_MAG1] = ELFMAG1, b[EI_MAG2] = ELFMAG2, b[EI_MAG3] = ELFMAG3;
    b[EI_CLASS] = ELFCLASS32, b[EI_DATA] = ELFDATA2LSB, b[EI_VERSION] = EV_CURRENT;
    // The numbers are byte offsets in Elf32_Ehdr. e_entry at 24 and e_flags at 36 are not written
    // and stay zero.
    put16(b, 16, ET_REL), put16(b, 18, EM_ARM), put32(b, 20, EV_CURRENT);
    put32(b, 28, fx.phoff), put32(b, 32, fx.shoff);
    put16(b, 40, ELF32_EHDR_SIZE), put16(b, 42, ELF32_PHDR_SIZE), put16(b, 44, 1);
    put16(b, 46, ELF32_SHDR_SIZE), put16(b, 48, S_COUNT), put16(b, 50, S_SHSTRTAB);
    // The eight words of Elf32_Phdr in file order. The fifth, p_filesz, sits at byte 16 of the
    // header, which is where the "segment bytes" damage writes. File offset and address agree
    // modulo the alignment of 4, as a loadable segment needs.
    const uint32_t ph[8] = {PT_LOAD, fx.data_offset[S_TEXT], 0x8000, 0x8000, 4, 4, PF_R | PF_X, 4};
    for (int k = 0; k < 8; k++) put32(b, fx.phoff + 4 * k, ph[k]);
    return fx;
}

// Header fields of section `i`, by their offset in Elf32_Shdr.
constexpr int SH_NAME = 0, SH_TYPE = 4, SH_OFFSET = 16, SH_SIZE = 20, SH_ENTSIZE = 36;

// One corruption and the message it must produce. The label also becomes part of the test's name,
// so it must be unique and made of letters, digits, underscores and spaces.
struct DAMAGE {
    const char *label;
    std::function<void(FIXTURE &)> apply;
    // The message; "{file}" stands for the path, "{size}" for the file size, "{off}" for
    // the offset of the damaged table as the file has it.
    const char *message;
    int table; // the section whose offset "{off}" is; 0 for the header tables
    // The section whose offset "{off2}" is; "{end}" and "{end2}" are where the two end,
    // as the damaged file has them.
    int table2 = 0;
};

// Overwrites one 32-bit field of a section header, where `field` is one of the SH_ byte offsets.
// The header is found through the recorded table offset, not through e_shoff in the bytes.
void set_sh(FIXTURE &fx, int section, int field, uint32_t v) {
    put32(fx.bytes, fx.shoff + section * ELF32_SHDR_SIZE + field, v);
}

// Apart from the two that cut the file short, an entry changes a single field of an otherwise
// sound file, so the message can be traced to one cause. Counts in the messages follow from the
// new sizes: 0x7FFFFFF8 bytes of 8-byte relocations are 268435455 entries. The hash section has 5
// words, of which 2 are the counts, leaving 3 for buckets and chains. In "rel over hash" a second
// relocation stretches .rel.text from 0xc0-0xc8 to 0xc0-0xd0, over .hash at 0xc8.
const DAMAGE damages[] = {
    {"symtab entsize", [](FIXTURE &fx) { set_sh(fx, S_SYMTAB, SH_ENTSIZE, 3); },
     "\"{file}\": section 3 \".symtab\" has invalid sh_entsize 3 (a symbol is 16 bytes)", S_SYMTAB},
    {"symtab size", [](FIXTURE &fx) { set_sh(fx, S_SYMTAB, SH_SIZE, 24); },
     "\"{file}\": section 3 \".symtab\" has size 0x18, which is not a multiple of sh_entsize 16", S_SYMTAB},
    {"symtab offset", [](FIXTURE &fx) { set_sh(fx, S_SYMTAB, SH_OFFSET, 0x10000); },
     "\"{file}\": section 3 \".symtab\" starts at offset 0x00010000, past the end of the file ({size} bytes)",
     S_SYMTAB},
    {"symtab count", [](FIXTURE &fx) { set_sh(fx, S_SYMTAB, SH_SIZE, 1000 * 16); },
     "\"{file}\": section 3 \".symtab\" of 1000 entries at offset {off} runs past the end of the file "
     "({size} "
     "bytes)",
     S_SYMTAB},
    {"rel entsize", [](FIXTURE &fx) { set_sh(fx, S_REL, SH_ENTSIZE, 4); },
     "\"{file}\": section 5 \".rel.text\" has invalid sh_entsize 4 (a relocation is 8 bytes)", S_REL},
    {"rel size", [](FIXTURE &fx) { set_sh(fx, S_REL, SH_SIZE, 12); },
     "\"{file}\": section 5 \".rel.text\" has size 0xc, which is not a multiple of sh_entsize 8", S_REL},
    {"rel offset", [](FIXTURE &fx) { set_sh(fx, S_REL, SH_OFFSET, 0xFFFFFFF0u); },
     "\"{file}\": section 5 \".rel.text\" starts at offset 0xfffffff0, past the end of the file ({size} "
     "bytes)",
     S_REL},
    {"rel count", [](FIXTURE &fx) { set_sh(fx, S_REL, SH_SIZE, 0x7FFFFFF8u); },
     "\"{file}\": section 5 \".rel.text\" of 268435455 entries at offset {off} runs past the end of the file "
     "({size} bytes)",
     S_REL},
    {"hash entsize", [](FIXTURE &fx) { set_sh(fx, S_HASH, SH_ENTSIZE, 2); },
     "\"{file}\": section 6 \".hash\" has invalid sh_entsize 2 (a word is 4 bytes)", S_HASH},
    {"hash size", [](FIXTURE &fx) { set_sh(fx, S_HASH, SH_SIZE, 18); },
     "\"{file}\": section 6 \".hash\" has size 0x12, which is not a multiple of sh_entsize 4", S_HASH},
    {"hash counts", [](FIXTURE &fx) { put32(fx.bytes, fx.data_offset[S_HASH], 100); },
     "\"{file}\": section 6 \".hash\" declares 100 buckets and 2 chains, more than its 3 words hold", S_HASH},
    {"group entsize", [](FIXTURE &fx) { set_sh(fx, S_GROUP, SH_ENTSIZE, 1); },
     "\"{file}\": section 7 \".group\" has invalid sh_entsize 1 (a word is 4 bytes)", S_GROUP},
    {"group size", [](FIXTURE &fx) { set_sh(fx, S_GROUP, SH_SIZE, 6); },
     "\"{file}\": section 7 \".group\" has size 0x6, which is not a multiple of sh_entsize 4", S_GROUP},
    {"dynamic entsize", [](FIXTURE &fx) { set_sh(fx, S_DYNAMIC, SH_ENTSIZE, 4); },
     "\"{file}\": section 8 \".dynamic\" has invalid sh_entsize 4 (a dynamic entry is 8 bytes)", S_DYNAMIC},
    {"dynamic count", [](FIXTURE &fx) { set_sh(fx, S_DYNAMIC, SH_SIZE, 0x800); },
     "\"{file}\": section 8 \".dynamic\" of 256 entries at offset {off} runs past the end of the file "
     "({size} "
     "bytes)",
     S_DYNAMIC},
    {"text bytes", [](FIXTURE &fx) { set_sh(fx, S_TEXT, SH_SIZE, 0x1000); },
     "\"{file}\": section 4 \".text\" of 0x1000 bytes at offset {off} runs past the end of the file ({size} "
     "bytes)",
     S_TEXT},
    {"shentsize", [](FIXTURE &fx) { put16(fx.bytes, 46, 20); },
     "\"{file}\": the section header table has invalid e_shentsize 20 (a section header is 40 bytes)", 0},
    {"shoff", [](FIXTURE &fx) { put32(fx.bytes, 32, 0x00100000); },
     "\"{file}\": the section header table starts at offset 0x00100000, past the end of the file ({size} "
     "bytes)",
     0},
    {"shnum", [](FIXTURE &fx) { put16(fx.bytes, 48, 200); },
     "\"{file}\": the section header table of 200 entries at offset {shoff} runs past the end of the file "
     "({size} bytes)",
     0},
    {"phentsize", [](FIXTURE &fx) { put16(fx.bytes, 42, 0); },
     "\"{file}\": the program header table has invalid e_phentsize 0 (a program header is 32 bytes)", 0},
    {"phnum", [](FIXTURE &fx) { put16(fx.bytes, 44, 0x0FFF); },
     "\"{file}\": the program header table of 4095 entries at offset 0x00000034 runs past the end of the "
     "file "
     "({size} bytes)",
     0},
    {"short header", [](FIXTURE &fx) { fx.bytes.resize(16); },
     "\"{file}\" is 16 bytes long, shorter than an ELF header (52 bytes)", 0},
    {"magic only", [](FIXTURE &fx) { fx.bytes.resize(6); },
     "\"{file}\" is 6 bytes long, shorter than an ELF header (52 bytes)", 0},
    {"shstrndx past the table", [](FIXTURE &fx) { put16(fx.bytes, 50, 100); },
     "\"{file}\": e_shstrndx 100 names no section (the file has 9)", 0},
    {"shstrndx xindex", [](FIXTURE &fx) { put16(fx.bytes, 50, 0xFFFF); },
     "\"{file}\": e_shstrndx is SHN_XINDEX, and section 0's sh_link 0 names no section (the file has 9)", 0},
    {"shstrndx names text", [](FIXTURE &fx) { put16(fx.bytes, 50, S_TEXT); },
     "\"{file}\": the section-name table, section 4 (e_shstrndx), has sh_type 0x1, not SHT_STRTAB", 0},
    {"names type", [](FIXTURE &fx) { set_sh(fx, S_SHSTRTAB, SH_TYPE, SHT_NULL); },
     "\"{file}\": the section-name table, section 1 (e_shstrndx), has sh_type 0x0, not SHT_STRTAB", 0},
    {"names size", [](FIXTURE &fx) { set_sh(fx, S_SHSTRTAB, SH_SIZE, 0); },
     "\"{file}\": the section-name table, section 1 (e_shstrndx), is empty", 0},
    {"names in the header", [](FIXTURE &fx) { set_sh(fx, S_SHSTRTAB, SH_OFFSET, 1); },
     "\"{file}\": the section-name table, section 1 (e_shstrndx), at offset 0x00000001 overlaps the ELF "
     "header",
     0},
    {"names in the headers",
     [](FIXTURE &fx) { set_sh(fx, S_SHSTRTAB, SH_OFFSET, fx.shoff + ELF32_SHDR_SIZE); },
     "\"{file}\": the section-name table, section 1 (e_shstrndx), at offset {shoff1} overlaps the section "
     "header table",
     0},
    {"names without NUL",
     [](FIXTURE &fx) { set_sh(fx, S_SHSTRTAB, SH_OFFSET, fx.data_offset[S_STRTAB] + 1); },
     "\"{file}\": the section-name table, section 1 (e_shstrndx), does not begin and end with a NUL byte", 0},
    {"sh_name", [](FIXTURE &fx) { set_sh(fx, S_TEXT, SH_NAME, 1000); },
     "\"{file}\": section 4 has sh_name 0x3e8, past the end of the section-name table (0x42 bytes)", 0},
    {"st_name", [](FIXTURE &fx) { put32(fx.bytes, fx.data_offset[S_SYMTAB] + 16, 500); },
     "\"{file}\": symbol 1 of section 3 \".symtab\" has st_name 0x1f4, past the end of section 2 "
     "\".strtab\" (0x3 bytes)",
     0},
    {"rel symbol", [](FIXTURE &fx) { put32(fx.bytes, fx.data_offset[S_REL] + 4, (0x626174u << 8) | 2); },
     "\"{file}\": relocation entry 0 of section 5 \".rel.text\" names symbol 6447476, past the end of "
     "section 3 \".symtab\" (2 symbols)",
     0},
    {"rel over hash", [](FIXTURE &fx) { set_sh(fx, S_REL, SH_SIZE, 16); },
     "\"{file}\": section 5 \".rel.text\" ({off}-{end}) and section 6 \".hash\" ({off2}-{end2}) overlap "
     "in the file",
     S_REL, S_HASH},
    {"segment bytes", [](FIXTURE &fx) { put32(fx.bytes, fx.phoff + 16, 0x100000); },
     "\"{file}\": segment 0 (PT_LOAD) of 0x100000 bytes at offset {off} runs past the end of the file "
     "({size} "
     "bytes)",
     S_TEXT},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of DAMAGE.
// A failing case is then shown by its label, not as a dump of the struct's bytes.
void PrintTo(const DAMAGE &d, std::ostream *os) { *os << d.label; }

// Eight digits with leading zeros, the form the messages use for offsets: 236 becomes 0x000000ec.
std::string hex8(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// Replaces each occurrence of `key`, searching from the start again after a replacement. The value
// must therefore not contain the key, or the loop would not end. The braces belong to the key,
// which keeps "{off}" from matching inside "{shoff}" or "{off2}".
std::string substitute(std::string s, const char *key, const std::string &value) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, strlen(key), value);
    return s;
}

class ElfDamagedTest : public ObjmodelTest, public ::testing::WithParamInterface<DAMAGE> {
protected:
    // The ELF format is installed before a test opens anything, since read_all goes through the
    // general OBJECT_FILE::open and names no format itself.
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
    }
    // Opens the bytes and reads every table; the first error the file recorded.
    static std::pair<OF_ERROR, std::string> read_all(const std::string &path, const std::string &bytes) {
        write_file(path, bytes);
        OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
        if (!f) return {OFE_NONE, "not opened"};
        MANAGED_FILE *out = mf_open("/dev/null", "w");
        // Both dumps run, so tables are reached through the text and the XML output alike.
        // Capturing stderr keeps expected diagnostics out of the test log; the verdict comes from
        // the error held by the object.
        capture(stderr, [&] {
            f->dump(out);
            f->dump_xml(out);
        });
        mf_close(out);
        // The code and message are copied into the pair before the object is deleted, so the
        // result does not depend on its lifetime.
        std::pair<OF_ERROR, std::string> r{f->get_error(), f->get_error_message()};
        delete f;
        unlink(path.c_str());
        return r;
    }
};

// The control for the damaged cases: if the fixture itself gave an error, a message seen there
// could not be put down to the corruption.
TEST_F(ElfDamagedTest, TheSoundFixtureReadsWithoutError) {
    const auto r = read_all(temp_path("sound.o"), make_fixture().bytes);
    EXPECT_EQ(r.first, OFE_NONE) << r.second;
}

TEST_P(ElfDamagedTest, GivesItsExactMessage) {
    const DAMAGE &d = GetParam();
    // Each case builds its own fixture, so one corruption cannot carry over into the next.
    FIXTURE fx = make_fixture();
    d.apply(fx);
    const std::string path = temp_path("damaged.o");
    std::string want = substitute(d.message, "{file}", path);
    char size[16];
    // The size is taken after the damage, in hexadecimal without leading zeros: the full fixture
    // gives 0x254.
    snprintf(size, sizeof size, "0x%zx", fx.bytes.size());
    want = substitute(want, "{size}", size);
    // For entries with table 0 this would insert offset 0, but none of their messages contains
    // "{off}"; they use "{shoff}", "{shoff1}" or a literal offset.
    want = substitute(want, "{off}", hex8(fx.data_offset[d.table]));
    want = substitute(want, "{shoff}", hex8(fx.shoff));
    want = substitute(want, "{shoff1}", hex8(fx.shoff + ELF32_SHDR_SIZE));
    // Reads a header field back from the damaged bytes, highest byte first. The cast to an
    // unsigned byte matters: a negative char would be sign-extended and set the upper bits of the
    // result.
    auto sh = [&](int section, int field) {
        const size_t at = fx.shoff + section * ELF32_SHDR_SIZE + field;
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(fx.bytes[at + i]);
        return v;
    };
    // The ends come from the damaged headers because the damage is what moves them: .rel.text at
    // 192 with its size raised to 16 ends at 208, while the recorded offsets know nothing of
    // sizes. Entries with one table skip this, including those whose file is too short to hold
    // section headers.
    if (d.table2) {
        want = substitute(want, "{off2}", hex8(fx.data_offset[d.table2]));
        want = substitute(want, "{end}", hex8(sh(d.table, SH_OFFSET) + sh(d.table, SH_SIZE)));
        want = substitute(want, "{end2}", hex8(sh(d.table2, SH_OFFSET) + sh(d.table2, SH_SIZE)));
    }
    const auto r = read_all(path, fx.bytes);
    EXPECT_EQ(r.first, OFE_CORRUPT);
    EXPECT_EQ(r.second, want);
}

// The tools give status 1 for every damaged fixture, and ofcopy leaves no copy behind.
TEST_P(ElfDamagedTest, ToolsRefuseIt) {
    const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";
    FIXTURE fx = make_fixture();
    GetParam().apply(fx);
    const std::string path = temp_path("tool_damaged.o"), copy = path + ".copy";
    write_file(path, fx.bytes);
    // A copy left by an earlier run would otherwise be mistaken for one that ofcopy had just
    // written.
    unlink(copy.c_str());
    for (const std::string &cmd : {tools + "ofcopy " + path + " " + copy, tools + "ofdump " + path,
                                   tools + "ofdump " + path + " --xml"}) {
        const int rc = system((cmd + " >/dev/null 2>&1").c_str());
        // Exactly 1 is asked for, not just failure. A tool killed by a signal either fails
        // WIFEXITED or comes back from the shell with a status above 128, so a crash does not pass
        // as a refusal.
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << cmd << ": status " << rc;
    }
    EXPECT_TRUE(read_file(copy).empty()) << "ofcopy left a copy";
    unlink(path.c_str());
    unlink(copy.c_str());
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so the spaces of a
// label are replaced: "rel over hash" becomes rel_over_hash.
INSTANTIATE_TEST_SUITE_P(Tables, ElfDamagedTest, ::testing::ValuesIn(damages),
                         [](const ::testing::TestParamInfo<DAMAGE> &i) {
                             std::string n = i.param.label;
                             for (char &c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

} // namespace
