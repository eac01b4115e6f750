// Compare Runs: each run's order of reading against the code's own order and a given one, the
// runs against each other, the transitions between syntactic categories, and the groups side
// by side, as CSV tables and a page in a chosen folder. The database is only read.
#include "commands/commands.h"

#include "db/database.h"
#include "export/compare_page.h"
#include "mapping/srcml_handler.h"
#include "measures/compare_inputs.h"
#include "measures/compare_measures.h"
#include "measures/csv.h"
#include "measures/database_measures.h"
#include "new_file.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace velmor::commands {

namespace {

using measures::RunComparison;

// The files of the command, written whole, each taking its name only when all are complete.
class NewFiles {
public:
    // The text is written before the file enters files_, so a write that throws leaves no
    // half-filled entry for publish to find. The final path is kept beside the file because it is
    // needed again when the name is taken.
    void add(const std::string& path, const std::string& text) {
        auto file = std::make_unique<NewFile>(path);
        file->write(text);
        files_.emplace_back(path, std::move(file));
    }
    // All the files or none.
    void publish() {
        // Syncing every file first puts the failures it can raise ahead of the first publish. It
        // stands outside the try block because no name has been taken yet and there is nothing to
        // undo.
        for (auto& [path, file] : files_) file->sync();
        std::vector<std::string> published;
        try {
            for (auto& [path, file] : files_) {
                file->publishAsNew(path);
                // A path is recorded only after its publish has returned. The rollback therefore
                // removes just the files this call put there, and not a file that already held the
                // name on which publishing failed.
                published.push_back(path);
            }
        } catch (...) {
            // The result of each removal is ignored, so the caller still gets the exception that
            // stopped the publishing.
            for (const std::string& path : published) std::remove(path.c_str());
            throw;
        }
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<NewFile>>> files_;
};

}  // namespace

CompareResult compareRuns(const std::string& db_folder, const std::string& db_name,
                          const std::string& srcml_archive_path, const std::string& output_dir,
                          const CompareSettings& settings, const Progress& progress) {
    // Everything that can stop the command is met before a file is written.
    std::error_code ec;
    // With the error code passed in, a path that cannot be examined counts as no directory and
    // gives the message below instead of a filesystem exception.
    if (!std::filesystem::is_directory(output_dir, ec))
        throw VelmorError("the output folder " + output_dir + " does not exist");
    const bool with_groups = !settings.groups_file.empty();
    std::vector<std::string> paths;
    for (const std::string name : {kOrderMeasuresFile, kRunSimilarityFile, kCategoryTransitionsFile,
                                   kGroupMeasuresFile, kComparePageFile}) {
        // Leaving the group table out shifts the page: with groups there are five paths, the group
        // table at index 3 and the page at 4; without them there are four and the page is at 3.
        // The writing at the end relies on this, using fixed indices for the tables and back() for
        // the page.
        if (name == kGroupMeasuresFile && !with_groups) continue;
        paths.push_back(platform::joinPath(output_dir, name));
        requireAbsent(paths.back());
    }

    VelmorDB db;
    db.openForReading(db_folder, db_name);
    const SRCMLHandler archive(srcml_archive_path);
    measures::ArchiveUnitLines unit_lines(archive);
    // std::ref makes this object and the measureRun calls below use the same unit_lines instead of
    // copies. It must outlive both, so it is declared first.
    measures::CodeFiles code(std::ref(unit_lines));

    measures::GivenOrders given;
    if (!settings.order_file.empty())
        given = measures::readGivenOrders(settings.order_file,
                                          [&](const std::string& file) { return archive.findUnitByFilename(file) != nullptr; });

    std::map<std::int64_t, measures::RunInfo> known;
    std::vector<std::pair<std::int64_t, std::string>> run_settings;
    for (measures::RunInfo& run : MeasuresQueries(db).getFixationRunInfos()) {
        // The filter has to be copied before the next line moves the run into the map.
        run_settings.emplace_back(run.run_id, run.filter);
        known.emplace(run.run_id, std::move(run));
    }
    const ReportRuns chosen = reportRuns(run_settings, settings.runs, platform::joinPath(db_folder, db_name));
    std::vector<measures::RunInfo> infos;
    // infos takes the order of chosen.runs, which the visit below depends on. An id missing from
    // known would throw from at().
    for (const std::int64_t id : chosen.runs) infos.push_back(known.at(id));

    measures::Groups groups;
    if (with_groups) groups = measures::readGroups(settings.groups_file, MeasuresQueries(db).getParticipantIds(),
                                                   [&](const std::string& text) { progress.warn(text); });

    CompareResult result;
    result.grouped = with_groups;
    result.corrected = chosen.corrected;
    std::vector<RunComparison> runs;
    runs.reserve(infos.size());
    measures::TokenNumbers tokens;
    std::size_t done = 0;
    MeasuresQueries(db).visitFixationSequences(chosen.runs, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
        // The run is found by position, not by the id handed to the callback. This holds as long
        // as the callback comes once for each chosen run, in the order of chosen.runs.
        const measures::RunInfo& run = infos[done];
        progress.setStatus("Comparing run " + platform::intToText(run.run_id));
        const measures::RunReading reading = measures::measureRun(run, sequence, std::ref(unit_lines));
        runs.push_back(measures::compareRun(reading, sequence, code, given, tokens));
        progress.setProgress(++done, infos.size());
    });
    // From here on the work uses only what is in memory, so the study is not held open while the
    // tables are built.
    db.close();
    // Sorting must come before group_of, the run pairs and the rows are made, since they all refer
    // to runs by index in this order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RunComparison& a, const RunComparison& b) { return a.run.run.run_id < b.run.run.run_id; });
    result.runs = runs.size();

