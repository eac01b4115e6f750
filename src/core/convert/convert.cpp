/*
 * Turns one eye-tracker recording into a core file and a plug-in file. The options and the layout
 * are checked first; then a reader for the recording's format supplies the header and the samples,
 * and values missing from the options are taken from the header. Each sample passes through a
 * single loop that follows the stimulus on screen, derives an event id from the time since the
 * first sample, finds the gaze's place on the code and hands both halves to the writer. The files
 * are published only after the last sample, so an error on the way ends the conversion before that
 * step.
 */
#include "convert/convert.h"

#include "convert/session_writer.h"
#include "convert/text_fields.h"
#include "new_file.h"
#include "platform.h"

#include <cmath>
#include <set>

namespace velmor::convert {

namespace {

// "1920x1080" as width and height, each a whole number above 0.
std::pair<std::int64_t, std::int64_t> readScreen(const std::string& text) {
    // Splits at the first x of either case. A missing x, a part that is not a whole number and a
    // size of 0 or less all end in the same error.
    const std::size_t x = text.find_first_of("xX");
    if (x != std::string::npos) {
        const auto w = readInteger(std::string_view(text).substr(0, x));
        const auto h = readInteger(std::string_view(text).substr(x + 1));
        if (w && h && *w > 0 && *h > 0) return {*w, *h};
    }
    throw VelmorError("--screen: \"" + text + "\" is not a screen size in pixels such as 1920x1080");
}

// The file name of `path` without its folder and its last extension.
std::string stem(const std::string& path) {
    std::string name = platform::splitAtLastSlash(path).second;
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place is kept, so ".csv" stays whole, while "p01.run2.csv" becomes
    // "p01.run2".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// The values of the plug-in file for a grid, escaped once for all its samples.
struct EscapedGrid {
    std::string target, type, path;
};

}  // namespace

std::string coreFileName(const std::string& out_dir, std::int64_t session) {
    return platform::joinPath(out_dir, platform::intToText(session) + "_core.xml");
}

std::string pluginFileName(const std::string& out_dir, std::int64_t session) {
    return platform::joinPath(out_dir, platform::intToText(session) + "_plugin.xml");
}

ConvertResult convertRecording(const ConvertOptions& options, const UnitLookup& lookup, const Progress& progress) {
    if (options.session < 1 || options.session > kMaxSession)
        throw VelmorError("--session: the session number must lie between 1 and " + platform::intToText(kMaxSession) +
                          ", not " + platform::intToText(options.session));
    std::optional<std::int64_t> date_ms;
    if (options.date) {
        // Parsed before the recording is opened, so a mistyped date fails at once instead of after
        // the layout has been read.
        date_ms = readIsoDate(*options.date);
        if (!date_ms)
            throw VelmorError("--date: \"" + *options.date +
                              "\" is not an ISO 8601 date and time such as 2023-03-08T09:25:20Z (a time without a zone is UTC)");
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> screen;
    if (options.screen) screen = readScreen(*options.screen);

    ConvertResult result;
    result.core_file = coreFileName(options.out_dir, options.session);
    result.plugin_file = pluginFileName(options.out_dir, options.session);
    requireAbsent(result.core_file);
    requireAbsent(result.plugin_file);

    result.format = options.format ? *options.format : detectFormat(options.recording);
    const std::map<std::string, CodeGrid> grids = readLayout(options.layout, lookup);
    StimulusRules rules;
    // The reader needs the layout's names to tell which messages in a recording stand for a
    // stimulus.
    for (const auto& [name, grid] : grids) rules.layout_stimuli.insert(name);
    rules.end_message = options.end_message;

    progress.setStatus("Converting " + options.recording);
    const std::unique_ptr<RecordingReader> reader = openRecording(options.recording, result.format, rules);
    Sample sample;
    // Fetches the first sample ahead of the loop, so an empty recording is refused before a writer
    // exists. The do-while below handles this sample before it asks for another.
    if (!reader->next(sample)) throw VelmorError(options.recording + " holds no sample");

    // The session's values: an option given wins over the header.
    const RecordingHeader& header = reader->header();
    if (!date_ms && header.start_ms) {
        date_ms = header.start_ms;
    } else if (!date_ms) {
        throw VelmorError(options.recording + ": " +
                          (header.date_text.empty() ? std::string("its header gives no date")
                                                    : "its header's date \"" + header.date_text + "\" is not a date") +
                          ": give the recording's start with --date (ISO 8601, such as 2023-03-08T09:25:20Z)");
    }
    // Kept in milliseconds for the samples' core_time. The seconds below need the extra term
    // before 1970, because plain division rounds toward zero: -1500 ms gives -((1500 + 999) /
    // 1000) = -2, not -1.
    const std::int64_t start_ms = *date_ms;
    // Whole seconds since the epoch, rounded down.
    result.start_seconds = start_ms >= 0 ? start_ms / 1000 : -((-start_ms + 999) / 1000);
    if (options.participant) {
        result.participant = *options.participant;
    } else if (header.subject) {
        result.participant = *header.subject;
    } else {
        throw VelmorError(options.recording + ": its header names no participant: give one with --participant");
    }
    // The header's size is used only if both sides are present and above 0, the same rule that
    // readScreen applies to the option.
    if (!screen) {
        if (!header.screen_width || !header.screen_height || *header.screen_width <= 0 || *header.screen_height <= 0)
            throw VelmorError(options.recording + ": its header gives no screen size: give one with --screen (such as 1920x1080)");
        screen.emplace(*header.screen_width, *header.screen_height);
    }

    SessionValues values;
    values.session = options.session;
    values.participant = result.participant;
    values.start_seconds = result.start_seconds;
    values.task = options.task ? *options.task : stem(options.recording);
    values.screen_width = screen->first;
    values.screen_height = screen->second;
    values.tracker_type = formatVendor(result.format);
    values.serial = header.serial;
    values.calibration_points = header.calibration_points;
    // Equals the event id of the first sample, whose offset is 0.
    values.calibration_timestamp = options.session * kEventsPerSession;
    values.plugin_type = std::string("convert-") + formatName(result.format);
    SessionWriter writer(result.core_file, result.plugin_file, values);

    // A csv without stimuli shows the layout's only stimulus throughout.
    const CodeGrid* fixed = !reader->marksStimuli() && grids.size() == 1 ? &grids.begin()->second : nullptr;
    // A null grid means that no code is on screen. With a fixed grid the loop skips the stimulus
    // lookup, so this value holds for the whole recording.
    const CodeGrid* grid = fixed;
    EscapedGrid escaped;
    // Run only when the grid changes, not for each sample. The reset comes first, so a null grid
    // leaves all three texts empty and no text of the previous grid remains.
    const auto escape = [&escaped](const CodeGrid* g) {
        escaped = {};
        if (!g) return;
        appendAttribute(escaped.target, g->target());
        appendAttribute(escaped.type, g->language());
        appendAttribute(escaped.path, g->row().file);
    };
    escape(grid);
    std::uint64_t change = sample.stimulus_change + 1;  // so that the first sample looks its stimulus up
    std::set<std::string> shown;                         // the stimuli seen, for the refusal
    const std::int64_t first_us = sample.time_us;
    // One below the first sample's offset of 0, so that sample passes the strictly-rising check.
    std::int64_t last_offset = -1;
    std::int64_t last_line = 0;
    std::uint64_t reported = 0;
    do {
        // The change counter spares a map lookup by name for every sample; the lookup is repeated
        // only when the reader reports another count.
        if (!fixed && sample.stimulus_change != change) {
            change = sample.stimulus_change;
            // Stays null when no stimulus is shown or the layout does not name it; samples are
            // still written then, but without a place on code.
            const CodeGrid* now = nullptr;
            if (sample.stimulus) {
                const auto it = grids.find(*sample.stimulus);
                if (it != grids.end()) now = &it->second;
                // At most ten names are collected, which bounds the error message at the end.
                if (shown.size() < 10) shown.insert(*sample.stimulus);
            }
            if (now != grid) {
                grid = now;
                escape(grid);
            }
        }
        std::int64_t offset = 0;
        if (__builtin_sub_overflow(sample.time_us, first_us, &offset)) offset = sample.time_us > first_us ? kEventsPerSession : -1;
        // Equal stamps are refused too. Strictly rising offsets are what make the event ids unique
        // within the session.
        if (offset <= last_offset)
            throw VelmorError(options.recording + ", line " + platform::intToText(sample.line) + ": the time stamp " +
                              sample.tracker_time + " is not after the one of the sample before (line " +
                              platform::intToText(last_line) + ")");
        if (offset >= kEventsPerSession)
            throw VelmorError(options.recording + ", line " + platform::intToText(sample.line) +
                              ": the recording lasts longer than 10^13 microseconds, more than a session's event ids hold");
        last_offset = offset;
        last_line = sample.line;

        CoreResponse core;
        // Session 3 at 4000 microseconds gives 30000000004000. Offsets stay below
        // kEventsPerSession, so the ids of two sessions cannot overlap.
        core.event_id = options.session * kEventsPerSession + offset;
        core.tracker_time = sample.tracker_time;
        // Rounds to the nearest millisecond: an offset of 1499 adds 1, and 1500 adds 2.
        core.core_time = start_ms + (offset + 500) / 1000;
        const EyeValues& l = sample.left;
        const EyeValues& r = sample.right;
        // A gaze point from the reader is taken as it is and goes before the eyes. The EyeLink
        // reader clears both values, so its samples always take the other branch.
        if (sample.gaze_x && sample.gaze_y) {
            core.x = *sample.gaze_x;
            core.y = *sample.gaze_y;
        } else {
            // The mean of the eyes that have a value.
            const bool lv = l.hasPosition(), rv = r.hasPosition();
            // With the left eye at 400 and the right at 420 x is 410; with only the right eye it
            // is 420; with neither it is kLost.
            core.x = lv && rv ? (l.x + r.x) / 2.0 : lv ? l.x : rv ? r.x : kLost;
            core.y = lv && rv ? (l.y + r.y) / 2.0 : lv ? l.y : rv ? r.y : kLost;
        }
        core.left[0] = l.x, core.left[1] = l.y, core.left[2] = l.pupil;
        core.right[0] = r.x, core.right[1] = r.y, core.right[2] = r.pupil;
        core.left_validation = l.validation;
        core.right_validation = r.validation;
        core.user_left[0] = l.user_x, core.user_left[1] = l.user_y, core.user_left[2] = l.user_z;
        core.user_right[0] = r.user_x, core.user_right[1] = r.user_y, core.user_right[2] = r.user_z;

        PluginPlace place;
        if (grid) {
            // Counts samples taken while code was shown, whether or not the gaze hit a line;
            // on_code_samples below is the part that did.
            ++result.code_samples;
            place.target = escaped.target;
            place.type = escaped.type;
            place.path = escaped.path;
            // Without a hit the sample keeps the target, type and path of the file on screen, but
            // its line and column fields stay at their defaults.
            if (const auto at = grid->place(core.x, core.y)) {
                ++result.on_code_samples;
                place.line = at->line;
                place.column = at->column;
                place.line_height = grid->row().line_height;
                place.line_base_x = grid->row().left_x;
                place.line_base_y = at->base_y;
            }
        }
        writer.add(core, place);
        ++result.samples;
        // Reports at most once per 4 MiB read (1 << 22 bytes), so that progress calls do not slow
        // the loop.
        if (reader->bytesRead() - reported >= (1u << 22)) {
            reported = reader->bytesRead();
            progress.setProgress(reported, reader->bytesTotal());
        }
    } while (reader->next(sample));
    // The last stretch is usually shorter than the reporting step, so the end is reported
    // separately.
    progress.setProgress(reader->bytesTotal(), reader->bytesTotal());

    // Must come before publish(), because a recording that never shows the layout's code is an
    // error and should leave no files behind.
    if (result.code_samples == 0) {
        std::string seen;
        for (const std::string& name : shown) seen += (seen.empty() ? "\"" : ", \"") + name + "\"";
        throw VelmorError(options.recording + ": no stimulus of the layout " + options.layout +
                          " is shown in it, so no sample would sit on code (" +
                          (seen.empty() ? std::string("it marks no stimulus") : "it shows " + seen) + ")");
    }
    writer.publish();
    return result;
}

}  // namespace velmor::convert
