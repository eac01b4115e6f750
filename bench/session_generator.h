// Synthetic session files for the import benchmark: a tracker core file and an IDE plug-in
// file of N responses at 300 Hz, with fixations (jittered around a point), saccades between
// them and runs of invalid samples (blinks). The same seed gives the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::bench {

// The layout of one session of a generated study. The defaults give the single session of
// the import benchmark.
struct SessionLayout {
    // The first event identifier; the sessions of one study need ranges of their own
    // (a response every 3333 identifiers).
    std::int64_t first_event = 1700000000000;
    // 0: the plug-in records three files, one per horizontal band of the screen. Otherwise
    // the programmer reads one file at a time, switching every 2 to 20 seconds among this
    // many files, picked by the seed from a pool of twelve names that every session shares.
    int source_files = 0;
    // Gazes off the editor, and lost ones, fall on the view "Package Explorer". Without it,
    // every response of the plug-in file names the file in view: one target per file.
    bool explorer_view = true;
};

// Writes a core file (root, environment, a nine-point calibration, `responses` responses).
// The session id is the seed modulo 100,000 plus 1. Returns the number of bytes written.
std::uint64_t writeCoreSession(const std::string& path, std::int64_t responses, std::uint64_t seed,
                               const SessionLayout& layout = {});

// Writes a plug-in file whose responses carry the same event identifiers as the core file's.
std::uint64_t writePluginSession(const std::string& path, std::int64_t responses, std::uint64_t seed,
                                 const SessionLayout& layout = {});

}  // namespace velmor::bench
