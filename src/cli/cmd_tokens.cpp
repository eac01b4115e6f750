// velmor-cli tokens: map every gaze on a source file to its syntax element and token.
#include "cli.h"

#include <memory>

namespace velmor::cli {

Handler addTokensCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("tokens", "Map the gazes of every viewed source file in DB to its srcML syntax and token");
    struct Args {
        std::string db;
        std::string archive;
        bool overwrite = false;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(CLI::ExistingFile);
    sub->add_option("ARCHIVE", args->archive, "srcML archive of the studied code (made with --position)")->required()->check(CLI::ExistingFile);
    sub->add_flag("--overwrite", args->overwrite, "Map again gazes that were mapped before");
    return [args](Context& ctx) {
        ctx.err << "velmor-cli tokens: not available in this build\n";
        return kFailure;
    };
}

}  // namespace velmor::cli
