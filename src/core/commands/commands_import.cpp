// The import commands: "Import XML Data" for one session file, and the same for a batch.
#include "commands/commands.h"

#include "db/database.h"
#include "platform.h"

#include <exception>
#include <set>
#include <variant>

namespace velmor::commands {

// Hands back the text with which importXML refused the file, or nothing when it took it. Errors
// that are thrown are not caught here and reach the caller.
std::optional<std::string> importXmlData(const std::string& db_folder, const std::string& db_name,
                                         const std::string& xml_path, const std::string& xml_name,
                                         const Progress& progress) {
    // Declared before db, so it is constructed before the database is opened and destroyed after
    // db, also when an exception unwinds.
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);
    progress.setStatus("Importing: " + platform::joinPath(xml_path, xml_name));
    std::optional<std::string> refusal = db.importXML(xml_path, xml_name, progress);
    db.close();
    return refusal;
}

// Gives one result per file, in the order of xml_files: a file that is refused or fails is
// recorded and the loop goes on. Only the importXML call is guarded, so an exception from opening
// the database, reading the sessions or onFile ends the whole batch.
std::vector<FileImportResult> importXmlFiles(const std::string& db_folder, const std::string& db_name,
                                             const std::vector<std::string>& xml_files, const Progress& progress,
                                             const std::function<void(const FileImportResult&)>& onFile) {
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);
    // The sessions known so far, so that each imported file's new ones can be told.
    const auto sessionIds = [&db] {
        std::set<std::int64_t> ids;
        for (const Row& row : db.getAllSessions()) {
            if (const auto* id = std::get_if<std::int64_t>(&row.at(0))) ids.insert(*id);
        }
        return ids;
    };
    // Read before the first import, or the sessions already in the study would be credited to the
    // first file.
    std::set<std::int64_t> known = sessionIds();
    std::vector<FileImportResult> results;
    std::size_t imported = 0;
    for (const std::string& file : xml_files) {
        const auto [folder, name] = platform::splitAtLastSlash(file);
        FileImportResult result;
        result.path = platform::joinPath(folder, name);
        progress.setStatus("Importing: " + result.path);
        try {
            if (auto refusal = db.importXML(folder, name, progress)) {
                result.status = FileImportResult::Status::Refused;
                result.message = std::move(*refusal);
            }
        } catch (const sqlite::Error& e) {
            // The file's transaction has been rolled back; the connection is as before it.
            result.status = FileImportResult::Status::Failed;
            // The count covers imported files only: if the first of five was imported, the second
            // refused and the third finds the database locked, it is 1 of 5.
            result.message = e.isBusy() ? lockedStudyMessage(platform::joinPath(db_folder, db_name),
                                                             doneOfTotal(imported, xml_files.size(), "session file",
                                                                         "session files", "imported"))
                                        : e.what();
            if (result.message.find(result.path) == std::string::npos)
                result.message = result.path + ": " + result.message;
        } catch (const std::exception& e) {
            result.status = FileImportResult::Status::Failed;
            result.message = e.what();
            if (result.message.find(result.path) == std::string::npos)
                result.message = result.path + ": " + result.message;
        }
        if (result.status == FileImportResult::Status::Imported) {
            ++imported;
            // With 1 and 2 known and 1, 2 and 3 now stored, only 3 is added to this file's
            // sessions. It then counts as known, so the next file does not claim it too.
            for (const std::int64_t id : sessionIds()) {
                if (known.insert(id).second) result.sessions.push_back(id);
            }
        }
        // Must come before the move below, which empties result. An empty onFile is skipped, as
        // calling it would throw.
        if (onFile) onFile(result);
        results.push_back(std::move(result));
    }
    db.close();
    return results;
}

}  // namespace velmor::commands
