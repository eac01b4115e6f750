// Correct Fixation Runs: for each chosen fixation run, a new run of the same session with every
// fixation placed on the code line the reader looked at, at the column where the eye was and,
// near a token, on it. The steps: choose the runs, read their fixations and samples, then per
// run learn the editor's geometry, place the fixations, estimate the offsets, move them, map
// the new places and write the run.
#include "commands/commands.h"

#include "db/database.h"
#include "fixation/correction_geometry.h"
#include "fixation/database_correction.h"
#include "fixation/drift_correction.h"
#include "mapping/srcml_handler.h"
#include "mapping/token_place.h"
#include "platform.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>
#include <set>
#include <streambuf>
#include <unordered_map>

namespace velmor::commands {

namespace {

using sqlite::wholeNumber;
namespace cx = correction;

// The unit search's lines are not this command's output.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

std::optional<double> number(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

bool onToken(const Value& token) {
    const auto* text = std::get_if<std::string>(&token);
    return text && isToken(std::optional<std::string>(*text));
}

std::string runText(std::int64_t id) { return platform::intToText(id); }

// The samples kept per fixation to learn the editor's geometry from: a few are enough, and
// the run has many fixations.
constexpr std::size_t kGeometrySamplesPerFixation = 3;

// A fixation of a chosen run, with what its samples tell of where it lies.
struct SourceFixation {
    std::string id;
    CorrectedFixation out;
    // The path its samples of its target recorded (the first in event order that has one).
    std::string path;
    std::optional<std::int64_t> path_event;
    // The sample that gives the line geometry: the first in event order with the fixation's
    // target and line and a line height in range.
    std::optional<std::int64_t> geometry_event;
    double height = 0.0;
    std::optional<double> base_y, base_x;
    std::vector<cx::BandSample> samples;  // of the fixation's target, with a line height in range
    // The first samples in event order of those, with their event times: what the run learns
    // the editor's geometry from.
    std::vector<cx::GeometrySample> shown;
    std::vector<std::int64_t> shown_events;
    std::optional<double> bad_height;  // a line height out of range one of its samples recorded
};

struct SourceRun {
    std::int64_t id = 0;
    Value session;
    std::string settings;
    std::set<std::string> corrections;  // settings texts of its corrections stored before
    std::vector<SourceFixation> fixations;
};

// A unit of the archive as the correction reads it, found once per recorded path; its text
// drawn with each tab width a run needs.
struct FileUnit {
    SRCMLHandler::Unit unit = nullptr;
    std::vector<std::string> lines;
    std::map<std::int64_t, std::unique_ptr<cx::UnitText>> drawn;  // by tab width

    const cx::UnitText& text(std::int64_t tab_width) {
        auto& text = drawn[tab_width];
        if (!text) text = std::make_unique<cx::UnitText>(lines, tab_width);
        return *text;
    }
};

// Orders the samples by event time, keeping the table order of equal times.
void sortByEvent(std::vector<std::int64_t>& events, std::vector<SourceFixation*>& owners) {
    if (std::is_sorted(events.begin(), events.end())) return;
    std::vector<std::size_t> order(events.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return events[a] < events[b]; });
    std::vector<std::int64_t> sorted_events(events.size());
    for (std::size_t k = 0; k < order.size(); ++k) sorted_events[k] = events[order[k]];
    events = std::move(sorted_events);
    std::vector<SourceFixation*> sorted_owners(owners.size());
    for (std::size_t k = 0; k < order.size(); ++k) sorted_owners[k] = owners[order[k]];
    owners = std::move(sorted_owners);
}

// Step 1: the runs to correct, chosen on a read-only look at the database, so that a file that
// is not a study database is refused before it is copied or given a table.
std::vector<SourceRun> chooseRuns(const std::string& db_folder, const std::string& db_name, const std::string& db_path,
                                  const std::vector<std::int64_t>& run_ids, const cx::CorrectionSettings& settings,
                                  const std::string& archive_digest, bool again, CorrectionResult& result) {
    VelmorDB look;
    look.openForReading(db_folder, db_name);
    std::map<std::int64_t, Row> known;
    std::map<std::int64_t, std::set<std::string>> corrected;  // source run -> settings texts of its corrections
    for (Row& row : CorrectionQueries(look).getFixationRunsForCorrection()) {
        const auto id = wholeNumber(row.at(0));
        if (!id) continue;
        const std::string filter = sqlite::plainText(row.at(2));
        if (const auto source = cx::correctionSource(filter)) corrected[*source].insert(filter);
        known.emplace(*id, std::move(row));
    }
    look.close();

    std::vector<SourceRun> runs;
    const auto take = [&](std::int64_t id, const Row& row) {
        SourceRun run;
        run.id = id;
        run.session = row.at(1);
        run.settings = sqlite::plainText(row.at(2));
        if (const auto it = corrected.find(id); it != corrected.end()) run.corrections = it->second;
        runs.push_back(std::move(run));
    };
    // True when the run has this correction already. Where the tab width is learned from the
    // samples, its text is known only once they are read: the run is kept and checked then.
    const auto hasIt = [&](std::int64_t id, const std::string& filter) {
        const auto it = corrected.find(id);
        if (it == corrected.end() || !settings.tab_width) return false;
        return it->second.count(cx::correctionSettingsText(filter, settings, id, archive_digest, *settings.tab_width)) > 0;
    };
    if (run_ids.empty()) {
        for (const auto& [id, row] : known) {
            const std::string filter = sqlite::plainText(row.at(2));
            if (sqlite::isNull(row.at(2)) || cx::isCorrection(filter)) continue;
            if (hasIt(id, filter)) {
                ++result.already_corrected;
                continue;
            }
            take(id, row);
        }
        return runs;
    }
    std::set<std::int64_t> seen;
    for (const std::int64_t id : run_ids) {
        const auto it = known.find(id);
        if (it == known.end()) throw UnknownFixationRun(id, db_path);
        const std::string filter = sqlite::plainText(it->second.at(2));
        if (cx::isCorrection(filter))
            throw VelmorError("fixation run " + runText(id) + " is a correction (" + filter +
                              "): correct its source run instead");
        if (sqlite::isNull(it->second.at(2)))
            throw VelmorError("fixation run " + runText(id) +
                              " has no settings text (its session had no gaze target): it has nothing to correct");
        if (!seen.insert(id).second) continue;
        if (!again && hasIt(id, filter)) {
            result.skipped.push_back({id, "it has this correction already (--again writes another)"});
            continue;
        }
        take(id, it->second);
    }
    return runs;
}

// Step 2: the fixations of the chosen runs, in run order (rows without an order number first).
void readFixations(CorrectionQueries queries, std::vector<SourceRun>& runs,
                   std::unordered_map<std::string, SourceFixation*>& by_id) {
    std::unordered_map<std::int64_t, std::size_t> run_index;
    std::vector<std::int64_t> ids;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        ids.push_back(runs[r].id);
        run_index.emplace(runs[r].id, r);
    }
    queries.visitFixationsOfRuns(ids, [&](const Row& row) {
        SourceRun& run = runs[run_index.at(std::get<std::int64_t>(row[0]))];
        SourceFixation f;
        f.id = sqlite::plainText(row[1]);
        f.out.values.assign(row.begin() + 2, row.end());
        run.fixations.push_back(std::move(f));
    });
    for (SourceRun& run : runs) {
        std::stable_sort(run.fixations.begin(), run.fixations.end(), [](const SourceFixation& a, const SourceFixation& b) {
            const auto x = wholeNumber(a.out.values[kOrder]);
            const auto y = wholeNumber(b.out.values[kOrder]);
            return x.has_value() && y.has_value() ? *x < *y : !x.has_value() && y.has_value();
        });
        for (SourceFixation& f : run.fixations) by_id.emplace(f.id, &f);
    }
}

// Step 3: each fixation's samples with what the tracker and the plug-in recorded for them.
void readSamples(CorrectionQueries queries, const std::unordered_map<std::string, SourceFixation*>& by_id,
                 const Progress& progress) {
    progress.setStatus("Reading the samples of the fixations");
    // Each sample of a chosen fixation by event time: only a whole number finds a gaze row. The
    // fixation_gaze rows are copied with their event times as stored.
    std::vector<std::int64_t> events;
    std::vector<SourceFixation*> owners;
    std::string id_text;
    queries.visitFixationGazes(
        [&](const Row& row) {
            id_text = sqlite::plainText(row[0]);
            const auto it = by_id.find(id_text);
            if (it == by_id.end()) return;
            it->second->out.event_times.push_back(row[1]);
            if (const auto* event = std::get_if<std::int64_t>(&row[1])) {
                events.push_back(*event);
                owners.push_back(it->second);
            }
        },
        progress);
    sortByEvent(events, owners);

    progress.setStatus("Reading where the samples lie");
    queries.visitSamplePlaces(
        events,
        [&](std::size_t first, std::size_t last, const Row& row) {
            const auto y = number(row[kSampleY]);
            const auto line = wholeNumber(row[kSampleLine]);
            const auto* path = std::get_if<std::string>(&row[kSamplePath]);
            const std::int64_t event = events[first];
            for (std::size_t k = first; k < last; ++k) {
                SourceFixation& f = *owners[k];
                if (row[kSampleTarget] != f.out.values[kTarget]) continue;
                if (path && !path->empty() && (!f.path_event || *f.path_event > event)) {
                    f.path_event = event;
                    f.path = *path;
                }
                const auto height = number(row[kSampleHeight]);
                if (!y || !line || !height || !(*height > 0.0)) continue;
                if (*height < cx::kMinLineHeight || *height > cx::kMaxLineHeight) {
                    f.bad_height = *height;
                    continue;
                }
                f.samples.push_back({*y, *line, *height});
                const auto latest = std::max_element(f.shown_events.begin(), f.shown_events.end());
                if (f.shown.size() < kGeometrySamplesPerFixation || event < *latest) {
                    cx::GeometrySample s;
                    s.y = *y;
                    s.height = *height;
                    s.base_y = number(row[kSampleBaseY]);
                    s.x = number(row[kSampleX]);
                    s.base_x = number(row[kSampleBaseX]);
                    s.line = *line;
                    s.column = wholeNumber(row[kSampleColumn]).value_or(0);
                    if (f.shown.size() < kGeometrySamplesPerFixation) {
                        f.shown.push_back(s);
                        f.shown_events.push_back(event);
                    } else {
                        const auto at = latest - f.shown_events.begin();
                        f.shown[static_cast<std::size_t>(at)] = s;
                        f.shown_events[static_cast<std::size_t>(at)] = event;
                    }
                }
                // The geometry comes from the first such sample in event order.
                if (row[kSampleLine] != f.out.values[kLine]) continue;
                if ((f.geometry_event && *f.geometry_event <= event) || !path || path->empty()) continue;
                f.geometry_event = event;
                f.path = *path;
                f.path_event = event;
                f.height = *height;
                f.base_y = number(row[kSampleBaseY]);
                f.base_x = number(row[kSampleBaseX]);
            }
        },
        progress);
}

// Why a run cannot be corrected: it is not written, and the command ends in failure.
class RunRefused : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the run's samples show of the editor: the base y's place in its band, the width of a
// character and of a tab.
struct RunGeometry {
    std::optional<double> base_place;
    std::optional<double> character_width;
    std::int64_t tab_width = cx::kDefaultTabWidth;
    bool tab_width_learned = false;
};

RunGeometry learnGeometry(SourceRun& run, const std::vector<FileUnit*>& unit_of, const cx::CorrectionSettings& settings) {
    RunGeometry g;
    std::vector<cx::GeometrySample> samples;
    for (std::size_t i = 0; i < run.fixations.size(); ++i) {
        const SourceFixation& f = run.fixations[i];
        // In event order, whatever the order of the tables.
        std::vector<std::size_t> order(f.shown.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return f.shown_events[a] < f.shown_events[b]; });
        for (const std::size_t k : order) {
            cx::GeometrySample s = f.shown[k];
            // Characters are read at any tab width: the default one is drawn anyway.
            s.text = unit_of[i] ? &unit_of[i]->text(cx::kDefaultTabWidth) : nullptr;
            samples.push_back(s);
        }
    }
    g.base_place = cx::basePlace(samples);
    const auto grid = cx::characterGrid(samples, settings.tab_width);
    if (grid) g.character_width = grid->width;
    if (settings.tab_width) {
        g.tab_width = *settings.tab_width;
    } else if (grid && grid->tab_width) {
        g.tab_width = *grid->tab_width;
        g.tab_width_learned = true;
    }
    return g;
}

