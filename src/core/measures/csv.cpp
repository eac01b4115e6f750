#include "measures/csv.h"

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::csv {

std::string cell(std::string_view text) {
    std::string out;
    appendCell(out, text);
    return out;
}

void appendCell(std::string& out, std::string_view text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
        out.append(text);
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

template <class Cells>
void appendCells(std::string& out, const Cells& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        appendCell(out, cells[i]);
    }
    out += '\n';
}

}  // namespace

void appendRow(std::string& out, const std::vector<std::string>& cells) { appendCells(out, cells); }

void appendRowOfViews(std::string& out, std::span<const std::string_view> cells) { appendCells(out, cells); }

std::string fixed(double value, int decimals) {
    // to_chars with a precision rounds the exact binary value, as printf does, and
    // ignores the locale.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return platform::realToText(value);
    return std::string(buffer, result.ptr);
}

void requireAbsent(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) throw VelmorError("refusing to replace " + path + ": it exists already");
}

void writeNewFile(const std::string& path, std::string_view text) {
    requireAbsent(path);
    const auto [folder, name] = platform::splitAtLastSlash(path);
    const std::string temp = platform::joinPath(folder.empty() ? "." : folder, "." + name + "." + platform::uuid4());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw VelmorError("cannot write " + path + ": " + std::strerror(errno));
    platform::FileDescriptor owner(fd);
    const auto fail = [&](int error) {
        ::unlink(temp.c_str());
        throw VelmorError("cannot write " + path + ": " + std::strerror(error));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    owner.reset();
    // link() fails when the name exists, so a file that appeared meanwhile stays as it is.
    if (::link(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (error == EEXIST) throw VelmorError("refusing to replace " + path + ": it exists already");
        throw VelmorError("cannot write " + path + ": " + std::strerror(error));
    }
    ::unlink(temp.c_str());
}

}  // namespace velmor::csv
