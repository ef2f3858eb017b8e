/*
 * Checks a COFF reader and writer against small object files from a generator script. A test reads
 * a fixture into a COFF_FILE and inspects it, or edits it, writes it out and reads the result into
 * a second COFF_FILE. Section data, relocations and symbols are loaded on demand, so the order of
 * calls within a test is often part of what it checks. Errors go through the process-wide USER_MSG
 * object to stderr, which tests capture where they expect a message. Fatal errors end the process,
 * so they are tested in child processes.
 */
#include "coff_fil.h"
#include "dwarf_debug.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Scratch files are per process, so parallel runs never share one.
std::string tmp_path(const std::string &name) {
    return testing::TempDir() + "qdx_coff_" + std::to_string(getpid()) + "_" + name + ".out";
}

// Fixtures come from the independent Python generator, made once per process.
std::string fixture(const std::string &name) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    std::string out = tmp_path(name);
    // The path is stored before the generator runs, so a failing generator is reported once and
    // later callers get the same path without another attempt.
    made[name] = out;
    std::string cmd = TEST_PYTHON3 " " TEST_SOURCE_DIR "/tests/tools/coff_gen.py " + name + " " + out;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return out;
}

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the first symbol of that name in table order, or null. Tests use the null result to show
// that a symbol is gone, so nodes without an item are passed over.
COFF_SYMBOL *sym_named(COFF_FILE &cf, const std::string &name) {
    for (SLIST::NODE *n = cf.symbol_table()->first_sym(); n; n = n->next)
        if (auto *s = static_cast<COFF_SYMBOL *>(n->item); s && name == s->name()) return s;
    return nullptr;
}

// Turns relocations into text that does not depend on symbol indexes: the symbol's name for a
// symbol relocation, "-" if it has none, and the type name for the rest. Lists taken before and
// after a renumbering, or from files of either byte order, can then be compared directly.
std::vector<std::string> reloc_names(COFF_SECTION *s) {
    std::vector<std::string> v;
    EACH_OBJECT_IN_SLIST(s->reloc_list(), r, COFF_RELOC *)
    v.push_back(r->is_sym_rel() ? (r->sym() ? r->sym()->name() : "-") : COFF_RELOC::type_name(r->rtype()));
    return v;
}

// Finds a section by its position, counted from 1, and gives null past the end. Tests need this
// when the name itself is in doubt, as with a long name whose string table cannot be read. The
// list is local, but the section returned belongs to cf and lives on with it.
COFF_SECTION *nth(COFF_FILE &cf, int n) {
    SLIST all;
    cf.get_sections(&all);
    for (SLIST::NODE *p = all.begin(); p; p = p->next)
        if (--n == 0) return static_cast<COFF_SECTION *>(p->item);
    return nullptr;
}

class Coff : public testing::Test {
protected:
    // The error count in USER_MSG is shared by the whole process and write() returns it, so
    // without this reset an error provoked by one test would make a later test's successful write
    // look failed.
    void SetUp() override { USER_MSG::reset_for_tests(); }
};

TEST_F(Coff, HeadersSectionsAndLazyParts) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("basic").c_str()), 0);
    EXPECT_EQ(cf.fh_nscns(), 5);
    EXPECT_EQ(cf.ofh_entrypt(), 0x8000);
    EXPECT_FALSE(cf.is_big_e());
    COFF_SECTION *data = cf.get_section(".data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(cf.get_section(0x80000004ul), data); // addresses from 0x80000000 up
    EXPECT_EQ(cf.get_section(0x80000008ul), nullptr);
    EXPECT_EQ(cf.get_section(0x8003ul), cf.get_section(".text"));
    EXPECT_EQ(cf.get_section(0x3ul), nullptr); // .debug_info is a copy section
    EXPECT_TRUE(cf.contains_dwarf_info());
    // This has to come before anything that needs a symbol: reading the headers and finding
    // sections must leave the symbol table unloaded.
    EXPECT_FALSE(cf.symbol_table()->is_loaded());
    EXPECT_EQ(cf.get_section(".bss")->size_in_octets(), 0x40u);
    EXPECT_FALSE(cf.get_section(".bss")->has_raw_data());
    EXPECT_EQ(cf.get_section(".text")->sh_nreloc(), 4u); // counted without loading
    COFF_RELOC *r = cf.get_section(".text")->find_one_reloc(0x8008, RE_PUSHUK);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value(), 0x12345678u);
    // Type 0 asks for no particular type and here gives the RE_PUSH entry, one of three at 0x8008.
    // A type that none of the three has, such as 0x11, gives null.
    EXPECT_EQ(cf.get_section(".text")->find_one_reloc(0x8008, 0)->rtype(), RE_PUSH);
    EXPECT_EQ(cf.get_section(".text")->find_one_reloc(0x8008, 0x11), nullptr);
    SLIST at;
    cf.get_section(".text")->find_relocs(&at, 0x8008);
    EXPECT_EQ(at.size(), 3);
    DWARF_DEBUG *d = cf.debug();
    EXPECT_EQ(d, cf.debug());
    EXPECT_EQ(d->info_section(), cf.get_section(".debug_info"));
    EXPECT_EQ(d->line_section(), nullptr);
}

