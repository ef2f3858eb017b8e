/*
 * Exercises the section, string and symbol tables of an object file through a fake format: lookup,
 * deletion, renumbering, sharing of string tails and dumps. The fixture makes one file per test,
 * and the tests fill its tables and read back indexes, offsets or printed text. Deleting only
 * marks an entry; compaction then closes the gaps and hands on a map from old to new indexes,
 * which the tests read as last_map. The load counters also count during setup, so tests reset them
 * just before the calls they measure.
 */
#include "fake_format.h"
#include "file_manager.h"
#include "test_support.h"
#include "text_table.h"

#include <cstring>

namespace {

class TablesTest : public ObjmodelTest {
protected:
    FAKE_FILE *f = nullptr;
    void SetUp() override {
        ObjmodelTest::SetUp();
        // Installing comes before create, because the cast below is unchecked and relies on create
        // answering a FAKE_FILE.
        FAKE_FILE::install();
        f = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM));
    }
    void TearDown() override { delete f; }

    // The file is closed before it is read back, so that buffered output has reached it. Removing
    // it lets a test call this several times under the same name.
    std::string dump_of(std::function<void(MANAGED_FILE *)> fn) {
        std::string p = temp_path("tdump");
        MANAGED_FILE *mf = mf_open(p.c_str(), "w");
        fn(mf);
        mf_close(mf);
        std::string s = read_file(p);
        remove(p.c_str());
        return s;
    }
};

// The mark for a removed entry in an index map, and the answer of current_index for an index it
// cannot map.
const uint32_t X = 0xFFFFFFFFu;

TEST_F(TablesTest, SectionLookupAndBounds) {
    FAKE_SECTION_TABLE *t = f->sections;
    auto *a = static_cast<FAKE_SECTION *>(t->new_section(".text"));
    auto *b = static_cast<FAKE_SECTION *>(t->new_section(".data"));
    auto *c = static_cast<FAKE_SECTION *>(t->new_section(".text"));
    // The first section covers 0x100 to 0x10F. The other two both start at 0x110, but only the
    // last one is loaded, and it ends before 0x118.
    a->run = 0x100, a->size = 0x10;
    b->run = 0x110, b->size = 0x10, b->loaded = false;
    c->run = 0x110, c->size = 0x8;
    t->loads = 0;
    // With three sections, index 3 is the first one out of range. It must be refused before
    // anything is loaded, hence the count of 0 below.
    EXPECT_EQ(t->get_section(3), nullptr);
    EXPECT_EQ(t->loads, 0);
    EXPECT_EQ(t->find_section(".text"), a);
    // The argument 1 passes over the .text at index 0 and reaches the one at index 2.
    EXPECT_EQ(t->find_section(".text", 1), c);
    EXPECT_EQ(t->find_section(".bss"), nullptr);
    EXPECT_EQ(t->find_section_by_address(0x10F), a);
    EXPECT_EQ(t->find_section_by_address(0x110), c) << "the end is outside; unloaded sections are skipped";
    EXPECT_EQ(t->find_section_by_address(0x118), nullptr);
    auto *d = t->new_section(".debug_info");
    EXPECT_FALSE(d->is_loaded());
    EXPECT_EQ(d->get_unit_size(), 8u);
    EXPECT_FALSE(f->has_error()) << "a debug section records no error";
}

