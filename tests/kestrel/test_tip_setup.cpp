// The profile files made at start-up, read back by the independent reader
// tests/tools/tipdump.py and compared with reviewed goldens (time fields masked).
//
// golden/timeprof_*.txt are reviewed texts. After a reviewed change, regenerate them with
//   KESTREL_REGEN_GOLDEN=1 build-test/tests/kestrel/kestrel_tests --gtest_filter='KestrelTipSetup.*'
#include "cload.h"
#include "kestrel_test_util.h"
#include "tip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::string golden_dir = std::string(TEST_SOURCE_DIR) + "/tests/kestrel/golden/";

// Runs the reader on the files; its exit status must be 0 (every offset and count checked).
std::string tipdump(const std::string &paths, int want_status = 0) {
    const std::string cmd = "python3 " TEST_SOURCE_DIR "/tests/tools/tipdump.py " + paths + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = p ? pclose(p) : -1;
    EXPECT_EQ(status == 0, want_status == 0) << out;
    return out;
}

void expect_golden(const std::string &name, const std::string &text) {
    const std::string path = golden_dir + name;
    if (std::getenv("KESTREL_REGEN_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, ktest::read_file(path)) << "golden " << path;
}

cache_st make_cache(u32 size, u32 block, u32 assoc, u32 write_allocate) {
    cache_st c{};
    c.size = size;
    c.block_size = block;
    c.assoc = assoc;
    c.write_allocate = write_allocate;
    return c;
}

class KestrelTipSetup : public ::testing::Test {
protected:
    ktest::temp_dir dir;
    std::string prefix;
    void SetUp() override {
        ktest::reset_state();
        prefix = dir.path + "/prog";
        global.out_prefix = prefix.data();
        global.time_prof_interval = 1000;
    }
    // Closes the profiles that exist and dumps them in creation order.
    std::string close_and_dump() {
        std::string paths;
        const std::pair<time_prof_t *, const char *> files[] = {{global.tip_dma, ".dma.tip"},
                                                                {global.tip_inst, ".i.tip"},
                                                                {global.tip_data, ".d.tip"},
                                                                {global.tip_cross, ".x.tip"}};
        for (auto [tp, suffix] : files) {
            if (!tp) continue;
            tip_close(tp);
            paths += " " + prefix + suffix;
        }
        return tipdump(paths);
    }
};

// Without caches: sizes 0 and interference size 1; only the cross file has a view, the DMA
// file its own. A few intervals on the cross file exercise records and the index.
TEST_F(KestrelTipSetup, WithoutCachesAndWithDmaView) {
    global.dma_viewer = 1;
    setup_timeprof("Tue Dec 15 10:00:00 2026\nkestrel\n    -time_prof 1000 prog.out");
    ASSERT_NE(global.tip_dma, nullptr);
    for (u32 block : {100u, 101u, 102u, 110u}) tip_event(global.tip_cross, block << 5, 1);
    for (int i = 0; i < 11; i++) {
        if (i == 3) tip_event(global.tip_cross, 40 << 5, 0x12);
        tip_interval(global.tip_cross);
    }
    expect_golden("timeprof_plain.txt", close_and_dump());
}

TEST_F(KestrelTipSetup, WithCachesAndConflictMisses) {
    cache_st l1p = make_cache(16384, 32, 2, 0), l1d = make_cache(32768, 64, 4, 1);
    global.l1p_cache = &l1p;
    global.l1d_cache = &l1d;
    global.conflict_miss_on = 1;
    setup_timeprof("echo");
    EXPECT_EQ(global.tip_dma, nullptr);
    expect_golden("timeprof_caches.txt", close_and_dump());
}

u32 be32(const std::string &b, u32 at) {
    u32 v = 0;
    for (u32 i = 0; i < 4 && at + i < b.size(); i++) v = v << 8 | static_cast<u8>(b[at + i]);
    return v;
}

void put_be32(std::string &b, u32 at, u32 v) {
    for (u32 i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The reader is a check, not a printer: a file with one offset or count off is refused.
TEST_F(KestrelTipSetup, ReaderRefusesInconsistentFiles) {
    setup_timeprof("echo");
    for (int i = 0; i < 10; i++) tip_interval(global.tip_cross);
    tip_close(global.tip_cross);
    const std::string good = ktest::read_file(prefix + ".x.tip");
    const u32 dir = be32(good, 20), info = dir + 28, views = dir + 104;
    const u32 index = be32(good, info + 60), cmaps = views + 16 + 12 * 5;
    struct tcase {
        u32 at, value;
        const char *message;
    };
    const tcase cases[] = {
        {20, dir + 4, "directory reserved words"},
        {index + 4, be32(good, index + 4) + 4, "index entries"},
        {info + 20, 7, "min/max block"},
        {cmaps + 4, be32(good, cmaps + 4) + 4, "view 0 color map 0: map at"},
        {24, be32(good, 24) + 1, "string table"},
    };
    std::string paths;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        std::string bad = good;
        put_be32(bad, cases[i].at, cases[i].value);
        const std::string path = prefix + ".bad" + std::to_string(i) + ".tip";
        std::ofstream(path, std::ios::binary) << bad;
        paths += " " + path;
    }
    const std::string out = tipdump(paths, 1);
    for (std::size_t i = 0; i < std::size(cases); i++)
        EXPECT_NE(out.find(".bad" + std::to_string(i) + ".tip: " + cases[i].message), std::string::npos)
            << out;
}

// With an executable: its file time stamp and its section table (no debug symbols here).
TEST_F(KestrelTipSetup, ExecutableSectionsAndTimeStamp) {
    const std::string path = prefix + ".exec.tip";
    const ktest::child_result r = ktest::run_child([&] {
        ktest::configure(false);
        setMemAttribute(0, 0xFFFFFFFF, 0, 1);
        FILE *f = std::fopen(KESTREL_FIXTURE_DIR "/hello_cio.out", "rb");
        if (!f) std::_Exit(99);
        exec_file_t *e = new_exec_file();
        u32 entry, little, cio, buffer, exit_addr, args, args_size;
        cload(e, f, &entry, &little, &cio, &buffer, &exit_addr, &args, &args_size);
        std::printf("%u\n", coff_get_time_date(e));
        tip_close(tip_new(std::fopen(path.c_str(), "wb+"), e, 2, 100, 0));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = tipdump(path);
    EXPECT_NE(out.find("timestamp " + r.out), std::string::npos) << out;
    EXPECT_NE(out.find("section 0 name \".text\" address 00010000 size 12 text 1\n"
                       "section 1 name \".cio\" address 00020000 size 64 text 0\n"),
              std::string::npos)
        << out;
}

TEST_F(KestrelTipSetup, UnopenableFileEndsTheRun) {
    const std::string bad = dir.path + "/missing/prog";
    global.out_prefix = const_cast<char *>(bad.c_str());
    const ktest::child_result r = ktest::run_child([] { setup_timeprof("echo"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error opening " + bad + ".i.tip\n");
}

} // namespace
