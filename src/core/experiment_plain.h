// EXPERIMENT ONLY (not committed): switches each speed-up back to its plain form.
#pragma once
#include <cstdlib>
#include <cstring>
namespace velmor {
inline bool plainForm(const char* name) {
    const char* v = std::getenv("VELMOR_PLAIN");
    return v != nullptr && std::strstr(v, name) != nullptr;
}
}  // namespace velmor