TEST_F(Coff, ByteSwappedFileReadsTheSame) {
    COFF_FILE le, be;
    ASSERT_EQ(le.read(fixture("debug").c_str()), 0);
    ASSERT_EQ(be.read(fixture("debug_be").c_str()), 0);
    EXPECT_FALSE(le.is_byte_swapped());
    EXPECT_TRUE(be.is_byte_swapped());
    COFF_SYMBOL *a = sym_named(le, ".bf"), *b = sym_named(be, ".bf");
    ASSERT_TRUE(a && b);
    // The two files store these fields in opposite byte orders, so equal bytes show that the entry
    // was converted field by field while it was loaded.
    EXPECT_EQ(memcmp(a->aux_bytes(), b->aux_bytes(), AUXESZ), 0);
    COFF_SYMBOL *f = sym_named(be, "_f");
    EXPECT_EQ(f->func_lnno(), 10);
    EXPECT_EQ(f->func_lcnt(), 2);
    EXPECT_EQ(f->func_regmask(), 0x30u);
    EXPECT_EQ(f->func_framesize(), 16u);
    SLIST lines;
    f->func_lnnos(&lines);
    // Three entries for a line count of 2: the entry that names the function comes first, then its
    // two lines.
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(reloc_names(le.get_section(".text")), reloc_names(be.get_section(".text")));
    // The header counts table entries, auxiliary ones included, so sym_count() has to count them
    // as well to agree.
    EXPECT_EQ(le.symbol_table()->sym_count(), le.fh_nsyms());
}

TEST_F(Coff, StringTableFailureSpoilsOnlyItsOwnFile) {
    for (const char *bad : {"strtab_len0", "strtab_len2", "strtab_past_end", "strtab_short"}) {
        COFF_FILE broken;
        testing::internal::CaptureStderr();
        EXPECT_EQ(broken.read(fixture(bad).c_str()), -1) << bad;
        testing::internal::GetCapturedStderr();
        // The sixth section's name is kept in the string table, so it falls back to "unknown"
        // while the section itself stays in the list.
        EXPECT_STREQ(nth(broken, 6)->name(), "unknown");
        EXPECT_TRUE(broken.string_table_unreadable());
    }
    COFF_FILE empty;
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.read(fixture("strtab_len4").c_str()), -1); // the names are missing, nothing overruns
    testing::internal::GetCapturedStderr();
    // A length of 4 covers just the length word, which makes a valid but empty table. The read
    // still fails because names point into it, yet the table does not count as unreadable.
    EXPECT_FALSE(empty.string_table_unreadable());
    COFF_FILE good;
    ASSERT_EQ(good.read(fixture("longname").c_str()), 0);
    EXPECT_STREQ(nth(good, 6)->name(), ".a_long_section_name");
    EXPECT_NE(sym_named(good, "a_rather_long_symbol_name"), nullptr);
    EXPECT_EQ(good.string(2), nullptr);      // the length word holds no string
    EXPECT_EQ(good.string(100000), nullptr); // beyond the table
}

TEST_F(Coff, SectionWithoutSymbolsFindsStringsAfterTheFurthestBlock) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("nosyms").c_str()), 0);
    // The string table is normally located from the end of the symbol table. With a symbol pointer
    // of 0 that is not possible, so the long name below resolves only if the table was found
    // another way.
    EXPECT_EQ(cf.fh_symptr(), 0);
    EXPECT_STREQ(nth(cf, 6)->name(), ".a_long_section_name");
}

