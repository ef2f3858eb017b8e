// The C I/O server on requests written into a simulated message buffer, served against a
// temporary directory and the host environment.
#include "cio.h"
#include "kestrel_global.h"
#include "kestrel_mem.h"
#include "semantics.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Feeds hand-built request messages to the C I/O server and compares its replies, its output and
// its effect on files with fixed text. setup_memory maps a buffer at BUF and fixes the byte order;
// serve then encodes a request there, runs cio_perform on it and decodes what was left in the same
// buffer. The buffer, the byte-order flag and the file table are shared by successive requests, so
// setup_memory has to run before the first of them. Tests that serve requests do so in a child
// process, which keeps closed files, changed directories, environment settings and exits away from
// the test runner.
std::string run_in_child(const std::function<std::string()> &body, int *status);

namespace {

constexpr uint32_t BUF = 0x8000;
constexpr uint32_t BUF_SIZE = 4096;
// Set by setup_memory and read by word_bytes and serve, so the length word is encoded and decoded
// in the order the memory was configured for.
bool target_little = true;
// Handed to every cio_perform call, so a file opened by one request can be used by the next. Ids 0
// to 2 start out as the host's standard streams.
uint32_t files[CIO_NUM_FILES] = {0, 1, 2};

void setup_memory(bool big_target) {
    // Static because the mapping made below keeps pointing at it after this function has returned.
    static u8 store[BUF_SIZE];
    target_little = !big_target;
    // The host here is little-endian: a big-endian target takes the byte-swapping template.
    configure_mem(big_target ? 1 : 0);
    // The offset is the host address of the store minus BUF, so adding it to a target address
    // gives the host byte: 0x8004 lands on store[4]. The end address is inclusive, here 0x8FFF.
    add_dMap(BUF, BUF + BUF_SIZE - 1,
             static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(store) - BUF), store, nullptr,
             nullptr, 1);
}

