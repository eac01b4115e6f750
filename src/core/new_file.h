// Files that are written whole or not at all and never replace anything: the tables and the
// pages the reports write. The text goes to a temporary file beside the final name, which it
// takes only when it is complete, on any file system (no hard links, which FAT, exFAT and
// many network shares lack).
#pragma once

#include "platform.h"

#include <string>
#include <string_view>

namespace velmor {

class NewFile {
public:
    // Creates a temporary file in the folder of `path` (".<name>.<uuid>" there). `what` names
    // the file in errors ("the page", or empty for the path alone). Throws VelmorError naming
    // `path` when the file cannot be made.
    explicit NewFile(const std::string& path, std::string what = {});
    // Removes the temporary file unless it took its final name.
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Appends `text`; it reaches the file in blocks.
    void write(std::string_view text);
    // Makes the written text durable before publish() names it (fsync).
    void sync();
    // Gives the complete file the name `path`, in the folder it was made in: false, with
    // nothing changed, when something has that name already, so that a caller may try
    // another. Names it with renameat2(RENAME_NOREPLACE); where the file system refuses that,
    // creates `path` with O_CREAT|O_EXCL and copies the text into it, removing it again if
    // the copy fails. Throws VelmorError naming `path` when it cannot be written.
    bool publish(const std::string& path);
    // publish(), refusing with VelmorError "refusing to replace <path>: it exists already"
    // when something has that name.
    void publishAsNew(const std::string& path);

    // How publish() names a file: rename where the file system can refuse to replace, copy
    // otherwise. The tests read this to see which road was taken.
    enum class Road { None, Rename, Copy };
    Road road() const noexcept { return road_; }

private:
    void flush();
    [[noreturn]] void fail(const std::string& path, int error) const;

    std::string what_;
    std::string path_;  // the name it was made for, for errors
    std::string temp_;
    platform::FileDescriptor fd_;
    std::string buffer_;
    Road road_ = Road::None;
};

// Fails with a VelmorError naming `path` when something exists there already, so that a
// report never replaces a file.
void requireAbsent(const std::string& path);

// Writes `text` to the new file `path` through a NewFile (synced), refusing with VelmorError
// "refusing to replace <path>: it exists already" when something has that name.
void writeNewFile(const std::string& path, std::string_view text);

}  // namespace velmor
