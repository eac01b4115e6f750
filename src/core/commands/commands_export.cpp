// Export Fixation Highlighting: for every fixation run, HTML pages of the source files its
// fixations fell on with the fixated tokens marked, in a folder named by the run id.
#include "commands/commands.h"

#include "db/database.h"
#include "export/database_export.h"
#include "export/exporter.h"
#include "platform.h"
#include "mapping/srcml_handler.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <variant>

namespace velmor::commands {

ExportResult exportFixationHighlighting(const std::string& db_folder, const std::string& db_name,
                                        const std::string& srcml_archive_path, const std::string& output_dir,
                                        const std::string& page_script_path, const Progress& progress,
                                        ExportOpening opening) {
    // What every run needs is checked first, so that a wrong path writes nothing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page_script_path, ec))
        throw VelmorError("the page script " + page_script_path + " does not exist");
    if (!std::filesystem::is_directory(output_dir, ec))
        throw VelmorError("the output folder " + output_dir + " does not exist");

    VelmorDB db;
    if (opening == ExportOpening::Create)
        db.create(db_folder, db_name);
    else
        db.openForReading(db_folder, db_name);
    std::cout << "FIX HIGHLIGHT" << std::endl;

    ExportResult result;
    // The archive is only read, so one parse serves every run; it is parsed when the
    // first run needs it.
    std::optional<SRCMLHandler> archive;
    std::size_t done = 0;
    ExportQueries(db).visitFixationRuns([&](const FixationRunRows& run) {
        const auto* run_id = std::get_if<std::int64_t>(&run.run_id);
        if (!run_id) {
            progress.warn("Fixation run skipped: its id is not a whole number");
            ++done;
            return;
        }
        const std::string id = platform::intToText(*run_id);
        std::cout << "Fix Run: " << id << std::endl;
        progress.setStatus("Processing Fixation Run: " + id);
        try {
            if (!archive) archive.emplace(srcml_archive_path);
            const auto pages =
                exporter::tokenHighlighter(run.rows, *archive, platform::joinPath(output_dir, id), page_script_path);
            result.pages += pages.pages;
            result.skipped += pages.skipped_rows;
        } catch (const std::exception& e) {
            throw VelmorError("Export of fixation run " + id + " failed: " + e.what());
        }
        ++result.runs;
        progress.setProgress(++done, run.run_count);
    });

    db.close();
    return result;
}

std::string exportSummary(const ExportResult& result) {
    using platform::counted;
    std::string line = "Exported " + counted(static_cast<std::int64_t>(result.runs), "fixation run", "fixation runs") +
                       ", " + counted(static_cast<std::int64_t>(result.pages), "page", "pages") + " written";
    if (result.skipped > 0)
        line += "; " + counted(static_cast<std::int64_t>(result.skipped), "fixation", "fixations") +
                " left unmarked (each named in a \"skipped\" line on standard output)";
    return line;
}

}  // namespace velmor::commands
