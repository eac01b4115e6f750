// The progress sink a long command reports through, so the core never depends on
// a front end: the window shows status texts in its status bar, the command line
// prints them on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmor {

struct Progress {
    // A status text such as "Importing: /data/s1_core.xml".
    std::function<void(const std::string&)> status;
    // Measured progress of the current step: `done` of `total` units (bytes, rows...).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Something the user should know that does not stop the command.
    std::function<void(const std::string&)> warning;

    void setStatus(const std::string& text) const {
        if (status) status(text);
    }
    void setProgress(std::uint64_t done, std::uint64_t total) const {
        if (progress) progress(done, total);
    }
    void warn(const std::string& text) const {
        if (warning) warning(text);
    }
};

}  // namespace velmor
