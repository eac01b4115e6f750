// Measurements in a forked child process, so that the peak resident memory each reports
// (ru_maxrss) is its own and no measurement inherits memory an earlier one freed.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace velmor::bench {

struct Measurement {
    double seconds = 0;     // elapsed time of the work
    double cpuSeconds = 0;  // user and system time of all the child's threads during the work
    long maxRssKb = 0;      // peak resident memory of the child
    std::uint64_t detail = 0;  // what the work returned
    char error[512] = {};
};

// Runs `setup` then the timed `work` in a child process; returns its times and peak memory,
// and what `work` returns when it returns a number. Throws when the child fails or dies.
template <typename Work>
Measurement inChild(const std::function<void()>& setup, Work&& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        Measurement m;
        try {
            setup();
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const auto t0 = std::chrono::steady_clock::now();
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>)
                work();
            else
                m.detail = static_cast<std::uint64_t>(work());
            m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const auto cpu = [](const rusage& u) {
                return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            };
            m.cpuSeconds = cpu(after) - cpu(before);
            m.maxRssKb = after.ru_maxrss;
        } catch (const std::exception& e) {
            std::snprintf(m.error, sizeof m.error, "%s", e.what());
        }
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measurement m;
    const ssize_t n = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != static_cast<ssize_t>(sizeof m)) throw std::runtime_error("measurement child died");
    if (m.error[0]) throw std::runtime_error(std::string("measurement failed: ") + m.error);
    return m;
}

// The fastest of several measurements of one thing: least elapsed and processor time, and
// the largest peak memory.
struct Fastest {
    double seconds = 1e300;
    double cpuSeconds = 1e300;
    long maxRssKb = 0;

    void add(const Measurement& m) {
        seconds = std::min(seconds, m.seconds);
        cpuSeconds = std::min(cpuSeconds, m.cpuSeconds);
        maxRssKb = std::max(maxRssKb, m.maxRssKb);
    }
};

// The sizes given on the command line, or `defaults` when none is.
inline std::vector<std::int64_t> sizesFrom(int argc, char** argv, std::vector<std::int64_t> defaults) {
    if (argc <= 1) return defaults;
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoll(argv[i]));
    return sizes;
}

}  // namespace velmor::bench
