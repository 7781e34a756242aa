// SPDX-License-Identifier: Apache-2.0
// Runs a step in a forked child and hands back what it wrote, for tests of
// what a process inherits across fork (Apache's prefork children).
#ifndef VL_TESTS_FORKED_CHILD_H
#define VL_TESTS_FORKED_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace forked {

struct ChildResult {
    bool succeeded = false;  // the step returned true and the child exited 0
    std::string output;      // what the step put into its output
};

// step(output) runs in the child; its result and output come back.
template <typename Step>
ChildResult run_in_child(Step step) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        close(fds[0]);
        std::string output;
        bool ok = step(output);
        ok = ok &&
             write(fds[1], output.data(), output.size()) == static_cast<ssize_t>(output.size());
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

}  // namespace forked

#endif