// Where the grid of a run's bands lies for each fixation, where the base y does not say: the
// place most fixations of its line height admit over the run; where the view scrolled by
// pixels, so that a fixation's own bounds do not admit it, the place its neighbours admit.
std::vector<std::optional<double>> gridPhases(const SourceRun& run) {
    const std::size_t n = run.fixations.size();
    std::vector<std::optional<std::pair<double, double>>> bounds(n);
    std::map<double, std::vector<std::pair<double, double>>> by_height;
    for (std::size_t i = 0; i < n; ++i) {
        const SourceFixation& f = run.fixations[i];
        const auto line = wholeNumber(f.out.values[kLine]);
        if (!f.geometry_event || !line) continue;
        bounds[i] = cx::bandBounds(*line, f.height, f.samples);
        if (bounds[i]) by_height[f.height].push_back(*bounds[i]);
    }
    std::map<double, std::optional<double>> run_phase;
    for (const auto& [height, all] : by_height) run_phase[height] = cx::gridPhase(all, height);

    constexpr std::size_t kNeighbours = 15;
    std::vector<std::optional<double>> phase(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SourceFixation& f = run.fixations[i];
        if (!bounds[i]) continue;
        const std::optional<double> p = run_phase[f.height];
        if (p && cx::gridAdmits(*bounds[i], *p, f.height)) {
            phase[i] = p;
            continue;
        }
        std::vector<std::pair<double, double>> near;
        for (std::size_t j = i > kNeighbours ? i - kNeighbours : 0; j < std::min(n, i + kNeighbours + 1); ++j)
            if (bounds[j] && run.fixations[j].height == f.height) near.push_back(*bounds[j]);
        phase[i] = cx::gridPhase(near, f.height);
    }
    return phase;
}