TEST_F(TablesTest, DeletionPassesTheIndexMapAndCompacts) {
    FAKE_SECTION_TABLE *t = f->sections;
    for (int i = 0; i < 5; i++) t->new_section(("s" + std::to_string(i)).c_str());
    t->compact();
    EXPECT_EQ(t->load_all_calls, 0) << "nothing pending: nothing loaded";
    // Deleting 1 does not shift the later sections, so the second call still uses the old number
    // 3.
    t->delete_section(1);
    t->delete_section(3);
    EXPECT_EQ(t->get_section(3)->index(), 3u) << "deleted sections stay until compaction";
    t->compact();
    // Old indexes 0, 2 and 4 become 0, 1 and 2, and the two deleted ones map to X.
    EXPECT_EQ(t->last_map, (std::vector<uint32_t>{0, X, 1, X, 2}));
    ASSERT_EQ(t->get_count(), 3u);
    const char *names[] = {"s0", "s2", "s4"};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(t->get_section(i)->index(), i);
        EXPECT_STREQ(t->get_section(i)->name(), names[i]);
        // After compaction the map is the identity again and no deletion mark is left, so a later
        // round starts from the new numbers.
        EXPECT_EQ(t->index_map_entry(i), i);
        EXPECT_FALSE(t->is_deleted(i));
    }
}

// An index taken from a damaged file can be close to 2^32. Growing a map of 4-byte entries to
// reach it would take about 16 GB, so such an index must answer X instead.
TEST_F(TablesTest, IndexesFromTheFileNeverGrowTheMap) {
    FAKE_SECTION_TABLE *t = f->sections;
    t->preset(4);
    EXPECT_EQ(t->current_index(2), 2u);
    EXPECT_EQ(t->current_index(0xFFFFFFF0u), X);
    OF_PTR_ARRAY<uint32_t> short_map(f->mzone(), 4);
    // Only entries 0 and 1 are set, so old index 3 has no entry to look up.
    short_map[0] = 0;
    short_map[1] = 1;
    t->remap_indices(short_map);
    EXPECT_EQ(t->current_index(1), 1u);
    EXPECT_EQ(t->current_index(3), X) << "beyond the map counts as removed";
}

TEST_F(TablesTest, SectionSymbolIsMadeOnce) {
    OF_SECTION *s = f->sections->new_section(".text");
    OF_SYMBOL *a = s->get_section_symbol();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s->get_section_symbol(), a);
    // A count of 1 shows that the second call added no further symbol.
    EXPECT_EQ(f->symbols->get_count(), 1u);
    EXPECT_EQ(a->get_type(), OFST_SECTION);
    EXPECT_EQ(a->get_section(), s);
    EXPECT_STREQ(a->name(), ".text");
}

TEST_F(TablesTest, SectionDumps) {
    EXPECT_EQ(dump_of([&](MANAGED_FILE *mf) { f->sections->dump(mf); }), "");
    // The percent sign would garble the row if the name were ever used as a printf format.
    auto *s = static_cast<FAKE_SECTION *>(f->sections->new_section("10%"));
    s->run = s->load = 0x8000;
    s->size = 0x24;
    s->align = 4;
    EXPECT_EQ(dump_of([&](MANAGED_FILE *mf) { f->sections->dump(mf); }),
              "\n Section Information\n\n"
              "    id name                      load addr  run addr   size align alloc\n"
              "    -- ----                      ---------  --------   ---- ----- -----\n"
              "     0 10%                       0x00008000 0x00008000 0x24     4   Y  \n");
    f->set_verbose_dump(true);
    std::string v = dump_of([&](MANAGED_FILE *mf) { f->sections->dump(mf); });
    EXPECT_NE(
        v.find("    <0> \"10%\"\n       Load Address:        0x00008000  Run Address:        0x00008000\n"),
        std::string::npos);
    EXPECT_NE(v.find("Address Unit Size:  8 bits"), std::string::npos);
    // A bss section has no bytes in the file, so asking for them leaves a warning on the file.
    s->bss = true;
    s->raw_data();
    EXPECT_EQ(f->get_error(), OFE_WARNING);
}

