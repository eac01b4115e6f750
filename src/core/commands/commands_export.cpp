// Export Fixation Highlighting: for every fixation run, HTML pages of the source files its
// fixations fell on with the fixated tokens marked, in a folder named by the run id.
#include "commands/commands.h"

#include "db/database.h"
#include "export/exporter.h"
#include "platform.h"
#include "mapping/srcml_handler.h"

#include <filesystem>
#include <iostream>
#include <functional>
#include <optional>
#include <variant>

namespace velmor::commands {

ExportResult exportFixationHighlighting(const std::string& db_folder, const std::string& db_name,
                                        const std::string& srcml_archive_path, const std::string& output_dir,
                                        const std::string& page_script_path, const Progress& progress) {
    // What every run needs is checked first, so that a wrong path writes nothing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page_script_path, ec))
        throw VelmorError("the page script " + page_script_path + " does not exist");
    if (!std::filesystem::is_directory(output_dir, ec))
        throw VelmorError("the output folder " + output_dir + " does not exist");

    VelmorDB db;
    db.create(db_folder, db_name);
    std::cout << "FIX HIGHLIGHT" << std::endl;

    const std::vector<Row> runs = db.getFixationRunIds();
    ExportResult result;
    // The archive is only read, so one parse serves every run; it is parsed when the
    // first run needs it.
    std::optional<SRCMLHandler> archive;
    std::optional<exporter::UnitTexts> unit_texts;
    std::size_t done = 0;
    for (const Row& run : runs) {
        const auto* run_id = std::get_if<std::int64_t>(&run.at(0));
        if (!run_id) {
            progress.warn("Fixation run skipped: its id is not a whole number");
            ++done;
            continue;
        }
        const std::string id = platform::intToText(*run_id);
        std::cout << "Fix Run: " << id << std::endl;
        progress.setStatus("Processing Fixation Run: " + id);

        // Rows whose values are stored as usual are read compactly; others as they are stored.
        std::optional<FixationLocations> locations = db.getFixationLocationsFromRunId(*run_id);
        std::vector<Row> rows;
        if (!locations) rows = db.getFixationsFromRunId(*run_id);
        try {
            if (!archive) {
                archive.emplace(srcml_archive_path);
                unit_texts.emplace(*archive);
            }
            const std::string folder = platform::joinPath(output_dir, id);
            const auto pages = locations
                                   ? exporter::tokenHighlighter(*locations, std::ref(*unit_texts), folder, page_script_path)
                                   : exporter::tokenHighlighter(rows, std::ref(*unit_texts), folder, page_script_path);
            result.pages += pages.pages;
        } catch (const std::exception& e) {
            throw VelmorError("Export of fixation run " + id + " failed: " + e.what());
        }
        ++result.runs;
        progress.setProgress(++done, runs.size());
    }

    db.close();
    return result;
}

}  // namespace velmor::commands
