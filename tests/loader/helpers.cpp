/*
 * Both runners point descriptors 1 and 2 at temporary files, so output that bypasses stdio is
 * caught as well, then read the files back and delete them. run_child forks, so fn may exit or
 * crash, but its changes to memory are lost to the test; capture stays in the process and keeps
 * them.
 */
#include "helpers.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string temp_name() {
    char tmpl[] = "/tmp/loadertestXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
}

} // namespace

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

ChildResult run_child(const std::function<void()> &fn, const std::string &input) {
    std::string out = temp_name(), err = temp_name(), in = temp_name();
    write_file(in, input);
    // Text still buffered here would be copied by fork and end up in the child's captured output
    // too.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_TRUNC);
        int fe = open(err.c_str(), O_WRONLY | O_TRUNC);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        fn();
        fflush(stdout);
        fflush(stderr);
        // Skips the exit handlers and static destructors inherited from the parent; stdio is not
        // flushed either, hence the two calls above.
        _exit(0);
    }
    ChildResult r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(out);
    r.err = read_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    unlink(in.c_str());
    return r;
}

ChildResult capture(const std::function<void()> &fn) {
    std::string out = temp_name(), err = temp_name();
    fflush(stdout);
    fflush(stderr);
    int save_out = dup(1), save_err = dup(2);
    int fo = open(out.c_str(), O_WRONLY | O_TRUNC);
    int fe = open(err.c_str(), O_WRONLY | O_TRUNC);
    dup2(fo, 1);
    dup2(fe, 2);
    close(fo);
    close(fe);
    fn();
    // Must come before the descriptors are restored, or fn's buffered text would go to the real
    // stdout.
    fflush(stdout);
    fflush(stderr);
    dup2(save_out, 1);
    dup2(save_err, 2);
    close(save_out);
    close(save_err);
    ChildResult r;
    r.status = 0;
    r.out = read_file(out);
    r.err = read_file(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/loaderdirXXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The fallback used when mkdtemp fails is a shared directory and must not be removed.
    if (path != "/tmp") std::filesystem::remove_all(path, ec);
}
