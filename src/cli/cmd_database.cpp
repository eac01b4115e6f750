// velmor-cli create / files: open or create a study database, list its session files.
#include "cli.h"
#include "commands/commands.h"

#include <memory>

namespace velmor::cli {

Handler addCreateCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "create", "Create the study database at DB, or open an existing one and add any missing table");
    // CLI11 keeps a reference to this string and fills it while parsing, after this function has
    // returned. The handler's copy of the shared pointer keeps it alive.
    auto db = std::make_shared<std::string>();
    sub->add_option("DB", *db, "Path of the study database file (its folder is made, with its parents, when missing)")
        ->required();
    return [db](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(*db);
        MadeFolder made(folder);
        commands::loadDatabase(folder, name);
        // Reached only when loadDatabase has returned; if it throws, the guard is destroyed
        // without keep().
        made.keep();
        ctx.err << "Database ready: " << *db << '\n';
        return kSuccess;
    };
}

Handler addFilesCommand(CLI::App& app) {
    auto* sub = app.add_subcommand("files", "List the session files imported into DB, one full path per line, in import order");
    auto db = std::make_shared<std::string>();
    sub->add_option("DB", *db, "Path of the study database file")->required()->check(existingDatabase());
    return [db](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(*db);
        // The same call that create makes, here for the list it returns. Paths go to standard
        // output with nothing around them, so a script can read them line by line.
        for (const auto& file : commands::loadDatabase(folder, name)) ctx.out << file << '\n';
        return kSuccess;
    };
}

}  // namespace velmor::cli
