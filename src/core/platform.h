// Small platform services shared by the core: the text form of numbers, SHA-1
// digests, random UUIDs, the clock, path joining, the program's folder and the
// database backup copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velmor {

// A failure the user can act on: the message names the file, line or value at fault.
class VelmorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace platform {

// Shortest text that reads back as exactly `value`: positional with at least one
// digit after the point when the decimal exponent lies in [-4, 15], otherwise
// exponent form with a sign and at least two exponent digits ("1e-05", "1.5e+16").
// Non-finite values are "nan", "inf" and "-inf"; negative zero is "-0.0".
std::string realToText(double value);

// Plain decimal with a leading "-" when negative.
std::string intToText(std::int64_t value);

// `n` in decimal, a space and `one` when n is 1, `many` otherwise ("3 fixation runs").
std::string counted(std::int64_t n, const char* one, const char* many);

// An open file descriptor, closed when its owner goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    void reset() noexcept;
    // Gives up the descriptor without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Opens `path` for reading when it names a regular file (or a link to one). A directory,
// a FIFO, a device or a socket is refused at once, never waited on: an open of a FIFO
// without a writer would block for ever. Throws VelmorError "cannot read <path>: <why>".
FileDescriptor openRegularFile(const std::string& path);

// A SHA-1 digest fed piece by piece.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything fed so far, as 40 lower-case hex digits; ends the digest.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// SHA-1 of a file's bytes, read in 65,536-byte blocks, as 40 lower-case hex digits.
// The file is opened by openRegularFile.
std::string sha1File(const std::string& path);
// SHA-1 of a byte string, as 40 lower-case hex digits.
std::string sha1Bytes(std::string_view bytes);

// A new random (version 4) UUID in its 36-character lower-case text form.
std::string uuid4();

// Seconds since the Unix epoch as a real number.
double epochSeconds();
// Seconds since the Unix epoch rounded to the nearest whole second, a half to the even neighbour.
std::int64_t epochSecondsRounded();
// Milliseconds since the Unix epoch: the seconds times 1000, rounded to the nearest integer.
std::int64_t epochMilliseconds();

// Joins a folder and a name with "/" unless the folder is empty or already ends with a separator.
std::string joinPath(const std::string& folder, const std::string& name);
// Splits a path at its last "/" into the folder (keeping the "/") and the name; a path
// without "/" is all name, with an empty folder.
std::pair<std::string, std::string> splitAtLastSlash(const std::string& path);

// The folder of the running program (from /proc/self/exe), where it finds the files it
// reads beside itself. Throws VelmorError when it cannot be read.
std::string programFolder();

// Copies the database `folder`+`name` to "backup<seconds>_<name>" beside it, replacing
// any file of that name, and returns the backup's path. Throws when the copy fails.
std::string backupDb(const std::string& folder, const std::string& name);
// Deletes a backup made by backupDb; an empty path or a missing file is not an error.
void cleanupBackupDb(const std::string& backupPath);

}  // namespace platform
}  // namespace velmor
