// The page script in a real browser: an exported page opened in headless Chromium is
// prettified, keeps every mark, and makes no request that could leave the machine.
#include "core/export_support.h"
#include "export/exporter.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

using namespace velmor;
using namespace velmor::test;

namespace {

const char* const kChromium = "/usr/bin/chromium";

// Runs a program (no shell) with standard output into `out_path` and standard error
// dropped; returns its exit status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& args, const std::string& out_path) {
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
BrowserRun openInChromium(const TempDir& dir, const std::filesystem::path& page) {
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
std::vector<std::string> pageRequests(const std::string& net_log) {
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

// The text of every MARK element of a DOM, with the elements inside it removed and the
// character references the dump writes turned back into characters.
std::vector<std::string> markTexts(const std::string& dom) {
    std::vector<std::string> texts;
    const std::regex mark("<mark>([\\s\\S]*?)</mark>");
    const std::regex tag("<[^>]*>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), mark); it != std::sregex_iterator(); ++it) {
        std::string text = std::regex_replace((*it)[1].str(), tag, "");
        text = std::regex_replace(text, std::regex("&lt;"), "<");
        text = std::regex_replace(text, std::regex("&gt;"), ">");
        text = std::regex_replace(text, std::regex("&amp;"), "&");
        texts.push_back(text);
    }
    return texts;
}

// (line, column, token) of the `nth` occurrence of `token` in line `line` (ASCII text).
exporter::TokenLocation at(const std::vector<std::string>& lines, std::int64_t line, const std::string& token,
                           int nth = 1) {
    std::size_t pos = std::string::npos;
    for (int i = 0; i < nth; ++i) pos = lines.at(line - 1).find(token, pos + 1);
    EXPECT_NE(pos, std::string::npos) << token;
    return {line, static_cast<std::int64_t>(pos) + 1, token};
}

class PageInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kChromium))
            GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
    }
    TempDir dir;
};

TEST_F(PageInBrowser, CodeIsPrettifiedAndEveryMarkSurvivesOffline) {
    std::vector<std::string> lines = {
        "public class Greeter {\n",
        "    private final String name = \"Velmor & co\";\n",
        "    int compare(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }\n",
        "    String greet() { return \"Hello, \" + name + name; }\n",
        "}\n",
    };
    // In the order the export hands them over: line up, column down.
    const std::vector<exporter::TokenLocation> locations = {
        at(lines, 1, "Greeter"),
        at(lines, 2, "name"),
        at(lines, 3, ">"),
        at(lines, 3, "<"),
        at(lines, 3, "compare"),
        at(lines, 4, "name", 2),
        at(lines, 4, "name", 1),
        at(lines, 4, "greet"),
    };
    const std::vector<std::string> expected_marks = {"Greeter", "name", "compare", "<", ">", "greet", "name", "name"};

    exporter::Page page;
    {
        StdoutCapture quiet;
        page = exporter::generateHighlightedFile(dir.folder(), "Greeter.java", lines, locations);
    }
    std::filesystem::copy_file(VELMOR_PAGE_SCRIPT, dir.path() / "run_prettify.js");

    const BrowserRun run = openInChromium(dir, page.path);
    ASSERT_EQ(run.code, 0) << "chromium failed";
    const std::string& dom = run.dom;

    // The prettifier ran: the code block is marked as done and its text is in token spans.
    EXPECT_NE(dom.find("class=\"prettyprint prettyprinted\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("<span class=\"kwd\">public</span>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<span class=\"str\">\"Velmor &amp; co\"</span>"), std::string::npos) << dom;
    // Its stylesheet and the mark style were applied from the script itself.
    EXPECT_NE(dom.find("<style>.pln{"), std::string::npos);
    EXPECT_NE(dom.find("mark{background:"), std::string::npos);

    EXPECT_EQ(markTexts(dom), expected_marks) << dom;

    // Nothing remote: the page refers only to its neighbour script, and no request was made
    // on its behalf.
    const std::regex reference(R"re(\s(?:src|href)="([^"]*)")re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), reference); it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str(), "run_prettify.js");
    EXPECT_EQ(readFile(VELMOR_PAGE_SCRIPT).find("://"), std::string::npos) << "the page script names a web address";
    ASSERT_FALSE(run.net_log.empty()) << "chromium wrote no net log";
    EXPECT_EQ(pageRequests(run.net_log), std::vector<std::string>{});
}

// The request check itself: a page that loads a remote image is caught.
TEST_F(PageInBrowser, ARemoteReferenceIsSeenInTheNetLog) {
    const auto page = dir.path() / "remote.html";
    writeFile(page.string(), "<HTML><BODY><IMG src=\"http://example.invalid/logo.png\"></BODY></HTML>\n");
    const BrowserRun run = openInChromium(dir, page);
    ASSERT_EQ(run.code, 0) << "chromium failed";
    EXPECT_EQ(pageRequests(run.net_log), std::vector<std::string>{"http://example.invalid/logo.png"});
}

}  // namespace
