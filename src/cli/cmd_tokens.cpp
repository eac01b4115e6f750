// velmor-cli tokens: map every gaze on a source file to its syntax element and token.
#include "cli.h"
#include "commands/commands.h"
#include "platform.h"

#include <memory>

namespace velmor::cli {

namespace {

using platform::counted;

// The end of the closing line: the gazes given a token, and those left alone because they had
// one already (without --overwrite).
std::string tokensOutcome(const commands::IdentifyTokensResult& result) {
    const auto given = static_cast<std::int64_t>(result.gazes_with_token);
    const auto had = static_cast<std::int64_t>(result.gazes_already_with_token);
    // Also covers the case where both counts are zero, so the branch below can rely on at least
    // one gaze having had a token.
    if (had == 0) return counted(given, "gaze", "gazes") + " given a token";
    // Nothing was mapped, and the wording follows the number: one gaze gives "the gaze on the
    // found files already has a token (map it again with --overwrite)", while twelve give "all 12
    // gazes", "have" and "them".
    if (given == 0)
        return "no gaze was left to map: " + std::string(had == 1 ? "the gaze" : "all " + platform::intToText(had) + " gazes") +
               " on the found files already " + (had == 1 ? "has" : "have") +
               " a token (map " + (had == 1 ? "it" : "them") + " again with --overwrite)";
    // Both counts are above zero here, so both are named, and the hint refers just to the gazes
    // that were left alone.
    return counted(given, "gaze", "gazes") + " given a token, " + platform::intToText(had) + " already had one" +
           " (map those again with --overwrite)";
}

}  // namespace

Handler addTokensCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "tokens",
        "Map the gazes of every viewed source file in DB to its srcML syntax and token.\n"
        "Each file recorded by the IDE plug-in is looked up in ARCHIVE by the end of its path;\n"
        "standard output says which unit was found (\"Found matching srcML unit: ...\") or that\n"
        "none was (\"Cannot locate srcML unit filename: ...\"), and a file without a unit is\n"
        "passed over. Each file's syntactic pass and token pass is committed on its own, so a\n"
        "stopped run leaves every pass whole or absent. Exit status 0 when the archive was read\n"
        "and every file was mapped or passed over, 1 when the command failed.");
    struct Args {
        std::string db;
        std::string archive;
        bool overwrite = false;
    };
    // The parser fills these fields through references after this function has returned, so the
    // handler shares ownership of them.
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("ARCHIVE", args->archive, "srcML archive of the studied code (made with srcml --position)")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_flag("--overwrite", args->overwrite, "Map again gazes that were mapped before");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        // ctx.out is passed besides the progress sink because the lines on found and missing units
        // belong on standard output, while the closing summary goes to standard error.
        const auto result =
            commands::identifyTokens(folder, name, args->archive, args->overwrite, ctx.progress(), ctx.out);
        // The total is the sum of both outcomes: 7 files mapped and 2 not found print "Mapped 7 of
        // 9 viewed files (2 without a unit in the archive)". Files without a unit still end in
        // kSuccess.
        const std::size_t files = result.files_mapped + result.files_not_found;
        ctx.err << "Mapped " << result.files_mapped << " of " << files << (files == 1 ? " viewed file" : " viewed files")
                << " (" << result.files_not_found << " without a unit in the archive); " << tokensOutcome(result) << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
