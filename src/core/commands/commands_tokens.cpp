// Identify Tokens: maps the gazes on every viewed source file to the srcML element and
// the token under them.
#include "commands/commands.h"

#include "db/database.h"
#include "mapping/database_mapping.h"
#include "platform.h"
#include "mapping/srcml_handler.h"

#include <iostream>
#include <unordered_set>
#include <variant>

namespace velmor::commands {

IdentifyTokensResult identifyTokens(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, bool overwrite, const Progress& progress) {
    return identifyTokens(db_folder, db_name, srcml_archive_path, overwrite, progress, std::cout);
}

IdentifyTokensResult identifyTokens(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, bool overwrite, const Progress& progress,
                                    std::ostream& out) {
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);
    const SRCMLHandler handler(srcml_archive_path, out);

    // Only the path of each pair is used.
    std::vector<std::string> paths;
    for (const Row& pair : db.getFilesViewed()) {
        const auto* path = std::get_if<std::string>(&pair.at(1));
        if (path != nullptr && !path->empty()) paths.push_back(*path);
    }

    // A path viewed under several gaze targets is mapped once per pair, as the window's
    // operation does, but counted once: the later mappings find nothing left to do, or
    // (overwrite) write the same values again.
    IdentifyTokensResult result;
    std::unordered_set<std::string> counted;
    std::size_t i = 0;
    try {
        for (; i < paths.size(); ++i) {
            progress.setStatus("Identify tokens for " + paths[i]);
            const bool first = !counted.count(paths[i]);
            // Counted before the file's first mapping: the gazes it leaves alone.
            const std::size_t had_token = first && !overwrite ? MappingQueries(db).countGazesWithToken(paths[i]) : 0;
            const auto mapped = handler.mapLineCol(paths[i], db, overwrite ? 1 : 0);
            if (counted.insert(paths[i]).second) {
                if (mapped.unit_found) result.gazes_already_with_token += had_token;
                if (mapped.unit_found)
                    ++result.files_mapped;
                else
                    ++result.files_not_found;
                result.gazes_with_token += mapped.gazes_with_token;
            }
            progress.setProgress(i + 1, paths.size());
        }
    } catch (const sqlite::Error& e) {
        if (!e.isBusy()) throw;
        // Each pass of a file is committed on its own: the files mapped before stay mapped.
        throw VelmorError(lockedStudyMessage(platform::joinPath(db_folder, db_name),
                                             doneOfTotal(i, paths.size(), "viewed file", "viewed files", "mapped")));
    }
    db.close();
    return result;
}

}  // namespace velmor::commands
