// Generate Fixation Data: filters the gazes of every session, target by target, and
// stores each session's fixations, ordered by start time, as one fixation run.
#include "commands.h"

#include "database.h"
#include "fixation_filter/basic_fixation_filter.h"
#include "fixation_filter/fixation_data.h"
#include "fixation_filter/idt_fixation_filter.h"
#include "fixation_filter/ivt_fixation_filter.h"
#include "platform.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

namespace velmor::commands {

namespace {

enum class Filter { Basic, Idt, Ivt };

// Any text other than exactly BASIC or IDT selects Ivt, so this never fails. The filter call, the
// parameter check and the stored settings text all come through here, which keeps the values that
// are checked and recorded the same as those the filter runs with.
Filter chosenFilter(const FixationSettings& settings) {
    if (settings.algorithm == "BASIC") return Filter::Basic;
    if (settings.algorithm == "IDT") return Filter::Idt;
    return Filter::Ivt;
}

// Consumes the rows: the caller must not read them afterwards. Ivt leaves the switch by break, so
// that the last return ends every path.
std::vector<Fixation> runFilter(const FixationSettings& s, std::vector<Row>&& rows) {
    switch (chosenFilter(s)) {
        case Filter::Basic:
            return basic_fixation_filter::identifyFixations(std::move(rows), s.window_size, s.radius, s.peak);
        case Filter::Idt:
            return idt_fixation_filter::identifyFixations(std::move(rows), s.dispersion, s.duration_window);
        case Filter::Ivt:
            break;
    }
    return ivt_fixation_filter::identifyFixations(std::move(rows), s.velocity, s.duration);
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

std::string targetOf(const Row& row, std::int64_t session_id) {
    if (const auto* target = std::get_if<std::string>(&row.at(0))) return *target;
    throw VelmorError("session " + platform::intToText(session_id) + " has a gaze_target that is not text");
}

}  // namespace

// The algorithm's name followed by its parameters in argument order: IDT with a dispersion of 125
// and a duration window of 100 gives "IDT,125,100".
std::string fixationSettingsText(const FixationSettings& s) {
    std::string text = s.algorithm;
    for (const auto& [parameter, value] : parametersOf(s)) text += "," + platform::intToText(value);
    return text;
}

// Only the parameters of the chosen filter are checked, so a bad value for another filter does not
// matter. The first problem in argument order is returned, and nothing when all of them pass.
std::optional<std::string> checkFixationSettings(const FixationSettings& s,
                                                 const std::function<std::string(FixationParameter)>& name) {
    for (const auto& [parameter, value] : parametersOf(s)) {
        if (auto problem = fixationParameterProblem(parameter, value, name(parameter))) return problem;
    }
    return std::nullopt;
}

FixationDataResult generateFixationData(const std::string& db_folder, const std::string& db_name,
                                        const FixationSettings& settings, const Progress& progress) {
    // Checked before the backup and the database are touched, so refused settings leave both
    // alone.
    if (auto problem = checkFixationSettings(settings)) throw VelmorError(*problem);
    const std::string settings_text = fixationSettingsText(settings);

    // Declared before db, so when an exception unwinds this function db is destroyed first and the
    // backup after it.
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);

    FixationDataResult result;
    for (const Row& session : db.getAllSessions()) {
        const std::int64_t session_id = sessionIdOf(session);
        std::vector<Fixation> fixations;
        // Stays empty for a session without targets; that session still gets a run, with no
        // settings and no fixations.
        std::optional<std::string> run_settings;

        for (const Row& target_row : db.getGazeTargetsForFixation(session_id)) {
            const std::string target = targetOf(target_row, session_id);
            std::vector<Fixation> found;
            {
                // Only one target's rows are held at a time, and the filter releases each
                // row as it builds its sample; the fixations keep the samples they were
                // made from until the run is written.
                std::vector<Row> rows = db.getGazesForFixation(session_id, target);
                progress.setStatus("Processing target " + target);
                found = runFilter(settings, std::move(rows));
            }
            // Set once a target has been filtered, even if the filter found no fixation in it, so
            // an empty run with settings differs from one that had nothing to filter.
            run_settings = settings_text;
            fixations.insert(fixations.end(), std::make_move_iterator(found.begin()),
                             std::make_move_iterator(found.end()));
        }

        for (Fixation& fixation : fixations) fixation.calculateDatebaseFields();
        // The list was built target by target, so its times may jump back: starts 100 and 900 on
        // one target and 400 on the next become 100, 400, 900. The stable sort leaves fixations
        // with equal times in the order of their targets.
        std::stable_sort(fixations.begin(), fixations.end(), [](const Fixation& a, const Fixation& b) {
            return a.fixation_event_time < b.fixation_event_time;
        });
        db.insertFixations(platform::intToText(session_id), run_settings, fixations);

        // Counts every session, including those whose run is empty.
        ++result.runs;
        result.fixations += fixations.size();
    }

    db.close();
    return result;
}

}  // namespace velmor::commands
