// velmor-cli export: HTML copies of the viewed source files with the fixated tokens marked.
#include "cli.h"
#include "commands/commands.h"
#include "export/exporter.h"
#include "platform.h"

#include <memory>

namespace velmor::cli {

Handler addExportCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "export",
        "Write, for every fixation run of DB, HTML pages of the viewed sources with the fixated tokens marked.\n"
        "Each run gets the folder OUTDIR/<run id> with one page per source file, named after the file and\n"
        "the current second (FILE-<seconds>.html), and a copy of the page script run_prettify.js. Pages of\n"
        "earlier exports stay. The database is only read. Fixations whose token does not lie at their\n"
        "line and column in ARCHIVE are left unmarked and reported on standard output.");
    // Shared between the option bindings made on the next line and the handler, which runs after
    // this function's locals are gone.
    auto args = std::make_shared<StudyArchiveFolder>();
    addStudyArchiveFolder(*sub, *args, "Folder to write the run folders into");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        // Looked up before the folder guard is constructed, so a throw here comes before any work
        // on OUTDIR.
        const std::string page_script = exporter::installedPageScript();
        MadeFolder made(args->outdir);
        const auto result = commands::exportFixationHighlighting(folder, name, args->archive, args->outdir,
                                                                 page_script, ctx.progress());
        // A throw from the export skips this call and the guard goes out of scope unkept. The
        // summary goes to standard error, apart from the report on unmarked fixations that the
        // help promises on standard output.
        made.keep();
        ctx.err << commands::exportSummary(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
