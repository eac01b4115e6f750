// velmor-cli measures: the reading measures of every fixation run, as two CSV tables.
#include "cli.h"
#include "commands/commands.h"

#include <memory>

namespace velmor::cli {

Handler addMeasuresCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "measures",
        "Write the reading measures of every fixation run of DB into OUTDIR, as two CSV tables:\n"
        "aoi_measures.csv has a row per run and area of interest (file, line, srcML element, token,\n"
        "syntactic category) that the run's fixations fall in, with fixations, durations, first pass,\n"
        "visits and regressions; run_measures.csv has a row per run, with its saccades on code.\n"
        "Tokens are placed in ARCHIVE as the export places them; a fixation whose token is not found\n"
        "there is counted as unplaced. The database is only read, and nothing is replaced: neither\n"
        "file may exist in OUTDIR yet.");
    // Extends the arguments shared with the other archive commands, so DB, ARCHIVE and OUTDIR are
    // declared by one helper and just the run ids are added here.
    struct Args : StudyArchiveFolder {
        std::vector<std::int64_t> runs;
    };
    auto args = std::make_shared<Args>();
    addStudyArchiveFolder(*sub, *args, "Folder to write aoi_measures.csv and run_measures.csv into");
    addRunOption(*sub, args->runs,
                 "Measure only this fixation run (repeat for several); by default every run, a run that has\n"
                 "corrections (velmor-cli correct) read as its newest correction");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        // Constructed before the tables are written and kept after, so that a failure in between,
        // an unknown run id included, leaves the guard unkept.
        MadeFolder made(args->outdir);
        commands::ReadingMeasuresResult result;
        try {
            // An empty args->runs means that no --run was given, which the option's help describes
            // as measuring every run.
            result = commands::writeReadingMeasures(folder, name, args->archive, args->outdir, ctx.progress(), args->runs);
        } catch (const commands::UnknownFixationRun& e) {
            // Turns an unknown id into a message that also tells the user how to list the valid
            // ones for this database; other errors are not caught here.
            throw VelmorError(std::string(e.what()) + "; " + listRunsHint(args->db));
        }
        made.keep();
        ctx.err << commands::readingMeasuresSummary(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
