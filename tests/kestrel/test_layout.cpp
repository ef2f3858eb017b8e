// The program-cache conflict graph over a small function table: the empty graph, the ideal
// LRU's capacity, conflicts counted once per other function, profiling off, and the XML and
// plain outputs.
#include "cload.h"
#include "kestrel_test_util.h"
#include "layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// alpha: 40 bytes, beta: 128, gamma: 64; numbers 0, 1, 2; anything else is "unknown" (3).
exec_file_t *functions_table() {
    // Built on the first call and shared by the tests, which must therefore not change it.
    static exec_file_t *e = [] {
        exec_file_t *x = new_exec_file();
        // The end address is that of the last 4-byte instruction, so the size is 0x1024 + 4 -
        // 0x1000 = 40 bytes.
        create_function(x, "alpha", 0x1000, 0x1024, 0x1000, "a.c");
        create_function(x, "beta", 0x2000, 0x207C, 0x2000, "b.c");
        create_function(x, "gamma", 0x3000, 0x303C, 0x3000, "c.c");
        return x;
    }();
    return e;
}

class ConflictGraphTest : public ::testing::Test {
protected:
    // The settings follow reset_state() so that the reset cannot undo them. The graph has its own
    // reset, called here and again in TearDown, so no counts pass from one test to the next.
    void SetUp() override {
        ktest::reset_state();
        reset_conflict_graph();
        global.exec_file = functions_table();
        global.conflict_graph_on = 1;
        global.prof_counting = 1;
        global.conflict_segment_size = 128;
        global.conflict_block_size = 32;
    }
    void TearDown() override { reset_conflict_graph(); }

    // Runs `address` as the executing function's code.
    static void fetch(u32 address) {
        // The active function has to be set first, since the block reference is charged to it.
        set_active_function(address);
        block_reference(address);
    }
    static std::string printed() {
        FILE *f = std::tmpfile();
        print_conflicts(f);
        std::rewind(f);
        std::string s;
        // ch is an int so that EOF stays distinct from every byte value.
        for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
        std::fclose(f);
        return s;
    }
    // Pairs are unordered: add_conflict(0, 1) is printed with source 1 and destination 0, the
    // higher number first. The pair 2 and 0 is added second but printed first, as it has the
    // largest weight. Number 3 is the "unknown" vertex.
    static void golden_counts() {
        init_functions();
        add_conflict(0, 1);
        for (int i = 0; i < 3; ++i) add_conflict(2, 0);
        add_conflict(1, 2);
        add_conflict(3, 1);
    }
};

TEST_F(ConflictGraphTest, EmptyGraph) {
    EXPECT_EQ(printed(), "Conflict graph empty\n");
    global.prof_counting = 0;
    // With profiling on, the third and fourth fetches would each count a conflict.
    for (u32 a : {0x1000u, 0x2000u, 0x1000u, 0x2000u}) fetch(a); // conflicts while profiling is off
    EXPECT_EQ(printed(), "Conflict graph empty\n");
}

TEST_F(ConflictGraphTest, CapacityKeepsOneBlockLess) {
    static cache_st program_cache{};
    // Setting a program cache brings the capacity limit into play; without one,
    // OneConflictPerOtherFunction keeps six blocks resident.
    global.l1p_cache = &program_cache; // capacity 128 / 32 = 4
    // The fourth block pushes out 0x1000, so three remain: 0x2040, 0x2020 and 0x2000.
    for (u32 a : {0x1000u, 0x2000u, 0x2020u, 0x2040u}) fetch(a);
    EXPECT_EQ(conflict_resident_blocks(), 3u);
    fetch(0x1000); // evicted: a miss, no conflict
    EXPECT_EQ(conflict_count(0, 1), 0u);
    // Still resident, with alpha's 0x1000 more recent than it, so this hit counts one conflict
    // between beta and alpha.
    fetch(0x2040);
    EXPECT_EQ(conflict_count(0, 1), 1u);
}

// The first two fetches are new blocks and count nothing. From the third on, each fetch finds the
// other function's block above its own and adds one, all on a single edge.
TEST_F(ConflictGraphTest, AlternatingFunctionsCountPerReturn) {
    std::vector<u32> counts;
    for (u32 a : {0x1000u, 0x2000u, 0x1000u, 0x2000u, 0x1000u}) {
        fetch(a);
        counts.push_back(conflict_count(0, 1));
    }
    EXPECT_EQ(counts, (std::vector<u32>{0, 0, 1, 2, 3}));
    EXPECT_EQ(conflict_edge_count(), 1u);
    EXPECT_EQ(conflict_total(), 3.0);
}

