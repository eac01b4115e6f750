/*
 * Wraps the operating system, OpenSSL and libuuid for the rest of the core, and formats numbers
 * and paths. To hash a file, sha1File gets a checked descriptor from openRegularFile and feeds its
 * blocks to a Sha1, which is started by its constructor, fed by update and ended by hex. Failures
 * of files and digests are thrown as VelmorError, except in cleanupBackupDb, which ignores them.
 * No state is kept between calls, other than what a Sha1 or a FileDescriptor owns.
 */
#include "platform.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>
#include <cerrno>

namespace velmor::platform {

std::string realToText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Both zeros compare equal to 0.0, so only the sign bit tells them apart.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+06".
    std::array<char, 64> buf{};
    // The result code is not checked because the longest shortest-form double takes 24 characters,
    // well within the buffer.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto ePos = sci.find('e');
    const std::string_view mantissa = sci.substr(0, ePos);
    int exponent = 0;
    // from_chars takes a minus sign but not a plus, so a "+" is stepped over: "e+06" gives 6 and
    // "e-05" gives -5.
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);

    // From here the value is digits with a point after the first one, times ten to the exponent;
    // the branches only decide where the point goes.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // For 0.00123 the digits are "123" and the exponent -3, so two zeros go between the
            // point and the digits.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto intLen = static_cast<std::size_t>(exponent) + 1;
            // Too few digits to reach the point: 1500 has digits "15" and intLen 4, so two zeros
            // and ".0" make "1500.0".
            if (digits.size() <= intLen) {
                out += digits;
                out.append(intLen - digits.size(), '0');
                out += ".0";
            } else {
                // The point falls inside the digits: "12345" with exponent 3 becomes "1234.5".
                out.append(digits, 0, intLen);
                out.push_back('.');
                out.append(digits, intLen);
            }
        }
        return out;
    }

    out.push_back(digits[0]);
    // A single digit gets no point, so 1e16 is written "1e+16".
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int absExp = exponent < 0 ? -exponent : exponent;
    if (absExp < 10) out.push_back('0');
    out += std::to_string(absExp);
    return out;
}

std::string intToText(std::int64_t value) { return std::to_string(value); }

// Only exactly 1 takes the singular; 0 and negative counts take `many`.
std::string counted(std::int64_t n, const char* one, const char* many) {
    return intToText(n) + " " + (n == 1 ? one : many);
}

struct Sha1::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha1::Sha1() : context_(std::make_unique<Context>()) {
    // The null test must come first, since EVP_MD_CTX_new returns null when it cannot allocate.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha1(), nullptr) != 1)
        throw VelmorError("cannot start a SHA-1 digest");
}

// Defined here because the unique_ptr can delete a Context only where that type is complete.
Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(context_->ctx.get(), data, size) != 1) throw VelmorError("SHA-1 digest failed");
}

std::string Sha1::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(context_->ctx.get(), md.data(), &len) != 1) throw VelmorError("SHA-1 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    // SHA-1 sets len to 20, which gives 40 digits, the high half of each byte first.
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[md[i] >> 4]);
        out.push_back(kHex[md[i] & 0x0f]);
    }
    return out;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() noexcept {
    // The result of close() is dropped, and close() may change errno, so a caller that needs
    // either an earlier error or this one must see to it before calling reset. Setting -1 makes a
    // second reset do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Why a file of this type cannot be read as a session file or digested, or nothing for a regular file.
const char* notAFile(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISFIFO(mode)) return "it is a named pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "it is not a regular file";
}

}  // namespace

FileDescriptor openRegularFile(const std::string& path) {
    // Builds the exception without throwing it, so each use needs its own throw.
    auto fail = [&path](const std::string& why) { return VelmorError("cannot read " + path + ": " + why); };
    // The type is checked before the open, which could otherwise block (a FIFO without a
    // writer, some devices); the open cannot block either, and the check is repeated on
    // what was opened, in case the path changed in between.
    struct stat st {};
    // stat follows symbolic links, so a link is judged by what it points to.
    if (::stat(path.c_str(), &st) != 0) throw fail(std::strerror(errno));
    if (const char* why = notAFile(st.st_mode)) throw fail(why);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.isOpen()) throw fail(std::strerror(errno));
    if (::fstat(fd.get(), &st) != 0) throw fail(std::strerror(errno));
    // Throwing here also closes the descriptor, through the destructor of fd.
    if (const char* why = notAFile(st.st_mode)) throw fail(why);
    // Reads of a regular file never wait anyway; clear the flag so that they behave plainly.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::string sha1File(const std::string& path) {
    const FileDescriptor fd = openRegularFile(path);
    Sha1 digest;
    std::vector<char> block(65536);
    for (;;) {
        // A read may return less than a full block; the digest depends on the bytes alone, not on
        // how they are divided. An empty file gives the digest of no bytes.
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw VelmorError("cannot read " + path + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        digest.update(block.data(), static_cast<std::size_t>(n));
    }
    return digest.hex();
}

std::string sha1Bytes(std::string_view bytes) {
    Sha1 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

std::string uuid4() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters and the terminating null that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(id, text);
    return std::string(text, 36);
}

double epochSeconds() {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Present-day seconds take 31 of a double's 53 bits, which leaves enough for the microseconds.
    return static_cast<double>(us) / 1e6;
}

std::int64_t epochSecondsRounded() {
    // nearbyint follows the default rounding mode, round-half-to-even.
    return static_cast<std::int64_t>(std::nearbyint(epochSeconds()));
}

std::int64_t epochMilliseconds() { return static_cast<std::int64_t>(std::nearbyint(epochSeconds() * 1000.0)); }

std::string joinPath(const std::string& folder, const std::string& name) {
    // Adding a slash to an empty folder would turn a relative name into one at the root.
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '/') return folder + name;
    return folder + "/" + name;
}

std::pair<std::string, std::string> splitAtLastSlash(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    // The kept slash lets joinPath restore the path, and "/a" keeps its root folder "/". A path
    // ending in a slash has an empty name.
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw VelmorError("cannot find the program's own folder: " + ec.message());
    return exe.parent_path().string();
}

std::string backupDb(const std::string& folder, const std::string& name) {
    const std::string source = joinPath(folder, name);
    // The time has whole seconds only, so two backups of one database within the same second share
    // a name and the later replaces the earlier.
    const std::string target = joinPath(folder, "backup" + intToText(epochSecondsRounded()) + "_" + name);
    std::error_code ec;
    // With an error code this gives false instead of throwing, so a source that cannot be examined
    // ends here too.
    if (!std::filesystem::is_regular_file(source, ec))
        throw VelmorError("cannot back up the database " + source + ": no such file");
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw VelmorError("cannot back up the database " + source + " to " + target + ": " + ec.message());
    return target;
}

void cleanupBackupDb(const std::string& backupPath) {
    if (backupPath.empty()) return;
    std::error_code ec;
    // The error code keeps remove from throwing, and its value is dropped on purpose: a backup
    // that stays behind does not fail the caller.
    std::filesystem::remove(backupPath, ec);
}

}  // namespace velmor::platform