TEST_F(Coff, NarrowAndWideUnits) {
    COFF_FILE odd, wide;
    ASSERT_EQ(odd.read(fixture("mwidth3").c_str()), 0);
    COFF_SECTION *s = odd.get_section(".odd");
    EXPECT_EQ(s->size_in_words(), 10u); // below 8 bits counts as 8-bit units
    EXPECT_EQ(odd.get_section(0xB009ul), s);
    ASSERT_EQ(wide.read(fixture("mwidth16").c_str()), 0);
    s = wide.get_section(".odd");
    EXPECT_EQ(s->size_in_octets(), 10u);
    // With 16-bit units each address covers two octets, so 10 octets make 5 words; in the 8-bit
    // case above, both counts would be 10.
    EXPECT_EQ(s->size_in_words(), 5u);
    EXPECT_EQ(s->sh_mwidth(), 16);
}

TEST_F(Coff, OptionalHeaderOfOtherSize) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("opthdr40").c_str()), 0);
    // A header of 40 bytes is not the layout the reader knows, so the entry point reads as -1. Its
    // size still has to be honoured, or the section headers would be read from the wrong place.
    EXPECT_EQ(cf.ofh_entrypt(), -1);
    EXPECT_STREQ(nth(cf, 1)->name(), ".text"); // headers found after the 40 bytes
}

TEST_F(Coff, HugeSectionIsCappedByTheFile) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("huge").c_str()), 0);
    COFF_SECTION *s = cf.get_section(".huge");
    testing::internal::CaptureStderr();
    // Loading the data is what brings the size down to what the file could supply, so the size is
    // checked after this call and not before it.
    unsigned char *p = s->raw_data();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pfread read"), std::string::npos);
    EXPECT_LT(s->size_in_octets(), 100000u);
    EXPECT_TRUE(p != nullptr);
}

TEST_F(Coff, HeaderInsideALargerStream) {
    std::string path = fixture("prefixed");
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 100, SEEK_SET);
    {
        // The model loads sections and symbols from f when they are asked for, so its scope ends
        // before the stream is closed. The stream's position at the call to read() becomes the
        // header offset, and offsets in the file count from there.
        COFF_FILE cf;
        ASSERT_EQ(cf.read(f), 0);
        EXPECT_EQ(cf.header_offset(), 100);
        COFF_SECTION *t = cf.get_section(".text");
        t->seek(0);
        EXPECT_EQ(t->UINT32_read(), 0x03020100u);
        EXPECT_NE(sym_named(cf, "C$$EXIT"), nullptr);
    }
    fclose(f);
}

TEST_F(Coff, CursorNumbersAndStrings) {
    COFF_FILE cf;
    COFF_SECTION *s = cf.new_section(".debug_line");
    s->ULEB128_write(624485);
    s->SLEB128_write(-123456);
    // These values sit on either side of the one-byte limit. Bit 6 of the last byte is the sign,
    // so 64 as the single byte 0x40 would read back as -64; it needs 0xC0 0x00. In the same way
    // -64 fits in one byte and -65 takes two.
    const int32_t sleb[] = {63, 64, -64, -65};
    for (int32_t v : sleb) s->SLEB128_write(v);
    const unsigned char want[] = {0xE5, 0x8E, 0x26, 0xC0, 0xBB, 0x78, 0x3F, 0xC0, 0x00, 0x40, 0xBF, 0x7F};
    ASSERT_EQ(s->size_in_octets(), sizeof want);
    EXPECT_EQ(memcmp(s->raw_data(), want, sizeof want), 0);
    EXPECT_EQ(COFF_SECTION::ULEB128_size(624485), 3);
    EXPECT_EQ(COFF_SECTION::SLEB128_size(-65), 2);
    s->seek(0);
    EXPECT_EQ(s->ULEB128_read(), 624485u);
    EXPECT_EQ(s->SLEB128_read(), -123456);
    for (int32_t v : sleb) EXPECT_EQ(s->SLEB128_read(), v);
    EXPECT_TRUE(s->eos());

    s->UINT32_write(0x01020304);
    // The cursor was at the end, so the write appended four bytes; stepping back over them lets
    // the raw read show their order in memory.
    s->seek(s->tell() - 4);
    unsigned char b[4];
    EXPECT_EQ(s->read(b, 4), 4u);
    EXPECT_EQ(b[0], 0x04); // little-endian target
    const unsigned char be[] = {1, 2, 3, 4};
    uint32_t v;
    // The last argument says that the source bytes are big-endian; read the other way, they would
    // give 0x04030201.
    COFF_SECTION::UINT32_read(be, &v, true);
    EXPECT_EQ(v, 0x01020304u);

    size_t at = s->tell();
    s->string_write("a");
    s->string_write(std::string("bc"));
    s->string_write("");
    // Each string is stored with its terminator: 2 bytes for "a", 3 for "bc" and 1 for the empty
    // string make 6.
    EXPECT_EQ(s->tell(), at + 6);
    s->seek(at);
    // Counting stops at the empty string, which serves as the end of a list, and leaves the cursor
    // where it was. Started on that last zero byte, the count below is 0.
    EXPECT_EQ(s->string_count(), 2u);
    EXPECT_EQ(s->tell(), at);
    char *str = s->string_read();
    EXPECT_STREQ(str, "a");
    // string_read() returns allocated memory that the caller has to free.
    free(str);
    s->seek(s->size_in_octets() - 1);
    EXPECT_EQ(s->string_count(), 0u);
    unsigned char big[10];
    s->seek(s->size_in_octets() - 3);
    EXPECT_EQ(s->read(big, 10), 3u);
}