// The grid of each file from the run's own fixations with line geometry: the line height most
// of them have and the place of its bands, for the fixations whose samples carry none.
struct FileGrid {
    double height = 0.0;
    std::optional<double> phase;
};

// The correction of one run: its fixations as written and the summary.
struct RunOutcome {
    CorrectedRun summary;
    std::vector<CorrectedFixation> fixations;
    std::string settings_text;
};

RunOutcome correctRun(SourceRun& run, std::map<std::string, FileUnit>& units, const SRCMLHandler& archive,
                      const std::string& archive_path, const std::string& archive_digest,
                      const cx::CorrectionSettings& settings, CorrectionResult& result, const Progress& progress) {
    RunOutcome outcome;
    CorrectedRun& summary = outcome.summary;
    summary.source_run = run.id;
    summary.fixations = run.fixations.size();
    const std::size_t n = run.fixations.size();

    for (const SourceFixation& f : run.fixations) {
        if (f.bad_height)
            throw RunRefused("a sample of fixation " + f.id + " recorded a line height of " + platform::realToText(*f.bad_height) +
                             " px, out of range (" + platform::realToText(cx::kMinLineHeight) + " to " +
                             platform::realToText(cx::kMaxLineHeight) + " px)");
    }

    // The unit of each fixation on a source file.
    const auto unitOf = [&](const std::string& path) -> FileUnit* {
        auto [it, is_new] = units.try_emplace(path);
        if (is_new) {
            it->second.unit = archive.findFileUnit(path);
            if (it->second.unit) {
                it->second.lines = SRCMLHandler::getUnitText(it->second.unit);
            } else {
                ++result.files_without_unit;
                progress.warn("No unit of " + archive_path + " matches " + path);
            }
        }
        return it->second.unit ? &it->second : nullptr;
    };
    std::vector<FileUnit*> unit_of(n, nullptr);
    std::set<std::string> paths, paths_with_unit;
    for (std::size_t i = 0; i < n; ++i) {
        const SourceFixation& f = run.fixations[i];
        if (f.path.empty()) continue;
        paths.insert(f.path);
        unit_of[i] = unitOf(f.path);
        if (unit_of[i]) paths_with_unit.insert(f.path);
    }
    if (paths.empty()) {
        summary.skipped_because = "none of its fixations is on a source file";
        return outcome;
    }
    if (paths_with_unit.empty())
        throw RunRefused("none of the " + platform::counted(static_cast<std::int64_t>(paths.size()), "source file", "source files") +
                         " its fixations lie on has a unit in " + archive_path);

    const RunGeometry geometry = learnGeometry(run, unit_of, settings);
    summary.tab_width = geometry.tab_width;
    summary.tab_width_learned = geometry.tab_width_learned;
    summary.character_width = geometry.character_width;
    outcome.settings_text = cx::correctionSettingsText(run.settings, settings, run.id, archive_digest, geometry.tab_width);

    // Bands: the fixation's own samples, the base y's learned place, the grid's phase.
    const std::vector<std::optional<double>> phase = geometry.base_place ? std::vector<std::optional<double>>(n) : gridPhases(run);
    std::vector<std::optional<cx::Band>> band(n);
    std::map<const FileUnit*, std::vector<double>> heights_of;
    std::map<const FileUnit*, std::vector<std::pair<double, double>>> bounds_of;
    for (std::size_t i = 0; i < n; ++i) {
        SourceFixation& f = run.fixations[i];
        const auto line = wholeNumber(f.out.values[kLine]);
        if (!unit_of[i] || !f.geometry_event || !line) continue;
        band[i] = cx::lineBand(*line, f.height, f.base_y, f.samples, phase[i], geometry.base_place);
        if (!band[i]) continue;
        heights_of[unit_of[i]].push_back(f.height);
        bounds_of[unit_of[i]].push_back({band[i]->top, band[i]->top});
    }
    // The grid of each file, for its fixations whose own samples carry no line height.
    std::map<const FileUnit*, FileGrid> grid_of;
    for (auto& [unit, heights] : heights_of) {
        std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
        FileGrid grid;
        grid.height = heights[heights.size() / 2];
        grid.phase = cx::gridPhase(bounds_of[unit], grid.height);
        grid_of[unit] = grid;
    }

    std::vector<cx::FixationPlace> places(n);
    std::vector<std::size_t> placed;
    for (std::size_t i = 0; i < n; ++i) {
        SourceFixation& f = run.fixations[i];
        if (onToken(f.out.values[kToken])) ++summary.on_token_before;
        if (!unit_of[i]) {
            if (!f.path.empty()) ++summary.left_without_unit;
            continue;
        }
        const auto line = wholeNumber(f.out.values[kLine]);
        const auto column = wholeNumber(f.out.values[kColumn]);
        const auto y = number(f.out.values[kY]);
        if (!line || !column || !y || *line < 1) {
            ++summary.left_without_line;
            continue;
        }
        if (!band[i]) {
            const auto grid = grid_of.find(unit_of[i]);
            if (grid == grid_of.end() || !grid->second.phase) {
                ++summary.left_without_geometry;
                continue;
            }
            // The file's grid band that holds y: the recorded line is the one most samples fell on.
            const double h = grid->second.height;
            band[i] = cx::Band{*grid->second.phase + h * std::floor((*y - *grid->second.phase) / h), h};
            f.base_x.reset();
            ++summary.grid_from_other_samples;
        }
        cx::FixationPlace& p = places[i];
        p.line = *line;
        p.column = *column;
        p.y = *y;
        p.band = *band[i];
        p.time = number(f.out.values[kStart]);
        const auto x = number(f.out.values[kX]);
        if (x && f.base_x && geometry.character_width) p.cell = (*x - *f.base_x) / *geometry.character_width;
        placed.push_back(i);
    }
    if (placed.empty())
        throw RunRefused("none of its fixations on the " +
                         platform::counted(static_cast<std::int64_t>(paths_with_unit.size()), "source file", "source files") +
                         " of " + archive_path + " has any line geometry");

    // The offsets along the run, from its fixations on all files together: the drift is the tracker's.
    std::vector<double> offset_of(n, 0.0);
    if (settings.offset) {
        std::fill(offset_of.begin(), offset_of.end(), static_cast<double>(*settings.offset));
    } else {
        std::vector<cx::FixationPlace> run_places;
        std::vector<const cx::UnitText*> run_texts;
        for (const std::size_t i : placed) {
            run_places.push_back(places[i]);
            run_texts.push_back(&unit_of[i]->text(geometry.tab_width));
        }
        const cx::OffsetEstimate estimate = cx::estimateOffsets(run_places, run_texts);
        summary.offset_kept_because = estimate.kept_because;
        for (std::size_t k = 0; k < placed.size(); ++k) offset_of[placed[k]] = estimate.offsets[k];
    }

    // New places, then their syntactic strings in one sweep of each unit.
    std::map<FileUnit*, std::vector<std::size_t>> moved_on;
    std::vector<cx::Placement> to(n);
    std::vector<double> applied;
    for (const std::size_t i : placed) {
        SourceFixation& f = run.fixations[i];
        const cx::UnitText& text = unit_of[i]->text(geometry.tab_width);
        to[i] = cx::placeFixation(text, places[i], offset_of[i], settings.snap);
        const double offset = to[i].moved_y ? offset_of[i] : 0.0;
        applied.push_back(offset);
        if (offset != 0.0) f.out.values[kY] = places[i].y - offset;
        if (to[i].line != places[i].line) ++summary.changed_line;
        if (to[i].line != places[i].line || to[i].column != places[i].column) moved_on[unit_of[i]].push_back(i);
    }
    for (const auto& [unit, members] : moved_on) {
        std::vector<std::pair<std::int64_t, std::int64_t>> positions;
        for (const std::size_t i : members) positions.emplace_back(to[i].line, to[i].column);
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        const auto strings = SRCMLHandler::syntacticStrings(unit->unit, positions);
        for (const std::size_t i : members) {
            const auto at = static_cast<std::size_t>(
                std::lower_bound(positions.begin(), positions.end(), std::pair{to[i].line, to[i].column}) - positions.begin());
            const auto& [xpath, context] = strings[at];
            Row& v = run.fixations[i].out.values;
            v[kLine] = to[i].line;
            v[kColumn] = to[i].column;
            v[kXpath] = xpath;
            v[kCategory] = context;
            v[kToken] = SRCMLHandler::tokenAtPosition(unit->lines, to[i].line, to[i].column, context);
        }
    }
    summary.placed = applied.size();
    std::sort(applied.begin(), applied.end());
    const std::size_t m = applied.size();
    summary.median_offset = m % 2 ? applied[m / 2] : (applied[m / 2 - 1] + applied[m / 2]) / 2.0;
    summary.least_offset = applied.front();
    summary.greatest_offset = applied.back();

    outcome.fixations.reserve(n);
    for (SourceFixation& f : run.fixations) {
        if (onToken(f.out.values[kToken])) ++summary.on_token_after;
        outcome.fixations.push_back(std::move(f.out));
    }
    run.fixations.clear();
    return outcome;
}

}  // namespace