// For 11 this gives 0B 00 00 00 on a little-endian target and 00 00 00 0B on a big-endian one.
std::vector<uint8_t> word_bytes(uint32_t v) {
    std::vector<uint8_t> b(4);
    for (int i = 0; i < 4; ++i) b[target_little ? i : 3 - i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// A decoded reply: the length word, eight parameter bytes and the data. Results are taken from the
// first parameter bytes, low byte first whatever the target; the 16-bit one is signed, so FF FF
// reads as -1.
struct reply {
    uint32_t length;
    uint8_t p[8];
    std::string data;
    int16_t result16() const { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
    uint32_t result32() const {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

// Writes the request bytes as a target program would, serves it, and reads the reply back.
reply serve(uint8_t command, std::vector<uint8_t> params, const std::string &data, int64_t length = -1,
            const std::string &after = "") {
    // Pads short parameter lists with zeros, because the data must start at byte 13 of a request:
    // 4 length bytes, 1 command byte and 8 parameter bytes.
    params.resize(8);
    std::vector<uint8_t> req =
        word_bytes(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    // Only requests carry a command byte. In the reply the parameters start at byte 4 and the data
    // at byte 12, one byte earlier than in the request.
    req.push_back(command);
    req.insert(req.end(), params.begin(), params.end());
    req.insert(req.end(), data.begin(), data.end());
    // These bytes lie behind the data without being counted in the length word, so a server that
    // reads too far would pick them up.
    req.insert(req.end(), after.begin(), after.end());
    maccess_N(req.data(), NA_WRITE, static_cast<u32>(req.size()), BUF);
    cio_perform(global.cio_params, global.cio_data, BUF, files);
    uint8_t raw[12];
    maccess_N(raw, NA_READ, 12, BUF);
    reply r;
    r.length = target_little ? (raw[0] | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24)
                             : (static_cast<uint32_t>(raw[0]) << 24 | raw[1] << 16 | raw[2] << 8 | raw[3]);
    memcpy(r.p, raw + 4, 8);
    // A length that cannot fit in the buffer is kept for the caller to compare, but no data is
    // read, since that would run past the mapped range.
    if (r.length && r.length <= BUF_SIZE - 12) {
        r.data.resize(r.length);
        maccess_N(r.data.data(), NA_READ, r.length, BUF + 12);
    }
    return r;
}

// Packs two 16-bit parameters, low byte first: a count of 1057 (0x0421) becomes 21 04. Open
// requests carry their flags in the second one.
std::vector<uint8_t> id_count(uint32_t id, uint32_t count) {
    return {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(count),
            static_cast<uint8_t>(count >> 8)};
}

std::string temp_dir;

// Returns an empty string on success. A failure text is added to the test's result, where it
// breaks the comparison.
std::string into_temp_dir() {
    temp_dir = testing::TempDir() + "cio_XXXXXX";
    if (!mkdtemp(temp_dir.data()) || chdir(temp_dir.c_str()) != 0) return "no temporary directory";
    return "";
}

// rmdir removes only an empty directory, so the test must have unlinked its files before this
// call.
void leave_temp_dir() {
    if (chdir("/") == 0) rmdir(temp_dir.c_str());
}

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

TEST(Cio, FileRequestsInATemporaryDirectory) {
    int status;
    const std::string got = run_in_child(
        [] {
            setup_memory(false);
            std::string s = into_temp_dir();
            const uint32_t wr_create = TRG_O_WRONLY | TRG_O_CREAT | TRG_O_TRUNC | TRG_O_BINARY;
            // The explicit size 8 includes the terminating zero of the name in the data.
            reply r = serve(_DTOPEN, id_count(3, wr_create), std::string("out.txt", 8));
            s += "open " + std::string(r.result16() > 2 ? "fd" : std::to_string(r.result16())) + "\n";
            s += "write " + std::to_string(serve(_DTWRITE, id_count(3, 11), "hello world").result16()) + " ";
            // 1057 bytes is the largest transfer accepted; CioError shows 1058 being refused.
            s += std::to_string(serve(_DTWRITE, id_count(3, 1057), std::string(1057, 'z')).result16()) + "\n";
            s += "close " + std::to_string(serve(_DTCLOSE, id_count(3, 0), "").result16()) + "\n";
            // A name sent without its zero byte ends after the bytes sent.
            r = serve(_DTOPEN, id_count(19, 0), "out.txt", -1, "Xtail");
            s += "open19 " + std::string(r.result16() > 2 ? "fd" : std::to_string(r.result16())) + "\n";
            std::vector<uint8_t> seek = id_count(19, 6);
            seek.insert(seek.end(), {0, 0, 0, 0}); // offset 6, origin 0
            s += "lseek " + std::to_string(serve(_DTLSEEK, seek, "").result32()) + " ";
            r = serve(_DTREAD, id_count(19, 5), "");
            s +=
                "read " + std::to_string(r.result16()) + " " + std::to_string(r.length) + " " + r.data + "\n";
            // Origin 2 seeks from the end, so the result is the file size: 11 + 1057 = 1068. A
            // read from there yields 0 bytes and no data.
            s += "end " + std::to_string(serve(_DTLSEEK, {19, 0, 0, 0, 0, 0, 2, 0}, "").result32()) + " ";
            r = serve(_DTREAD, id_count(19, 100), "");
            s += "read " + std::to_string(r.result16()) + " " + std::to_string(r.length) + "\n";
            // File id 1 is the host's standard output, which the parent reads here.
            s += "stdout " + std::to_string(serve(_DTWRITE, id_count(1, 4), "out\n").result16()) + " ";
            // Closing id 1 reports success but leaves the host stream open: the next write still
            // returns 5 and its text appears in the output.
            s += "close1 " + std::to_string(serve(_DTCLOSE, id_count(1, 0), "").result16()) + " ";
            s += std::to_string(serve(_DTWRITE, id_count(1, 5), "more\n").result16()) + "\n";
            // Both names travel in one data block, each with its own zero byte: 8 + 8 = 16 bytes.
            s += "rename " +
                 std::to_string(serve(_DTRENAME, {}, std::string("out.txt\0new.txt", 16)).result16());
            s += " " + std::to_string(exists("out.txt")) + std::to_string(exists("new.txt")) + "\n";
            s += "unlink " + std::to_string(serve(_DTUNLINK, {}, std::string("new.txt", 8)).result16()) + " ";
            s += std::to_string(serve(_DTUNLINK, {}, std::string("new.txt", 8)).result16()) + "\n";
            leave_temp_dir();
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    // The child's standard output comes first in the captured text, followed by the string the
    // body returned.
    EXPECT_EQ(got, "out\nmore\n"
                   "open fd\nwrite 11 1057\nclose 0\nopen19 fd\nlseek 6 read 5 5 world\nend 1068 read 0 0\n"
                   "stdout 4 close1 0 5\nrename 0 01\nunlink 0 -1\n");
}

TEST(Cio, EnvironmentTimeAndClock) {
    int status;
    const std::string got = run_in_child(
        [] {
            setup_memory(false);
            setenv("KLOAD_CIO_SET", "abc", 1);
            unsetenv("KLOAD_CIO_UNSET");
            setenv("KLOAD_CIO_LONG", std::string(2000, 'v').c_str(), 1);
            std::string s;
            for (const char *name : {"KLOAD_CIO_SET", "KLOAD_CIO_UNSET"}) {
                reply r =
                    serve(_DTGETENV, {7, 7, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}, std::string(name) + '\0');
                s += std::to_string(r.p[0]) + std::to_string(r.p[1]) + " " + std::to_string(r.length) + " [" +
                     r.data + "] ";
                // Bytes 2 to 7 were sent as A2 to A7, so an untouched set prints as 234567.
                for (int i = 2; i < 8; ++i) // parameters the command does not set come back as sent
                    s += std::to_string(r.p[i] - 0xA0);
                s += "\n";
            }
            // The name is sent without a zero byte. The 2000-character value comes back cut to
            // 1056 characters plus a terminator, 1057 bytes in all.
            reply r = serve(_DTGETENV, {}, "KLOAD_CIO_LONG");
            s += "long " + std::to_string(r.length) + " " +
                 std::to_string(r.data.size() == 1057 && r.data[1055] == 'v' && r.data[1056] == '\0') + "\n";
            // Pins the time zone so that the expected time does not depend on the host's setting.
            setenv("TZ", "UTC", 1);
            tzset();
            set_host_time(0); // 1 January 1970: the count has passed 2^31
            s += "time " + std::to_string(serve(_DTGETTIME, {}, "").result32()) + "\n";
            // The clock result has 32 bits, so the count wraps: 5000000000 - 4294967296 =
            // 705032704.
            global.cycle_count = 5e9;
            s += "clock " + std::to_string(serve(_DTGETCLK, {}, "").result32()) + "\n";
            return s;
        },
        &status);
    EXPECT_EQ(status, 0);
    // The pieces are built with explicit sizes because the expected text contains zero bytes,
    // which would end an ordinary literal early.
    EXPECT_EQ(got, std::string("10 4 [abc", 9) + std::string("\0] 234567\n", 10) + "00 1 [" +
                       std::string(1, '\0') + "] 234567\nlong 1057 1\ntime 2208988800\nclock 705032704\n");
}

// The length word follows the target's byte order; parameters are little-endian always.
TEST(Cio, LengthWordInTargetOrder) {
    for (bool big : {false, true}) {
        int status;
        const std::string got = run_in_child(
            [&] {
                setup_memory(big);
                // The variable has to be absent from the environment: the reply is then a single
                // zero byte, giving the length 1 that is checked in both byte orders.
                serve(_DTGETENV, {}, std::string("KLOAD_CIO_UNSET", 16));
                uint8_t raw[4];
                maccess_N(raw, NA_READ, 4, BUF);
                char b[16];
                snprintf(b, sizeof b, "%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
                return std::string(b);
            },
            &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got, big ? "00000001" : "01000000");
    }
}

// One malformed request and the way it ends. A length of -1 sends the true data size, other values
// are put in the length word as they are. The message is a regular expression for standard error,
// hence the escaped parentheses, and what becomes part of the test name, so it must be unique and
// alphanumeric.
struct protocol_error {
    const char *what;
    uint8_t command;
    std::vector<uint8_t> params;
    int64_t length;
    const char *message;
};

class CioError : public testing::TestWithParam<protocol_error> {};

TEST_P(CioError, EndsTheRun) {
    const protocol_error &c = GetParam();
    EXPECT_EXIT(
        {
            setup_memory(false);
            serve(c.command, c.params, "x", c.length);
        },
        testing::ExitedWithCode(255), c.message);
}

// Id 256 is sent as 00 01: a server looking at the low byte alone would take it for the valid id
// 0. The sizes of 1058 are one above the limit, in the count parameter or in the length word
// itself.
INSTANTIATE_TEST_SUITE_P(
    Requests, CioError,
    testing::Values(
        protocol_error{"open20", _DTOPEN, id_count(20, 0), -1, "^Invalid file id in CIO message \\(20\\)\n$"},
        protocol_error{"lseek256", _DTLSEEK, id_count(256, 0), -1,
                       "^Invalid file id in CIO message \\(256\\)\n$"},
        protocol_error{"write1058", _DTWRITE, id_count(1, 1058), -1,
                       "^Corrupt CIO message: buffer length \\(1058\\) > buffer size \\(1057\\)\n$"},
        protocol_error{"read1058", _DTREAD, id_count(0, 1058), -1,
                       "^Corrupt CIO message: buffer length \\(1058\\) > buffer size \\(1057\\)\n$"},
        protocol_error{"request1058",
                       _DTGETENV,
                       {},
                       1058,
                       "^Corrupt CIO message: buffer length \\(1058\\) > buffer size \\(1057\\)\n$"}),
    [](const testing::TestParamInfo<protocol_error> &i) { return std::string(i.param.what); });

TEST(Cio, InvalidCommandOnStandardOutput) {
    int status;
    const std::string got = run_in_child(
        [] {
            setup_memory(false);
            serve(0xFA, {}, "");
            return std::string("served");
        },
        &status);
    EXPECT_EQ(status, 255);
    // The command byte is shown as a signed value: 0xFA is 250 - 256 = -6. The word "served" is
    // missing because the run ends inside the request.
    EXPECT_EQ(got, "Invalid CIO command (-6)\n");
}

// Each trap at the C I/O address serves one request and counts as a NOP.
TEST(Cio, TrapHandlerServesAndCounts) {
    int status;
    const std::string got = run_in_child(
        [] {
            setup_memory(false);
            global.cio_buffer = BUF;
            const u32 before = global.stats.nop_count;
            std::string s;
            for (int i = 0; i < 10; ++i) {
                global.cycle_count = 100.0 * i;
                // The request is written anew on each pass because the reply overwrites the same
                // buffer. The bytes not listed are zero, which gives an empty data block and zero
                // parameters.
                uint8_t req[13] = {0, 0, 0, 0, _DTGETCLK};
                maccess_N(req, NA_WRITE, sizeof req, BUF);
                sem_func_cio_func();
                // The low 16 bits of the clock are enough here, as the largest count is 900.
                uint8_t p[2];
                maccess_N(p, NA_READ, 2, BUF + 4);
                s += std::to_string(p[0] | p[1] << 8) + " ";
            }
            return s + "nops +" + std::to_string(global.stats.nop_count - before);
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, "0 100 200 300 400 500 600 700 800 900 nops +10");
}

TEST(Cio, OpenFlags) {
    EXPECT_EQ(conv_to_host_open_flags(0), O_RDONLY);
    EXPECT_EQ(conv_to_host_open_flags(TRG_O_WRONLY | TRG_O_APPEND), O_WRONLY | O_APPEND);
    // The binary flag and the bit 0x10 have no counterpart in the expected host flags: they are
    // dropped without disturbing the others.
    EXPECT_EQ(conv_to_host_open_flags(TRG_O_RDWR | TRG_O_CREAT | TRG_O_TRUNC | TRG_O_BINARY | 0x10),
              O_RDWR | O_CREAT | O_TRUNC);
    // Both access bits are passed on together, with no read-only fallback.
    EXPECT_EQ(conv_to_host_open_flags(TRG_O_WRONLY | TRG_O_RDWR), O_WRONLY | O_RDWR);
}

} // namespace
