/*
 * Checks the XML writer XMLGEN and its tag objects, XMLTAG. The fixture points a writer at a
 * memory stream, so tests can compare the output exactly: indentation, escaping, base64 data and
 * what is written after a nesting error. Tags link to a parent, which the comparison and
 * documentation tests use to order and describe them. A last test writes a real file and has
 * xmllint parse it when that program is installed.
 */
#include "xmlgen.h"

#include "pfstdio.h"
#include "user_msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Collects what a writer produces through a memory stream.
class XmlOut : public testing::Test {
protected:
    // The reset sets the shared error count back, so tests can compare it with absolute numbers.
    void SetUp() override {
        USER_MSG::reset_for_tests();
        f = open_memstream(&buf, &len);
        gen.set_file(f);
    }
    void TearDown() override {
        // The stream must be closed before its buffer is freed, because fclose may still write to
        // it. The buffer made by open_memstream belongs to the caller.
        fclose(f);
        free(buf);
    }
    std::string text() {
        // buf and len are brought up to date by a flush or a close, so reading them without this
        // could give old values.
        fflush(f);
        return std::string(buf, len);
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = nullptr;
    XMLGEN gen;
};

// The parent links do not restrict where a tag may be written: a test below puts t_size inside
// t_section, although its parent is t_file.
XMLTAG t_file("file", "a file");
XMLTAG t_size("size", "its size", &t_file);
XMLTAG t_section("section", "a section", &t_file);
XMLTAG t_name("name", "a name", &t_section);
XMLTAG t_data("data", "raw bytes", &t_section);

TEST_F(XmlOut, IndentedScopesAndValues) {
    int n = gen.tag_begin(t_file);
    n += gen.tag_value(t_size, 256ul);
    n += gen.tag_end(t_file);
    EXPECT_EQ(text(), "<file>\n   <size>0x100</size>\n</file>\n");
    // Each call returns the number of characters it wrote: 7 + 22 + 8 = 37 here. len is current
    // because text() has just flushed the stream.
    EXPECT_EQ(n, static_cast<int>(len));
    EXPECT_EQ(gen.depth(), 0);
}

TEST_F(XmlOut, AttributesFlagsAndEscaping) {
    gen.tag_begin_id(t_section, 0x1Aul);
    gen.tag_value(t_name, "a<b & \"c\"");
    // A false flag writes nothing and returns 0; a true one writes the tag with the text "true".
    EXPECT_EQ(gen.tag_bflag(t_name, false), 0);
    gen.tag_bflag(t_name, true);
    gen.tag_empty_ref(t_size, 0x2ul);
    gen.tag_end(t_section);
    EXPECT_EQ(text(), "<section id=\"0x1a\">\n"
                      "   <name>a&lt;b &amp; &quot;c&quot;</name>\n"
                      "   <name>true</name>\n"
                      "   <size idref=\"0x2\"/>\n"
                      "</section>\n");
    EXPECT_EQ(XMLGEN::xmlesc("it's > x"), "it&apos;s &gt; x");
    EXPECT_EQ(XMLGEN::xmlesc("plain"), "plain");
}

TEST_F(XmlOut, TprintfAndPushedScope) {
    gen.tag_begin(t_file);
    // tprintf indents and writes the hand-made opening tag but opens no scope. push_scope then
    // records it, so the name is indented by two levels and tag_end(t_section) finds the scope it
    // expects.
    gen.tprintf("<section kind=\"%s\">\n", "custom");
    gen.push_scope(t_section);
    gen.tag_value(t_name, 1ul);
    gen.tag_end(t_section);
    gen.tag_end(t_file);
    EXPECT_EQ(text(),
              "<file>\n   <section kind=\"custom\">\n      <name>0x1</name>\n   </section>\n</file>\n");
    EXPECT_EQ(get_umsg_obj()->get_error_count(), 0);
}

TEST_F(XmlOut, RawDataInBase64Lines) {
    // 58 is one more than the 57 bytes that fill a base64 line of 76 characters, so the second
    // line holds a single byte.
    unsigned char bytes[58];
    for (int i = 0; i < 58; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    gen.tag_begin(t_section);
    gen.tag_value(t_data, bytes, 58ul);
    gen.tag_value(t_data, reinterpret_cast<const unsigned char *>("foobar"), 6ul);
    gen.tag_value(t_data, reinterpret_cast<const unsigned char *>("fo"), 2ul);
    // No bytes at all still give a line, made up of just the two leading blanks.
    gen.tag_value(t_data, bytes, 0ul);
    gen.tag_end(t_section);
    std::string out = text();
    // Data lines start with two blanks whatever the depth. The searched text is 12 characters
    // long, so first + 12 is where the base64 begins.
    size_t first = out.find("   <data>\n  ");
    ASSERT_NE(first, std::string::npos);
    size_t eol = out.find('\n', first + 12);
    EXPECT_EQ(eol - (first + 12), 76u);
    // 57 * 7 = 399, which is 0x8f once cut to a byte. A lone byte encodes to two characters and
    // two padding signs.
    EXPECT_EQ(out.substr(eol, 8), "\n  jw==\n"); // byte 57 * 7 = 0x8f
    // Six bytes fill whole groups of three and need no padding, while the two bytes of "fo" need
    // one sign.
    EXPECT_NE(out.find("   <data>\n  Zm9vYmFy\n   </data>\n"), std::string::npos);
    EXPECT_NE(out.find("   <data>\n  Zm8=\n   </data>\n"), std::string::npos);
    EXPECT_NE(out.find("   <data>\n  \n   </data>\n"), std::string::npos);
}

TEST_F(XmlOut, BadNestingIsReportedAndOutputGoesOn) {
    testing::internal::CaptureStderr();
    gen.tag_begin(t_file);
    gen.tag_begin(t_section);
    gen.tag_end(t_file);
    gen.tag_end(t_file);
    gen.tag_end(t_file);
    // An empty tag with a value is the third error; both the tag and the value are written all the
    // same.
    gen.tag_gen(XMLGEN::TAG_EMPTY, XMLGEN::VF_HEX, t_size, 0, 5ul);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(">> application error: closing scope <file> when the current scope is <section>\n"),
              std::string::npos);
    EXPECT_NE(err.find("closing scope <file> when there is no scope open"), std::string::npos);
    EXPECT_NE(err.find("printing content after empty <size> tag"), std::string::npos);
    EXPECT_EQ(get_umsg_obj()->get_error_count(), 3);
    // The depth went below zero with the extra closing tag; it indents as zero.
    EXPECT_EQ(text(), "<file>\n   <section>\n   </file>\n</file>\n</file>\n<size/>0x5");
}

// The first use reports the tag once and turns it into "reserved". The second use finds it already
// named and stays silent.
TEST_F(XmlOut, UninitialisedTagBecomesReserved) {
    static XMLTAG unset;
    testing::internal::CaptureStderr();
    gen.tag_value(unset, 1ul);
    gen.tag_value(unset, 2ul);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, ">> application error: using uninitialized XML tag\n");
    EXPECT_EQ(text(), "<reserved>0x1</reserved>\n<reserved>0x2</reserved>\n");
    EXPECT_STREQ(unset.description(), "reserved");
}

