// The README's typical script, run as written: the `velmor-cli` lines between the README's
// markers, in a fresh folder laid out like the project's (the sample study at
// tests/data/sample_study, the shared archive at ../shared/data/srcml/archive-small.xml), by a
// shell with the built velmor-cli on PATH. So the README and the program cannot drift apart.
#include "core/export_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include <sys/wait.h>

using namespace velmor::test;

namespace {

namespace fs = std::filesystem;

const std::string kBegin = "<!-- typical script: run as written by tests/cli/cli_readme_test.cpp -->";
const std::string kEnd = "<!-- end of the typical script -->";

// The shell lines of the code block between the markers, or "" when the markers are missing.
std::string typicalScript(const std::string& readme) {
    const auto begin = readme.find(kBegin);
    const auto end = readme.find(kEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
    std::istringstream lines(readme.substr(begin + kBegin.size(), end - begin - kBegin.size()));
    std::string script, line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            continue;
        }
        if (inside) script += line + '\n';
    }
    return script;
}

// Runs `command` through the shell; returns its exit status and what it printed.
std::pair<int, std::string> shell(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    const int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Readme, TheTypicalScriptRunsAsWritten) {
    const std::string script = typicalScript(readFile(std::string(VELMOR_SOURCE_DIR) + "/README.md"));
    ASSERT_FALSE(script.empty()) << "README.md has no code block between " << kBegin << " and " << kEnd;
    EXPECT_NE(script.find("tests/data/sample_study/"), std::string::npos) << script;
    EXPECT_NE(script.find("../shared/data/srcml/archive-small.xml"), std::string::npos) << script;

    const fs::path archive = fs::path(VELMOR_SHARED_DATA) / "srcml" / "archive-small.xml";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent: the shared data are not beside the project";

    // A fresh folder laid out as the README's paths expect: the script runs in "project", whose
    // sample study and neighbouring shared data are the real ones.
    TempDir dir;
    const fs::path project = dir.path() / "project";
    fs::create_directories(project / "tests" / "data");
    fs::create_directory_symlink(fs::path(VELMOR_TEST_DATA) / "sample_study", project / "tests" / "data" / "sample_study");
    fs::create_directory_symlink(fs::path(VELMOR_TEST_DATA) / "convert", project / "tests" / "data" / "convert");
    fs::create_directories(dir.path() / "shared");
    fs::create_directory_symlink(fs::path(VELMOR_SHARED_DATA), dir.path() / "shared" / "data");
    writeFile(dir.file("script.sh"), script);

    const auto [code, output] = shell("cd '" + project.string() + "' && PATH='" + VELMOR_PROGRAM_DIR +
                                      "':\"$PATH\" sh -e ../script.sh");
    ASSERT_EQ(code, 0) << script << "----\n" << output;

    // What the README says the script leaves behind.
    EXPECT_TRUE(fs::is_regular_file(project / "study" / "s.db3"));
    const auto runs = filesIn(project / "pages");
    ASSERT_FALSE(runs.empty()) << output;
    EXPECT_TRUE(fs::is_regular_file(project / "pages" / runs.front() / "run_prettify.js"));
    EXPECT_EQ(filesIn(project / "tables"), (std::vector<std::string>{"aoi_measures.csv", "quality.csv", "run_measures.csv"}));
    EXPECT_TRUE(fs::is_regular_file(project / "heat" / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(project / "converted" / "heat" / "index.html"));
    EXPECT_EQ(filesIn(project / "converted" / "heat" / "study").size(), 2u) << output;  // Hello's page and the page script
    EXPECT_NE(output.find("Found matching srcML unit: "), std::string::npos) << output;
}

}  // namespace
