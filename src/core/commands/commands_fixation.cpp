// Generate Fixation Data: filters the gazes of every session, target by target, and
// stores each session's fixations, ordered by start time, as one fixation run. The gazes of
// the whole study are read in one pass and sorted by session and target as they come, so
// every gaze row is read once however many sessions and targets the study has, and held as a
// compact sample (bench_fixation_command, one target of 1,000,000 samples: a third of the time
// and a twelfth of the memory of a query per target handing rows of values to the filters).
//
// Four smaller speed-ups of this pass stay together: the rows read as stored where nothing needs
// converting (database_fixation.cpp), the texts met recently (GazeSampleReader), the last target
// below and the order check before sorting. Alone each saves 6 to 10 % of the instructions on
// bench_fixation_command (1 x 1,000,000 samples); their plain forms together cost about 25 % more
// instructions there, and 12 % more processor time on the same study through velmor-cli
// fixations (I-DT, median of six alternating runs: 4.28 against 3.81 s), more than the 10 % the
// fixation targets allow a plain form.
#include "commands/commands.h"

#include "db/database.h"
#include "fixation/basic_fixation_filter.h"
#include "fixation/database_fixation.h"
#include "fixation/gaze_samples.h"
#include "fixation/idt_fixation_filter.h"
#include "fixation/ivt_fixation_filter.h"
#include "fixation/gaze_buckets.h"
#include "platform.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmor::commands {

namespace {

enum class Filter { Basic, Idt, Ivt };

Filter chosenFilter(const FixationSettings& settings) {
    if (settings.algorithm == "BASIC") return Filter::Basic;
    if (settings.algorithm == "IDT") return Filter::Idt;
    return Filter::Ivt;
}

// The parameters the chosen filter reads, in the order of its arguments and of the settings text.
std::vector<std::pair<FixationParameter, std::int64_t>> parametersOf(const FixationSettings& s) {
    switch (chosenFilter(s)) {
        case Filter::Basic:
            return {{FixationParameter::WindowSize, s.window_size},
                    {FixationParameter::Radius, s.radius},
                    {FixationParameter::Peak, s.peak}};
        case Filter::Idt:
            return {{FixationParameter::Dispersion, s.dispersion}, {FixationParameter::DurationWindow, s.duration_window}};
        case Filter::Ivt:
            break;
    }
    return {{FixationParameter::Velocity, s.velocity}, {FixationParameter::Duration, s.duration}};
}

std::int64_t sessionIdOf(const Row& row) {
    if (const auto* id = std::get_if<std::int64_t>(&row.at(0))) return *id;
    throw VelmorError("session table holds a session_id that is not a whole number");
}

// A gaze target of a session, as getGazeTargetsForFixation lists it: a text, a blob (which
// names the text target of the same bytes when the session has one) or another value.
struct SessionTarget {
    enum class Kind { Text, Blob, Other };
    Kind kind;
    std::uint32_t name;  // in the study's TextTable
};

// The first row of a target that cannot be converted, in the order the target's rows are
// filtered: by event time, then in storage order.
struct Failure {
    std::int64_t event_time;
    std::uint64_t arrival;
    std::string message;
};

struct SessionGazes {
    std::vector<SessionTarget> targets;  // in the order first met
    std::unordered_map<std::uint64_t, std::size_t> targetIndex;
    std::unordered_map<std::uint32_t, std::size_t> bucketOf;  // text target -> bucket
};

// The gazes of every session of the study, read in one pass.
class StudyGazes {
public:
    StudyGazes(VelmorDB& db, const std::vector<std::int64_t>& sessions, const Progress& progress) {
        for (std::size_t i = 0; i < sessions.size(); ++i) sessionIndex_.emplace(sessions[i], i);
        sessions_.resize(sessions.size());
        FixationRunQueries(db).scanGazesForFixation([this](const FixationScanRow& r) { add(r); }, progress);
        for (const SessionGazes& s : sessions_)
            for (const SessionTarget& t : s.targets)
                if (t.kind != SessionTarget::Kind::Other)
                    if (const auto b = s.bucketOf.find(t.name); b != s.bucketOf.end()) ++readers_[b->second];
    }

    const TextTable& texts() const noexcept { return texts_; }
    const SessionGazes& session(std::size_t index) const { return sessions_[index]; }

