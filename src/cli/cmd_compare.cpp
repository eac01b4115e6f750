// velmor-cli compare: the runs' orders of reading against the code's order, the runs against
// each other, the transitions between syntactic categories and the groups side by side.
#include "cli.h"
#include "commands/commands.h"

#include <memory>

namespace velmor::cli {

// Registers the options and returns a handler that makes OUTDIR, runs commands::compareRuns and
// prints its summary. The comparison itself is done there; this function just carries arguments
// across and adds to one kind of error.
Handler addCompareCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "compare",
        "Compare the readers of the fixation runs of DB, writing into OUTDIR: order_measures.csv has a row per\n"
        "run and file with the alignment of the run's line sequence against the story order (the file's\n"
        "non-blank lines in text order) and against --order, and its line and category gaze entropies;\n"
        "run_similarity.csv a row per file and pair of runs with the similarity of their line and token\n"
        "sequences; category_transitions.csv a row per run and pair of syntactic categories it moved between;\n"
        "with --groups, group_measures.csv the mean, sd, median and quartiles of each group's run and order\n"
        "measures; and compare.html the similarity matrices and story alignments, per file. Fixations are\n"
        "placed in ARCHIVE as the reading measures place them. The database is only read, and nothing is\n"
        "replaced: none of the files may exist in OUTDIR yet.");
    // Deriving from StudyArchiveFolder lets addStudyArchiveFolder bind the three positionals
    // straight into this object.
    struct Args : StudyArchiveFolder {
        std::vector<std::int64_t> runs;
        std::string order;
        std::string groups;
    };
    // The options write into this object during the parse and the handler reads it after this
    // function has returned, so the handler's copy of the pointer keeps it alive.
    auto args = std::make_shared<Args>();
    addStudyArchiveFolder(*sub, *args, "Folder to write the tables and compare.html into");
    addRunOption(*sub, args->runs,
                 "Compare only this fixation run (repeat for several); by default every run, a run that has\n"
                 "corrections (velmor-cli correct) read as its newest correction");
    sub->add_option("--order", args->order,
                    "CSV file,step,line: the order in which each file is meant to be read (steps ascending),\n"
                    "file named as the archive names the unit")
        ->check(CLI::ExistingFile);
    sub->add_option("--groups", args->groups,
                    "CSV participant_id,group: the group of each participant, for group_measures.csv")
        ->check(CLI::ExistingFile);
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        // Must stand before compareRuns, which writes into the folder. If that throws, the
        // destructor removes the folders made here that are still empty.
        MadeFolder made(args->outdir);
        commands::CompareSettings settings;
        settings.runs = args->runs;
        settings.order_file = args->order;
        settings.groups_file = args->groups;
        commands::CompareResult result;
        // An unknown run id gets the hint where to find the ids; other exceptions pass through to
        // run() unchanged.
        try {
            result = commands::compareRuns(folder, name, args->archive, args->outdir, settings, ctx.progress());
        } catch (const commands::UnknownFixationRun& e) {
            throw VelmorError(std::string(e.what()) + "; " + listRunsHint(args->db));
        }
        // Reached once compareRuns has returned; without it even a successful run would try to
        // remove the folders it made.
        made.keep();
        ctx.err << commands::compareSummary(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
