#include "new_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmor {

namespace {

constexpr std::size_t kBlock = 1 << 16;

// Writes all of `size` bytes, going on after an interrupted call; false with errno set on failure.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The errors by which a file system (or a kernel, or a sandbox) says it cannot rename without
// replacing, as opposed to a failure of this rename.
bool renameNoReplaceRefused(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

}  // namespace

NewFile::NewFile(const std::string& path, std::string what) : what_(std::move(what)), path_(path) {
    const auto [folder, name] = platform::splitAtLastSlash(path);
    const std::string id = platform::uuid4();
    // Beside the final name, so that renaming never crosses file systems; a long name gives way.
    const std::string temp_name = name.size() + id.size() + 2 <= 255 ? "." + name + "." + id : ".velmor." + id;
    temp_ = platform::joinPath(folder.empty() ? "." : folder, temp_name);
    const int fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        temp_.clear();
        fail(path, error);
    }
    fd_ = platform::FileDescriptor(fd);
    buffer_.reserve(kBlock);
}

NewFile::~NewFile() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void NewFile::fail(const std::string& path, int error) const {
    throw VelmorError("cannot write " + (what_.empty() ? path : what_ + " " + path) + ": " + std::strerror(error));
}

void NewFile::write(std::string_view text) {
    if (buffer_.size() + text.size() > kBlock) {
        flush();
        if (text.size() >= kBlock) {
            if (!writeAll(fd_.get(), text.data(), text.size())) fail(path_, errno);
            return;
        }
    }
    buffer_.append(text);
}

void NewFile::flush() {
    if (!writeAll(fd_.get(), buffer_.data(), buffer_.size())) fail(path_, errno);
    buffer_.clear();
}

void NewFile::sync() {
    flush();
    if (::fsync(fd_.get()) != 0) fail(path_, errno);
}

bool NewFile::publish(const std::string& path) {
    flush();
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        fd_.reset();
        road_ = Road::Rename;
        return true;
    }
    const int error = errno;
    if (error == EEXIST) return false;
    if (!renameNoReplaceRefused(error)) fail(path, error);

    // The file system cannot refuse to replace in a rename: the final name is made anew,
    // where nothing is, and the text copied into it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail(path, errno);
    }
    platform::FileDescriptor target(fd);
    const auto give_up = [&](int why) {
        target.reset();
        ::unlink(path.c_str());
        fail(path, why);
    };
    // The text is read back through a descriptor of its own: on a FAT file system served by
    // FUSE (fusefat), the one it was written and synced through reads back short.
    fd_.reset();
    const int source_fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) give_up(errno);
    const platform::FileDescriptor source(source_fd);
    char block[kBlock];
    for (;;) {
        const ssize_t n = ::read(source.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up(errno);
        }
        if (n == 0) break;
        if (!writeAll(fd, block, static_cast<std::size_t>(n))) give_up(errno);
    }
    if (::fsync(fd) != 0 && errno != EINVAL) give_up(errno);
    const int closed = ::close(target.get());
    // The descriptor is gone whatever close() said: the owner must not close it again.
    (void)target.release();
    if (closed != 0) {
        const int why = errno;
        ::unlink(path.c_str());
        fail(path, why);
    }
    ::unlink(temp_.c_str());
    temp_.clear();
    road_ = Road::Copy;
    return true;
}

void NewFile::publishAsNew(const std::string& path) {
    if (!publish(path)) throw VelmorError("refusing to replace " + path + ": it exists already");
}

void requireAbsent(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) throw VelmorError("refusing to replace " + path + ": it exists already");
}

void writeNewFile(const std::string& path, std::string_view text) {
    requireAbsent(path);
    NewFile file(path);
    file.write(text);
    file.sync();
    file.publishAsNew(path);
}

}  // namespace velmor