    // The samples of a text target of a session in storage order, and the first row that could
    // not be converted, if any; freed on the last read of the bucket.
    std::vector<GazeSample> samples(std::size_t session, std::uint32_t target, const Failure** failure) {
        *failure = nullptr;
        const SessionGazes& s = sessions_[session];
        const auto b = s.bucketOf.find(target);
        if (b == s.bucketOf.end()) return {};
        if (failures_[b->second]) *failure = &*failures_[b->second];
        return buckets_.read(b->second, --readers_[b->second] == 0);
    }

private:
    void add(const FixationScanRow& r) {
        const auto* id = std::get_if<std::int64_t>(&r.session_id);
        if (id == nullptr) return;  // equals no session id
        const std::optional<std::string_view>& text = r.target;
        // Rows of one session and target mostly follow one another (with the three others in the
        // file's head: bench_fixation_command, 5.8 % of the instructions alone).
        if (text && !r.target_is_blob && last_ && *id == last_->session && *text == last_->target) {
            append(last_->bucket, r);
            return;
        }
        last_.reset();
        const auto found = sessionIndex_.find(*id);
        if (found == sessionIndex_.end()) return;
        SessionGazes& s = sessions_[found->second];

        if (!text) {
            // Listed as a target like any other value; the run stops when it comes to it.
            if (s.targetIndex.emplace(std::numeric_limits<std::uint64_t>::max(), s.targets.size()).second)
                s.targets.push_back({SessionTarget::Kind::Other, TextTable::kAbsent});
            return;
        }
        const std::uint32_t name = texts_.intern(*text);
        const std::uint64_t key = (std::uint64_t{name} << 1) | (r.target_is_blob ? 1u : 0u);
        if (s.targetIndex.emplace(key, s.targets.size()).second)
            s.targets.push_back({r.target_is_blob ? SessionTarget::Kind::Blob : SessionTarget::Kind::Text, name});
        if (r.target_is_blob) return;  // no text target's rows

        auto [bucket, added] = s.bucketOf.emplace(name, buckets_.bucketCount());
        if (added) {
            buckets_.addBucket();
            failures_.emplace_back();
            readers_.push_back(0);
        }
        last_ = Last{*id, std::string(*text), bucket->second};
        append(bucket->second, r);
    }

    void append(std::size_t bucket, const FixationScanRow& r) {
        const std::uint64_t arrival = arrivals_++;
        if (r.values) {
            buckets_.append(bucket, reader_.read(*r.values));
            return;
        }
        try {
            buckets_.append(bucket, reader_.read(*r.row));
        } catch (const VelmorError& e) {
            // The run of this session fails when it comes to this target, as it would have
            // failed converting the row; the sessions before it are written first.
            const auto* eventTime = std::get_if<std::int64_t>(&(*r.row)[gaze_row::kEventTime]);
            Failure failure{eventTime ? *eventTime : std::numeric_limits<std::int64_t>::max(), arrival, e.what()};
            auto& first = failures_[bucket];
            if (!first || std::tie(failure.event_time, failure.arrival) < std::tie(first->event_time, first->arrival))
                first = std::move(failure);
        }
    }

    // The session, text target and bucket of the row before.
    struct Last {
        std::int64_t session;
        std::string target;
        std::size_t bucket;
    };

    TextTable texts_;
    GazeSampleReader reader_{texts_};
    GazeBuckets buckets_;
    std::unordered_map<std::int64_t, std::size_t> sessionIndex_;
    std::vector<SessionGazes> sessions_;
    std::vector<std::optional<Failure>> failures_;  // by bucket
    std::vector<std::size_t> readers_;              // targets still to read each bucket
    std::uint64_t arrivals_ = 0;
    std::optional<Last> last_;
};

std::vector<FixationSpan> spansOf(const FixationSettings& s, std::span<const GazeSample> samples,
                                  const SampleGazeVector& gazes) {
    switch (chosenFilter(s)) {
        case Filter::Basic:
            return basic_fixation_filter::fixationSpans(gazes.positions, s.window_size, s.radius, s.peak);
        case Filter::Idt:
            return idt_fixation_filter::fixationSpans(gazes.positions, s.dispersion, s.duration_window);
        case Filter::Ivt:
            break;
    }
    std::vector<std::int64_t> times(gazes.entries.size());
    for (std::size_t e = 0; e < times.size(); ++e) times[e] = samples[gazes.entries[e]].system_time_milliseconds;
    return ivt_fixation_filter::fixationSpans(gazes.positions, times, s.velocity, s.duration);
}

// What the pieces of the study's targets add up to (FixationDataResult).
struct PauseCounts {
    std::size_t pieces = 0;
    std::size_t fixations_across_pause = 0;
    std::int64_t longest_across_pause_ms = 0;
};

// Whether the system time `later` stands more than `gap` milliseconds after `earlier`; a step
// back in time never does.
bool pauseBetween(std::int64_t earlier, std::int64_t later, std::int64_t gap) {
    return later > earlier &&
           static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) > static_cast<std::uint64_t>(gap);
}

