// Write Reading Measures: the AOIs and reading measures of every fixation run, as two CSV
// tables in a chosen folder. The database is only read.
#include "commands/commands.h"

#include "db/database.h"
#include "mapping/srcml_handler.h"
#include "measures/csv.h"
#include "measures/database_measures.h"
#include "new_file.h"
#include "platform.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <variant>

namespace velmor::commands {

namespace {
// The AOI rows held before they are written out, within a run.
constexpr std::size_t kRowsWrittenAt = 1 << 20;
}  // namespace

ReadingMeasuresResult writeReadingMeasures(const std::string& db_folder, const std::string& db_name,
                                           const std::string& srcml_archive_path, const std::string& output_dir,
                                           const Progress& progress, const std::vector<std::int64_t>& chosen_runs) {
    // Everything that can stop the command is met before a file is written.
    std::error_code ec;
    if (!std::filesystem::is_directory(output_dir, ec))
        throw VelmorError("the output folder " + output_dir + " does not exist");
    ReadingMeasuresResult result;
    result.aoi_file = platform::joinPath(output_dir, kAoiMeasuresFile);
    result.run_file = platform::joinPath(output_dir, kRunMeasuresFile);
    requireAbsent(result.aoi_file);
    requireAbsent(result.run_file);

    VelmorDB db;
    db.openForReading(db_folder, db_name);
    const SRCMLHandler archive(srcml_archive_path);
    measures::ArchiveUnitLines unit_lines(archive);

    std::map<std::int64_t, measures::RunInfo> known;
    std::vector<std::pair<std::int64_t, std::string>> settings;
    for (measures::RunInfo& run : MeasuresQueries(db).getFixationRunInfos()) {
        settings.emplace_back(run.run_id, run.filter);
        known.emplace(run.run_id, std::move(run));
    }
    // Without named runs, a run with corrections is read as its newest correction.
    const ReportRuns chosen = reportRuns(settings, chosen_runs, platform::joinPath(db_folder, db_name));
    result.corrected = chosen.corrected;
    std::vector<measures::RunInfo> runs;
    const std::vector<std::int64_t>& run_ids = chosen.runs;
    for (const std::int64_t id : run_ids) runs.push_back(known.at(id));

    // The AOI table grows with the study: its rows go into a temporary file run by run, which
    // takes its name only once the whole table is written. The run table is a row per run.
    NewFile aoi_table(result.aoi_file);
    std::string aoi_csv, run_csv;
    csv::appendRow(aoi_csv, measures::aoiColumns());
    csv::appendRow(run_csv, measures::runColumns());
    std::size_t done = 0;
    MeasuresQueries(db).visitFixationSequences(run_ids, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
        const measures::RunInfo& run = runs[done];
        progress.setStatus("Reading measures for run " + platform::intToText(run.run_id));
        const measures::RunReading reading = measures::measureRun(run, sequence, std::ref(unit_lines));
        measures::visitAoiCells(reading, [&](const measures::AoiRowCells& cells) {
            csv::appendRowOfViews(aoi_csv, cells);
            if (aoi_csv.size() >= kRowsWrittenAt) {
                aoi_table.write(aoi_csv);
                aoi_csv.clear();
            }
        });
        aoi_table.write(aoi_csv);
        aoi_csv.clear();
        csv::appendRow(run_csv, measures::runCells(reading.run));
        result.aoi_rows += reading.aois.size();
        result.unplaced_fixations += static_cast<std::size_t>(reading.run.unplaced_fixations);
        result.run_rows.push_back(reading.run);
        progress.setProgress(++done, runs.size());
    });
    db.close();
    result.runs = runs.size();

    NewFile run_table(result.run_file);
    run_table.write(run_csv);
    aoi_table.sync();
    run_table.sync();
    // Both tables or neither.
    aoi_table.publishAsNew(result.aoi_file);
    try {
        run_table.publishAsNew(result.run_file);
    } catch (...) {
        std::remove(result.aoi_file.c_str());
        throw;
    }
    return result;
}

std::string readingMeasuresSummary(const ReadingMeasuresResult& result) {
    using platform::counted;
    return "Reading measures of " + counted(result.runs, "fixation run", "fixation runs") + ": " +
           counted(result.aoi_rows, "AOI row", "AOI rows") + ", " +
           counted(result.unplaced_fixations, "unplaced fixation", "unplaced fixations") +
           correctedRunsText(result.corrected);
}

}  // namespace velmor::commands