    // Each run's group: empty for a run whose participant the groups file does not name.
    std::vector<std::string> group_of(runs.size());
    if (with_groups) {
        // Gathering the runs by participant gives one warning for each participant instead of one
        // for each run.
        std::map<std::string, std::vector<std::int64_t>> unnamed;  // participant → its runs
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const measures::RunInfo& info = runs[r].run.run;
            if (const auto g = groups.find(info.participant_id); g != groups.end()) {
                group_of[r] = g->second;
            } else {
                unnamed[info.participant_id].push_back(info.run_id);
            }
        }
        for (const auto& [participant, ids] : unnamed) {
            std::string list;
            for (const std::int64_t id : ids) list += (list.empty() ? "" : ", ") + platform::intToText(id);
            // For runs 3 and 7 without a participant this reads "Fixation runs 3, 7 have no
            // participant"; with participant P2 it reads "The participant "P2" (fixation runs 3,
            // 7) is not named in" and the groups file.
            const std::string whose = participant.empty() ? "Fixation run" + std::string(ids.size() > 1 ? "s " : " ") + list +
                                                                (ids.size() > 1 ? " have" : " has") + " no participant"
                                                          : "The participant \"" + participant + "\" (fixation run" +
                                                                (ids.size() > 1 ? "s " : " ") + list + ") is not named in " +
                                                                settings.groups_file;
            // Only a warning: these runs keep their rows in the other tables, with an empty group.
            progress.warn("Warning: " + whose + ": no group, left out of " + kGroupMeasuresFile);
        }
    }
    // A null pointer means that no groups were asked for, while a pointer to an empty string means
    // a run without a group. The pointers lead into group_of, which must not be resized while they
    // are in use.
    const auto groupCell = [&](std::size_t r) { return with_groups ? &group_of[r] : nullptr; };

    std::string order_csv, similarity_csv, transitions_csv;
    // The headers are added unconditionally, so a table without data is still a file with its
    // header row.
    csv::appendRow(order_csv, measures::orderColumns(with_groups));
    csv::appendRow(similarity_csv, measures::similarityColumns(with_groups));
    csv::appendRow(transitions_csv, measures::transitionColumns(with_groups));
    // A set, because several runs can read the same file: two runs with the same three files give
    // six order rows but three files.
    std::set<std::string> files;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (const measures::FileOrder& f : runs[r].files) {
            csv::appendRow(order_csv, measures::orderCells(runs[r], f, groupCell(r)));
            files.insert(f.file);
            ++result.order_rows;
        }
        for (const measures::CategoryTransition& t : runs[r].transitions) {
            csv::appendRow(transitions_csv, measures::transitionCells(runs[r], t, groupCell(r)));
            ++result.transition_rows;
        }
    }
    result.files = files.size();

    std::vector<measures::RunPair> pairs;
    // Without pairs the similarity table is still written, with its header alone, and the page
    // gets an empty list.
    if (settings.pairs) {
        progress.setStatus("Comparing the runs pairwise");
        pairs = measures::runPairs(runs);
        for (const measures::RunPair& p : pairs) {
            csv::appendRow(similarity_csv, measures::similarityCells(p, runs[p.a], runs[p.b], groupCell(p.a), groupCell(p.b)));
            result.alignment_cells += p.cells;
        }
        result.pairs = pairs.size();
    }

    NewFiles out;
    out.add(paths[0], order_csv);
    out.add(paths[1], similarity_csv);
    out.add(paths[2], transitions_csv);
    if (with_groups) {
        std::string group_csv;
        csv::appendRow(group_csv, measures::groupColumns());
        const std::vector<measures::GroupRow> rows = measures::groupRows(runs, groups);
        // A group can have several rows, so the distinct names are counted apart from the rows.
        std::set<std::string> named;
        for (const measures::GroupRow& row : rows) {
            csv::appendRow(group_csv, measures::groupCells(row));
            named.insert(row.group);
        }
        result.group_rows = rows.size();
        result.groups = named.size();
        out.add(paths[3], group_csv);
    }
    out.add(paths.back(), compare_page::comparePageHtml(runs, group_of, with_groups, pairs));
    out.publish();
    // Set only after publishing has succeeded, so the result never lists files that were rolled
    // back.
    result.written = paths;
    return result;
}

// The group counts appear only for a grouped comparison, so an ungrouped one does not report zero
// groups.
std::string compareSummary(const CompareResult& result) {
    using platform::counted;
    const auto n = [](std::size_t k) { return static_cast<std::int64_t>(k); };
    std::string line = "Comparison of " + counted(n(result.runs), "fixation run", "fixation runs") + " on " +
                       counted(n(result.files), "file", "files") + ": " +
                       counted(n(result.order_rows), "order row", "order rows") + ", " +
                       counted(n(result.pairs), "run pair", "run pairs") + ", " +
                       counted(n(result.transition_rows), "category transition row", "category transition rows");
    if (result.grouped)
        line += ", " + counted(n(result.groups), "group", "groups") + " (" +
                counted(n(result.group_rows), "group row", "group rows") + ")";
    return line + correctedRunsText(result.corrected);
}

}  // namespace velmor::commands
