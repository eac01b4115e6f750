// velmor-cli export: HTML copies of the viewed source files with the fixated tokens marked.
#include "cli.h"

#include <memory>

namespace velmor::cli {

Handler addExportCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("export", "Write, for every fixation run of DB, HTML pages of the viewed sources with fixated tokens marked");
    struct Args {
        std::string db;
        std::string archive;
        std::string outdir;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(CLI::ExistingFile);
    sub->add_option("ARCHIVE", args->archive, "srcML archive of the studied code")->required()->check(CLI::ExistingFile);
    sub->add_option("OUTDIR", args->outdir, "Folder to write the run folders into")->required()->check(CLI::ExistingDirectory);
    return [args](Context& ctx) {
        ctx.err << "velmor-cli export: not available in this build\n";
        return kFailure;
    };
}

}  // namespace velmor::cli