TEST_F(Coff, CursorStaysInsideItsBuffer) {
    COFF_FILE cf;
    COFF_SECTION *s = cf.new_section("x");
    // Reads past the end and unterminated data give zeros and never leave the buffer.
    s->UINT8_write(0xFF);
    s->seek(0);
    EXPECT_EQ(s->UINT32_read(), 0xFFu);
    s->seek(0);
    // 0xFF has its continuation bit set but nothing follows, so the result is the seven data bits
    // read so far, 0x7F.
    EXPECT_EQ(s->ULEB128_read(), 0x7Fu); // no final byte
    s->seek(0);
    char *str = s->string_read();
    EXPECT_STREQ(str, "\xFF");
    free(str);
    // A LEB128 longer than five bytes drops the bits beyond 32.
    const unsigned char longleb[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    uint32_t u;
    // The returned pointer lies beyond all ten bytes although only 32 bits are kept. Stopping
    // after five would leave the next read in the middle of this number.
    EXPECT_EQ(COFF_SECTION::ULEB128_read(longleb, &u), longleb + 10);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    int32_t i;
    COFF_SECTION::SLEB128_read(longleb, &i);
    EXPECT_EQ(i, -1);
    // Seeking far beyond the data: the next stores land inside the grown buffer.
    s->seek(3 * 0x80000 + 17);
    s->UINT32_write(0xA5A5A5A5);
    // The write starts at offset 3 * 0x80000 + 17 and adds four bytes, hence 21; the gap left by
    // the seek counts towards the size.
    EXPECT_EQ(s->size_in_octets(), 3u * 0x80000 + 21);
    s->seek(3 * 0x80000 + 17);
    EXPECT_EQ(s->UINT32_read(), 0xA5A5A5A5u);
    s->seek(1);
    s->UINT16_write(0x1234); // inside the data: overwrites, no growth
    EXPECT_EQ(s->size_in_octets(), 3u * 0x80000 + 21);
    s->clear_raw_data(true);
    EXPECT_EQ(s->size_in_octets(), 0u);
    EXPECT_FALSE(s->has_raw_data());
}

TEST_F(Coff, RelocationAndLineEntries) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("basic_be").c_str()), 0);
    COFF_SECTION *t = cf.get_section(".text");
    SLIST rl;
    t->get_relocs(&rl);
    std::vector<COFF_RELOC *> r;
    EACH_OBJECT_IN_SLIST(&rl, x, COFF_RELOC *) r.push_back(x);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[1]->is_sym_rel());
    EXPECT_STREQ(r[1]->sym()->name(), "_main");
    EXPECT_EQ(r[1]->disp(), 3);
    EXPECT_TRUE(r[2]->is_push_rel());
    EXPECT_TRUE(r[3]->is_fld_rel());
    EXPECT_EQ(r[3]->fieldsz(), 16);
    EXPECT_EQ(r[3]->wordsz(), 2);
    r[2]->set_sym(sym_named(cf, "_main"));
    EXPECT_EQ(r[2]->sym(), nullptr); // not symbol-relative: unchanged
    unsigned char rec[RELSZ];
    r[3]->export_coff2(rec);
    EXPECT_EQ(rec[4], 1);
    EXPECT_EQ(rec[7], 0);
    EXPECT_EQ(coff_get16(rec + 8), 0);
    EXPECT_STREQ(COFF_RELOC::type_name(0x30), "R_SUBSCRIPT <DEPRECATED>");
    // A type without a name is given as its decimal number: 0x69 is 6 * 16 + 9 = 105.
    EXPECT_STREQ(COFF_RELOC::type_name(0x69), "105");
    EXPECT_STREQ(COFF_RELOC::type_name(0x4015), "RE_DUP");

    // Removing one of several entries at an address takes exactly that entry.
    t->remove_reloc(r[2]);
    EXPECT_EQ(reloc_names(t), (std::vector<std::string>{"C$$IO$$", "_main", "RE_USTFLD"}));

    COFF_RELOC dangling;
    unsigned char bad[RELSZ] = {};
    coff_put32(bad + 4, 9999);
    coff_put16(bad + 10, R_RELLONG);
    dangling.import_coff2(bad, false);
    // Importing an entry stores just the symbol index. The lookup waits until sym() is called and
    // needs this table.
    dangling.set_symbol_table(cf.symbol_table());
    testing::internal::CaptureStderr();
    EXPECT_EQ(dangling.sym(), nullptr);
    // The second call must stay silent: the failed lookup is remembered, so the expected output
    // holds the message once.
    EXPECT_EQ(dangling.sym(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ">> application error: Couldn't find symbol index 9999 in symbol table\n");
    dangling.export_coff2(bad);
    // Once the lookup has failed, the entry is written with index -1 and not with the stale 9999.
    EXPECT_EQ(static_cast<int32_t>(coff_get32(bad + 4)), -1);

    // The argument is a symbol index, not a line number: 3 is the index of _main. The result is a
    // list node, so that lnno_list() can start its walk there and collect the function entry with
    // the two lines after it.
    SLIST::NODE *fn = t->get_lnno(3);
    ASSERT_NE(fn, nullptr);
    auto *l = static_cast<COFF_LNNO *>(fn->item);
    EXPECT_TRUE(l->is_func());
    EXPECT_EQ(l->sym_index(), 3);
    EXPECT_STREQ(l->sym()->name(), "_main");
    SLIST all;
    t->lnno_list(&all, fn, 0);
    EXPECT_EQ(all.size(), 3);
}

