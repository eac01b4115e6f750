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

// A whole number of characters, by the window's rule for numbers.
CLI::Validator tabWidthValue() { return numberOption(correction::kTabWidthField).description("N"); }

}  // namespace

// Registers the options and returns a handler that turns their texts into CorrectionSettings and
// calls commands::correctFixationRuns. No MadeFolder is needed, because the new runs go into the
// study database and not into a folder.
Handler addCorrectCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "correct",
        "Correct fixation runs: for each chosen run, write a new fixation run of the same session in\n"
        "which every fixation on a source file is moved onto the code line the reader looked at, at the\n"
        "column where the eye was, and near misses onto their token. The tracker's vertical offset is\n"
        "taken off band by band of the editor's line grid (the line height and lines the plug-in\n"
        "recorded for the fixation's samples). Where the recorded column says nothing of where the eye\n"
        "was (it lies at or past its line's end, or the fixation moves to another line), the column is\n"
        "taken from the fixation's x, the line base x and the character width the run's samples show,\n"
        "with tabs as wide as the editor drew them. Then, with --snap above 0, a fixation on a blank\n"
        "line takes the nearest line of text whose middle lies within one line height, and one on\n"
        "whitespace or past a line's end the nearest character within N character widths on screen\n"
        "(a tab counts as wide as it is drawn; ties: the upper line, the character to the right). The\n"
        "snap plays no part in the offset. Line, column, token, syntactic category and XPath are found\n"
        "again in ARCHIVE (the srcML archive the tokens were identified with) as Identify Tokens finds\n"
        "them. Start, duration, order, x, pupils and samples stay; y becomes the corrected y. The new\n"
        "run's settings text is its source's followed by\n"
        ",drift=auto|none|<px>,snap=<n>,source=<run id>,archive=<first 8 hex digits of ARCHIVE's\n"
        "SHA-1>,tabs=<n>; two corrections are the same when their settings texts are equal. Source runs\n"
        "are never changed. Without --run: every run that is not a correction, has a settings text and\n"
        "has no correction with the same settings text yet (corrections written before corrections\n"
        "named their archive count as other ones). A run with no fixation on a source file is skipped;\n"
        "a run whose source files have no unit in ARCHIVE, or no line geometry, or a line height out of\n"
        "range (1 to 1000 px) is not written and the command exits with 1 after the other runs.\n"
        "measures and heatmap then take the newest correction of a run.");
    // offset, snap and tab_width are held as text so that CLI11 does not convert them itself;
    // their validators rewrite them in canonical form and the handler converts them afterwards.
    struct Args {
        std::string db;
        std::string archive;
        std::vector<std::int64_t> runs;
        std::string offset = "auto";
        // Validators do not run on a default, so this text has to be in the form stoll reads
        // already, which to_string ensures.
        std::string snap = std::to_string(correction::kDefaultSnap);
        // Empty means that the option was not given; the handler depends on this to leave the tab
        // width unset.
        std::string tab_width;
        bool again = false;
    };
    // Held by the handler as well, because the options write into it during the parse and the
    // handler reads it later.
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("ARCHIVE", args->archive, "srcML archive the tokens were identified with")
        ->required()
        ->check(CLI::ExistingFile);
    // The ids keep the order in which they were typed, and the vector is passed on as it is; an
    // empty one leaves the choice of runs to correctFixationRuns.
    addRunOption(*sub, args->runs,
                 "Correct only this fixation run (repeat for several, corrected in this order)");
    // transform() and not check(), so that the handler sees the canonical text: "AUTO" arrives as
    // "auto". capture_default_str() copies the value the field holds at this moment into the help,
    // so the default must be set before this call.
    sub->add_option("--offset", args->offset,
                    "Vertical offset in pixels, positive when the measured gaze lies below the true one; auto\n"
                    "estimates it from each run's own fixations on code (all its files together) and follows\n"
                    "a drift that grows during the session, keeping 0 where the run has fewer than 20\n"
                    "fixations on code or no offset fits clearly better (the summary says why); none (or 0)\n"
                    "takes none" +
                        rangeHelp(correction::kOffsetField))
        ->transform(offsetValue())
        ->capture_default_str();
    sub->add_option("--snap", args->snap,
                    "Near misses take the nearest character within N character widths on screen, and blank\n"
                    "lines the nearest line of text; 0 turns both off" +
                        rangeHelp(correction::kSnapField))
        ->transform(snapValue())
        ->capture_default_str();
    // Has no capture_default_str(), since the field starts empty and the help text describes what
    // happens without the option.
    sub->add_option("--tab-width", args->tab_width,
                    "How wide the editor drew a tab, in character widths; without it, learned from the samples\n"
                    "on tab-indented lines, else 4" +
                        rangeHelp(correction::kTabWidthField))
        ->transform(tabWidthValue());
    sub->add_flag("--again", args->again,
                  "With --run: write the correction even where the run has the same one already");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        correction::CorrectionSettings settings;
        // Takes the whole settings object because the offset can be a word as well as a number, so
        // a plain stoll as used for snap would throw on "auto".
        correction::parseOffset(args->offset, settings);
        settings.snap = std::stoll(args->snap);
        // Skipped for empty text, on which stoll would throw; settings.tab_width then keeps its
        // initial state, the case where the help promises a width learned from the samples.
        if (!args->tab_width.empty()) settings.tab_width = std::stoll(args->tab_width);
        commands::CorrectionResult result;
        // result is declared outside the block because the summary and the exit code need it
        // afterwards. An unknown run id is thrown on with the hint that lists the runs; other
        // exceptions reach run() as they are.
        try {
            result = commands::correctFixationRuns(folder, name, args->archive, args->runs, settings, ctx.progress(),
                                                   args->again);
        } catch (const commands::UnknownFixationRun& e) {
            throw VelmorError(std::string(e.what()) + "; " + listRunsHint(args->db));
        }
        // No line end is added here, unlike in compare and convert, so the summary text has to
        // bring its own.
        ctx.err << commands::correctionSummary(result);
        // A run that could not be corrected is reported in result.failed and not by an exception,
        // so the other runs can still be written. With three runs chosen and one in failed, the
        // summary is printed and the exit code is kFailure, which tells a script that the work is
        // incomplete.
        return result.failed.empty() ? kSuccess : kFailure;
    };
}

}  // namespace velmor::cli