TEST_F(TablesTest, StringTailsAreReused) {
    DATA_MAP pool(f->mzone(), 16);
    FAKE_STRING_TABLE st(f, &pool);
    // "main" and its NUL fill offsets 0 to 4, so "ain" is found at 1 and the pool stays at 5
    // bytes. The empty string does not reuse the NUL at 4 but gets its own at 5.
    EXPECT_EQ(st.add_string("main"), 0u);
    EXPECT_EQ(st.add_string("ain"), 1u);
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_EQ(st.add_string("main"), 0u);
    EXPECT_EQ(st.add_string(""), 5u) << "only proper tails are shared";
    // Enough strings to make the pool move several times; earlier keys stay valid.
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 300; i++) offsets.push_back(st.add_string(("symbol_" + std::to_string(i)).c_str()));
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(st.add_string(("symbol_" + std::to_string(i)).c_str()), offsets[i]);
        // "bol_N" is "symbol_N" without its first three letters, hence the offset plus 3.
        EXPECT_EQ(st.add_string(("bol_" + std::to_string(i)).c_str()), offsets[i] + 3);
    }
    EXPECT_STREQ(st.get_string(2), "in");
    // The pool size is the first offset past the end, and it answers null rather than a pointer.
    EXPECT_EQ(st.get_string(pool.size()), nullptr);

    DATA_MAP empty(f->mzone(), 16);
    FAKE_STRING_TABLE e(f, &empty);
    EXPECT_EQ(e.add_string(""), 0u);
    EXPECT_EQ(empty.size(), 1u);
}

// A tail of several strings names the occurrence the sorted hash rows give (the second
// copy of "_init" here), also in a large table.
TEST_F(TablesTest, SharedTailsKeepTheirOccurrenceInALargeTable) {
    DATA_MAP pool(f->mzone(), 16);
    FAKE_STRING_TABLE st(f, &pool);
    // "x_init" takes 7 bytes with its NUL, so "y_init" starts at 7. "_init" would fit at 1 or at
    // 8, and 8 is the expected answer; "init" then follows at 9.
    EXPECT_EQ(st.add_string("x_init"), 0u);
    EXPECT_EQ(st.add_string("y_init"), 7u);
    EXPECT_EQ(st.add_string("_init"), 8u);
    std::vector<uint32_t> offsets;
    for (int i = 0; i < 6000; i++) offsets.push_back(st.add_string(("name_" + std::to_string(i)).c_str()));
    const uint32_t size = pool.size();
    EXPECT_EQ(st.add_string("_init"), 8u);
    EXPECT_EQ(st.add_string("init"), 9u);
    for (int i = 0; i < 6000; i += 7) {
        EXPECT_EQ(st.add_string(("name_" + std::to_string(i)).c_str()), offsets[i]);
        // "e_N" starts 3 bytes into "name_N", and "_1" below starts 4 bytes into "name_1".
        EXPECT_EQ(st.add_string(("e_" + std::to_string(i)).c_str()), offsets[i] + 3);
    }
    // "_1" first appears in name_1.
    EXPECT_EQ(st.add_string("_1"), offsets[1] + 4);
    // Each string added since the size was taken was already there, whole or as a tail, so the
    // pool must not have grown.
    EXPECT_EQ(pool.size(), size);
}

class FIRST_FOUR : public OF_STRING_TABLE_MANAGER {
public:
    using OF_STRING_TABLE_MANAGER::OF_STRING_TABLE_MANAGER;
    // Strings start at offset 4 here. Adding "x" to an empty pool first fills bytes 0 to 3 with
    // zeros, which makes 6 bytes with the NUL.
    uint32_t get_first_offset() override { return 4; }
};

TEST_F(TablesTest, StringTablesReadFromAFileAndFirstOffsets) {
    DATA_MAP pool(f->mzone(), 16);
    // The length 6 includes the NUL of the literal. The pool is filled before the manager is used,
    // so finding "out" at 2 shows that strings already in the pool are indexed too.
    pool.assign("a.out", 6);
    FAKE_STRING_TABLE st(f, &pool);
    EXPECT_EQ(st.add_string("out"), 2u);
    EXPECT_EQ(pool.size(), 6u);

    DATA_MAP p4(f->mzone(), 16);
    FIRST_FOUR four(&p4, f->mzone());
    EXPECT_EQ(four.add_string("x"), 4u);
    ASSERT_EQ(p4.size(), 6u);
    EXPECT_EQ(memcmp(p4.data(), "\0\0\0\0x\0", 6), 0);
}

