// velmor-cli heatmap: the viewed files shaded by the fixation time on each token, per run and
// for the runs together.
#include "cli.h"
#include "commands/commands.h"
#include "export/exporter.h"
#include "platform.h"

#include <memory>

namespace velmor::cli {

Handler addHeatmapCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "heatmap",
        "Write reading heat pages: the viewed files with every fixated token shaded by its total fixation\n"
        "time, on five steps by rank, light to dark, with a legend of each step's range. Each run gets the\n"
        "folder OUTDIR/<run id> with one page per file its fixations fell on; OUTDIR/study has a page per\n"
        "file over the runs together (fixations, times, visits and regressions summed, with the number of\n"
        "participants). Hovering or tabbing to a token shows its measures; a bar beside each line shows\n"
        "the line's total. OUTDIR/index.html lists the files and runs, largest total first, and replaces\n"
        "an earlier index; pages are named FILE-<seconds>.html and never replace a file. Tokens are placed\n"
        "in ARCHIVE as the reading measures place them: a fixation whose token is not found there is\n"
        "counted as unplaced, not drawn. Each folder gets a copy of the page script run_prettify.js.\n"
        "The database is only read.");
    // Adds the run ids to the shared DB, ARCHIVE and OUTDIR arguments. addStudyArchiveFolder binds
    // the base part and addRunOption the vector, which stays empty when --run is not given.
    struct Args : StudyArchiveFolder {
        std::vector<std::int64_t> runs;
    };
    auto args = std::make_shared<Args>();
    addStudyArchiveFolder(*sub, *args, "Folder to write the run folders, the study folder and the index into");
    addRunOption(*sub, args->runs,
                 "Draw only this fixation run (repeat for several); by default every run that has fixations,\n"
                 "a run that has corrections (velmor-cli correct) drawn as its newest correction");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        // Fetched before the folder guard, so a failure to find the script ends the command before
        // OUTDIR is dealt with.
        const std::string page_script = exporter::installedPageScript();
        MadeFolder made(args->outdir);
        // Declared outside the try block because the summary below needs it after the catch.
        commands::HeatMapResult result;
        try {
            result = commands::exportReadingHeatMaps(folder, name, args->archive, args->outdir, page_script,
                                                     args->runs, ctx.progress());
        } catch (const commands::UnknownFixationRun& e) {
            // Rethrown with a hint on listing the runs, which needs the database path as typed,
            // known here but not part of the caught message. Other exceptions pass through
            // unchanged, and either way keep() below is skipped.
            throw VelmorError(std::string(e.what()) + "; " + listRunsHint(args->db));
        }
        made.keep();
        // The result is reported on standard error, as the pages themselves are the output.
        ctx.err << commands::heatMapSummary(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
