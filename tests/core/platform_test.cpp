/*
 * Pins down the platform helpers that other code builds on: number texts, SHA-1 digests, random
 * ids, clock readings, path joining, database backups and the program's own folder. Where a result
 * is fixed it is compared with a literal; where it depends on time or chance, two results are
 * compared with each other or with a pattern. Cases that need files create them in a TempDir of
 * their own. The last test also depends on the name of the test binary itself.
 */
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

using namespace velmor;

namespace {

struct RealCase {
    double value;
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealCase. Without it a failing case would be reported as the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RealToText : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealToText, WritesShortestRoundTripForm) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::realToText(c.value), c.text);
}

// The pairs fix where the notation changes: 0.0001 stays positional while 0.00001 becomes 1e-05,
// and 9999999999999998.0 stays positional while 1e16 becomes 1e+16. Whole values keep a ".0", and
// an exponent has a sign and at least two digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealToText,
    ::testing::Values(
        // the documented examples
        RealCase{100.0, "100.0"}, RealCase{0.5, "0.5"}, RealCase{0.0001, "0.0001"}, RealCase{0.00001, "1e-05"},
        RealCase{1.5e16, "1.5e+16"}, RealCase{1e100, "1e+100"},
        // the boundaries of the positional range
        RealCase{1e16, "1e+16"}, RealCase{9.999999999999999e15, "1e+16"},  // that literal rounds to 1e16
        RealCase{9999999999999998.0, "9999999999999998.0"},
        RealCase{1e15, "1000000000000000.0"}, RealCase{0.00012345, "0.00012345"},
        RealCase{9.99e-5, "9.99e-05"},
        // extremes and signs
        RealCase{5e-324, "5e-324"}, RealCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        RealCase{-0.0, "-0.0"}, RealCase{0.0, "0.0"}, RealCase{-2.5, "-2.5"}, RealCase{-1e-7, "-1e-07"},
        RealCase{std::nan(""), "nan"}, RealCase{std::numeric_limits<double>::infinity(), "inf"},
        RealCase{-std::numeric_limits<double>::infinity(), "-inf"},
        // shortest digits, not the exact binary expansion
        RealCase{0.1, "0.1"}, RealCase{0.1 + 0.2, "0.30000000000000004"}, RealCase{1.0 / 3.0, "0.3333333333333333"},
        RealCase{123456.789, "123456.789"}, RealCase{1e22, "1e+22"}, RealCase{1.25e-300, "1.25e-300"}));

TEST(IntToText, PlainDecimal) {
    EXPECT_EQ(platform::intToText(0), "0");
    EXPECT_EQ(platform::intToText(-42), "-42");
    // This value has no positive counterpart in 64 bits, so a conversion that negates first would
    // overflow.
    EXPECT_EQ(platform::intToText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Sha1, KnownDigestsOfBytesAndFiles) {
    EXPECT_EQ(platform::sha1Bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(platform::sha1Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

    test::TempDir dir;
    // Larger than one 65,536-byte block, so the blockwise reading is exercised.
    std::string big(200000, 'x');
    // 65,536 is not a multiple of 26 (it leaves 16), so successive blocks start at different
    // letters, and a block that is repeated or swapped changes the digest. The 200,000 bytes make
    // three full blocks and a rest of 3,392.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    test::writeFile(dir.file("big.bin"), big);
    EXPECT_EQ(platform::sha1File(dir.file("big.bin")), platform::sha1Bytes(big));
    test::writeFile(dir.file("empty.bin"), "");
    EXPECT_EQ(platform::sha1File(dir.file("empty.bin")), platform::sha1Bytes(""));
    EXPECT_THROW(platform::sha1File(dir.file("missing.bin")), VelmorError);
}

TEST(Uuid4, LowerCaseVersion4Text) {
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, which are
    // the four values the variant bits allow.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::string a = platform::uuid4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, platform::uuid4());
}

// A child process must not hand out the ids its parent would hand out next.
TEST(Uuid4, AChildProcessDrawsIdsOfItsOwn) {
    platform::uuid4();  // the parent has drawn random bytes ahead
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither goes on to run the remaining tests nor flushes
    // output buffers inherited from the parent.
    if (child == 0) {
        const std::string id = platform::uuid4();
        const ssize_t written = ::write(pipeFds[1], id.data(), id.size());
        ::_exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    char text[36];
    ssize_t got = 0;
    // A pipe may hand over fewer bytes than asked, so reading goes on until 36 have come. The
    // parent has closed its own write end by now; otherwise a child that died early would leave
    // this read waiting forever.
    while (got < 36) {
        const ssize_t n = ::read(pipeFds[0], text + got, sizeof text - static_cast<std::size_t>(got));
        if (n <= 0) break;
        got += n;
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after the pipe is closed and the child is reaped, so that a failure leaves neither
    // behind.
    ASSERT_EQ(got, 36);
    EXPECT_NE(std::string(text, 36), platform::uuid4());
}

TEST(Clock, SecondsAndMillisecondsAgree) {
    const double s = platform::epochSeconds();
    const auto ms = platform::epochMilliseconds();
    const auto rounded = platform::epochSecondsRounded();
    EXPECT_GT(s, 1.6e9);
    // The readings are taken one after the other, and rounding to a whole second can alone move a
    // value by half a second, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(ms) / 1000.0, s, 1.0);
    EXPECT_NEAR(static_cast<double>(rounded), s, 1.0);
}

TEST(JoinPath, AddsOneSeparatorOnlyWhenNeeded) {
    EXPECT_EQ(platform::joinPath("./", "study.db3"), "./study.db3");
    EXPECT_EQ(platform::joinPath("/data/study", "s1.db3"), "/data/study/s1.db3");
    EXPECT_EQ(platform::joinPath("/data/study/", "s1.db3"), "/data/study/s1.db3");
    // An empty folder must not turn into a leading separator, which would point at the root.
    EXPECT_EQ(platform::joinPath("", "s1.db3"), "s1.db3");
}

TEST(Backup, CopiesBesideTheDatabaseAndRemovesTheCopy) {
    test::TempDir dir;
    test::writeFile(dir.file("s1.db3"), "database bytes");
    const std::string backup = platform::backupDb(dir.folder(), "s1.db3");
    const std::string name = std::filesystem::path(backup).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("^backup[0-9]+_s1\\.db3$"))) << name;
    EXPECT_EQ(std::filesystem::path(backup).parent_path(), dir.path());
    EXPECT_EQ(test::readFile(backup), "database bytes");
    platform::cleanupBackupDb(backup);
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_TRUE(std::filesystem::exists(dir.file("s1.db3")));
}

TEST(Backup, MissingDatabaseIsAClearError) {
    test::TempDir dir;
    try {
        platform::backupDb(dir.folder(), "absent.db3");
        // Reached if backupDb returns instead of throwing.
        FAIL() << "expected an error";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("absent.db3"), std::string::npos);
    }
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
    const std::filesystem::path folder = platform::programFolder();
    EXPECT_TRUE(folder.is_absolute());
    // Looks for this test's own binary, so renaming the build target means changing the name here.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "platform_test")) << folder;
}

}  // namespace
