// Runs a piece of a test in a child process: the loader and the C I/O server change
// process-wide simulator state, which a child keeps to itself.
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Returns what the child printed on standard output followed by what `body` returned;
// *status is the child's exit status (-1 when it did not exit).
std::string run_in_child(const std::function<std::string()> &body, int *status) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        const std::string out = body();
        fflush(stdout);
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(1, out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return got;
}