TEST_F(Coff, WriteAfterEditsKeepsReferences) {
    std::string out = tmp_path("edit");
    {
        COFF_FILE cf;
        ASSERT_EQ(cf.read(fixture("debug").c_str()), 0);
        cf.remove_coff_debug();
        EXPECT_EQ(cf.fh_flags() & 0xC, 0xC);
        EXPECT_EQ(sym_named(cf, ".bf"), nullptr);
        EXPECT_EQ(sym_named(cf, "str"), nullptr);
        EXPECT_EQ(sym_named(cf, "td"), nullptr);
        EXPECT_TRUE(sym_named(cf, ".text")->has_aux()); // section symbols keep theirs
        EXPECT_FALSE(sym_named(cf, "_f")->has_aux());
        // _f has to stay because relocations name it, but its function details are gone, so its
        // type is reduced to a plain int to match.
        EXPECT_EQ(sym_named(cf, "_f")->stype(), CT_INT);
        ASSERT_EQ(cf.write(out.c_str()), 0);
    }
    COFF_FILE back;
    ASSERT_EQ(back.read(out.c_str()), 0);
    EXPECT_EQ(back.get_section(".text")->sh_nlnno(), 0u);
    // Every relocation still names the symbol it named before the symbols were renumbered.
    EXPECT_EQ(reloc_names(back.get_section(".text")),
              (std::vector<std::string>{"d1", "C$$IO$$", "_f", "RE_PUSHUK", "RE_USTFLD"}));
    EXPECT_EQ(reloc_names(back.get_section(".data")), (std::vector<std::string>{"C$$IO$$"}));
}

