// Export Reading Heat Maps: the studied code shaded by the fixation time on each token, a page
// per file for every chosen run and for the runs together, with an index. The database is
// only read.
#include "commands/commands.h"

#include "db/database.h"
#include "export/exporter.h"
#include "export/heatmap.h"
#include "export/reading_order.h"
#include "mapping/srcml_handler.h"
#include "measures/database_measures.h"
#include "platform.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>

namespace velmor::commands {

namespace {

namespace fs = std::filesystem;

// Something that is not a folder where a folder is to be written into.
void requireFolderOrNothing(const std::string& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() != fs::file_type::not_found && !fs::is_directory(path, ec))
        throw VelmorError("cannot write into " + path + ": it is not a folder");
}

// Who a run's reading is of, to count participants: the participant, or failing that the
// session, or failing that the run itself.
std::string participantKey(const measures::RunInfo& run) {
    if (!run.participant_id.empty()) return "participant " + run.participant_id;
    if (!run.session_id.empty()) return "session " + run.session_id;
    return "run " + platform::intToText(run.run_id);
}

// A run's figure on a study page is labelled with whose run it is and its settings.
std::string runLabel(const measures::RunInfo& run) {
    std::string label = "Run " + platform::intToText(run.run_id);
    label += run.participant_id.empty() ? " \xC2\xB7 no participant" : " \xC2\xB7 participant " + run.participant_id;
    if (!run.filter.empty()) label += " \xC2\xB7 " + run.filter;
    return label;
}

}  // namespace

