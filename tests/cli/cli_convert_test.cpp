// velmor-cli convert: the road from a recording to an imported session with tokens, its usage
// errors and its refusals.
#include "cli/cli_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmor::test;

namespace {

// The trailing slash lets a bare file name be appended, so kData + "smi.txt" is a full path.
const std::string kData = std::string(VELMOR_TEST_DATA) + "/convert/";

TEST(CliConvert, ARecordingIsImportedAndMappedLikeASession) {
    TempDir dir;
    // Neither folder of this path is made by the test, so the conversion has to make both
    // "sessions" and "p07". The session number given with --session becomes the prefix of the two
    // files written there.
    const std::string out = dir.file("sessions/p07");
    const CliResult r = runCli({"convert", kData + "smi.txt", kData + "code.xml", "--layout", kData + "layout.csv",
                                "--out", out, "--session", "12"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The three counts nest: of 31 samples 27 fell while code was shown, and of those 27 there
    // were 25 on the code. That leaves 4 outside the time of the code and 2 that missed it.
    EXPECT_NE(r.err.find("Converted 31 samples (smi; 27 while code was shown, 25 of them on the code) into " + out +
                         "/12_core.xml and " + out + "/12_plugin.xml"),
              std::string::npos)
        << r.err;

    ASSERT_EQ(runCli({"create", dir.file("s.db3")}).code, 0);
    // The files just converted go in unchanged, so this checks that import accepts what convert
    // writes. The core and the plugin file count separately, hence 2 of 2 for one session.
    const CliResult imported = runCli({"import", dir.file("s.db3"), out + "/12_core.xml", out + "/12_plugin.xml"});
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_NE(imported.err.find("Imported 2, refused 0, failed 0 of 2 files"), std::string::npos) << imported.err;
    const CliResult tokens = runCli({"tokens", dir.file("s.db3"), kData + "code.xml"});
    EXPECT_EQ(tokens.code, 0) << tokens.err;
    EXPECT_NE(tokens.out.find("Found matching srcML unit: src/Hello.java"), std::string::npos) << tokens.out;
    EXPECT_NE(tokens.err.find("Mapped 1 of 1 viewed file"), std::string::npos) << tokens.err;

    // A session the study holds is refused when the study is named.
    const CliResult held = runCli({"convert", kData + "tobii.tsv", kData + "code.xml", "--layout", kData + "layout.csv",
                                   "--out", dir.file("other"), "--session", "12", "--study", dir.file("s.db3")});
    // Another recording and a new output folder are used, so the number 12 in the study is the one
    // thing that clashes. Exit code 1 marks a refusal, against 2 for a usage error.
    EXPECT_EQ(held.code, 1);
    EXPECT_NE(held.err.find("session 12 is in the study " + dir.file("s.db3") + " already"), std::string::npos) << held.err;
    // A refusal must not leave even an empty output folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("other")));

    // The same session again: the files are there, nothing is replaced.
    const CliResult again = runCli({"convert", kData + "smi.txt", kData + "code.xml", "--layout", kData + "layout.csv",
                                    "--out", out, "--session", "12"});
    // No --study is given here, so the refusal rests on the files on disk alone. The message names
    // the core file, the first of the pair.
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("velmor-cli convert: refusing to replace " + out + "/12_core.xml: it exists already"),
              std::string::npos)
        << again.err;
}

TEST(CliConvert, UsageErrorsAndRefusals) {
    TempDir dir;
    // The session number is left out of the base arguments, so each call below has to add its own
    // --session.
    const std::vector<std::string> base = {"convert", kData + "samples.csv", kData + "code.xml", "--layout",
                                           kData + "layout.csv", "--out", dir.folder()};
    // Copies the base arguments before adding to them, so options of one call do not carry over
    // into the next.
    const auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return runCli(args);
    };
    // The values sit around the edges of the range: 0 is one below the least number, 922337 one
    // above the greatest. "010x" starts like a number but ends in a letter, and "-3" must be read
    // as the value of --session although it begins with a dash.
    for (const char* session : {"0", "922337", "010x", "-3"}) {
        const CliResult r = with({"--session", session});
        EXPECT_EQ(r.code, 2) << session;
        EXPECT_NE(r.err.find("the session number must be a whole number from 1 to 922336"), std::string::npos) << r.err;
    }
    EXPECT_EQ(with({"--session", "1", "--format", "idf"}).code, 2);

    // The csv names no participant, date or screen: each is asked for by its option.
    CliResult r = with({"--session", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmor-cli convert: "), std::string::npos);
    // The message has to name the missing option itself, so that the user knows what to add.
    EXPECT_NE(r.err.find("--date"), std::string::npos) << r.err;
    r = with({"--session", "1", "--date", "2023-03-08T09:25:20Z", "--participant", "P", "--screen", "1920 by 1080"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--screen: \"1920 by 1080\" is not a screen size"), std::string::npos) << r.err;
    r = with({"--session", "1", "--date", "2023-03-08T09:25:20Z", "--participant", "P", "--screen", "1920x1080",
              "--format", "smi"});
    EXPECT_EQ(r.code, 1);
    // Naming the format overrides what the file looks like: the csv is read as smi and fails for
    // want of that format's column names.
    EXPECT_NE(r.err.find("no row of column names with \"Time\" and \"Type\""), std::string::npos) << r.err;
    // This must stand before the next call, which succeeds and writes into the same folder. Here
    // it proves that the usage errors and refusals so far wrote nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    r = with({"--session", "1", "--date", "2023-03-08T09:25:20Z", "--participant", "P", "--screen", "1920x1080",
              "--task", "Hello"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The value of --task travels into the core file as an attribute, where the importer can find
    // it.
    EXPECT_NE(readFile(dir.file("1_core.xml")).find("task_name=\"Hello\""), std::string::npos);
}

TEST(CliConvert, TheHelpNamesTheCommand) {
    const CliResult r = runCli({"--help"});
    EXPECT_NE(r.out.find("convert"), std::string::npos) << r.out;
}

}  // namespace