CorrectionResult correctFixationRuns(const std::string& db_folder, const std::string& db_name,
                                     const std::string& srcml_archive_path, const std::vector<std::int64_t>& run_ids,
                                     const correction::CorrectionSettings& settings, const Progress& progress, bool again) {
    cx::checkSnap(settings.snap);
    if (settings.tab_width) cx::checkTabWidth(*settings.tab_width);
    if (settings.offset && (*settings.offset < -cx::kMaxOffset || *settings.offset > cx::kMaxOffset))
        throw VelmorError("the vertical offset " + platform::intToText(*settings.offset) + " is out of range (" +
                          platform::intToText(-cx::kMaxOffset) + " to " + platform::intToText(cx::kMaxOffset) + ")");
    const std::string db_path = platform::joinPath(db_folder.empty() ? "./" : db_folder, db_name);

    CorrectionResult result;
    result.archive = srcml_archive_path;
    const std::string digest = cx::archiveDigest(srcml_archive_path);
    std::vector<SourceRun> runs = chooseRuns(db_folder, db_name, db_path, run_ids, settings, digest, again, result);

    NullBuffer discard;
    std::ostream quiet(&discard);
    const SRCMLHandler archive(srcml_archive_path, quiet);
    if (runs.empty()) return result;

    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);

    try {
        std::unordered_map<std::string, SourceFixation*> by_id;
        readFixations(CorrectionQueries(db), runs, by_id);
        readSamples(CorrectionQueries(db), by_id, progress);
        by_id.clear();

        std::map<std::string, FileUnit> units;  // by recorded path
        std::size_t done = 0;
        for (SourceRun& run : runs) {
            progress.setStatus("Correcting run " + runText(run.id));
            RunOutcome outcome;
            try {
                outcome = correctRun(run, units, archive, srcml_archive_path, digest, settings, result, progress);
            } catch (const RunRefused& e) {
                result.failed.push_back({run.id, e.what()});
                run.fixations.clear();
                progress.setProgress(++done, runs.size());
                continue;
            }
            if (!outcome.summary.skipped_because.empty()) {
                result.skipped.push_back({run.id, outcome.summary.skipped_because});
            } else if (!again && run.corrections.count(outcome.settings_text)) {
                if (run_ids.empty())
                    ++result.already_corrected;
                else
                    result.skipped.push_back({run.id, "it has this correction already (--again writes another)"});
            } else {
                try {
                    outcome.summary.run = CorrectionQueries(db).insertCorrectedRun(run.session, outcome.settings_text, outcome.fixations);
                } catch (const sqlite::Error& e) {
                    if (e.isBusy()) throw;
                    throw VelmorError("Correcting fixation run " + runText(run.id) + " failed: " + e.what());
                } catch (const std::exception& e) {
                    throw VelmorError("Correcting fixation run " + runText(run.id) + " failed: " + e.what());
                }
                result.runs.push_back(outcome.summary);
            }
            progress.setProgress(++done, runs.size());
        }
    } catch (const sqlite::Error& e) {
        if (!e.isBusy()) throw;
        // Each corrected run is committed on its own: those written stay.
        throw VelmorError(lockedStudyMessage(db_path, doneOfTotal(result.runs.size(), runs.size(), "fixation run",
                                                                   "fixation runs", "corrected")));
    }
    db.close();
    return result;
}