// Whether two of `times` (the system times of a fixation's samples), consecutive once sorted,
// lie more than `gap` milliseconds apart. Sorts `times`.
bool spansPause(std::vector<std::int64_t>& times, std::int64_t gap) {
    std::sort(times.begin(), times.end());
    for (std::size_t k = 1; k < times.size(); ++k)
        if (pauseBetween(times[k - 1], times[k], gap)) return true;
    return false;
}

// The fixations the filter finds in one piece of a target's samples, with their stored
// fields, appended to `fixations`.
void fixationsOfPiece(const FixationSettings& settings, std::span<const GazeSample> samples, const TextTable& texts,
                      std::vector<StoredFixation>& fixations, PauseCounts& counts) {
    SampleGazeVector gazes = gazeVectorOf(samples);
    const std::vector<FixationSpan> spans = spansOf(settings, samples, gazes);
    GazePositions().x.swap(gazes.positions.x);
    GazePositions().y.swap(gazes.positions.y);

    fixations.reserve(fixations.size() + spans.size());
    FixationFields fields(texts);
    std::vector<std::int64_t> times;  // the system times of the fixation's samples, without a cut
    for (const FixationSpan& span : spans) {
        StoredFixation fixation;
        fixation.x = span.x;
        fixation.y = span.y;
        fields.begin();
        // A sample repeats only in consecutive entries, and samples come in event-time order,
        // so both the distinct samples and their distinct event times follow one another.
        std::size_t previous = std::numeric_limits<std::size_t>::max();
        for (std::size_t e = span.first; e < span.last; ++e) {
            const std::size_t index = gazes.entries[e];
            if (index == previous) continue;
            previous = index;
            const GazeSample& sample = samples[index];
            fields.add(sample);
            if (!settings.max_gap) times.push_back(sample.system_time_milliseconds);
            if (sample.has(GazeSample::kEventTime) &&
                (fixation.event_times.empty() || fixation.event_times.back() != sample.event_time))
                fixation.event_times.push_back(sample.event_time);
        }
        fields.finish(fixation);
        if (!settings.max_gap && spansPause(times, kDefaultMaxGap)) {
            ++counts.fixations_across_pause;
            counts.longest_across_pause_ms = std::max(counts.longest_across_pause_ms, fixation.duration);
        }
        times.clear();
        fixations.push_back(std::move(fixation));
    }
}

// The fixations of one target with their stored fields: the filter over each piece of the
// target's samples (given in storage order), the samples cut where they pause for longer than
// the maximum gap; without one, all of them are one piece.
std::vector<StoredFixation> fixationsOfTarget(const FixationSettings& settings, std::vector<GazeSample> samples,
                                              const Failure* failure, const TextTable& texts, PauseCounts& counts) {
    std::cout << "Building Gaze Vector..." << std::endl;
    if (failure) throw VelmorError(failure->message);
    // The order of the target's query: by event time, rows of equal event time in storage order.
    const auto earlier = [](const GazeSample& a, const GazeSample& b) { return a.event_time < b.event_time; };
    // Mostly sorted already (bench_fixation_command, 1,000,000 samples: 5.9 % of the instructions,
    // and 186 against 152 MiB with the copy a stable sort makes).
    if (!std::is_sorted(samples.begin(), samples.end(), earlier))
        std::stable_sort(samples.begin(), samples.end(), earlier);

    std::vector<StoredFixation> fixations;
    const std::span<const GazeSample> all(samples);
    std::size_t first = 0;
    for (std::size_t k = 1; k <= all.size(); ++k) {
        if (k < all.size() && !(settings.max_gap && pauseBetween(all[k - 1].system_time_milliseconds, all[k].system_time_milliseconds, *settings.max_gap))) continue;
        fixationsOfPiece(settings, all.subspan(first, k - first), texts, fixations, counts);
        ++counts.pieces;
        first = k;
    }
    return fixations;
}

}  // namespace

std::string fixationSettingsText(const FixationSettings& s) {
    std::string text = s.algorithm;
    for (const auto& [parameter, value] : parametersOf(s)) text += "," + platform::intToText(value);
    if (s.max_gap) text += ",gap=" + platform::intToText(*s.max_gap);
    return text;
}

std::string fixationPauseSummary(const FixationSettings& settings, const FixationDataResult& result) {
    if (settings.max_gap)
        return "The gaze targets' samples were cut into " + platform::intToText(static_cast<std::int64_t>(result.pieces)) +
               (result.pieces == 1 ? " piece" : " pieces") + " at pauses longer than " +
               platform::intToText(*settings.max_gap) + " ms.";
    const std::string limit = platform::intToText(kDefaultMaxGap);
    if (result.fixations_across_pause == 0) return "No fixation spans a pause longer than " + limit + " ms.";
    const auto count = static_cast<std::int64_t>(result.fixations_across_pause);
    return "Warning: " + platform::intToText(count) + (count == 1 ? " fixation spans" : " fixations span") +
           " a pause longer than " + limit + " ms between two of its samples; the longest of them lasts " +
           platform::intToText(result.longest_across_pause_ms) + " ms.";
}

