/*
 * Exercises the console I/O service by playing the target's side of its protocol. A test writes a
 * request into fake target memory at BUF, runs cio_perform with its output captured, and then
 * decodes the reply from the same buffer, which the answer has overwritten. The fixture resets the
 * loader, breakpoint and fake target state before each test and binds the service to a symbol
 * table held in this file. File ids, open host files and the buffer persist between requests
 * inside one test, so the steps of a longer test depend on their order.
 */
#include "breaks.h"
#include "cio.h"
#include "loader.h"
#include "target.h"

#include "fake_target.h"
#include "helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t BUF = 0x8000;
const std::string REV = "\033[7m", OFF = "\033[0m";

std::map<std::string, uint32_t> symbols;
// Every name asked for is recorded here, misses included, so a test can see in which order symbols
// were sought and where the search stopped.
std::vector<std::string> looked_up;

// On a miss *value is left untouched and only the result tells the caller, so a caller must not
// read it after false.
bool lookup(const char *name, uint32_t *value) {
    looked_up.push_back(name);
    auto it = symbols.find(name);
    if (it == symbols.end()) return false;
    *value = it->second;
    return true;
}

// True for anything stat can reach, directories included; any stat failure counts as absent.
bool fn_exists_helper(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A decoded reply: a length word, eight parameter bytes, then the data. It has no command byte, so
// its parameters and data start one byte earlier than those of a request.
struct Reply {
    uint32_t len;
    std::vector<uint8_t> parms, data;
    // The cast to a signed 16-bit value makes the bytes FF FF come out as -1, which the tests
    // compare against for failure.
    int32_t r16() const { return static_cast<int16_t>(parms[0] | parms[1] << 8); }
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved
    // up by 24 would not fit a signed int.
    uint32_t r32() const { return parms[0] | parms[1] << 8 | parms[2] << 16 | uint32_t{parms[3]} << 24; }
};

class CioTest : public ::testing::Test {
protected:
    void SetUp() override { start(armofload_variant, false); }
    void TearDown() override { cio_reset(); }

    // Brings all shared state to a known point for one loader variant and byte order. cio_init
    // comes last because it needs the variant and the symbol table already in place. Tests call
    // this again to switch variant or order after SetUp has run.
    void start(const LoaderVariant &v, bool big) {
        cio_reset();
        fake::reset();
        loader_reset(v);
        bp_reset();
        fake::T.big = big;
        set_target_byte_order(big);
        // Both spellings of the buffer symbol are present, so one table serves either loader
        // variant.
        symbols = {{"C$$EXIT", 0x100}, {"C$$IO$$", 0x200}, {"__CIOBUF_", BUF}, {"_CIOBUF_", BUF}};
        ASSERT_EQ(cio_init(lookup), 1);
    }

    // Writes a request: L in the target's order, the command, little-endian parameters, data.
    void request(uint8_t cmd, std::vector<uint8_t> parms, const std::string &data, int64_t len = -1) {
        // Short parameter lists are filled with zeros to eight bytes, which the copy loop below
        // relies on.
        parms.resize(8);
        // A negative len means the real data size. Any other value lets a test declare a length
        // that disagrees with the data; the 64-bit type keeps 0xFFFFFFFF distinct from the default
        // of -1.
        fake::T.put_word(BUF, len < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(len));
        fake::T.mem[BUF + 4] = cmd;
        for (int i = 0; i < 8; ++i) fake::T.mem[BUF + 5 + i] = parms[i];
        // Data starts at 13: four length bytes, one command byte and eight parameter bytes.
        fake::T.put_bytes(BUF + 13, std::vector<uint8_t>(data.begin(), data.end()));
    }
    Reply reply() {
        Reply r;
        r.len = fake::T.word(BUF);
        for (int i = 0; i < 8; ++i) r.parms.push_back(fake::T.byte(BUF + 4 + i));
        // The cap stops a wrong length word from turning into billions of reads.
        for (uint32_t i = 0; i < r.len && i < 70000; ++i) r.data.push_back(fake::T.byte(BUF + 12 + i));
        return r;
    }
    // Serves one request with stdout and stderr captured.
    ChildResult serve() { return capture(cio_perform); }
    // Packs two 16-bit values low byte first, so p16(5, 0x0601) gives 05 00 01 06. Higher bits are
    // dropped, and request() pads the rest.
    static std::vector<uint8_t> p16(uint32_t a, uint32_t b = 0) {
        return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)};
    }
};