TEST_F(TablesTest, StringDumpSplitsLongStrings) {
    DATA_MAP pool(f->mzone(), 16);
    FAKE_STRING_TABLE st(f, &pool);
    // The 130 characters print as rows of 60, 60 and 10. The b and c stand at the first character
    // of the second and third row, so a break in the wrong place changes the text.
    std::string s130(130, 'a');
    s130[60] = 'b';
    s130[120] = 'c';
    st.add_string("ab");
    st.add_string(s130.c_str());
    std::string out = dump_of([&](MANAGED_FILE *mf) { st.dump(mf); });
    // The opening quote, or a blank in later rows, takes one column, so a full row is 61 wide. The
    // last row has 12 characters and 49 blanks of padding, and "ab" with its quotes has 4 and 57.
    std::string row1 = "\"" + s130.substr(0, 60), row2 = " " + s130.substr(60, 60),
                row3 = " " + s130.substr(120) + "\"";
    EXPECT_EQ(out, "\n String Table\n\n"
                   "    offset  string" +
                       std::string(55, ' ') +
                       "\n"
                       "    ------  ------" +
                       std::string(55, ' ') +
                       "\n"
                       "         0  \"ab\"" +
                       std::string(57, ' ') +
                       "\n"
                       "         3  " +
                       row1 +
                       "\n"
                       "            " +
                       row2 +
                       "\n"
                       "            " +
                       row3 + std::string(49, ' ') + "\n");
}

TEST_F(TablesTest, SymbolLookupAndRenumbering) {
    FAKE_SYMBOL_TABLE *t = f->symbols;
    OF_SECTION *text = f->sections->new_section(".text");
    auto *a = static_cast<FAKE_SYMBOL *>(t->new_symbol());
    a->set_name("main");
    // A wide symbol takes two indexes, here 1 and 2, so the next symbol gets 3 and the count is 4.
    auto *w = t->new_wide_symbol();
    w->set_name("wide");
    auto *c = static_cast<FAKE_SYMBOL *>(t->new_symbol());
    c->set_name("main");
    c->set_section(text);
    EXPECT_EQ(t->get_count(), 4u);
    t->loaded.clear();
    EXPECT_EQ(t->find_symbol("main"), a);
    EXPECT_EQ(t->find_symbol("main", 1), c);
    EXPECT_EQ(t->find_symbol("main", 4), nullptr);
    t->loaded.clear();
    // A name that is not there forces a search through the whole table, which shows each index
    // that gets loaded.
    EXPECT_EQ(t->find_symbol("nothing"), nullptr);
    EXPECT_EQ(t->loaded, (std::vector<uint32_t>{0, 1, 3})) << "the auxiliary index is never loaded";
    EXPECT_EQ(c->get_section(), text);

    // Delete the wide entry between two single ones.
    t->delete_symbol(1);
    t->compact();
    ASSERT_EQ(t->get_count(), 2u);
    EXPECT_EQ(t->last_map[0], 0u);
    EXPECT_EQ(t->last_map[1], X);
    EXPECT_EQ(t->last_map[3], 1u);
    EXPECT_EQ(t->get_symbol(1), c);
    EXPECT_EQ(c->index(), 1u);

    // Insert before the first entry.
    OF_SYMBOL *n = t->insert_symbol(0);
    EXPECT_EQ(t->get_symbol(0), n);
    EXPECT_EQ(a->index(), 1u);
    EXPECT_EQ(c->index(), 2u);
    // The new symbol takes index 0 and pushes the others up by one, so old 0 and 1 map to 1 and 2.
    EXPECT_EQ(t->last_map, (std::vector<uint32_t>{1, 2}));
}