std::string emptyRunWarning(const EmptyFixationRun& run) {
    std::string text = "Warning: the run of session " + platform::intToText(run.session_id) + " found no fixation";
    if (run.settings) text += " (" + *run.settings + ")";
    return text;
}

std::string fixationRunsSummary(const FixationSettings& settings, const FixationDataResult& result,
                                std::size_t named_empty_runs) {
    std::string text = "Fixation runs written: " + platform::intToText(static_cast<std::int64_t>(result.runs)) + " (" +
                       platform::counted(static_cast<std::int64_t>(result.fixations), "fixation", "fixations") + ")\n" +
                       fixationPauseSummary(settings, result);
    const std::size_t named = std::min(named_empty_runs, result.empty_runs.size());
    for (std::size_t i = 0; i < named; ++i) text += "\n" + emptyRunWarning(result.empty_runs[i]);
    if (named < result.empty_runs.size()) {
        const auto rest = static_cast<std::int64_t>(result.empty_runs.size() - named);
        text += "\nWarning: " + platform::counted(rest, "more run", "more runs") + " found no fixation";
    }
    return text;
}

std::optional<std::string> checkFixationSettings(const FixationSettings& s,
                                                 const std::function<std::string(FixationParameter)>& name) {
    for (const auto& [parameter, value] : parametersOf(s)) {
        if (auto problem = fixationParameterProblem(parameter, value, name(parameter))) return problem;
    }
    if (s.max_gap)
        if (auto problem = fixationParameterProblem(FixationParameter::MaxGap, *s.max_gap, name(FixationParameter::MaxGap)))
            return problem;
    return std::nullopt;
}

FixationDataResult generateFixationData(const std::string& db_folder, const std::string& db_name,
                                        const FixationSettings& settings, const Progress& progress) {
    if (auto problem = checkFixationSettings(settings)) throw VelmorError(*problem);
    const std::string settings_text = fixationSettingsText(settings);

    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);

    std::vector<std::int64_t> sessions;
    FixationDataResult result;
    PauseCounts counts;
    try {
        for (const Row& session : db.getAllSessions()) sessions.push_back(sessionIdOf(session));
        StudyGazes study(db, sessions, progress);
        for (std::size_t index = 0; index < sessions.size(); ++index) {
            const std::int64_t session_id = sessions[index];
            std::vector<StoredFixation> fixations;
            std::optional<std::string> run_settings;

            for (const SessionTarget& target : study.session(index).targets) {
                if (target.kind == SessionTarget::Kind::Other)
                    throw VelmorError("session " + platform::intToText(session_id) + " has a gaze_target that is not text");
                const std::string name(study.texts().text(target.name));
                const Failure* failure = nullptr;
                // Only one target's samples are held at a time; the fixations keep their stored
                // fields and event times until the run is written.
                std::vector<GazeSample> samples = study.samples(index, target.name, &failure);
                progress.setStatus("Processing target " + name);
                std::vector<StoredFixation> found = fixationsOfTarget(settings, std::move(samples), failure, study.texts(), counts);
                run_settings = settings_text;
                fixations.insert(fixations.end(), std::make_move_iterator(found.begin()),
                                 std::make_move_iterator(found.end()));
            }

            std::stable_sort(fixations.begin(), fixations.end(), [](const StoredFixation& a, const StoredFixation& b) {
                return a.fixation_event_time < b.fixation_event_time;
            });
            FixationRunQueries(db).insertFixationRun(platform::intToText(session_id), run_settings, fixations);

            ++result.runs;
            result.fixations += fixations.size();
            if (fixations.empty()) result.empty_runs.push_back({session_id, run_settings});
        }
    } catch (const sqlite::Error& e) {
        if (!e.isBusy()) throw;
        // Each run is committed on its own: those written stay.
        throw VelmorError(lockedStudyMessage(
            platform::joinPath(db_folder, db_name),
            sessions.empty() ? std::string("No fixation run was stored")
                             : doneOfTotal(result.runs, sessions.size(), "fixation run", "fixation runs", "stored")));
    }
    db.close();
    result.pieces = counts.pieces;
    result.fixations_across_pause = counts.fixations_across_pause;
    result.longest_across_pause_ms = counts.longest_across_pause_ms;
    return result;
}

}  // namespace velmor::commands
