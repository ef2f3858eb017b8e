/*
 * Chains the steps of a shared-object test inside one scratch directory per test. arm_so and patch
 * return the path of the file they wrote, ready to be passed to the next step, and copy answers an
 * exit status instead, so that a test can expect a failure. Paths and arguments are pasted
 * unquoted into shell commands, so they must hold no blanks or shell characters.
 */
#ifndef OBJMODEL_TEST_RELRO_SUPPORT_H
#define OBJMODEL_TEST_RELRO_SUPPORT_H

// Shared objects linked by the kit (and by the host linker) and patched by
// tests/tools/elf_patch.py, copied with ofcopy and read back with readelf.

#include "test_support.h"

#include <cstdlib>
#include <string>
#include <sys/wait.h>

// Collects standard output only, so a caller that wants the error messages adds 2>&1. If popen
// fails, `status` is left untouched, which is why callers start it at -1; a command ended by a
// signal gives -1 too.
inline std::string sh(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

class SharedObjectTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        dir = temp_path("so");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    }
    void TearDown() override { system(("rm -rf " + dir).c_str()); }

    static bool have_kit() { return system("arm-none-eabi-ld --version >/dev/null 2>&1") == 0; }

    // An ARM shared object from C source; `ld_flags` go to the linker.
    std::string arm_so(const std::string &source, const std::string &ld_flags) {
        // Source, object and library have fixed names, so a second call in one test replaces the
        // first library.
        write_file(dir + "/so.c", source);
        std::string so = dir + "/lib.so";
        std::string log = sh("arm-none-eabi-gcc -O1 -fPIC -c " + dir + "/so.c -o " + dir + "/so.o 2>&1 && " +
                             "arm-none-eabi-ld -shared --hash-style=sysv " + ld_flags + " -o " + so + " " +
                             dir + "/so.o 2>&1");
        // The ELF magic is checked, not the exit status. The literal is split because \x7fE would
        // be read as one hex escape.
        EXPECT_EQ(read_file(so).substr(0, 4), "\x7f"
                                              "ELF")
            << log;
        return so;
    }

    // The output goes beside the input: "relro" on lib.so writes lib.so.relro. `args` may hold
    // several words, which the shell splits.
    std::string patch(const std::string &what, const std::string &in, const std::string &args = "") {
        std::string out = in + "." + what;
        int status = -1;
        std::string log =
            sh(std::string(TEST_PYTHON3) + " " + TEST_SOURCE_DIR + "/tests/tools/elf_patch.py " + what + " " +
                   in + " " + out + " " + args + " 2>&1",
               &status);
        EXPECT_EQ(status, 0) << log;
        return out;
    }

    // ofcopy's exit status, its messages in `log`.
    int copy(const std::string &from, const std::string &to, std::string *log = nullptr) {
        int status = -1;
        std::string out =
            sh(std::string(TEST_BINARY_DIR) + "/tests/tools/ofcopy " + from + " " + to + " 2>&1", &status);
        if (log) *log = out;
        return status;
    }

    std::string dir;
};

#endif
