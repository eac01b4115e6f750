// Writes the drift study of the correction's tests (one session of 150 s reading three code
// files, measured with a drift of half a line growing by a third of a line per minute) into a
// folder, for scripts/drift-screenshot: drift.db3 and its archive drift.xml.
#include "core/drift_study.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drift_demo FOLDER\n");
        return 2;
    }
    velmor::test::DriftSettings settings;
    settings.sessions = 1;
    const std::string folder = std::string(argv[1]) + "/";
    const auto study = velmor::test::buildDriftStudy(folder, velmor::test::driftFiles(), settings);
    std::printf("%s%s %s %lld\n", folder.c_str(), study.db_name.c_str(), study.archive.c_str(),
                static_cast<long long>(study.runs.front()));
    return 0;
}
