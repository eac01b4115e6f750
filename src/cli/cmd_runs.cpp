// velmor-cli runs: the fixation runs of a study database, so that their ids can be given to
// --run (by hand, or by a script from --ids).
#include "cli.h"
#include "commands/commands.h"
#include "new_file.h"
#include "platform.h"

#include <memory>

namespace velmor::cli {

Handler addRunsCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "runs",
        "List the fixation runs of DB by run id, one line each under a header: run_id, session_id,\n"
        "participant_id, filter (the settings text, \"-\" where there is none), fixations, total_ms (the\n"
        "fixations' durations summed) and date (when the run was made, ISO 8601 in UTC). The database is\n"
        "only read.");
    struct Args {
        std::string db;
        std::string csv;
        bool ids = false;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("--csv", args->csv,
                    "Also write the runs as CSV (a header row, then a row per run, an empty cell where the table "
                    "shows \"-\") to FILE, a new file (its folder is made, with its parents, when missing)")
        ->type_name("FILE");
    sub->add_flag("--ids", args->ids, "Print only the run ids, one a line, and nothing on standard error, for scripts");
    return [args](Context& ctx) {
        if (!args->csv.empty()) requireAbsent(args->csv);
        MadeFolder made(args->csv.empty() ? std::string() : folderOf(args->csv));
        const auto [folder, name] = splitDatabasePath(args->db);
        const auto runs = commands::listFixationRuns(folder, name);
        if (!args->csv.empty()) writeNewFile(args->csv, commands::fixationRunsCsv(runs));
        made.keep();
        if (args->ids) {
            // Only the ids, on either stream, so that a script's output holds nothing else.
            for (const auto& run : runs) ctx.out << run.run_id << '\n';
            return kSuccess;
        }
        ctx.out << commands::fixationRunsTable(runs);
        ctx.err << platform::counted(static_cast<std::int64_t>(runs.size()), "fixation run", "fixation runs");
        if (!args->csv.empty()) ctx.err << "; written to " << args->csv;
        ctx.err << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
