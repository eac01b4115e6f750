// velmor-cli quality: the data quality of every session of a study database, as a table.
#include "cli.h"
#include "commands/commands.h"
#include "measures/csv.h"
#include "new_file.h"
#include "platform.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace velmor::cli {

Handler addQualityCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "quality",
        "Print the data quality of every session of DB: a row per session, by session_id, with columns\n"
        "aligned and an empty cell shown as \"-\". From the gaze rows: samples, duration_s, rate_hz,\n"
        "median_interval_ms and longest_gap_ms (from system_time), valid_share (by the fixation filters'\n"
        "rule), both_eyes_share, one_eye_share, no_eye_share (by the two validations), precision_rms_px\n"
        "(RMS of sample-to-sample distances in fixation-like stretches), on_code_share and mapped_share\n"
        "(gazes on a source file, and of those the ones with a token). From the calibrations the session's\n"
        "gazes refer to: calibration_points, accuracy_px and precision_cal_px, in the tracker's units.\n"
        "Values out of the usual range (samples lost, valid share under 0.8, accuracy over 50 px) are\n"
        "named on standard error. The database is only read.");
    struct Args {
        std::string db;
        // Empty means that no CSV file was asked for; the handler tests this before each step that
        // concerns the file.
        std::string csv;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("--csv", args->csv,
                    "Also write the rows as CSV (a header row, then a row per session) to FILE, a new file "
                    "(its folder is made, with its parents, when missing)");
    sub->get_option("--csv")->type_name("FILE");
    return [args](Context& ctx) {
        // Checked first, so that a wrong path costs no reading; the CSV file's folder is made
        // before the reading starts.
        if (!args->csv.empty()) requireAbsent(args->csv);
        // Without --csv the guard gets an empty folder name, so the same keep() call below serves
        // both cases.
        MadeFolder made(args->csv.empty() ? std::string() : folderOf(args->csv));
        const auto [folder, name] = splitDatabasePath(args->db);
        const auto rows = commands::sessionQuality(folder, name, ctx.progress());
        // Written before anything is printed, so a throw while writing leaves standard output
        // without a table that would suggest success.
        if (!args->csv.empty()) writeNewFile(args->csv, quality::csvText(rows));
        made.keep();

        // Only the table goes to standard output; the remarks and the closing line go to standard
        // error, so the table can be piped on its own.
        ctx.out << quality::tableText(rows);
        // Counts sessions, not flags: a session with two values out of range prints two lines but
        // adds one here.
        std::size_t flagged = 0;
        for (const auto& row : rows) {
            const auto found = quality::flags(row);
            if (!found.empty()) ++flagged;
            for (const auto& flag : found) ctx.err << "session " << row.session_id << ": " << flag.reason << '\n';
        }
        // For three sessions of which one has two flags, this reads "3 sessions, 1 with values out
        // of the usual range". Flags do not change the exit status, which stays kSuccess.
        ctx.err << rows.size() << (rows.size() == 1 ? " session, " : " sessions, ") << flagged
                << " with values out of the usual range";
        if (!args->csv.empty()) ctx.err << "; written to " << args->csv;
        ctx.err << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
