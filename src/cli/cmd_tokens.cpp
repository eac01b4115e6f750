// velmor-cli tokens: map every gaze on a source file to its syntax element and token.
#include "cli.h"
#include "commands/commands.h"

#include <memory>

namespace velmor::cli {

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
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("ARCHIVE", args->archive, "srcML archive of the studied code (made with srcml --position)")
        ->required()
        ->check(CLI::ExistingFile);
    sub->add_flag("--overwrite", args->overwrite, "Map again gazes that were mapped before");
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        const auto result =
            commands::identifyTokens(folder, name, args->archive, args->overwrite, ctx.progress(), ctx.out);
        const std::size_t files = result.files_mapped + result.files_not_found;
        ctx.err << "Mapped " << result.files_mapped << " of " << files << (files == 1 ? " viewed file" : " viewed files")
                << " (" << result.files_not_found << " without a unit in the archive); " << result.gazes_with_token
                << (result.gazes_with_token == 1 ? " gaze" : " gazes") << " given a token\n";
        return kSuccess;
    };
}

}  // namespace velmor::cli