HeatMapResult exportReadingHeatMaps(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, const std::string& output_dir,
                                    const std::string& page_script_path, const std::vector<std::int64_t>& run_ids,
                                    const Progress& progress) {
    // Everything that can stop the command before its first page is met first.
    std::error_code ec;
    if (!fs::is_regular_file(page_script_path, ec))
        throw VelmorError("the page script " + page_script_path + " does not exist");
    if (!fs::is_directory(output_dir, ec)) throw VelmorError("the output folder " + output_dir + " does not exist");

    VelmorDB db;
    db.openForReading(db_folder, db_name);

    // The runs, as the run table describes them and as the reading measures count them.
    std::map<std::int64_t, measures::RunInfo> known;
    for (measures::RunInfo& run : MeasuresQueries(db).getFixationRunInfos()) known.emplace(run.run_id, std::move(run));
    // Without named runs, a run with corrections is read as its newest correction.
    std::vector<std::pair<std::int64_t, std::string>> settings;
    for (const auto& [id, run] : known) settings.emplace_back(id, run.filter);
    const ReportRuns chosen = reportRuns(settings, run_ids, platform::joinPath(db_folder, db_name));
    std::vector<measures::RunInfo> runs;
    for (const std::int64_t id : chosen.runs) runs.push_back(known.at(id));

    const std::string study_folder = platform::joinPath(output_dir, kStudyFolder);
    HeatMapResult result;
    result.corrected = chosen.corrected;
    result.index_file = platform::joinPath(output_dir, kHeatIndexFile);
    for (const measures::RunInfo& run : runs)
        requireFolderOrNothing(platform::joinPath(output_dir, platform::intToText(run.run_id)));
    requireFolderOrNothing(study_folder);
    if (fs::is_directory(result.index_file, ec))
        throw VelmorError("cannot write the index " + result.index_file + ": it is a folder");

    const SRCMLHandler archive(srcml_archive_path);
    measures::ArchiveUnitLines unit_lines(archive);
    // The unit text lines of a file, or nullptr (and a warning, once) when the archive lacks it.
    std::set<std::string> reported_missing;
    const auto linesOf = [&](const std::string& file) -> const std::vector<std::string>* {
        const auto* lines = unit_lines(file, "//src:unit[@filename=" + xpathLiteral(file) + "]");
        if (!lines && reported_missing.insert(file).second)
            progress.warn("No unit of " + srcml_archive_path + " has the file name " + file +
                          ": its fixations are not drawn");
        return lines;
    };

    // Runs of one session are read by the same person from the same gazes: the study pages
    // add them all the same, which the user is told of.
    std::map<std::string, std::int64_t> run_of_session;

    heatmap::StudyHeat study;
    std::vector<heatmap::IndexRun> index_runs;
    std::vector<std::int64_t> ids;
    for (const measures::RunInfo& run : runs) ids.push_back(run.run_id);
    // Each file's figures for the study pages. The fixations' start times come with their
    // rows; where a row's named first sample is missing, the starts of every run are read
    // once, from the samples themselves.
    std::map<std::string, std::vector<reading_order::StudyFigure>> study_figures;
    std::optional<std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>> sampled;
    std::size_t done = 0;
    MeasuresQueries(db).visitFixationSequences(ids, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
        const measures::RunInfo& run = runs[done];
        const std::string id = platform::intToText(run.run_id);
        // Without --run, a run without fixations is passed over; a chosen one is listed.
        if (sequence.empty() && run_ids.empty()) {
            progress.setProgress(++done, runs.size());
            return;
        }
        progress.setStatus("Heat map for run " + id);
        const measures::RunReading reading = measures::measureRun(run, sequence, std::ref(unit_lines));

        heatmap::IndexRun& entry = index_runs.emplace_back();
        entry.run = run;
        entry.fixations = reading.run.fixations;
        entry.on_code_fixations = reading.run.on_code_fixations;
        entry.unplaced = reading.run.unplaced_fixations;
        result.unplaced_fixations += static_cast<std::size_t>(reading.run.unplaced_fixations);
        if (!sequence.empty()) {
            if (!run.session_id.empty()) {
                const auto [it, is_new] = run_of_session.try_emplace(run.session_id, run.run_id);
                if (!is_new)
                    progress.warn("Fixation runs " + platform::intToText(it->second) + " and " + id +
                                  " are both of session " + run.session_id + ": the study pages add them up");
            }
            const std::string folder = platform::joinPath(output_dir, id);
            try {
                exporter::prepareRunFolder(folder);
                std::vector<heatmap::HeatPage> pages = heatmap::runPages(reading, sequence);
                std::vector<std::pair<std::int64_t, std::int64_t>> starts;
                starts.reserve(sequence.size());
                bool missing = false;
                for (const measures::FixationRecord& f : sequence) {
                    if (!f.order) continue;
                    if (f.start_time)
                        starts.emplace_back(*f.order, *f.start_time);
                    else
                        missing = true;
                }
                if (missing) {
                    if (!sampled) sampled = MeasuresQueries(db).getFixationStarts(ids);
                    starts = std::move((*sampled)[run.run_id]);
                }
                const reading_order::RunTimes times = reading_order::runTimes(sequence, starts);
                auto on_file = reading_order::fixationsByFile(reading, sequence, times);
                for (heatmap::HeatPage& page : pages) {
                    entry.on_code_ms = measures::addMilliseconds(entry.on_code_ms, page.total_ms);
                    const auto* lines = linesOf(page.file);
                    if (!lines) {
                        ++result.files_without_unit;
                        continue;
                    }
                    reading_order::FigureInput figure{std::move(on_file[page.file]),
                                                      static_cast<std::int64_t>(lines->size()), times.span_ms,
                                                      sequence.size()};
                    page.reading_order = reading_order::runFigureHtml(figure, heatmap::pageFilename(page.file) + "-run-" + id);
                    const heatmap::WrittenPage written = heatmap::writeHeatPage(folder, page, *lines);
                    page.reading_order.clear();
                    study_figures[page.file].push_back({runLabel(run), std::move(figure)});
                    entry.pages.push_back({page.file, heatmap::pageHref(output_dir, written.path), page.fixations,
                                           page.total_ms});
                    ++result.run_pages;
                }
                exporter::copyPageScript(page_script_path, folder);
                study.add(pages, participantKey(run));
            } catch (const std::exception& e) {
                throw VelmorError("Heat map of fixation run " + id + " failed: " + e.what());
            }
            ++result.runs;
        }
        progress.setProgress(++done, runs.size());
    }, true);
    db.close();

    std::vector<heatmap::HeatPage> study_pages = study.pages();
    std::vector<heatmap::IndexFile> index_files;
    if (!study_pages.empty()) {
        progress.setStatus("Heat map for the study");
        try {
            exporter::prepareRunFolder(study_folder);
            std::size_t page_done = 0;
            for (heatmap::HeatPage& page : study_pages) {
                if (const auto* lines = unit_lines(page.file, "//src:unit[@filename=" + xpathLiteral(page.file) + "]")) {
                    page.reading_order = reading_order::studyFiguresHtml(std::move(study_figures[page.file]),
                                                                         heatmap::pageFilename(page.file) + "-study");
                    const heatmap::WrittenPage written = heatmap::writeHeatPage(study_folder, page, *lines);
                    const auto sums = study.fileSums(page.file);
                    index_files.push_back({{page.file, heatmap::pageHref(output_dir, written.path), page.fixations,
                                            page.total_ms},
                                           sums.runs,
                                           sums.participants});
                    ++result.study_pages;
                }
                progress.setProgress(++page_done, study_pages.size());
            }
            exporter::copyPageScript(page_script_path, study_folder);
        } catch (const std::exception& e) {
            throw VelmorError("Heat map of the study failed: " + std::string(e.what()));
        }
    }

    exporter::writeFileWhole(result.index_file, "the index", heatmap::indexHtml(index_files, index_runs));
    return result;
}

std::string heatMapSummary(const HeatMapResult& result) {
    using platform::counted;
    std::string line = "Heat maps of " + counted(result.runs, "fixation run", "fixation runs") + ": " +
                       counted(result.run_pages, "run page", "run pages") + ", " +
                       counted(result.study_pages, "study page", "study pages") + ", " +
                       counted(result.unplaced_fixations, "unplaced fixation", "unplaced fixations");
    if (result.files_without_unit > 0)
        line += ", " + counted(result.files_without_unit, "page", "pages") + " not written (no unit in the archive)";
    return line + correctedRunsText(result.corrected) + "; index " + result.index_file;
}

}  // namespace velmor::commands
