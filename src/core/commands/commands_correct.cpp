// Correct Fixation Runs: for each chosen fixation run, a new run of the same session with every
// fixation placed on the code line the reader looked at and, near a token, on it.
#include "commands/commands.h"

#include "db/database.h"
#include "fixation/database_correction.h"
#include "fixation/drift_correction.h"
#include "mapping/srcml_handler.h"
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

using correction::CorrectedColumn;
using sqlite::wholeNumber;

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
    return text && !text->empty() && *text != "WHITESPACE";
}

// A fixation of a chosen run, with what its samples tell of where it lies.
struct SourceFixation {
    std::string id;
    CorrectedFixation out;
    // The sample that gives the file and the line geometry: the first in event order with the
    // fixation's target and line and a line height above 0.
    std::optional<std::int64_t> geometry_event;
    std::string path;
    double height = 0.0;
    std::optional<double> base_y;
    std::vector<correction::BandSample> samples;  // of the fixation's target, with a line height
};

struct SourceRun {
    std::int64_t id = 0;
    Value session;
    std::string settings;
    std::vector<SourceFixation> fixations;
};

// A unit of the archive as the correction reads it, found once per recorded path.
struct FileUnit {
    SRCMLHandler::Unit unit = nullptr;
    std::vector<std::string> lines;
    std::unique_ptr<correction::UnitText> text;
};

std::string runText(std::int64_t id) { return platform::intToText(id); }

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

}  // namespace

