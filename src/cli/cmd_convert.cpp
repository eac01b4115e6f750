// velmor-cli convert: a recording of another eye tracker (SMI, Tobii, EyeLink or csv) over
// code shown on screen, converted into the two session files that import reads.
#include "cli.h"
#include "commands/commands.h"

#include <memory>
#include <optional>

namespace velmor::cli {

namespace {

// A session number: a whole decimal number from 1 to the highest one an event id holds.
CLI::Validator sessionNumber() {
    // Builds on decimalInteger() for the reading and adds the narrower range, with a single
    // message for every refusal.
    const CLI::Validator decimal = decimalInteger();
    return CLI::Validator(
        [decimal](std::string& value) -> std::string {
            // Kept because decimal() rewrites value in place, while the message should quote what
            // the user typed.
            const std::string original = value;
            // The order matters: decimal() runs first, so for "abc" the test ends there and stoll,
            // which throws on text without a number, is not reached. "-3" passes decimal() and is
            // refused by its sign, "0" by the lower limit.
            if (!decimal(value).empty() || value.front() == '-' || std::stoll(value) < 1 ||
                std::stoll(value) > convert::kMaxSession)
                return "the session number must be a whole number from 1 to " + std::to_string(convert::kMaxSession) +
                       ", not \"" + original + "\"";
            return {};
        },
        "N", "session number");
}

}  // namespace

// Registers the options and returns a handler that fills ConvertOptions, checks the session number
// against a study if one is named, and hands over to commands::convertRecording.
Handler addConvertCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "convert",
        "Convert a recording of another eye tracker over code shown on screen into the two session\n"
        "files of session N, DIR/<N>_core.xml and DIR/<N>_plugin.xml, which `import` then reads.\n"
        "RECORDING is an SMI text export (IDF converter), a Tobii Pro Lab data export, an EyeLink ASC\n"
        "file (edf2asc) or a csv of time_ms|time_us, x, y; LAYOUT.csv says where each stimulus showed\n"
        "which file of ARCHIVE (stimulus,file,left_x,top_y,line_height,char_width,first_line,tab_width),\n"
        "so that every sample on the code gets its line and column. Nothing is replaced, and neither\n"
        "file is written unless both are whole.");
    struct Args {
        std::string recording, archive, layout, out, session, format = "auto";
        std::string participant, date, screen, task, end_message, study;
    };
    // Shared with the handler, since the options fill it during the parse, after this function has
    // returned.
    auto args = std::make_shared<Args>();
    sub->add_option("RECORDING", args->recording, "The recording's text export")->required()->check(CLI::ExistingFile);
    sub->add_option("ARCHIVE", args->archive, "srcML archive of the code shown (made with srcml --position)")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_option("--layout", args->layout, "The screen layout of the code, one row per stimulus")
        ->required()
        ->check(CLI::ExistingFile);
    // Has no existence check, unlike the input files, because the handler makes the folder.
    sub->add_option("--out", args->out, "Folder to write the two session files into (made, with its parents, when missing)")
        ->required();
    sub->add_option("--session", args->session, "The session's number, from 1 to 922336, one not yet in the study")
        ->required()
        ->check(sessionNumber());
    // IsMember compares exactly, so "SMI" is refused; parseFormatName therefore receives one of
    // these five names, "auto" when the option is left out.
    sub->add_option("--format", args->format, "The recording's format; auto finds it from the first lines")
        ->check(CLI::IsMember({"auto", "smi", "tobii", "eyelink", "csv"}))
        ->capture_default_str();
    sub->add_option("--participant", args->participant, "The participant id (by default the header's subject)");
    sub->add_option("--date", args->date,
                    "The recording's start, ISO 8601 such as 2023-03-08T09:25:20Z, a time without zone read as UTC\n"
                    "(by default the header's date; needed where it has none or it is anonymised)");
    sub->add_option("--screen", args->screen, "The screen's size in pixels, WxH such as 1920x1080 (by default the header's)");
    sub->add_option("--task", args->task, "The task's name (by default the recording's file name without extension)");
    sub->add_option("--end-message", args->end_message,
                    "EyeLink: a message whose whole text ends the stimulus shown (as an image message does)");
    sub->add_option("--study", args->study,
                    "A study database to check the session number against: one it holds already is refused")
        ->check(existingDatabase());
    // sub is a plain pointer to an object that the app owns. It is valid here because run() calls
    // the handler while its app still exists.
    return [args, sub](Context& ctx) {
        convert::ConvertOptions options;
        options.recording = args->recording;
        options.layout = args->layout;
        options.out_dir = args->out;
        options.session = std::stoll(args->session);
        options.format = convert::parseFormatName(args->format);
        // Tells an option left out from one given as empty text by counting its uses: without
        // --task the result is nullopt, with --task "" it is an empty string. Testing the value
        // for emptiness would merge the two, and the defaults the help promises belong to the
        // first case.
        const auto given = [sub](const char* name, const std::string& value) -> std::optional<std::string> {
            if (sub->count(name) == 0) return std::nullopt;
            return value;
        };
        options.participant = given("--participant", args->participant);
        options.date = given("--date", args->date);
        options.screen = given("--screen", args->screen);
        options.task = given("--task", args->task);
        options.end_message = given("--end-message", args->end_message);
        // Comes before the folder is made and the recording is converted, so a number refused by
        // requireNewSession leaves nothing behind on disk.
        if (sub->count("--study") > 0) {
            const auto [folder, name] = splitDatabasePath(args->study);
            commands::requireNewSession(folder, name, options.session);
        }
        // If the conversion throws, keep() is skipped and the destructor removes the folders made
        // here as long as they are empty; folders that existed before the command stay.
        MadeFolder made(args->out);
        const convert::ConvertResult result = commands::convertRecording(options, args->archive, ctx.progress());
        made.keep();
        // The summary goes to standard error, where the progress is shown too; this handler writes
        // nothing to ctx.out.
        ctx.err << commands::conversionSummary(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
