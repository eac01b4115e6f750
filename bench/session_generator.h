// Synthetic session files for the import benchmark: a tracker core file and an IDE plug-in
// file of N responses at 300 Hz, with fixations (jittered around a point), saccades between
// them and runs of invalid samples (blinks). The same seed gives the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::bench {

// Writes a core file (root, environment, a nine-point calibration, `responses` responses).
// Returns the number of bytes written.
std::uint64_t writeCoreSession(const std::string& path, std::int64_t responses, std::uint64_t seed);

// Writes a plug-in file whose responses carry the same event identifiers as the core file's.
std::uint64_t writePluginSession(const std::string& path, std::int64_t responses, std::uint64_t seed);

}  // namespace velmor::bench
