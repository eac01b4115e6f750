// velmor-cli import: session files of the tracker core and the IDE plug-in into a study database.
#include "cli.h"
#include "commands/commands.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace velmor::cli {

namespace {

// Stored in `files` as the file's full path, so it must not depend on where the command ran.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return abs.lexically_normal().string();
}

// One line per imported core file on the quality of its session, so that a bad recording is seen
// at once. The import stands whatever happens here.
void printQualitySummary(Context& ctx, const std::string& folder, const std::string& name,
                         const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& cores) {
    if (cores.empty()) return;
    std::vector<std::int64_t> sessions;
    for (const auto& core : cores) sessions.insert(sessions.end(), core.second.begin(), core.second.end());
    Progress progress = ctx.progress();
    progress.status = nullptr;  // only the progress line, on a terminal
    try {
        const auto rows = commands::sessionQuality(folder, name, progress, sessions);
        for (const auto& [path, ids] : cores) {
            for (const std::int64_t id : ids) {
                for (const auto& row : rows) {
                    if (row.session_id == id) ctx.err << "Quality of " << path << ": " << quality::summaryLine(row) << '\n';
                }
            }
        }
    } catch (const std::exception& e) {
        progress.warn(std::string("velmor-cli import: no quality summary: ") + e.what());
    }
}

}  // namespace

Handler addImportCommand(CLI::App& app) {
    auto* sub = app.add_subcommand(
        "import",
        "Import tracker-core and IDE plug-in session files into DB, each file in its own transaction.\n"
        "A file whose content was imported before is refused with a message; a file that fails\n"
        "(unreadable, not well-formed, a missing or wrong attribute, a repeated key) leaves nothing\n"
        "behind, and the remaining files are imported all the same. Exit status 0 when every file\n"
        "was imported or refused, 1 when any failed. Then a line for each imported core file gives the\n"
        "quality of its session (rate, valid share, calibration accuracy, and any value out of the usual\n"
        "range; see the command quality).");
    struct Args {
        std::string db;
        std::vector<std::string> files;
    };
    auto args = std::make_shared<Args>();
    sub->add_option("DB", args->db, "Path of the study database file")->required()->check(existingDatabase());
    sub->add_option("FILE", args->files, "Session XML files to import, in this order")->required();
    return [args](Context& ctx) {
        const auto [folder, name] = splitDatabasePath(args->db);
        std::vector<std::string> files;
        files.reserve(args->files.size());
        for (const auto& f : args->files) files.push_back(absolutePath(f));

        Progress progress = ctx.progress();
        int imported = 0;
        int refused = 0;
        int failed = 0;
        // Each imported core file with the sessions it added, for the quality summary.
        std::vector<std::pair<std::string, std::vector<std::int64_t>>> cores;
        commands::importXmlFiles(folder, name, files, progress, [&](const commands::FileImportResult& r) {
            switch (r.status) {
                case commands::FileImportResult::Status::Imported:
                    ++imported;
                    if (!r.sessions.empty()) cores.emplace_back(r.path, r.sessions);
                    break;
                case commands::FileImportResult::Status::Refused:
                    ++refused;
                    progress.warn(r.message);
                    break;
                case commands::FileImportResult::Status::Failed:
                    ++failed;
                    progress.warn("velmor-cli import: " + r.message);
                    break;
            }
        });
        printQualitySummary(ctx, folder, name, cores);
        ctx.err << "Imported " << imported << ", refused " << refused << ", failed " << failed << " of "
                << files.size() << (files.size() == 1 ? " file\n" : " files\n");
        return failed == 0 ? kSuccess : kFailure;
    };
}

}  // namespace velmor::cli
