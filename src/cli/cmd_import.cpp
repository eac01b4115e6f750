// velmor-cli import: session files of the tracker core and the IDE plug-in into a study database.
#include "cli.h"

#include <memory>

namespace velmor::cli {

Handler addImportCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("import", "Import tracker-core and IDE plug-in session files into DB, each file in its own transaction");
    struct Args {
        std::string db;
        std::vector<std::string> files;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(CLI::ExistingFile);
    sub->add_option("FILE", args->files, "Session XML files to import, in this order")->required();
    return [args](Context& ctx) {
        ctx.err << "velmor-cli import: not available in this build\n";
        return kFailure;
    };
}

}  // namespace velmor::cli
