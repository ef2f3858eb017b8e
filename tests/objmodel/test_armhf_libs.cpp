// Debian's armhf C libraries (package libc6-armhf-cross), as every current linker writes
// them: each copies with what the dynamic linker reads unchanged, and the copies still
// load and run under their own copied dynamic linker. Skipped where the package is absent.
#include "elf/elf_file.h"
#include "elf/elf_section.h"
#include "elf/elf_symbol.h"
#include "test_dyn_support.h"
#include "test_support.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string libs = "/usr/arm-linux-gnueabihf/lib";
const std::string tools = std::string(TEST_BINARY_DIR) + "/tests/tools/";

std::vector<std::string> library_files() {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(libs, ec))
        if (e.is_regular_file() && e.path().filename().string().find(".so") != std::string::npos)
            v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

bool have(const char *program) {
    return system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

const char *readelf() { return have("arm-none-eabi-readelf") ? "arm-none-eabi-readelf" : "readelf"; }

// What the dynamic linker reads, as readelf lists it, with the file offsets taken out and
// the version indexes (the copy numbers the requirements again in table order).
std::string dynamic_view(const std::string &path) {
    std::string out = command_output(std::string(readelf()) + " -W -d -V --dyn-syms -r " + path + " 2>&1");
    for (const char *label : {"Offset: 0x", "at offset 0x"})
        for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
            size_t end = at + strlen(label);
            while (end < out.size() && isxdigit(static_cast<unsigned char>(out[end]))) end++;
            out.replace(at + strlen(label), end - at - strlen(label), "*");
        }
    // Version-symbol rows name the versions by number, in hex: "  014:   a (GLIBC_2.34)".
    const std::regex row(R"(^  [0-9a-f]{3}: )"), number(R"(\s+[0-9a-f]+(h?)\s*\()");
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        kept += (std::regex_search(line, row) ? std::regex_replace(line, number, " $1(") : line) + "\n";
    return version_indexes_out(kept);
}

// The first line where two listings differ, with its neighbours, or "" when they agree.
std::string first_difference(const std::string &a, const std::string &b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    for (int n = 1;; n++) {
        const bool more_a = static_cast<bool>(std::getline(x, l)),
                   more_b = static_cast<bool>(std::getline(y, m));
        if (!more_a && !more_b) return "";
        if (l != m || more_a != more_b) return "line " + std::to_string(n) + ":\n< " + l + "\n> " + m;
    }
}

int status_of(const std::string &cmd, std::string *out = nullptr) {
    std::string text;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int rc = pclose(p);
    if (out) *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class ArmhfLibsTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        if (read_file(libs + "/libc.so.6").empty()) GTEST_SKIP() << "libc6-armhf-cross not installed";
        ELF_FILE::install();
        dir = temp_path("armhf");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override {
        if (!dir.empty()) system(("rm -rf " + dir).c_str());
    }
    std::string copy_of(const std::string &in) {
        const std::string out = dir + "/" + std::filesystem::path(in).filename().string();
        std::string log;
        EXPECT_EQ(status_of(tools + "ofcopy " + in + " " + out, &log), 0) << in << ": " << log;
        chmod(out.c_str(), 0755);
        return out;
    }
    // The copied dynamic linker runs the copied C library as a program: it relocates the
    // library, every symbol looked up through its hash table, and prints its banner.
    void expect_library_runs(const std::string &ld, const std::string &libc) {
        std::string out;
        const int rc = status_of("timeout 60 qemu-arm " + ld + " --library-path " + dir + " " + libc, &out);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(out.find("GNU C Library"), 0u) << out;
    }
    std::string dir;
};

TEST_F(ArmhfLibsTest, CopiesKeepWhatTheDynamicLinkerReads) {
    const std::vector<std::string> files = library_files();
    ASSERT_GT(files.size(), 3u);
    for (const std::string &in : files) {
        SCOPED_TRACE(in);
        const std::string out = copy_of(in);
        EXPECT_EQ(first_difference(dynamic_view(in), dynamic_view(out)), "");
    }
    if (!have("qemu-arm")) GTEST_SKIP() << "qemu-arm not installed";
    expect_library_runs(dir + "/ld-linux-armhf.so.3", dir + "/libc.so.6");
    // Binding every symbol now: libm's references into the copied libc all resolve.
    std::string out;
    EXPECT_EQ(status_of("LD_BIND_NOW=1 LD_WARN=1 timeout 60 qemu-arm " + dir +
                            "/ld-linux-armhf.so.3 --library-path " + dir + " --list " + dir + "/libm.so.6",
                        &out),
              0)
        << out;
    EXPECT_NE(out.find("libc.so.6 => " + dir + "/libc.so.6"), std::string::npos) << out;
    EXPECT_EQ(out.find("undefined symbol"), std::string::npos) << out;
}

// The C library's hashed symbols in reverse order: the copy puts them in bucket order
// again with a new GNU hash table, and the library still runs.
TEST_F(ArmhfLibsTest, ReorderedCLibraryStillRuns) {
    if (!have("qemu-arm")) GTEST_SKIP() << "qemu-arm not installed";
    const std::string ld = copy_of(libs + "/ld-linux-armhf.so.3"), libc = dir + "/libc.so.6";
    OBJECT_FILE *f = OBJECT_FILE::open((libs + "/libc.so.6").c_str());
    ASSERT_NE(f, nullptr);
    auto *dynsym = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".dynsym"));
    ASSERT_NE(dynsym, nullptr);
    ELF_SYMBOL_TABLE *t = dynsym->symbol_table();
    ASSERT_GT(t->get_count(), 1000u);
    for (uint32_t i = dynsym->sh_info(), j = t->get_count() - 1; i < j; i++, j--) t->swap_symbols(i, j);
    t->update_index_references();
    ASSERT_EQ(f->write(libc.c_str()), 0) << f->get_error_message();
    EXPECT_TRUE(!f->has_error() || f->get_error() == OFE_WARNING) << f->get_error_message();
    delete f;
    chmod(libc.c_str(), 0755);
    EXPECT_NE(command_output("readelf -x .gnu.hash " + libs + "/libc.so.6"),
              command_output("readelf -x .gnu.hash " + libc));
    expect_library_runs(ld, libc);
}

} // namespace
