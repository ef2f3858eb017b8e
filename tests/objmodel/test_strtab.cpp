// String-table offsets for repeated and tail-shared texts, checked against the rule run
// on a hash table of 4099 rows holding every string and proper tail: a new entry goes
// before the equal entry the rows' bisection meets, and a lookup answers the first of the
// equal run.

#include "CONTAINERS/pqmhash.h"
#include "data_map.h"
#include "file_manager.h"
#include "of_string_table.h"
#include "of_support.h"
#include "test_support.h"

#include <cstring>
#include <string>
#include <deque>
#include <vector>

namespace {

// The rule run on the hash table itself: every string and tail an entry, keyed by its text.
class SORTED_ROWS {
public:
    explicit SORTED_ROWS(MZONE *zone) : rows(zone, SHASH::str_hash, SHASH::str_cmp, 4099) {}
    uint32_t add(const std::string &s) {
        if (SLIST::NODE *n = rows.find(static_cast<const void *>(s.c_str())))
            return *SHASH_ITEM(n, uint32_t *);
        const uint32_t at = static_cast<uint32_t>(pool.size());
        pool += s;
        pool += '\0';
        index(at, s);
        return at;
    }
    void read(const std::string &bytes) {
        pool = bytes;
        for (size_t o = 0; o < pool.size();) {
            size_t nul = pool.find('\0', o);
            if (nul == std::string::npos) break;
            index(static_cast<uint32_t>(o), pool.substr(o, nul - o));
            o = nul + 1;
        }
    }
    std::string pool;

private:
    void index(uint32_t at, const std::string &s) {
        for (size_t k = 0; k < s.size() || (k == 0 && s.empty()); k++) {
            texts.push_back(s.substr(k));
            offsets.push_back(at + static_cast<uint32_t>(k));
            rows.add(static_cast<const void *>(texts.back().c_str()), &offsets.back());
            if (s.empty()) break;
        }
    }
    SHASH rows;
    std::deque<std::string> texts;
    std::deque<uint32_t> offsets;
};

class StrtabTest : public ObjmodelTest {
protected:
    MZONE *zone = nullptr;
    void SetUp() override {
        ObjmodelTest::SetUp();
        zone = of_new_zone(4096);
    }
    void TearDown() override { of_delete_zone(zone); }
};

// Names like a large program's: shared prefixes and suffixes, counters, repeats, and
// enough of them that rows hold many texts beside a repeated tail.
std::vector<std::string> program_names(int n) {
    std::vector<std::string> names;
    const char *stems[] = {"_init", "_fini", "main", "x_", "get_value", "__aeabi_", ""};
    for (int i = 0; i < n; i++) {
        names.push_back(std::string(stems[i % 7]) + std::to_string(i % 97));
        names.push_back("function_" + std::to_string(i));
        if (i % 5 == 0) names.push_back(std::to_string(i % 13));
        if (i % 11 == 0) names.push_back("");
    }
    return names;
}

TEST_F(StrtabTest, RepeatedTailsNameTheOccurrenceTheSortedRowsGive) {
    DATA_MAP pool(zone, 16);
    OF_STRING_TABLE_MANAGER st(&pool, zone);
    // The second copy of "1" goes before the first and is the one answered.
    EXPECT_EQ(st.add_string("a1"), 0u);
    EXPECT_EQ(st.add_string("b1"), 3u);
    EXPECT_EQ(st.add_string("1"), 4u);
    EXPECT_EQ(st.add_string("x_init"), 6u);
    EXPECT_EQ(st.add_string("y_init"), 13u);
    EXPECT_EQ(st.add_string("z_init"), 20u);
    EXPECT_EQ(st.add_string("w_init"), 27u);
    // Runs of one and two are met at their start, a run of three in its middle: the copy
    // from z_init is answered, not the first one.
    EXPECT_EQ(st.add_string("_init"), 21u);
    EXPECT_EQ(st.add_string("init"), 22u);
    EXPECT_EQ(pool.size(), 34u);
}

TEST_F(StrtabTest, ManyNamesGiveTheSortedRowsOffsets) {
    DATA_MAP pool(zone, 16);
    OF_STRING_TABLE_MANAGER st(&pool, zone);
    SORTED_ROWS model(zone);
    int differ = 0;
    for (const std::string &s : program_names(6000)) {
        const uint32_t want = model.add(s), got = st.add_string(s.c_str());
        if (got != want && differ++ < 5) ADD_FAILURE() << "\"" << s << "\": " << got << ", model " << want;
    }
    EXPECT_EQ(differ, 0);
    ASSERT_EQ(pool.size(), model.pool.size());
    EXPECT_EQ(memcmp(pool.data(), model.pool.data(), pool.size()), 0);
}

// A cleared table answers like a new one: nothing of the first filling is remembered.
TEST_F(StrtabTest, ClearedTableGivesTheSortedRowsOffsets) {
    DATA_MAP pool(zone, 16);
    OF_STRING_TABLE_MANAGER st(&pool, zone);
    for (const std::string &s : program_names(3000)) st.add_string(s.c_str());
    st.clear();
    SORTED_ROWS model(zone);
    int differ = 0;
    std::vector<std::string> names = program_names(2000);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const uint32_t want = model.add(*it), got = st.add_string(it->c_str());
        if (got != want && differ++ < 5) ADD_FAILURE() << "\"" << *it << "\": " << got << ", model " << want;
    }
    EXPECT_EQ(differ, 0);
    ASSERT_EQ(pool.size(), model.pool.size());
    EXPECT_EQ(memcmp(pool.data(), model.pool.data(), pool.size()), 0);
}

// A table read from a file, holding repeats of its own, is indexed in pool order.
TEST_F(StrtabTest, TableReadFromAFileGivesTheSortedRowsOffsets) {
    std::string bytes;
    for (const std::string &s : program_names(800)) bytes += s + '\0';
    DATA_MAP pool(zone, 16);
    pool.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
    OF_STRING_TABLE_MANAGER st(&pool, zone);
    SORTED_ROWS model(zone);
    model.read(bytes);
    int differ = 0;
    for (const std::string &s : program_names(1600)) {
        const uint32_t want = model.add(s), got = st.add_string(s.c_str());
        if (got != want && differ++ < 5) ADD_FAILURE() << "\"" << s << "\": " << got << ", model " << want;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(pool.size(), model.pool.size());
}

// A table read from a damaged file whose last string lacks its NUL dumps that string as
// far as the table goes, without reading past it or reporting a read error.
TEST_F(StrtabTest, DumpOfAnUnterminatedLastString) {
    DATA_MAP pool(zone, 16);
    pool.assign("ab\0cd", 5);
    OF_STRING_TABLE_MANAGER st(&pool, zone);
    const std::string path = temp_path("strdump");
    MANAGED_FILE *mf = mf_open(path.c_str(), "w");
    std::string said = reports([&] { st.dump(mf); });
    mf_close(mf);
    const std::string out = read_file(path);
    remove(path.c_str());
    EXPECT_EQ(said, "");
    EXPECT_NE(out.find("         3  \"cd\""), std::string::npos) << out;
}

} // namespace
