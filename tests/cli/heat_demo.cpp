// heat_demo: writes the session files of four more participants (sessions 2 to 5, P02 to P05)
// reading the code of JsonPrimitive.java in the shared archive-small.xml, to go beside the
// sample study's session 1 in the README's picture of a study heat page
// (scripts/heatmap-screenshot). Each reads on from identifier to identifier, now and then
// skipping ahead, going back or looking again; the same arguments give the same files.
// Usage: heat_demo ARCHIVE OUTDIR
#include "cli/reading_session.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <random>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: heat_demo ARCHIVE OUTDIR\n");
        return 2;
    }
    try {
        using velmor::test::Dwell;
        const std::string file = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";
        std::ostringstream quiet;
        const velmor::SRCMLHandler archive(argv[1], quiet);
        const auto lines = archive.getFileUnitText("//src:unit[@filename=" + velmor::xpathLiteral(file) + "]");

        // The identifiers of the code (not the comments) of lines 17 to 60, which are ASCII.
        std::vector<Dwell> identifiers;
        for (std::size_t l = 16; l < 60 && l < lines.size(); ++l) {
            const std::string& line = lines[l];
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '*' || line.compare(first, 2, "/*") == 0 ||
                line.compare(first, 2, "//") == 0)
                continue;
            for (std::size_t i = 0; i < line.size(); ++i) {
                const auto word = [&](std::size_t k) { return std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '_'; };
                if (!std::isalpha(static_cast<unsigned char>(line[i])) || (i > 0 && word(i - 1))) continue;
                std::size_t end = i;
                while (end < line.size() && word(end)) ++end;
                if (end - i >= 2) identifiers.push_back({file, static_cast<std::int64_t>(l + 1), static_cast<std::int64_t>(i + 1)});
                i = end;
            }
        }
        if (identifiers.empty()) throw std::runtime_error(file + " has no identifiers on lines 17 to 60");

        for (int p = 0; p < 4; ++p) {
            std::mt19937 rng(static_cast<unsigned>(100 + p));
            std::vector<Dwell> dwells;
            // Two start at the top, two at the class declaration.
            std::size_t at = 0;
            while (p % 2 == 1 && at + 1 < identifiers.size() && identifiers[at].line < 35) ++at;
            for (int d = 0; d < 70; ++d) {
                dwells.push_back(identifiers[at]);
                const auto step = rng() % 100;
                if (step < 55) at += 1;
                else if (step < 70) at += 2 + rng() % 5;
                else if (step < 88) at -= std::min<std::size_t>(at, 1 + rng() % 12);
                // else: looks again at the same identifier
                at %= identifiers.size();
            }
            const std::int64_t session = p + 2;
            const std::string base = std::string(argv[2]) + "/s" + std::to_string(session);
            velmor::test::writeReadingSession(base + "_core.xml", base + "_plugin.xml", session, 10000000 * session, dwells,
                                              "P0" + std::to_string(session));
            std::fprintf(stderr, "%s_core.xml, %s_plugin.xml\n", base.c_str(), base.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "heat_demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
