// Serial ports on temporary files: word timing and events, end of input, the transmitted
// words and their golden bytes, control-register messages and fatal settings, and a
// direction enabled without its file.
#include "kestrel_test_util.h"
#include "kordex.h"
#include "memio.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using ktest::run_child;

namespace {

// Register bases of ports 0 and 1. The tests add 0 for the received word, 4 for the word to send,
// 8 for the control register, and 0x0C and 0x10 for the receive and transmit settings.
constexpr u32 PORT0 = 0x018C0000, PORT1 = 0x01900000;

// The result starts at 0, so a read that stores nothing comes back as 0.
u32 rd(u32 a) {
    u32 v = 0;
    maccess(&v, MA_READ_W, a);
    return v;
}
void wr(u32 a, u32 v) { maccess(&v, MA_WRITE_W, a); }

// A file of raw bytes in /tmp, removed with the object.
struct bin_file {
    std::string path;
    explicit bin_file(const std::string &bytes) {
        char name[] = "/tmp/kestrel_kordex_XXXXXX";
        int fd = mkstemp(name);
        // mkstemp overwrites the X characters of the array with the chosen name, so the path can
        // be copied only after that call.
        path = name;
        FILE *f = fdopen(fd, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closes the descriptor from mkstemp too, because fdopen handed it to the stream. The
        // bytes are in the file once the constructor returns.
        std::fclose(f);
    }
    ~bin_file() { std::remove(path.c_str()); }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Each child body calls this first, before it opens a port or touches a register.
void fresh() {
    ktest::configure(false);
    global.csr_en = 1;
    init_mem_mapped_IO();
}

// Runs the serial part of the cycle boundary for every cycle up to `last`.
void run_cycles(double from, double last) {
    // Both ends are included: a run from 0 to 50 makes 51 calls, so the next run has to start at
    // 51 or one cycle would be handled twice.
    for (double t = from; t <= last; ++t) {
        global.cycle_count = t;
        kordex_boundary(t);
    }
}

TEST(KestrelKordex, ReceivesOneWordPerPeriodWithItsEvent) {
    bin_file in(std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC", 12));
    ktest::child_result r = run_child([&] {
        fresh();
        kordex_open(0, 0, in.path.c_str(), 100);
        global.event_level[13] = 5; // the receive event of port 0 reaches level 5
        // The period counts from the cycle in which the receiver is enabled. Enabled at 7 with a
        // period of 100, the port delivers at 107 and 207; the third word would be due at 307,
        // past the end of the loop at 250.
        global.cycle_count = 7;
        wr(PORT0 + 8, 1);
        for (double t = 7; t <= 250; ++t) {
            global.cycle_count = t;
            // Cleared before every boundary, so a set bit 5 below can only come from the call for
            // this very cycle.
            global.isr_req = 0;
            kordex_boundary(t);
            // The read also takes the word and clears the ready state, which is why the read after
            // the loop has nothing new to return and warns.
            if (global.isr_req & (1u << 5)) std::printf("event at %.0f: %08x;", t, rd(PORT0));
        }
        rd(PORT0); // no new word: warning
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "event at 107: 11223344;event at 207: 55667788;");
    EXPECT_EQ(r.err, "Warning [PC = 00000000]: Read of Kordex when RRDY = 0 occured\n");
}

TEST(KestrelKordex, EndOfInputEndsTheRunNormally) {
    // The explicit length matters: built from the bare literal, the string would stop at the first
    // zero byte and be empty.
    bin_file in(std::string("\0\0\0\1\0\0\0\2", 8));
    ktest::child_result r = run_child([&] {
        fresh();
        global.quiet = 1; // the end of the run adds no report
        kordex_open(0, 0, in.path.c_str(), 10);
        wr(PORT0 + 8, 1);
        // The file holds two words. At a period of 10 the loop leaves time for a third, and that
        // attempt ends the process with status 0 before the printf after the loop.
        for (double t = 0; t <= 40; ++t) {
            global.cycle_count = t;
            kordex_boundary(t);
            // Bit 1 of the flags tells that a received word is waiting. Reading the word clears
            // it, so each word is printed once although the loop tests every cycle.
            if (global.sp[0].flags & 2) std::printf("%08x;", rd(PORT0));
        }
        std::printf("not reached");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00000001;00000002;");
    EXPECT_EQ(r.err,
              "Warning [PC = 00000000]: Warning, Kordex0 has read past end of file, simulation complete\n");
}

TEST(KestrelKordex, TransmitsBigEndianWordsAndRepeatsAnUnwrittenDxr) {
    bin_file out("");
    ktest::child_result r = run_child([&] {
        fresh();
        kordex_open(1, 1, out.path.c_str(), 50);
        wr(PORT1 + 0x10, 0xA0); // XWDLEN1 = 5
        wr(PORT1 + 8, 1u << 16);
        wr(PORT1 + 4, 0x0BADF00D); // transmit ready is clear: not kept
        run_cycles(0, 50);         // sends the initial 0
        // This write is kept because the word sent at cycle 50 made the register ready again. The
        // next write finds it full, so 55667788 never appears in the file.
        wr(PORT1 + 4, 0x11223344);
        wr(PORT1 + 4, 0x55667788); // the first write cleared transmit ready
        run_cycles(51, 100);
        run_cycles(101, 150); // nothing written: overwrite warning, the word again
        // Flushes all output streams, so the port's words are in the file before the parent reads
        // it, however the child ends.
        std::fflush(nullptr);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning [PC = 00000000]: Kordex1 DXR overwrite\n");
    EXPECT_EQ(out.contents(), std::string("\0\0\0\0\x11\x22\x33\x44\x11\x22\x33\x44", 12));
}

TEST(KestrelKordex, RegisterMessagesAndFatalSettings) {
    bin_file in(std::string(8, '\0'));
    bin_file out("");
    struct {
        const char *name;
        std::function<void()> body;
        int status;
        // Status and standard error are compared for each row; what a body prints is not part of
        // the table.
        std::string err;
    } cases[] = {
        {"ignored fields stay",
         [] {
             // Sets three fields at once, and each gives its own message. They are reported but
             // still stored, so the register reads back unchanged.
             wr(PORT0 + 8, 0x00308030);
             std::printf("%08x", rd(PORT0 + 8));
         },
         0,
         "Kordex0 Ignoring non-zero value for XINTM\nKordex0 Ignoring non-zero value for DLB\n"
         "Kordex0 Ignoring non-zero value for RINTM\n"},
        {"RJUST reserved", [] { wr(PORT0 + 8, 0x6000); }, 255, "Kordex0 reserved value written to RJUST\n"},
        {"MCR", [] { wr(PORT1 + 0x18, 1); }, 0, "Error writing non-zero value to KORDEX1 MCR reg\n"},
        {"unsupported",
         [] {
             rd(PORT0 + 0x14);
             wr(PORT1 + 0x20, 9);
         },
         0,
         "Error reading from unsupported Kordex0 register 00000014\n"
         "Error writing 00000009 to unsupported Kordex1 reg no 00000020\n"},
        {"single phase", [] { wr(PORT0 + 0x0C, 0x80000000); }, 1,
         "Error [PC = 00000000]: Kordex0: only single phase operation supported\n"},
        {"companding", [] { wr(PORT1 + 0x0C, 0x00080000); }, 1,
         "Error [PC = 00000000]: Kordex1: no companding supported\n"},
        {"receive word length",
         [&] {
             // The bad length is set before the receiver is enabled, and cycles 0 to 5 reach the
             // first word due at a period of 5.
             kordex_open(0, 0, in.path.c_str(), 5);
             wr(PORT0 + 0x0C, 6 << 5);
             wr(PORT0 + 8, 1);
             run_cycles(0, 5);
         },
         1, "Error [PC = 00000000]: Attempted read of Kordex w/unsupp. value of XWDLEN1\n"},
        {"transmit word length",
         [&] {
             kordex_open(0, 1, out.path.c_str(), 5);
             wr(PORT0 + 0x10, 4 << 5);
             wr(PORT0 + 8, 1u << 16);
             run_cycles(0, 5);
         },
         1, "Error [PC = 00000000]: Attempted write of Kordex w/unsupp. value of XWDLEN1\n"},
        // A direction enabled without its file is a runtime error.
        {"receive without a file",
         [] {
             // The period is set directly in the port state because kordex_open would also attach
             // a file. Cycle 10 then finds a word due and nowhere to get it.
             global.sp[1].rx_period = 10;
             wr(PORT1 + 8, 1);
             run_cycles(0, 10);
         },
         1, "Error [PC = 00000000]: Kordex1: receive enabled without an input file\n"},
        {"transmit without a file",
         [] {
             global.sp[2].tx_period = 10;
             // The base of port 2. Length 5 is the accepted setting, so the absent output file is
             // all that can stop this run.
             wr(0x01A40000 + 0x10, 5 << 5);
             wr(0x01A40000 + 8, 1u << 16);
             run_cycles(0, 10);
         },
         1, "Error [PC = 00000000]: Kordex2: transmit enabled without an output file\n"},
        {"period 0", [&] { kordex_open(0, 0, in.path.c_str(), 0); }, 255,
         "Illegal -kordexN option, -kordexN [i=file N] [o=file N]\n"},
        {"port 3", [&] { kordex_open(3, 0, in.path.c_str(), 10); }, 255,
         "Illegal -kordexN option, -kordexN [i=file N] [o=file N]\n"},
        {"missing input", [] { kordex_open(2, 0, "/nonexistent/in.dat", 10); }, 255,
         "Failed to open file /nonexistent/in.dat for Kordex2 input\n"},
    };
    for (const auto &c : cases) {
        // A child per case, because many bodies end the process and the register state of one must
        // not reach the next.
        ktest::child_result r = run_child([&] {
            fresh();
            c.body();
        });
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // Runs the first row again for its standard output, so that row has to keep index 0.
    ktest::child_result kept = run_child([&] {
        fresh();
        cases[0].body();
    });
    EXPECT_EQ(kept.out, "00308030");
}

TEST(KestrelKordex, DataWindowReachesTheDataRegisters) {
    bin_file in(std::string("\xA1\xA2\xA3\xA4", 4));
    ktest::child_result r = run_child([&] {
        fresh();
        kordex_open(0, 0, in.path.c_str(), 1);
        wr(PORT0 + 8, 1);
        run_cycles(0, 1);
        u8 b = 0;
        // The file's first byte is the top of the word, A1A2A3A4. Lane 2 holds bits 16 to 23,
        // which gives a2.
        maccess(&b, MA_READ_B, 0x33000002); // any address of port 0's range; lane 2
        std::printf("%02x;", b);
        global.sp[1].flags |= 1u << 17; // transmit ready: the DXR takes the word
        wr(0x37FFFFF0, 0xC0FFEE00);
        std::printf("%08x", rd(PORT1 + 4));
    });
    EXPECT_EQ(r.out, "a2;c0ffee00");
}

} // namespace