// Writing over the file being read would empty it before its symbols are read: refused
// under any name of that file (here a second link), the input left whole.
TEST_F(Coff, WriteOverItsOwnInputIsRefused) {
    const std::string in = tmp_path("self"), link = tmp_path("self_link"), other = tmp_path("self_other");
    std::vector<unsigned char> orig = file_bytes(fixture("debug"));
    // The temporary stream is closed at the end of this statement, so the copy is complete before
    // it is linked and read.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(orig.data()), orig.size());
    // link() fails if the name already exists, so anything left by an earlier process with the
    // same id is removed first.
    unlink(link.c_str());
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    {
        COFF_FILE cf;
        ASSERT_EQ(cf.read(in.c_str()), 0);
        testing::internal::CaptureStderr();
        for (const std::string &target : {in, link}) EXPECT_EQ(cf.write(target.c_str()), -1) << target;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(">>   error: cannot write \"" + link + "\" over the file it"), std::string::npos)
            << err;
        // Comparing every byte shows that the refusal came before the target was opened for
        // writing, which would already have emptied it.
        EXPECT_EQ(file_bytes(in), orig);
        // The model still reads its input: a copy elsewhere holds every symbol (write gives
        // the process's error count, so the refusals are forgotten first).
        USER_MSG::reset_for_tests();
        ASSERT_EQ(cf.write(other.c_str()), 0);
    }
    COFF_FILE back;
    ASSERT_EQ(back.read(other.c_str()), 0);
    EXPECT_NE(sym_named(back, "_f"), nullptr);
    for (const std::string &p : {in, link, other}) unlink(p.c_str());
}

TEST_F(Coff, DeleteSectionDropsItsSymbolsAndReferences) {
    std::string out = tmp_path("del");
    {
        COFF_FILE cf;
        ASSERT_EQ(cf.read(fixture("debug").c_str()), 0);
        cf.delete_section(cf.get_section(".text"));
        EXPECT_EQ(cf.fh_nscns(), 2); // header as read; the write recounts
        EXPECT_EQ(sym_named(cf, "_f"), nullptr);
        EXPECT_EQ(sym_named(cf, "C$$IO$$"), nullptr);
        // The one relocation in .data named C$$IO$$, which was defined in .text. It goes with that
        // symbol, since it would otherwise refer to nothing.
        EXPECT_TRUE(reloc_names(cf.get_section(".data")).empty());
        ASSERT_EQ(cf.write(out.c_str()), 0);
    }
    COFF_FILE back;
    ASSERT_EQ(back.read(out.c_str()), 0);
    EXPECT_EQ(back.fh_nscns(), 1);
    EXPECT_NE(sym_named(back, "d1"), nullptr);
    // .data moves up to become the first section in the output, so the section number stored in d1
    // must have been rewritten to follow it.
    EXPECT_EQ(sym_named(back, "d1")->scn(), back.get_section(".data"));
    // The tag's end link named a symbol that went; it was moved to a survivor.
    COFF_SYMBOL *tag = sym_named(back, "str");
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(static_cast<COFF_SYMBOL *>(tag->tag_skip()->item)->name(), "td");
}

TEST_F(Coff, NullSymbolsAndFunctionLookup) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("debug").c_str()), 0);
    COFF_SYMBOL_TABLE *t = cf.symbol_table();
    // Two functions back to back: the second is found too.
    EXPECT_STREQ(static_cast<COFF_SYMBOL *>(t->find_func_sym(0x8002)->item)->name(), "_f");
    // The second function starts at 0x8008, so 0x800A belongs to it, while 0x8002 above still
    // falls in _f.
    EXPECT_EQ(static_cast<COFF_SYMBOL *>(t->find_func_sym(0x800A)->item)->value(), 0x8008u);
    // The walk past the last function meets the undefined one, which has no .bf entry.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->find_func_sym(0x9000), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(".bf symbol for this function symbol not found"),
              std::string::npos);
    EXPECT_STREQ(t->find_source_file(sym_named(cf, "d1")), ".file");
    SLIST same;
    t->find_sym_by_addr(0x8000, cf.get_section(".text"), &same);
    EXPECT_EQ(same.size(), 3);          // .text, _f, .bf
    EXPECT_EQ(t->find_sym(1), nullptr); // an auxiliary entry's index

    testing::internal::CaptureStderr();
    t->remove_null_symbols();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sym_named(cf, "nul"), nullptr);
    EXPECT_EQ(sym_named(cf, "ext_fn"), nullptr);
    EXPECT_NE(sym_named(cf, "_f"), nullptr);

    // A new symbol takes the next free index, so index lookups never mistake it.
    COFF_SYMBOL *ds = cf.get_section(".data")->sym();
    EXPECT_STREQ(ds->name(), ".data");
    EXPECT_EQ(ds->scn_size(), 8u);
    EXPECT_STREQ(static_cast<COFF_SYMBOL *>(t->find_sym(0)->item)->name(), ".file");
    EXPECT_EQ(t->find_sym(ds->index())->item, ds);
    EXPECT_EQ(cf.get_section(".data")->sym(), ds);
    // sym_count() renumbers the table and closes the gaps left by removed symbols, so ds->index()
    // has to be read again after it. The new symbol is last and takes two entries, itself and one
    // auxiliary, so its index plus 2 equals the count.
    long count = t->sym_count();
    EXPECT_EQ(t->find_sym(ds->index())->item, ds); // renumbered and still found
    EXPECT_EQ(ds->index() + 2, count);
}

