// Damaged tables of a small generated VQ-COFF file: each corruption gives the reader's
// exact messages, which name the file, the table (and its section) and the values.

#include "coff_fil.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using BYTES = std::vector<unsigned char>;

// The generator's "basic" file (little-endian): five sections, relocations and line
// numbers on .text, raw data on .text, .data and .debug_info, symbols with aux entries.
BYTES basic_file() {
    static BYTES made;
    if (made.empty()) {
        std::string out = testing::TempDir() + "coff_damaged_" + std::to_string(getpid()) + ".coff";
        std::string cmd = TEST_PYTHON3 " " TEST_SOURCE_DIR "/tests/tools/coff_gen.py basic " + out;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        std::ifstream in(out, std::ios::binary);
        made.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(out.c_str());
    }
    return made;
}

uint32_t get32(const BYTES &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(BYTES &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(BYTES &b, size_t at, uint16_t v) {
    b[at] = v & 0xFF, b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Places in the file header and in a section header.
constexpr size_t F_NSCNS = 2, F_NSYMS = 12, F_SYMPTR = 8;
constexpr size_t SCN_AT = FILHSZ + AOUTSZ, S_SCNPTR = 20, S_RELPTR = 24, S_LNNOPTR = 28, S_NRELOC = 32,
                 S_NLNNO = 36;
size_t field(int section, size_t offset) { return SCN_AT + SCNHSZ * (section - 1) + offset; }

std::string hex(unsigned long v) {
    char b[32];
    snprintf(b, sizeof b, "0x%lx", v);
    return b;
}

// A message's text with its line breaks undone: the wrapping depends only on length.
std::string unwrapped(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == ' ') {
            while (i + 1 < s.size() && s[i + 1] == ' ') i++;
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string write_damaged(const std::string &name, const BYTES &b) {
    std::string path = testing::TempDir() + "d_" + name + "_" + std::to_string(getpid()) + ".coff";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
    return path;
}

struct DAMAGE {
    const char *name;
    std::function<void(BYTES &)> damage;
    std::function<void(COFF_FILE &)> touch;                                // what reads the damaged table
    std::function<std::string(const BYTES &, const std::string &)> expect; // stderr, unwrapped
};

std::string past_end(const std::string &path, const std::string &what, unsigned long n, int size,
                     unsigned long at, size_t length) {
    return path + ": " + what + ": " + std::to_string(n) + " records of " + std::to_string(size) +
           " bytes at offset " + hex(at) + " pass the end of the file (" + std::to_string(length) + " bytes)";
}

const DAMAGE lazy_cases[] = {
    {"reloc_count", [](BYTES &b) { put32(b, field(1, S_NRELOC), 1000); },
     [](COFF_FILE &cf) { cf.get_section(".text")->read_relocs(); },
     [](const BYTES &b, const std::string &p) {
         uint32_t at = get32(b, field(1, S_RELPTR));
         return ">> application error: pfread read " + std::to_string((b.size() - at) / RELSZ) +
                " elements; 1000 requested " +
                past_end(p, "relocations of section 1 \".text\"", 1000, RELSZ, at, b.size()) + "\n";
     }},
    {"reloc_offset", [](BYTES &b) { put32(b, field(2, S_RELPTR), 0x10000); },
     [](COFF_FILE &cf) { cf.get_section(".data")->read_relocs(); },
     [](const BYTES &b, const std::string &p) {
         return ">> application error: pfread read 0 elements; 1 requested " +
                past_end(p, "relocations of section 2 \".data\"", 1, RELSZ, 0x10000, b.size()) + "\n";
     }},
    {"lnno_count", [](BYTES &b) { put32(b, field(1, S_NLNNO), 70000); },
     [](COFF_FILE &cf) { cf.get_section(".text")->read_lnnos(); },
     [](const BYTES &b, const std::string &p) {
         uint32_t at = get32(b, field(1, S_LNNOPTR));
         return ">> application error: pfread read " + std::to_string((b.size() - at) / LINESZ) +
                " elements; 70000 requested " +
                past_end(p, "line numbers of section 1 \".text\"", 70000, LINESZ, at, b.size()) + "\n";
     }},
    {"raw_data_offset", [](BYTES &b) { put32(b, field(2, S_SCNPTR), static_cast<uint32_t>(b.size() - 3)); },
     [](COFF_FILE &cf) { cf.get_section(".data")->read_raw_data(); },
     [](const BYTES &b, const std::string &p) {
         return ">> application error: pfread read 3 elements; 8 requested " + p +
                ": raw data of section 2 \".data\": 8 bytes at offset " + hex(b.size() - 3) +
                " pass the end of the file (" + std::to_string(b.size()) + " bytes)\n";
     }},
};

// Test names stay stable: a case prints as its name, not as its bytes.
void PrintTo(const DAMAGE &d, std::ostream *os) { *os << d.name; }

class CoffDamaged : public testing::TestWithParam<DAMAGE> {
protected:
    void SetUp() override { USER_MSG::reset_for_tests(); }
};

TEST_P(CoffDamaged, NamesTheTableAndKeepsWhatTheFileHolds) {
    const DAMAGE &d = GetParam();
    BYTES b = basic_file();
    d.damage(b);
    std::string path = write_damaged(d.name, b);
    COFF_FILE cf;
    ASSERT_EQ(cf.read(path.c_str()), 0);
    testing::internal::CaptureStderr();
    d.touch(cf);
    EXPECT_EQ(unwrapped(testing::internal::GetCapturedStderr()), d.expect(b, path));
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tables, CoffDamaged, testing::ValuesIn(lazy_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs `fn` in a child process: its exit status and its stderr, unwrapped.
std::pair<int, std::string> in_child(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, unwrapped(testing::internal::GetCapturedStderr())};
}

// Header tables that pass the end: the table is named, then the first short read ends
// the run with the reader's fatal error, status 1.
TEST(CoffDamagedHeaders, PastTheEndIsNamedBeforeTheFatalRead) {
    BYTES b = basic_file();
    put16(b, F_NSCNS, 1000);
    std::string p = write_damaged("nscns", b);
    auto [status, err] = in_child([&] {
        COFF_FILE cf;
        cf.read(p.c_str());
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind(">>   error: " + p + ": 1000 section headers of 48 bytes at offset " + hex(SCN_AT) +
                            " pass the end of the file (" + std::to_string(b.size()) + " bytes)\n",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find(">> fatal error: failed to read section header; aborting\n"), std::string::npos)
        << err;
    std::remove(p.c_str());

    b = basic_file();
    put32(b, F_NSYMS, 1000);
    p = write_damaged("nsyms", b);
    std::tie(status, err) = in_child([&] {
        COFF_FILE cf;
        cf.read(p.c_str());
        cf.symbol_table()->first_sym();
    });
    EXPECT_EQ(status, 1);
    // The string table is looked for after the declared symbols, so the long section
    // name is lost first.
    EXPECT_EQ(err, ">>   error: errors reading '" + p + "'; file may be corrupt\n>>   error: " + p +
                       ": 1000 symbol table entries of 18 bytes at offset " + hex(get32(b, F_SYMPTR)) +
                       " pass the end of the file (" + std::to_string(b.size()) +
                       " bytes)\n>> application error: pfread read 0 elements; 1 requested\n"
                       ">> fatal error: failed to read symbol table\n");
    std::remove(p.c_str());
}

} // namespace