TEST_F(CioTest, InitFindsSymbolsAndSetsBreakpoints) {
    // armofload: exit falls back to abort, then _abort; code addresses lose bit 0.
    struct {
        // The first row shows that only code addresses are rounded: 0x301 becomes 0x300, while the
        // buffer stays at 0x8001. In the third row the buffer is missing, yet the two addresses
        // found before it remain set. In the last row no exit symbol exists, so C$$IO$$ stays
        // unset although the table has it.
        std::map<std::string, uint32_t> syms;
        int result;
        uint32_t exit, cio, buf;
    } cases[] = {
        {{{"abort", 0x301}, {"C$$IO$$", 0x203}, {"__CIOBUF_", 0x8001}}, 1, 0x300, 0x202, 0x8001},
        {{{"_abort", 0x400}, {"C$$IO$$", 0x200}, {"__CIOBUF_", BUF}}, 1, 0x400, 0x200, BUF},
        {{{"C$$EXIT", 0x100}, {"abort", 0x300}, {"C$$IO$$", 0x200}}, 0, 0x100, 0x200, NO_ADDR},
        {{{"C$$IO$$", 0x200}, {"__CIOBUF_", BUF}}, 0, NO_ADDR, NO_ADDR, NO_ADDR},
    };
    for (auto &c : cases) {
        cio_reset();
        fake::reset();
        bp_reset();
        symbols = c.syms;
        EXPECT_EQ(cio_init(lookup), c.result);
        EXPECT_EQ(exitaddr, c.exit);
        EXPECT_EQ(cioaddr, c.cio);
        EXPECT_EQ(bufaddr, c.buf);
        // Checked even where cio_init returned 0: the exit breakpoint is set as soon as that
        // symbol is known.
        if (c.exit != NO_ADDR) {
            EXPECT_TRUE(fake::T.bps.count(c.exit));
        }
    }
    // armload looks the buffer up as "_CIOBUF_", and nothing after a missing "C$$EXIT".
    cio_reset();
    fake::reset();
    bp_reset();
    loader_reset(armload_variant);
    symbols = {{"C$$IO$$", 0x200}, {"_CIOBUF_", BUF}};
    // The earlier calls have already filled the list, so it must be emptied before the exact
    // comparison.
    looked_up.clear();
    EXPECT_EQ(cio_init(lookup), 0);
    EXPECT_EQ(looked_up, (std::vector<std::string>{"C$$EXIT"}));
    symbols = {{"C$$EXIT", 0x101}, {"C$$IO$$", 0x200}, {"_CIOBUF_", BUF}};
    EXPECT_EQ(cio_init(lookup), 1);
    // Here bit 0 is kept, unlike in the armofload cases above, and cio_check recognises the odd
    // address as the exit.
    EXPECT_EQ(exitaddr, 0x101u);
    EXPECT_EQ(cio_check(0x101), CIO_HALT);
    EXPECT_EQ(cio_check(0x5), CIO_UNKNOWN);
}

TEST_F(CioTest, WriteToStandardOutput) {
    // Only the length word follows the target's byte order; the parameters are little-endian in
    // both passes.
    for (bool big : {false, true}) {
        start(armofload_variant, big);
        request(_DTWRITE, p16(1, 6), "hello\n");
        // Parameter 7 lies at BUF + 12 in the request but is read back from BUF + 11, so this also
        // checks that the parameters move down by one byte.
        fake::T.mem[BUF + 5 + 7] = 0x77; // bytes the command does not set come back
        ChildResult r = serve();
        EXPECT_EQ(r.out, "hello\n");
        Reply rep = reply();
        EXPECT_EQ(rep.len, 0u);
        EXPECT_EQ(rep.r16(), 6);
        EXPECT_EQ(rep.parms[2], 6);
        EXPECT_EQ(rep.parms[7], 0x77);
    }
}

