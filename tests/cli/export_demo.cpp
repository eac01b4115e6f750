// export_demo: writes the session files of a reading of the gson sources in the shared
// archive-small.xml (see reading_session.h), for trying the whole road by hand and for the
// README's picture of an exported page (scripts/export-screenshot).
// Usage: export_demo ARCHIVE OUTDIR
#include "cli/reading_session.h"

#include <cstdio>
#include <exception>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: export_demo ARCHIVE OUTDIR\n");
        return 2;
    }
    try {
        std::ostringstream quiet;
        const velmor::SRCMLHandler archive(argv[1], quiet);
        const auto sessions = velmor::test::gsonReading(archive);
        for (std::size_t s = 0; s < sessions.size(); ++s) {
            const std::string base = std::string(argv[2]) + "/s" + std::to_string(s + 1);
            velmor::test::writeReadingSession(base + "_core.xml", base + "_plugin.xml", static_cast<std::int64_t>(s + 1),
                                              100000 * static_cast<std::int64_t>(s + 1), sessions[s]);
            std::fprintf(stderr, "%s_core.xml, %s_plugin.xml\n", base.c_str(), base.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