CorrectionResult correctFixationRuns(const std::string& db_folder, const std::string& db_name,
                                     const std::string& srcml_archive_path, const std::vector<std::int64_t>& run_ids,
                                     const correction::CorrectionSettings& settings, const Progress& progress) {
    correction::checkSnap(settings.snap);
    const std::string db_path = platform::joinPath(db_folder.empty() ? "./" : db_folder, db_name);
    const std::string key = correction::correctionKey(settings);

    // The runs to correct, chosen on a read-only look at the database, so that a file that is
    // not a study database is refused before it is copied or given a table.
    std::vector<SourceRun> runs;
    {
        VelmorDB look;
        look.openForReading(db_folder, db_name);
        std::map<std::int64_t, Row> known;
        std::map<std::int64_t, std::set<std::string>> corrected;  // source run -> keys of its corrections
        for (Row& row : CorrectionQueries(look).getFixationRunsForCorrection()) {
            const auto id = wholeNumber(row.at(0));
            if (!id) continue;
            const std::string filter = sqlite::plainText(row.at(2));
            if (const auto source = correction::correctionSource(filter))
                corrected[*source].insert(correction::correctionKey(filter));
            known.emplace(*id, std::move(row));
        }
        const auto take = [&](std::int64_t id, const Row& row) {
            SourceRun run;
            run.id = id;
            run.session = row.at(1);
            run.settings = sqlite::plainText(row.at(2));
            runs.push_back(std::move(run));
        };
        if (run_ids.empty()) {
            for (const auto& [id, row] : known) {
                const std::string filter = sqlite::plainText(row.at(2));
                if (sqlite::isNull(row.at(2)) || correction::isCorrection(filter)) continue;
                if (corrected.count(id) && corrected.at(id).count(key)) continue;
                take(id, row);
            }
        } else {
            std::set<std::int64_t> seen;
            for (const std::int64_t id : run_ids) {
                const auto it = known.find(id);
                if (it == known.end()) throw UnknownFixationRun(id, db_path);
                const std::string filter = sqlite::plainText(it->second.at(2));
                if (correction::isCorrection(filter))
                    throw VelmorError("fixation run " + runText(id) + " is a correction (" + filter +
                                      "): correct its source run instead");
                if (sqlite::isNull(it->second.at(2)))
                    throw VelmorError("fixation run " + runText(id) +
                                      " has no settings text (its session had no gaze target): it has nothing to correct");
                if (seen.insert(id).second) take(id, it->second);
            }
        }
        look.close();
    }

    NullBuffer discard;
    std::ostream quiet(&discard);
    const SRCMLHandler archive(srcml_archive_path, quiet);

    CorrectionResult result;
    if (runs.empty()) return result;

    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);

    try {
        // The fixations of the chosen runs, then what their samples recorded, in one pass each.
        std::vector<std::int64_t> ids;
        std::unordered_map<std::int64_t, std::size_t> run_index;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            ids.push_back(runs[r].id);
            run_index.emplace(runs[r].id, r);
        }
        CorrectionQueries(db).visitFixationsOfRuns(ids, [&](const Row& row) {
            SourceRun& run = runs[run_index.at(std::get<std::int64_t>(row[0]))];
            SourceFixation f;
            f.id = sqlite::plainText(row[1]);
            f.out.values.assign(row.begin() + 2, row.end());
            run.fixations.push_back(std::move(f));
        });
        // A run's fixations in their order; rows without an order number first.
        std::unordered_map<std::string, SourceFixation*> by_id;
        for (SourceRun& run : runs) {
            std::stable_sort(run.fixations.begin(), run.fixations.end(), [](const SourceFixation& a, const SourceFixation& b) {
                const auto x = wholeNumber(a.out.values[CorrectedColumn::kOrder]);
                const auto y = wholeNumber(b.out.values[CorrectedColumn::kOrder]);
                return x.has_value() && y.has_value() ? *x < *y : !x.has_value() && y.has_value();
            });
            for (SourceFixation& f : run.fixations) by_id.emplace(f.id, &f);
        }

        progress.setStatus("Reading the samples of the fixations");
        // Each sample of a chosen fixation, by event time: a whole number is the only event time
        // that finds a gaze row.
        std::vector<std::int64_t> events;
        std::vector<SourceFixation*> owners;
        std::string id_text;
        CorrectionQueries(db).visitFixationGazes(
            [&](const Row& row) {
                id_text = sqlite::plainText(row[0]);
                const auto it = by_id.find(id_text);
                if (it == by_id.end()) return;
                if (const auto event = wholeNumber(row[1])) it->second->out.event_times.push_back(*event);
                if (const auto* event = std::get_if<std::int64_t>(&row[1])) {
                    events.push_back(*event);
                    owners.push_back(it->second);
                }
            },
            progress);
        sortByEvent(events, owners);

        progress.setStatus("Reading where the samples lie");
        CorrectionQueries(db).visitSamplePlaces(
            events,
            [&](std::size_t first, std::size_t last, const Row& row) {
                const auto y = number(row[0]);
                const auto line = wholeNumber(row[3]);
                const auto height = number(row[4]);
                if (!y || !line || !height || !(*height > 0.0)) return;
                const std::int64_t event = events[first];
                const auto* path = std::get_if<std::string>(&row[2]);
                for (std::size_t k = first; k < last; ++k) {
                    SourceFixation& f = *owners[k];
                    if (row[1] != f.out.values[CorrectedColumn::kTarget]) continue;
                    f.samples.push_back({*y, *line, *height});
                    // The geometry comes from the first such sample in event order.
                    if (row[3] != f.out.values[CorrectedColumn::kLine]) continue;
                    if ((f.geometry_event && *f.geometry_event <= event) || !path || path->empty()) continue;
                    f.geometry_event = event;
                    f.path = *path;
                    f.height = *height;
                    f.base_y = number(row[5]);
                }
            },
            progress);
        events = {};
        owners = {};

        std::map<std::string, FileUnit> units;  // by recorded path
        std::set<std::string> reported;
        const auto unitOf = [&](const std::string& path) -> const FileUnit* {
            auto [it, is_new] = units.try_emplace(path);
            if (is_new) {
                it->second.unit = archive.findFileUnit(path);
                if (it->second.unit) {
                    it->second.lines = SRCMLHandler::getUnitText(it->second.unit);
                    it->second.text = std::make_unique<correction::UnitText>(it->second.lines,
                                                                            SRCMLHandler::tabStop(it->second.unit));
                } else {
                    ++result.files_without_unit;
                    progress.warn("No unit of " + srcml_archive_path + " matches " + path +
                                  ": its fixations are copied as they are");
                }
            }
            return it->second.unit ? &it->second : nullptr;
        };

        std::size_t done = 0;
        for (SourceRun& run : runs) {
            progress.setStatus("Correcting run " + runText(run.id));
            CorrectedRun summary;
            summary.source_run = run.id;
            summary.fixations = run.fixations.size();

            // Where the run's line grid lies, for the fixations whose base y does not show it: the
            // place most fixations of one line height admit.
            std::map<double, std::vector<std::pair<double, double>>> bounds_by_height;
            for (const SourceFixation& f : run.fixations) {
                const auto line = wholeNumber(f.out.values[CorrectedColumn::kLine]);
                if (!f.geometry_event || !line) continue;
                if (const auto bounds = correction::bandBounds(*line, f.height, f.samples))
                    bounds_by_height[f.height].push_back(*bounds);
            }
            std::map<double, std::optional<double>> phase_of;
            for (const auto& [height, bounds] : bounds_by_height) phase_of[height] = correction::gridPhase(bounds, height);

            // The fixations that lie on a source file of the archive, by file, in run order.
            std::map<const FileUnit*, std::vector<std::size_t>> on_file;
            std::vector<correction::FixationPlace> places(run.fixations.size());
            for (std::size_t i = 0; i < run.fixations.size(); ++i) {
                SourceFixation& f = run.fixations[i];
                if (onToken(f.out.values[CorrectedColumn::kToken])) ++summary.on_token_before;
                if (!f.geometry_event) continue;
                const auto line = wholeNumber(f.out.values[CorrectedColumn::kLine]);
                const auto column = wholeNumber(f.out.values[CorrectedColumn::kColumn]);
                const auto y = number(f.out.values[CorrectedColumn::kY]);
                if (!line || !column || !y) continue;
                const auto band = correction::lineBand(*line, f.height, f.base_y, f.samples, phase_of[f.height]);
                if (!band) continue;
                const FileUnit* unit = unitOf(f.path);
                if (!unit) continue;
                places[i] = {*line, *column, *y, *band, number(f.out.values[CorrectedColumn::kStart]).value_or(0.0)};
                on_file[unit].push_back(i);
            }

            // The offsets along the run, from its fixations on all files together: the drift is the tracker's.
            std::vector<std::size_t> placed;
            std::vector<const FileUnit*> unit_of(run.fixations.size(), nullptr);
            for (const auto& [unit, members] : on_file)
                for (const std::size_t i : members) unit_of[i] = unit;
            for (std::size_t i = 0; i < run.fixations.size(); ++i)
                if (unit_of[i]) placed.push_back(i);
            std::vector<double> offset_of(run.fixations.size(), 0.0);
            if (settings.offset) {
                std::fill(offset_of.begin(), offset_of.end(), static_cast<double>(*settings.offset));
            } else {
                std::vector<correction::FixationPlace> run_places;
                std::vector<const correction::UnitText*> run_texts;
                for (const std::size_t i : placed) {
                    run_places.push_back(places[i]);
                    run_texts.push_back(unit_of[i]->text.get());
                }
                const auto estimated = correction::estimateOffsets(run_places, run_texts, settings.snap, settings.method);
                for (std::size_t k = 0; k < placed.size(); ++k) offset_of[placed[k]] = estimated[k];
            }

            std::vector<double> applied;
            for (const auto& [unit, members] : on_file) {
                std::vector<correction::FixationPlace> file_places;
                std::vector<double> offsets;
                file_places.reserve(members.size());
                for (const std::size_t i : members) {
                    file_places.push_back(places[i]);
                    offsets.push_back(offset_of[i]);
                }

                // New places, then their syntactic strings in one sweep of the unit.
                std::vector<std::pair<std::size_t, correction::Placement>> moved;
                std::vector<std::pair<std::int64_t, std::int64_t>> positions;
                for (std::size_t k = 0; k < members.size(); ++k) {
                    SourceFixation& f = run.fixations[members[k]];
                    const correction::FixationPlace& place = file_places[k];
                    const correction::Placement to = correction::placeFixation(*unit->text, place, offsets[k], settings.snap);
                    applied.push_back(offsets[k]);
                    if (offsets[k] != 0.0) f.out.values[CorrectedColumn::kY] = place.y - offsets[k];
                    if (to.line != place.line) ++summary.changed_line;
                    if (to.line == place.line && to.column == place.column) continue;
                    moved.emplace_back(members[k], to);
                    positions.emplace_back(to.line, to.column);
                }
                std::sort(positions.begin(), positions.end());
                positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
                const auto strings = SRCMLHandler::syntacticStrings(unit->unit, positions);
                for (const auto& [i, to] : moved) {
                    const auto at = static_cast<std::size_t>(
                        std::lower_bound(positions.begin(), positions.end(), std::pair{to.line, to.column}) - positions.begin());
                    const auto& [xpath, context] = strings[at];
                    Row& v = run.fixations[i].out.values;
                    v[CorrectedColumn::kLine] = to.line;
                    v[CorrectedColumn::kColumn] = to.column;
                    v[CorrectedColumn::kXpath] = xpath;
                    v[CorrectedColumn::kCategory] = context;
                    v[CorrectedColumn::kToken] = SRCMLHandler::tokenAtPosition(unit->lines, to.line, to.column, context);
                }
            }
            summary.placed = applied.size();
            if (!applied.empty()) {
                std::sort(applied.begin(), applied.end());
                const std::size_t n = applied.size();
                summary.median_offset = n % 2 ? applied[n / 2] : (applied[n / 2 - 1] + applied[n / 2]) / 2.0;
                summary.least_offset = applied.front();
                summary.greatest_offset = applied.back();
            }

            std::vector<CorrectedFixation> out;
            out.reserve(run.fixations.size());
            for (SourceFixation& f : run.fixations) {
                if (onToken(f.out.values[CorrectedColumn::kToken])) ++summary.on_token_after;
                out.push_back(std::move(f.out));
            }
            run.fixations.clear();
            try {
                summary.run = CorrectionQueries(db).insertCorrectedRun(run.session, run.settings + correction::correctionSettingsSuffix(settings, run.id),
                                                    out);
            } catch (const sqlite::Error& e) {
                if (e.isBusy()) throw;
                throw VelmorError("Correcting fixation run " + runText(run.id) + " failed: " + e.what());
            } catch (const std::exception& e) {
                throw VelmorError("Correcting fixation run " + runText(run.id) + " failed: " + e.what());
            }
            result.runs.push_back(summary);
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
    if (result.runs.empty()) return "No fixation run to correct\n";
    std::string text;
    const auto px = [](const std::optional<double>& v) { return v ? platform::realToText(*v) : std::string("-"); };
    for (const CorrectedRun& run : result.runs) {
        text += "Run " + runText(run.source_run) + " corrected as run " + runText(run.run) + ": " +
                counted(static_cast<std::int64_t>(run.fixations), "fixation", "fixations") + ", ";
        if (run.placed > 0)
            text += "offset " + px(run.median_offset) + " px (least " + px(run.least_offset) + ", greatest " +
                    px(run.greatest_offset) + ") over " + counted(static_cast<std::int64_t>(run.placed), "fixation", "fixations") +
                    " on a source file, ";
        else
            text += "none on a source file of the archive, ";
        text += counted(static_cast<std::int64_t>(run.changed_line), "fixation", "fixations") + " changed line" + ", on a token " +
                platform::intToText(static_cast<std::int64_t>(run.on_token_before)) + " before and " +
                platform::intToText(static_cast<std::int64_t>(run.on_token_after)) + " after\n";
    }
    if (result.files_without_unit > 0)
        text += counted(static_cast<std::int64_t>(result.files_without_unit), "viewed file", "viewed files") +
                " without a unit in the archive: their fixations copied as they are\n";
    return text;
}

}  // namespace velmor::commands