TEST_F(CioTest, FileRoundTrip) {
    TempDir d;
    std::string path = d.file("f.txt");
    write_file(path, "old contents that get truncated");
    // The zero is appended explicitly because the length counts only what is in the string, and
    // the name must end inside the data.
    request(_DTOPEN, p16(5, 0x0601), path + std::string(1, '\0'));
    serve();
    int fd = reply().r16();
    // Descriptors 0 to 2 are the host's standard streams, so a newly opened file must get a higher
    // one. fnomap then ties the target's id 5 to it.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(fnomap[5], fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    request(_DTWRITE, p16(5, 10), "0123456789");
    serve();
    EXPECT_EQ(reply().r16(), 10);

    // Bytes 0-1 hold the id, 2-5 the signed offset and 6-7 the origin.
    request(_DTLSEEK, {5, 0, 3, 0, 0, 0, 0, 0}, ""); // offset 3 from the start
    serve();
    EXPECT_EQ(reply().r32(), 3u);
    // FE FF FF FF is -2 in little-endian order; with ten bytes in the file the position becomes 8.
    request(_DTLSEEK, {5, 0, 0xFE, 0xFF, 0xFF, 0xFF, 2, 0}, ""); // -2 from the end
    serve();
    EXPECT_EQ(reply().r32(), 8u);
    request(_DTCLOSE, p16(5), "");
    serve();
    EXPECT_EQ(reply().r16(), 0);
    EXPECT_EQ(read_file(path), "0123456789");

    // A closed id answers -1 until it is opened again.
    for (uint8_t cmd : {_DTREAD, _DTWRITE, _DTCLOSE}) {
        request(cmd, p16(5, 1), "x");
        serve();
        EXPECT_EQ(reply().r16(), -1) << int(cmd);
    }
    // Seek answers with 32 bits, so its -1 fills four bytes and is compared through r32.
    request(_DTLSEEK, p16(5), "");
    serve();
    EXPECT_EQ(reply().r32(), 0xFFFFFFFFu);

    request(_DTOPEN, p16(5, 0), path + std::string(1, '\0'));
    serve();
    EXPECT_GE(reply().r16(), 0);
    request(_DTREAD, p16(5, 4), "");
    serve();
    Reply rep = reply();
    EXPECT_EQ(rep.r16(), 4);
    EXPECT_EQ(rep.len, 4u);
    EXPECT_EQ(std::string(rep.data.begin(), rep.data.end()), "0123");

    std::string to = d.file("g.txt");
    // Two names travel back to back, each with its own zero byte.
    request(_DTRENAME, {}, path + std::string(1, '\0') + to + std::string(1, '\0'));
    serve();
    EXPECT_EQ(reply().r16(), 0);
    EXPECT_TRUE(fn_exists_helper(to));
    request(_DTUNLINK, {}, to + std::string(1, '\0'));
    serve();
    EXPECT_EQ(reply().r16(), 0);
    EXPECT_FALSE(fn_exists_helper(to));
    request(_DTUNLINK, {}, to + std::string(1, '\0'));
    serve();
    EXPECT_EQ(reply().r16(), -1);

    // Opening a missing file without create fails.
    request(_DTOPEN, p16(6, 0), d.file("none") + std::string(1, '\0'));
    serve();
    EXPECT_EQ(reply().r16(), -1);
}

