#include "new_file.h"

#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstddef>
#include <filesystem>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor {
namespace {

using test::readFile;
using test::TempDir;

std::size_t entriesIn(const TempDir& dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
}

TEST(NewFile, WritesANewFileAndNeverReplacesOne) {
    TempDir dir;
    const std::string path = dir.file("table.csv");

    writeNewFile(path, "a,b\n1,2\n");
    EXPECT_EQ(readFile(path), "a,b\n1,2\n");

    try {
        writeNewFile(path, "other\n");
        FAIL() << "an existing file was replaced";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), "refusing to replace " + path + ": it exists already");
    }
    EXPECT_THROW(requireAbsent(path), VelmorError);
    EXPECT_NO_THROW(requireAbsent(dir.file("none.csv")));
    EXPECT_THROW(writeNewFile(dir.file("missing/t.csv"), "x"), VelmorError);

    // Only the one file is left: no temporary beside it.
    EXPECT_EQ(entriesIn(dir), 1u);
    EXPECT_EQ(readFile(path), "a,b\n1,2\n");
}

// The text is under a temporary name until publish(): a name taken meanwhile is refused and
// may be tried again under another; a file given up leaves nothing.
TEST(NewFile, TakesItsNameOnlyWhenCompleteAndOnlyWhereNothingIs) {
    TempDir dir;
    const std::string taken = dir.file("page-1.html");
    test::writeFile(taken, "kept");
    {
        NewFile page(taken, "the page");
        const std::string big(200000, 'x');  // beyond one block
        page.write("<HTML>");
        page.write(big);
        page.write("</HTML>\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("page-2.html")));
        EXPECT_FALSE(page.publish(taken));
        EXPECT_EQ(readFile(taken), "kept");
        EXPECT_TRUE(page.publish(dir.file("page-2.html")));
        EXPECT_EQ(page.road(), NewFile::Road::Rename);
        EXPECT_EQ(readFile(dir.file("page-2.html")), "<HTML>" + big + "</HTML>\n");
    }
    {
        NewFile dropped(dir.file("never.csv"));
        dropped.write("half a table");
    }
    EXPECT_EQ(entriesIn(dir), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.csv")));
}

// A child process in which renameat2, link and linkat fail as on a file system that cannot
// refuse to replace in a rename and has no hard links (EINVAL and EPERM, as FAT and many
// network shares answer): the writer makes the final name with O_EXCL and copies into it.
// Exit status: 0 when every check held, the number of the first check that failed otherwise,
// kNoFilter when the failures cannot be injected here.
constexpr int kNoFilter = 77;
int writeWithoutRenameOrLinks(const std::string& folder) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return kNoFilter;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return kNoFilter;
    // The injected failures hold.
    const std::string a = platform::joinPath(folder, "a"), b = platform::joinPath(folder, "b");
    test::writeFile(a, "a");
    if (::link(a.c_str(), b.c_str()) == 0 || errno != EPERM) return 92;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0 || errno != EINVAL) return 93;
    ::unlink(a.c_str());
    try {
        const std::string table = platform::joinPath(folder, "table.csv");
        writeNewFile(table, "a,b\n1,2\n");
        if (readFile(table) != "a,b\n1,2\n") return 1;
        try {
            writeNewFile(table, "other\n");
            return 2;
        } catch (const VelmorError&) {
        }
        if (readFile(table) != "a,b\n1,2\n") return 3;

        NewFile page(platform::joinPath(folder, "p-1.html"));
        page.write(std::string(100000, 'y'));
        if (page.publish(table)) return 4;  // taken: refused, and the table kept
        if (readFile(table) != "a,b\n1,2\n") return 5;
        if (!page.publish(platform::joinPath(folder, "p-1.html"))) return 6;
        if (page.road() != NewFile::Road::Copy) return 7;
        if (readFile(platform::joinPath(folder, "p-1.html")) != std::string(100000, 'y')) return 8;
    } catch (const std::exception&) {
        return 9;
    }
    // No temporary left: the table and the page.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    return entries == 2 ? 0 : 10;
}

TEST(NewFile, WritesWhereTheFileSystemHasNeitherRenameNoReplaceNorLinks) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(writeWithoutRenameOrLinks(dir.path().string()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "a seccomp filter cannot be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

}  // namespace
}  // namespace velmor