TEST_F(ConflictGraphTest, OneConflictPerOtherFunction) {
    // On the return to 0x1000, three blocks of beta and two of gamma lie above it, yet each
    // function counts once. Beta and gamma have no conflict because neither is fetched again after
    // the other.
    for (u32 a : {0x1000u, 0x2000u, 0x2020u, 0x2040u, 0x3000u, 0x3020u, 0x1000u}) fetch(a);
    EXPECT_EQ(conflict_count(0, 1), 1u);
    EXPECT_EQ(conflict_count(0, 2), 1u);
    EXPECT_EQ(conflict_count(1, 2), 0u);
    EXPECT_EQ(conflict_total(), 2.0);
}

// If the uncounted fetch left the order alone, the last fetch would still find beta above alpha
// and count 1.
TEST_F(ConflictGraphTest, UncountedReferenceStillMovesToFront) {
    fetch(0x1000);
    fetch(0x2000);
    global.prof_counting = 0;
    fetch(0x1000);
    global.prof_counting = 1;
    fetch(0x1000); // already most recent: beta's block is no longer above it
    EXPECT_EQ(conflict_count(0, 1), 0u);
}

TEST_F(ConflictGraphTest, XmlOutput) {
    char prog[] = "prog.out";
    global.prog_file = prog;
    global.xml_output = 1;
    golden_counts();
    // Vertex sizes are rounded up to whole 32-byte blocks, so alpha's 40 bytes are printed as 64.
    EXPECT_EQ(printed(),
              "<?program_cache_conflict_graph version=\"1\"?>\n"
              "<ProgramCacheConflictGraph outfile=\"prog.out\" segment_size=\"128\" block_size=\"32\" >\n"
              "  <Vertices>\n"
              "    <Vertex filename=\"a.c\" name=\"alpha\" id=\"0\" size=\"64\"/>\n"
              "    <Vertex filename=\"b.c\" name=\"beta\" id=\"1\" size=\"128\"/>\n"
              "    <Vertex filename=\"c.c\" name=\"gamma\" id=\"2\" size=\"64\"/>\n"
              "    <Vertex filename=\"unknown\" name=\"unknown\" id=\"3\" size=\"0\"/>\n"
              "  </Vertices>\n"
              "  <Edges>\n"
              "    <Edge weight=\"3.0\" src_id=\"2\" dst_id=\"0\"/>\n"
              "    <Edge weight=\"1.0\" src_id=\"1\" dst_id=\"0\"/>\n"
              "    <Edge weight=\"1.0\" src_id=\"2\" dst_id=\"1\"/>\n"
              "    <Edge weight=\"1.0\" src_id=\"3\" dst_id=\"1\"/>\n"
              "  </Edges>\n"
              "</ProgramCacheConflictGraph>\n");
}

// Same counts and order as the XML, but weights are printed without a decimal and file names are
// left out.
TEST_F(ConflictGraphTest, PlainListing) {
    golden_counts();
    EXPECT_EQ(printed(), "alpha    // 64\n"
                         "beta    // 128\n"
                         "gamma    // 64\n"
                         "unknown    // 0\n"
                         "gamma -- alpha    // 3\n"
                         "beta -- alpha    // 1\n"
                         "gamma -- beta    // 1\n"
                         "unknown -- beta    // 1\n");
}

// With conflict_by_section set, sections take the place of functions as vertices. The second fetch
// of 0x1000 finds the block of b.obj above its own, which gives the one edge from 1 to 0.
TEST_F(ConflictGraphTest, SectionsAsVertices) {
    static exec_file_t *sections = [] {
        exec_file_t *x = new_exec_file();
        add_section(x, ".text", "a.obj", 0x1000, 0x40);
        add_section(x, ".text", "b.obj", 0x2000, 0x20);
        // Gives the sections the ids 0 and 1 that the expected vertex and edge use, so it follows
        // both add_section() calls.
        number_sections(x);
        return x;
    }();
    global.exec_file = sections;
    global.conflict_by_section = 1;
    global.xml_output = 1;
    for (u32 a : {0x1000u, 0x2000u, 0x1000u}) fetch(a);
    const std::string out = printed();
    EXPECT_NE(out.find("    <Vertex filename=\"\" name=\".mysect0:{a.obj(.text)}\" id=\"0\" size=\"64\"/>\n"),
              std::string::npos);
    EXPECT_NE(out.find("    <Edge weight=\"1.0\" src_id=\"1\" dst_id=\"0\"/>\n"), std::string::npos);
}

} // namespace