TEST_F(CioTest, CreatedFilesAreOwnerOnly) {
    TempDir d;
    // With the umask cleared, the mode bits seen below are the ones the service asked for. The old
    // mask is put back before the first assertion that could leave the test.
    mode_t old = umask(0);
    request(_DTOPEN, p16(3, 0x0201), d.file("new") + std::string(1, '\0'));
    serve();
    umask(old);
    ASSERT_GE(reply().r16(), 0);
    struct stat st;
    ASSERT_EQ(stat(d.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CioTest, OpenFlags) {
    // The rows isolate the bits: the lowest two select the access mode, 0x0008 appends, 0x0200
    // creates and 0x0400 truncates. 0x8000 has no effect on the host flags.
    struct {
        int target, host;
    } cases[] = {
        {0x0000, O_RDONLY},
        {0x0001, O_WRONLY},
        {0x0002, O_RDWR},
        {0x0008 | 1, O_WRONLY | O_APPEND},
        {0x0601, O_WRONLY | O_CREAT | O_TRUNC},
        {0x0401, O_WRONLY | O_TRUNC},
        {0x8000, O_RDONLY},
        {0x0202, O_RDWR | O_CREAT},
    };
    for (auto &c : cases) EXPECT_EQ(conv_to_host_open_flags(c.target), c.host) << c.target;
    int f = 0;
    // Access mode 3 names no valid combination; it is reported and falls back to read-only.
    ChildResult r = capture([&] { f = conv_to_host_open_flags(3); });
    EXPECT_EQ(f, O_RDONLY);
    EXPECT_EQ(r.out, REV + ">> Invalid CIO open flags (3)" + OFF + "\n");
}

TEST_F(CioTest, CloseOfStandardIdsAndNeverOpenedIds) {
    request(_DTCLOSE, p16(1), "");
    serve();
    EXPECT_EQ(reply().r16(), 0);
    // The target is told that the close worked, yet host descriptor 1 must still be open. F_GETFD
    // would give -1 for a closed one.
    EXPECT_EQ(fcntl(1, F_GETFD), 0);
    // An id never opened reads the host's standard input.
    ChildResult r = run_child(
        [this] {
            // Eight bytes are requested but only five are waiting, so the reply carries the
            // shorter count. It is printed inside the lambda to reach the test through r.out.
            request(_DTREAD, p16(9, 8), "");
            cio_perform();
            Reply rep = reply();
            printf("%d:%s", rep.r16(), std::string(rep.data.begin(), rep.data.end()).c_str());
        },
        "typed");
    EXPECT_EQ(r.out, "5:typed");
}

TEST_F(CioTest, EnvironmentTimeAndClock) {
    setenv("CIO_TEST_VAR", "some value", 1);
    request(_DTGETENV, {}, std::string("CIO_TEST_VAR") + '\0');
    serve();
    Reply rep = reply();
    EXPECT_EQ(rep.r16(), 1);
    // Ten characters plus the terminating zero.
    EXPECT_EQ(rep.len, 11u);
    EXPECT_EQ(std::string(rep.data.begin(), rep.data.end()), std::string("some value") + '\0');

    unsetenv("CIO_TEST_VAR");
    request(_DTGETENV, {}, std::string("CIO_TEST_VAR") + '\0');
    serve();
    rep = reply();
    EXPECT_EQ(rep.r16(), 0);
    // A missing variable still sends one zero byte, an empty string for the target; the 0 in the
    // first parameter sets it apart from a variable that was found.
    EXPECT_EQ(rep.len, 1u);
    EXPECT_EQ(rep.data, std::vector<uint8_t>{0});

    // A value longer than the target's buffer is cut to fit it.
    setenv("CIO_TEST_VAR", std::string(3000, 'v').c_str(), 1);
    request(_DTGETENV, {}, std::string("CIO_TEST_VAR") + '\0');
    serve();
    rep = reply();
    // The limit includes the terminator, so the last byte must be zero even after the cut.
    EXPECT_EQ(rep.len, static_cast<uint32_t>(CIOBUFSZ));
    EXPECT_EQ(rep.data.back(), 0);
    unsetenv("CIO_TEST_VAR");

    cio_local_time = [](struct tm *t) {
        *t = {};
        t->tm_year = 126; // 2026
        t->tm_yday = 348;
        t->tm_hour = 5;
        t->tm_min = 6;
        t->tm_sec = 7;
        return true;
    };
    request(_DTGETTIME, {}, "");
    serve();
    // Seconds counted from 1900: 126 years of 365 days, 348 days into the year, and 125 / 4 = 31
    // leap days. The total, 4006299967, fits 32 unsigned bits but not a signed int, hence the ull
    // constants.
    uint64_t want = 7 + 60 * 6 + 3600 * 5 + 86400ull * 348 + 31536000ull * 126 + 86400ull * (125 / 4);
    EXPECT_EQ(reply().r32(), static_cast<uint32_t>(want));
    cio_local_time = [](struct tm *t) {
        *t = {};
        t->tm_year = 0;
        return true;
    };
    request(_DTGETTIME, {}, "");
    serve();
    EXPECT_EQ(reply().r32(), 0u); // (0 - 1) / 4 rounds toward zero
    // Replaces the fixed clock with the real one, so the hook does not keep returning the year
    // 1900.
    cio_local_time = [](struct tm *t) {
        time_t now = time(nullptr);
        return localtime_r(&now, t) != nullptr;
    };

    // The top bit is set, so a sign or width mistake in the reply would show.
    clk_sum = 0xDEADBEEF;
    request(_DTGETCLK, {}, "");
    serve();
    EXPECT_EQ(reply().r32(), 0xDEADBEEFu);
}

TEST_F(CioTest, ProtocolErrorsLeaveTheBufferUnchanged) {
    // The messages pin down signedness: file id 0xFFFF prints as 65535, but command byte 0xFF
    // prints as -1. Length 0x100001 is one above the limit. In the rename row the first name ends
    // properly and the second does not.
    struct {
        uint8_t cmd;
        std::vector<uint8_t> parms;
        std::string data;
        int64_t len;
        std::string msg;
    } cases[] = {
        {_DTOPEN, p16(16), "x", -1, ">> Invalid file id in CIO message (16)"},
        {_DTLSEEK, p16(0xFFFF), "", -1, ">> Invalid file id in CIO message (65535)"},
        {_DTREAD, p16(16, 1), "", -1, ">> Invalid file id in CIO message (16)"},
        {0xFF, {}, "", -1, ">> Invalid CIO command (-1)"},
        {0x10, {}, "", -1, ">> Invalid CIO command (16)"},
        {_DTWRITE, p16(1, 1), "", 0x100001,
         ">> Corrupt CIO message: data length (1048577) > limit (1048576)"},
        {_DTWRITE, p16(1, 1), "", 0xFFFFFFFF,
         ">> Corrupt CIO message: data length (4294967295) > limit (1048576)"},
        {_DTUNLINK, {}, "no-terminator", -1, ">> Corrupt CIO message: name does not end inside the data"},
        {_DTRENAME,
         {},
         std::string("a") + '\0' + "b",
         -1,
         ">> Corrupt CIO message: name does not end inside the data"},
    };
    for (auto &c : cases) {
        request(c.cmd, c.parms, c.data, c.len);
        // The copy is taken after the request is written and covers all of the fake memory, so a
        // stray write outside the buffer is caught too.
        auto before = fake::T.mem;
        ChildResult r = serve();
        EXPECT_EQ(r.out, REV + c.msg + OFF + "\n");
        EXPECT_EQ(fake::T.mem, before) << c.msg;
    }
    // With -z the loader waits for Enter after the message.
    cio_pause = 1;
    // The newline ends the pause, and getchar must then return Q, which proves that the pause
    // consumed exactly one line.
    ChildResult r = run_child(
        [this] {
            request(0xFF, {}, "");
            cio_perform();
            printf("|%c", getchar());
        },
        "\nQ");
    EXPECT_EQ(r.out, REV + ">> Invalid CIO command (-1)" + OFF + "\n** ERROR: Press Enter/Return ** |Q");
}

TEST_F(CioTest, WriteIsCutToTheRequestData) {
    TempDir d;
    std::string path = d.file("w");
    request(_DTOPEN, p16(4, 0x0601), path + std::string(1, '\0'));
    serve();
    // Stale bytes after the 3 data bytes must not reach the file.
    fake::T.put_bytes(BUF + 13, {'s', 't', 'a', 'l', 'e'});
    // "abc" replaces only the first three stale bytes, leaving "abcle" in memory. Trusting the
    // count of 5 would write all of that to the file.
    request(_DTWRITE, p16(4, 5), "abc");
    ChildResult r = serve();
    EXPECT_EQ(r.out, REV + ">> Corrupt CIO message: target write length (5) > buffer size (3)" + OFF + "\n");
    EXPECT_EQ(reply().r16(), 3);
    EXPECT_EQ(read_file(path), "abc");
}

// The same unterminated name that armofload rejects as corrupt is accepted here: the declared
// length marks its end, and the file is really removed.
TEST_F(CioTest, ArmloadEndsATrailingNameWithItsOwnZero) {
    start(armload_variant, false);
    TempDir d;
    std::string path = d.file("z");
    write_file(path, "");
    request(_DTUNLINK, {}, path); // no zero byte in the data
    ChildResult r = serve();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(reply().r16(), 0);
    EXPECT_FALSE(fn_exists_helper(path));
}

TEST_F(CioTest, VerboseTrace) {
    verbose = 1;
    request(_DTGETCLK, {}, "");
    ChildResult r = serve();
    // One command is compared in full to fix the text around the trace line; the loop below
    // searches only for the line itself.
    EXPECT_EQ(r.out, "cio_perform\nbegin read ... end read\n" + REV + " -GETCLK" + OFF +
                         "\nbegin write ... end write\n");
    struct {
        uint8_t cmd;
        std::vector<uint8_t> parms;
        std::string data, line;
    } cases[] = {
        {_DTOPEN, p16(7, 0), std::string("/nonexistent/x") + '\0', " -OPEN: </nonexistent/x> fileid: 7"},
        {_DTCLOSE, p16(7), "", " -CLOSE: fileid: 7"},
        {_DTREAD, p16(7), "", " -READ: fileid: 7"},
        {_DTWRITE, p16(7), "", " -WRITE: fileid: 7"},
        {_DTLSEEK, p16(7), "", " -LSEEK"},
        {_DTUNLINK, {}, std::string("/nonexistent/u") + '\0', " -UNLINK </nonexistent/u>"},
        {_DTGETENV, {}, std::string("NO_SUCH_VAR_X") + '\0', " -GETENV <NO_SUCH_VAR_X>"},
        {_DTRENAME,
         {},
         std::string("/nonexistent/a") + '\0' + "/nonexistent/b" + '\0',
         " -RENAME </nonexistent/a -> /nonexistent/b>"},
        {_DTGETTIME, {}, "", " -GETTIME"},
    };
    for (auto &c : cases) {
        request(c.cmd, c.parms, c.data);
        r = serve();
        EXPECT_NE(r.out.find(REV + c.line + OFF + "\n"), std::string::npos) << c.line << "\n" << r.out;
    }
}

} // namespace