std::string correctionSummary(const CorrectionResult& result) {
    using platform::counted;
    const auto count = [](std::size_t n, const char* one, const char* many) {
        return counted(static_cast<std::int64_t>(n), one, many);
    };
    std::string text;
    const auto px = [](const std::optional<double>& v) { return v ? platform::realToText(*v) : std::string("-"); };
    for (const CorrectedRun& run : result.runs) {
        text += "Run " + runText(run.source_run) + " corrected as run " + runText(run.run) + ": " +
                count(run.fixations, "fixation", "fixations") + ", ";
        text += "offset " + px(run.median_offset) + " px (least " + px(run.least_offset) + ", greatest " +
                px(run.greatest_offset) + ") over " + count(run.placed, "fixation", "fixations") + " on code";
        if (!run.offset_kept_because.empty()) text += " (offset kept at 0: " + run.offset_kept_because + ")";
        text += ", " + count(run.changed_line, "fixation", "fixations") + " changed line, on a token " +
                platform::intToText(static_cast<std::int64_t>(run.on_token_before)) + " before and " +
                platform::intToText(static_cast<std::int64_t>(run.on_token_after)) + " after; tabs " +
                platform::intToText(run.tab_width) + " wide" + (run.tab_width_learned ? " (learned from the samples)" : "") +
                ", snap measured in character widths on screen" +
                (run.character_width ? " (" + platform::realToText(std::round(*run.character_width * 100.0) / 100.0) + " px)"
                                     : " (character width unknown: columns kept as recorded)") +
                "\n";
        std::vector<std::string> left;
        if (run.left_without_unit) left.push_back(count(run.left_without_unit, "on a file without a unit in the archive",
                                                        "on files without a unit in the archive"));
        if (run.left_without_line) left.push_back(count(run.left_without_line, "without a recorded line", "without a recorded line"));
        if (run.left_without_geometry)
            left.push_back(count(run.left_without_geometry, "without line geometry", "without line geometry"));
        if (!left.empty()) {
            text += "  left as they were: ";
            for (std::size_t k = 0; k < left.size(); ++k) text += (k ? ", " : "") + left[k];
            text += "\n";
        }
        if (run.grid_from_other_samples)
            text += "  placed on their file's grid from the run's other samples: " +
                    count(run.grid_from_other_samples, "fixation", "fixations") + " without line geometry of their own\n";
    }
    for (const auto& [run, why] : result.skipped) text += "Run " + runText(run) + " skipped: " + why + "\n";
    for (const auto& [run, why] : result.failed) text += "Run " + runText(run) + " not corrected: " + why + "\n";
    if (result.runs.empty() && result.skipped.empty() && result.failed.empty()) {
        text += "No fixation run to correct";
        if (result.already_corrected > 0)
            text += ": every run has this correction already (" + count(result.already_corrected, "run", "runs") + ")";
        text += "\n";
    } else if (result.already_corrected > 0) {
        text += count(result.already_corrected, "run has", "runs have") + " this correction already\n";
    }
    if (!result.runs.empty()) text += "Archive: " + result.archive + "\n";
    if (result.files_without_unit > 0)
        text += count(result.files_without_unit, "viewed file", "viewed files") +
                " without a unit in the archive: their fixations copied as they are\n";
    return text;
}

}  // namespace velmor::commands
