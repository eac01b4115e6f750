// gen_session: writes a synthetic core or plug-in session file, for trying the import by hand.
// Usage: gen_session core|plugin RESPONSES SEED OUT.xml [FIRST_EVENT [SOURCE_FILES]]
#include "session_generator.h"

#include <cstdio>
#include <exception>
#include <string>

// Parses the arguments, hands them to the core or plug-in writer and reports the byte count on
// stderr. Exit code 2 means a wrong call, 1 an exception from parsing a number or from writing, 0
// success.
int main(int argc, char** argv) {
    if (argc < 5 || argc > 7 || (std::string(argv[1]) != "core" && std::string(argv[1]) != "plugin")) {
        std::fprintf(stderr, "usage: gen_session core|plugin RESPONSES SEED OUT.xml [FIRST_EVENT [SOURCE_FILES]]\n");
        return 2;
    }
    try {
        const long long n = std::stoll(argv[2]);
        const unsigned long long seed = std::stoull(argv[3]);
        velmor::bench::SessionLayout layout;
        // The optional arguments are positional, so SOURCE_FILES can only be given after a
        // FIRST_EVENT. A core session accepts SOURCE_FILES too, but its writer doesn't use it.
        if (argc > 5) layout.first_event = std::stoll(argv[5]);
        if (argc > 6) layout.source_files = std::stoi(argv[6]);
        const auto bytes = std::string(argv[1]) == "core" ? velmor::bench::writeCoreSession(argv[4], n, seed, layout)
                                                          : velmor::bench::writePluginSession(argv[4], n, seed, layout);
        std::fprintf(stderr, "%s: %llu bytes\n", argv[4], static_cast<unsigned long long>(bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_session: %s\n", e.what());
        return 1;
    }
    return 0;
}
