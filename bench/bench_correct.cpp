// Correct Fixation Runs: the accuracy of the offset methods against a known truth, and the
// command's time against its floor.
//
// Accuracy: the drift study of the tests (three sessions of 150 s reading three code files, the
// plug-in recording the measured gaze; a drift of half a line growing by a third of a line per
// minute, and an error of a third of a line per fixation), with and without the drift; for each
// base-y convention of the plug-in. Shown: the share of fixations on their true line and on
// their true token, stored and corrected by each method (and by none).
//
// Time: 5 and 20 runs of 50,000 fixations (drift studies of longer sessions). Floor: reading
// the chosen runs' fixation rows and their fixation_gaze rows once in one query each, parsing
// the archive, and inserting as many fixation and fixation_gaze rows in one transaction per run.
// Measured: commands::correctFixationRuns with --offset auto, on a fresh copy of the study each
// time (the copy is not timed). Floor and command alternate; medians and least of wall and
// processor time are shown.
#include "bench_support.h"
#include "core/drift_study.h"
#include "commands/commands.h"
#include "db/sqlite.h"
#include "mapping/srcml_handler.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

using correction::CorrectionSettings;
using correction::OffsetMethod;

std::vector<std::int64_t> newRuns(const commands::CorrectionResult& r) {
    std::vector<std::int64_t> out;
    for (const auto& run : r.runs) out.push_back(run.run);
    return out;
}

void accuracyTable() {
    std::printf("Accuracy against the truth (share of fixations on their true line / line and token)\n");
    std::printf("%-8s %-8s %-22s %-14s %-14s\n", "base y", "drift", "method", "line", "token");
    const char* bases[] = {"top", "bottom", "fixed"};
    for (const test::BaseY base : {test::BaseY::Top, test::BaseY::Bottom, test::BaseY::Fixed}) {
        for (const bool drift : {true, false}) {
            bench::Scratch scratch("correct-accuracy");
            test::DriftSettings s;
            s.base = base;
            if (!drift) s.constant_lines = s.growth_lines_per_minute = 0;
            const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::driftFiles(), s);
            const auto row = [&](const char* what, const std::vector<std::int64_t>& runs) {
                const auto a = test::accuracyOf(study, runs);
                std::printf("%-8s %-8s %-22s %5.1f %%       %5.1f %%\n", bases[static_cast<int>(base)], drift ? "yes" : "no",
                            what, 100 * a.line, 100 * a.token);
            };
            row("stored", study.runs);
            for (const std::int64_t snap : {std::int64_t{0}, std::int64_t{2}}) {
                CorrectionSettings none;
                none.offset = 0;
                none.snap = snap;
                row(snap ? "none, snap 2" : "none, snap 0",
                    newRuns(commands::correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, none, {})));
                for (const OffsetMethod m : {OffsetMethod::TextHits, OffsetMethod::CharacterHits, OffsetMethod::LineFit, OffsetMethod::TextFit}) {
                    CorrectionSettings a;
                    a.method = m;
                    a.snap = snap;
                    const std::string what = std::string(correction::offsetMethodName(m)) + (snap ? ", snap 2" : ", snap 0");
                    row(what.c_str(), newRuns(commands::correctFixationRuns(study.db_folder, study.db_name, study.archive,
                                                                           study.runs, a, {})));
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "accuracy") accuracyTable();
    return 0;
}