TEST_F(Coff, PruningBindsUnloadedReferencesFirst) {
    std::string out = tmp_path("prune");
    {
        COFF_FILE cf;
        ASSERT_EQ(cf.read(fixture("debug").c_str()), 0);
        // Relocations not loaded yet still hold file indexes that the pruning shifts.
        testing::internal::CaptureStderr();
        // Nothing before this call may load the relocations or line entries, or the test would no
        // longer cover references that are still plain file indexes.
        cf.symbol_table()->remove_null_symbols();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(cf.write(out.c_str()), 0);
    }
    COFF_FILE back;
    ASSERT_EQ(back.read(out.c_str()), 0);
    EXPECT_EQ(reloc_names(back.get_section(".text")),
              (std::vector<std::string>{"d1", "C$$IO$$", "_f", "RE_PUSHUK", "RE_USTFLD"}));
    EXPECT_EQ(reloc_names(back.get_section(".data")), (std::vector<std::string>{"C$$IO$$"}));
    SLIST lines;
    sym_named(back, "_f")->func_lnnos(&lines);
    EXPECT_EQ(lines.size(), 3); // the function entry written at x_lnnoptr still names _f
    EXPECT_STREQ(static_cast<COFF_LNNO *>(lines.begin()->item)->sym()->name(), "_f");
}

TEST_F(Coff, SymbolTableXml) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("basic").c_str()), 0);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    XMLGEN x(f);
    cf.symbol_table()->dump_xml(x);
    // A memory stream sets buf and len reliably only once it is flushed or closed, so this comes
    // before the text is copied. The buffer is then the caller's to free.
    fclose(f);
    std::string text(buf, len);
    free(buf);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("<symbol_table>\n   <symbol>\n      <index>0x0</index>\n      <name>.text</name>\n"
                         "      <kind>defined</kind>\n      <section>.text</section>\n",
                         0),
              0u);
    EXPECT_NE(
        text.find("      <name>C$$IO$$</name>\n      <kind>defined</kind>\n      <section>.text</section>\n"
                  "      <storage_type>0x0</storage_type>\n      <storage_class>C_EXT</storage_class>\n"
                  "      <aux_count>0x0</aux_count>\n      <value>0x8008</value>\n   </symbol>\n"),
        std::string::npos);
    EXPECT_NE(text.find("<length>0x10</length>"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 16), "</symbol_table>\n");
    SLIST tags;
    COFF_SYMBOL_TABLE::get_xml_tags(&tags);
    EXPECT_EQ(tags.size(), 27);
}

TEST_F(Coff, ResetKeepsTheInputOutputSymbols) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("basic").c_str()), 0);
    cf.symbol_table()->reset(true);
    std::vector<std::string> names;
    for (SLIST::NODE *n = cf.symbol_table()->first_sym(); n; n = n->next)
        names.push_back(static_cast<COFF_SYMBOL *>(n->item)->name());
    // The whole list is compared in order, so a symbol left behind or one entered twice would fail
    // as well.
    EXPECT_EQ(names, (std::vector<std::string>{"C$$IO$$", "C$$EXIT", "__CIOBUF_"}));
}

TEST_F(Coff, DumpsAreBounded) {
    COFF_FILE cf;
    ASSERT_EQ(cf.read(fixture("debug").c_str()), 0);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    cf.symbol_table()->dump(f);
    fclose(f);
    std::string text(buf, len);
    free(buf);
    EXPECT_EQ(text.rfind("\n\n DUMP OF SYMBOL TABLE \n --------------------\n\n <0> \".file\" :\n", 0), 0u);
    EXPECT_NE(text.find("      File name : \"fourteen_chars\"\n"), std::string::npos);
    EXPECT_NE(text.find("     Section length  : 16\n"), std::string::npos);
    size_t at = text.find("      Next symbol index : 10 (ggg");
    ASSERT_NE(at, std::string::npos);
    // The text before the name takes 30 characters, so with all 300 characters of the name the
    // line would run to at least 330, well over the limit of 282.
    EXPECT_LT(text.find('\n', at) - at, 26u + 256u); // the 300-character name is cut
}

