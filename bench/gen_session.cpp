// gen_session: writes a synthetic core or plug-in session file, for trying the import by hand.
// Usage: gen_session core|plugin RESPONSES SEED OUT.xml
#include "session_generator.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 || (std::string(argv[1]) != "core" && std::string(argv[1]) != "plugin")) {
        std::fprintf(stderr, "usage: gen_session core|plugin RESPONSES SEED OUT.xml\n");
        return 2;
    }
    try {
        const long long n = std::stoll(argv[2]);
        const unsigned long long seed = std::stoull(argv[3]);
        const auto bytes = std::string(argv[1]) == "core" ? velmor::bench::writeCoreSession(argv[4], n, seed)
                                                          : velmor::bench::writePluginSession(argv[4], n, seed);
        std::fprintf(stderr, "%s: %llu bytes\n", argv[4], static_cast<unsigned long long>(bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_session: %s\n", e.what());
        return 1;
    }
    return 0;
}