TEST_F(TablesTest, SectionRemovalDeletesItsSymbols) {
    FAKE_SYMBOL_TABLE *t = f->symbols;
    for (int i = 0; i < 3; i++) f->sections->new_section(("s" + std::to_string(i)).c_str());
    // Symbol i refers to section i, so marking section 2 as removed in the map must delete just
    // the third symbol.
    for (uint32_t i = 0; i < 3; i++) static_cast<FAKE_SYMBOL *>(t->new_symbol())->section_id = i;
    OF_PTR_ARRAY<uint32_t> map(f->mzone(), 4);
    map[0] = 0, map[1] = 1, map[2] = X;
    EXPECT_EQ(t->remap_section_ids(map), 0);
    EXPECT_EQ(t->get_count(), 2u);
    // A section id from the file beyond the map counts as removed too.
    static_cast<FAKE_SYMBOL *>(t->get_symbol(1))->section_id = 1000;
    t->remap_section_ids(map);
    EXPECT_EQ(t->get_count(), 1u);
}

TEST_F(TablesTest, ResolutionChainsEndEvenWhenTheyLoop) {
    FAKE_SYMBOL_TABLE *t = f->symbols;
    OF_SYMBOL *a = t->new_symbol(), *b = t->new_symbol(), *c = t->new_symbol();
    EXPECT_EQ(a->resolve(), a);
    a->set_resolution(b);
    b->set_resolution(c);
    EXPECT_EQ(a->resolve(), c);
    // This closes the ring a, b, c, a. Where the walk stops is left open; it only has to end on a
    // member of the ring.
    c->set_resolution(a);
    OF_SYMBOL *end = a->resolve(); // must return
    EXPECT_TRUE(end == a || end == b || end == c);
}

TEST_F(TablesTest, SymbolSectionOfAnotherFileIsRefused) {
    auto *other = static_cast<FAKE_FILE *>(OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM));
    OF_SECTION *foreign = other->sections->new_section(".x");
    OF_SYMBOL *s = f->symbols->new_symbol();
    // A section of another file is not stored, so the symbol keeps no pointer to it when that file
    // is deleted below.
    s->set_section(foreign);
    EXPECT_FALSE(s->has_section());
    s->set_section(nullptr);
    EXPECT_FALSE(s->has_section());
    delete other;
    // The name lookups answer "unknown" for 0 and for a number past their last entry; for types, 5
    // is still named and 6 is not.
    EXPECT_STREQ(symbol_kind_name(0), "unknown");
    EXPECT_STREQ(symbol_kind_name(6), "unknown");
    EXPECT_STREQ(symbol_binding_name(0), "unknown");
    EXPECT_STREQ(symbol_type_name(6), "unknown");
    EXPECT_STREQ(symbol_type_name(5), "common");
}

TEST_F(TablesTest, SymbolDump) {
    EXPECT_EQ(dump_of([&](MANAGED_FILE *mf) { f->symbols->dump(mf); }), "");
    OF_SECTION *text = f->sections->new_section(".text");
    auto *s = static_cast<FAKE_SYMBOL *>(f->symbols->new_symbol());
    s->set_name("main");
    s->value = 0x8000;
    s->set_section(text);
    // This symbol has no name, value or section, and its row shows the texts printed in their
    // place.
    f->symbols->new_symbol();
    EXPECT_EQ(dump_of([&](MANAGED_FILE *mf) { f->symbols->dump(mf); }),
              "\n Symbol Table\n\n"
              "    id name            value      kind    section         binding type\n"
              "    -- ----            -----      ----    -------         ------- ----\n"
              "     0 main            0x00008000 defined .text           global  none\n"
              "     1 (no name)       0x00000000 defined N/A             global  none\n");
}

} // namespace
