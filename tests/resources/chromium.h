// Headless Chromium for the tests of pages: a page opened offline with a fresh profile, its
// DOM once its scripts have run, and the requests made on its behalf.
#pragma once

#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace velmor::test {

inline const char* const kChromium = "/usr/bin/chromium";

// Runs a program (no shell) with standard output into `out_path` and standard error
// dropped; returns its exit status, or -1 when it could not be started.
inline int runProgram(const std::vector<std::string>& args, const std::string& out_path) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct BrowserRun {
    int code;
    std::string dom;
    std::string net_log;
};

// Opens `page` in headless Chromium with a fresh profile. Host names resolve to nothing, so
// not even the browser's own background services reach the network; the net log records
// every request that was attempted.
inline BrowserRun openInChromium(const TempDir& dir, const std::filesystem::path& page) {
    const auto profile = dir.path() / "profile";
    std::filesystem::create_directories(profile);
    const std::string dom = dir.file("dom.html");
    const std::string net_log = dir.file("net-log.json");
    const int code = runProgram({"timeout", "120", kChromium, "--headless", "--no-sandbox", "--disable-gpu",
                                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--user-data-dir=" + profile.string(),
                                 "--host-resolver-rules=MAP * ~NOTFOUND", "--log-net-log=" + net_log,
                                 "--virtual-time-budget=10000", "--dump-dom", "file://" + page.string()},
                                dom);
    return {code, readFile(dom), readFile(net_log)};
}

// The URLs of requests made on behalf of a page, from the net log (one event per line).
// The browser's own requests carry the initiator "not an origin".
inline std::vector<std::string> pageRequests(const std::string& net_log) {
    std::vector<std::string> urls;
    const std::regex initiator(R"re("initiator":"([^"]*)")re");
    const std::regex url(R"re("url":"([^"]*)")re");
    std::size_t begin = 0;
    while (begin < net_log.size()) {
        std::size_t end = net_log.find('\n', begin);
        if (end == std::string::npos) end = net_log.size();
        const std::string line = net_log.substr(begin, end - begin);
        begin = end + 1;
        std::smatch who, where;
        const bool from_page = (std::regex_search(line, who, initiator) && who[1] != "not an origin") ||
                               line.find("\"network_isolation_key\":\"file://") != std::string::npos;
        if (from_page && std::regex_search(line, where, url)) urls.push_back(where[1]);
    }
    return urls;
}

}  // namespace velmor::test