TEST(XmlTag, CompareOrdersByNameThenParent) {
    XMLTAG root("b", "root"), a1("a", "x", &root), other("c", "p"), a2("a", "y", &other), a0("a", "z");
    // The name decides first: "a" sorts before "b", although a1 is a child of root.
    EXPECT_LT(XMLTAG::cmp(&a1, &root), 0);
    // With equal names the parents decide, "b" before "c"; a tag without a parent, like a0, comes
    // first.
    EXPECT_LT(XMLTAG::cmp(&a1, &a2), 0);
    EXPECT_LT(XMLTAG::cmp(&a0, &a1), 0);
    EXPECT_EQ(XMLTAG::cmp(&a0, &a0), 0);
    EXPECT_GE(XMLTAG::max_taglen(), 7); // "section" was assigned
}

// Dumps the given tags in order and returns the text. dump_docs remembers what it has already
// written, so the reset is needed to make each call independent. The stream is closed before b and
// n are read.
std::string docs(XMLTAG::DOC_FORMAT fmt, std::initializer_list<const XMLTAG *> tags) {
    char *b = nullptr;
    size_t n = 0;
    FILE *f = open_memstream(&b, &n);
    XMLTAG::reset_docs();
    for (auto *t : tags) t->dump_docs(f, fmt);
    fclose(f);
    std::string s(b, n);
    free(b);
    return s;
}

TEST(XmlTag, DocumentationAsCsvAndLatex) {
    XMLTAG root("vq_coff", "VQ COFF file");
    XMLTAG hdr("file_header", "COFF file header", &root);
    XMLTAG sec("section", "Section", &root);
    XMLTAG n1("name", "Name", &hdr), n1again("name", "Name", &hdr), n2("name", "Name", &sec);
    // n1again repeats the name, parent and text of n1 and adds no line. n2 has another parent and
    // gets its own. A tag without a parent leaves the second column empty.
    EXPECT_EQ(docs(XMLTAG::DF_CSV, {&hdr, &n1, &n1again, &n2, &root}),
              "\"<file_header>\",\"<vq_coff>\",\"COFF file header\"\n"
              "\"<name>\",\"<file_header>\",\"Name\"\n"
              "\"<name>\",\"<section>\",\"Name\"\n"
              "\"<vq_coff>\",,\"VQ COFF file\"\n");
    // In LaTeX form, a name equal to the one in the row above is left out, so the last row starts
    // with "&".
    EXPECT_EQ(docs(XMLTAG::DF_LATEX, {&hdr, &n1, &n2}),
              "\\texttt{$<$file_header$>$}&\\texttt{$<$vq_coff$>$}&COFF file header\\\\\n"
              "\\texttt{$<$name$>$}&\\texttt{$<$file_header$>$}&Name\\\\\n"
              "&\\texttt{$<$section$>$}&Name\\\\\n");
    // The same name and parent with a different description cannot be merged, and the dump ends
    // the process.
    XMLTAG clash("name", "Another name", &hdr);
    EXPECT_EXIT(docs(XMLTAG::DF_CSV, {&n1, &clash}), testing::ExitedWithCode(1),
                ">> internal error: XMLTAG::dump: Documentation inconsistency; found two tags");
}

TEST(XmlOutput, WellFormedForXmllint) {
    std::string path = testing::TempDir() + "qdx_xmlgen.xml";
    FILE *f = pfopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    XMLGEN g(f);
    g.tag_begin(t_file);
    // All five characters that XML reserves appear in one value, so a missed escape of "<" or "&"
    // would make xmllint fail.
    g.tag_value(t_name, "<&'\">");
    g.tag_begin_id(t_section, 3ul);
    g.tag_value(t_data, reinterpret_cast<const unsigned char *>("0123456789"), 10ul);
    g.tag_end(t_section);
    g.tag_end(t_file);
    // The file must be closed before xmllint reads it, or buffered output could be absent.
    pfclose(f);
    if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    EXPECT_EQ(system(("xmllint --noout " + path).c_str()), 0);
}

} // namespace
