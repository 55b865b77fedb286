#pragma once
// Runs part of a test as a user without rights to the test's files. CI runs as root, whom no
// file permission stops; so the part runs in a child process that first drops to the
// unprivileged user nobody (uid and gid 65534). Run by another user, the child keeps that user,
// who owns the files: the tests take the rights away from the owner too (0444, 0555).

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace testing_support {

inline constexpr unsigned kNobody = 65534;

// The text `body` returns, as the child computed it; a text beginning with "child:" when the
// child could not drop its rights, threw, or did not end normally.
inline std::string RunAsNobody(const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "child: no pipe";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return "child: no fork";
    if (pid == 0) {
        ::close(pipeEnds[0]);
        std::string report;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            report = "child: cannot become nobody";
        } else {
            try {
                report = body();
            } catch (const std::exception& e) {
                report = std::string("child: ") + e.what();
            } catch (...) {
                report = "child: unknown exception";
            }
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(pipeEnds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);  // no destructors of the parent's objects run twice
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended abnormally: " + report;
    return report;
}

}  // namespace testing_support
