// velmor-cli correct: new fixation runs with every fixation moved onto the code line the reader
// looked at and, near a token, onto it.
#include "cli.h"
#include "commands/commands.h"
#include "platform.h"

#include <memory>

namespace velmor::cli {

namespace {

// "auto", "none" (in any case) or a whole number of pixels, by the window's rule for numbers.
CLI::Validator offsetValue() { return numberOption(correction::kOffsetField).description("auto|none|PX"); }

// A whole number of characters, by the window's rule for numbers.
CLI::Validator snapValue() { return numberOption(correction::kSnapField).description("N"); }

}  // namespace

Handler addCorrectCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "correct",
        "Correct fixation runs: for each chosen run, write a new fixation run of the same session in\n"
        "which every fixation on a source file is moved onto the code line the reader looked at, and\n"
        "near misses onto their token. The tracker's vertical offset is taken off band by band of the\n"
        "editor's line grid (the line height and lines the plug-in recorded for the fixation's samples);\n"
        "then, with --snap above 0, a fixation on a blank line takes the nearest line of text whose\n"
        "middle lies within one line height, and one on whitespace or past a line's end the nearest\n"
        "character within N columns (ties: the upper line, the character to the right). Line, column,\n"
        "token, syntactic category and XPath are found again in ARCHIVE (the srcML archive the tokens\n"
        "were identified with) as Identify Tokens finds them. Start, duration, order, x, pupils and\n"
        "samples stay; y becomes the corrected y. The new run's settings text is its source's followed\n"
        "by ,drift=auto|none|<px>,snap=<n>,source=<run id>. Source runs are never changed. Without\n"
        "--run: every run that is not a correction, has a settings text and has no correction with the\n"
        "same drift and snap yet. measures and heatmap then take the newest correction of a run.");
    struct Args {
        std::string db;
        std::string archive;
        std::vector<std::int64_t> runs;
        std::string offset = "auto";
        std::string snap = std::to_string(correction::kDefaultSnap);
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("ARCHIVE", args->archive, "srcML archive the tokens were identified with")
        ->required()
        ->check(CLI::ExistingFile);
    addRunOption(*sub, args->runs,
                 "Correct only this fixation run (repeat for several, corrected in this order)");
    sub->add_option("--offset", args->offset,
                    "Vertical offset in pixels, positive when the measured gaze lies below the true one; auto\n"
                    "estimates it from each run's own fixations on code (all its files together) and follows\n"
                    "a drift that grows during the session; none (or 0) takes none" +
                        rangeHelp(correction::kOffsetField))
        ->transform(offsetValue())
        ->capture_default_str();
    sub->add_option("--snap", args->snap,
                    "Near misses take the nearest character within N columns, and blank lines the nearest line\n"
                    "of text; 0 turns both off" +
                        rangeHelp(correction::kSnapField))
        ->transform(snapValue())
        ->capture_default_str();
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        correction::CorrectionSettings settings;
        correction::parseOffset(args->offset, settings);
        settings.snap = std::stoll(args->snap);
        commands::CorrectionResult result;
        try {
            result = commands::correctFixationRuns(folder, name, args->archive, args->runs, settings, ctx.progress());
        } catch (const commands::UnknownFixationRun& e) {
            throw VelmorError(std::string(e.what()) + "; " + listRunsHint(args->db));
        }
        ctx.err << commands::correctionSummary(result);
        return kSuccess;
    };
}

}  // namespace velmor::cli