TEST_F(Coff, WriterRules) {
    std::string out = tmp_path("rules");
    {
        COFF_FILE cf;
        ASSERT_EQ(cf.read(fixture("basic").c_str()), 0);
        cf.clear_relocs();
        cf.new_section(".icode");
        COFF_SECTION *s = cf.new_section(".a_new_long_name");
        // Two octets per address give 16-bit units, so the four octets written next are read back
        // as 2 words with a width of 16.
        s->set_octets_per_addr(2);
        const unsigned char d[] = {1, 2, 3, 4};
        s->write(d, 4);
        testing::internal::CaptureStderr();
        // An error raised before the write must not prevent the output, but the file is then
        // expected without F_EXEC.
        get_umsg_obj()->apperror("an earlier error");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(cf.add_string("x"), cf.add_string("x"));
        // The result is not checked because write() returns the process's error count, which the
        // error above has already made nonzero.
        cf.write(out.c_str());
    }
    USER_MSG::reset_for_tests();
    COFF_FILE back;
    ASSERT_EQ(back.read(out.c_str()), 0);
    EXPECT_EQ(back.fh_flags() & F_EXEC, 0);
    EXPECT_EQ(back.fh_flags() & F_ICODE, F_ICODE);
    EXPECT_EQ(back.fh_flags() & F_RELFLG, 0); // clearing relocations leaves the flags alone
    EXPECT_EQ(back.get_section(".text")->sh_nreloc(), 0u);
    // The flag is expected on .text and in the file header, while the section called .icode does
    // not carry it itself.
    EXPECT_EQ(back.get_section(".text")->sh_flags() & STYP_ICODE, STYP_ICODE);
    EXPECT_EQ(back.get_section(".icode")->sh_flags() & STYP_ICODE, 0u);
    COFF_SECTION *s = back.get_section(".a_new_long_name");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size_in_words(), 2u);
    EXPECT_EQ(s->sh_mwidth(), 16);
    EXPECT_EQ(back.get_section(".debug_info")->sh_mwidth(), 8);
    auto bytes = file_bytes(out);
    ASSERT_GT(bytes.size(), 22u);
    EXPECT_EQ(coff_get16(bytes.data()), COFF_MAGIC_2);
}

TEST(CoffDeath, FatalReadErrors) {
    std::string basic = fixture("basic");
    EXPECT_EXIT(
        {
            COFF_FILE cf;
            cf.read(fixture("v1").c_str());
        },
        testing::ExitedWithCode(1), "^>> fatal error: this application only supports COFF version 2\n$");
    // The changed target is static state. It is set inside the child process, so the parent and
    // the tests after this one keep the default.
    EXPECT_EXIT(
        {
            COFF_FILE::set_target(MAGIC_DZV, "QL300DZVx");
            COFF_FILE cf;
            FILE *f = fopen(basic.c_str(), "rb");
            cf.read(f);
        },
        testing::ExitedWithCode(1),
        "^>> fatal error: the specified file is not a valid QL300DZVx COFF file\n$");
    auto bytes = file_bytes(basic);
    std::string cut = tmp_path("cut");
    {
        std::ofstream o(cut, std::ios::binary);
        // This keeps the 22-byte file header, the 28-byte optional header and 60 bytes of section
        // headers. A version 2 section header takes 48 bytes, so the second one breaks off after
        // 12. The block closes the stream, which puts the data on disk before the child reads it.
        o.write(reinterpret_cast<const char *>(bytes.data()), 22 + 28 + 60);
    }
    EXPECT_EXIT(
        {
            COFF_FILE cf;
            cf.read(cut.c_str());
        },
        testing::ExitedWithCode(1), "fatal error: failed to read section header; aborting");
    // The model is empty, so no section can hold 0x1234, and an update outside every section is
    // fatal instead of being ignored.
    EXPECT_EXIT(
        {
            COFF_FILE cf;
            cf.code_coverage_update(0x1234, 1);
        },
        testing::ExitedWithCode(1), "COFF_FILE::code_coverage_update: address 0x00001234 not");
}

TEST_F(Coff, MissingFile) {
    COFF_FILE cf;
    testing::internal::CaptureStderr();
    // A file that cannot be opened is an ordinary error: read() reports it with the system's
    // reason and returns -1, unlike the malformed headers above, which end the process.
    EXPECT_EQ(cf.read("/no/such/f.out"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ">>   error: cannot open /no/such/f.out for reading:  No such file or directory\n");
}

} // namespace
