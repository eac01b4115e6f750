// The import commands: "Import XML Data" for one session file, and the same for a batch.
#include "commands/commands.h"

#include "db/database.h"
#include "platform.h"

#include <exception>

namespace velmor::commands {

std::optional<std::string> importXmlData(const std::string& db_folder, const std::string& db_name,
                                         const std::string& xml_path, const std::string& xml_name,
                                         const Progress& progress) {
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);
    progress.setStatus("Importing: " + platform::joinPath(xml_path, xml_name));
    std::optional<std::string> refusal = db.importXML(xml_path, xml_name, progress);
    db.close();
    return refusal;
}

std::vector<FileImportResult> importXmlFiles(const std::string& db_folder, const std::string& db_name,
                                             const std::vector<std::string>& xml_files, const Progress& progress,
                                             const std::function<void(const FileImportResult&)>& onFile) {
    BackupCopy backup(db_folder, db_name);
    VelmorDB db;
    db.create(db_folder, db_name);
    std::vector<FileImportResult> results;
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
        } catch (const std::exception& e) {
            // The file's transaction has been rolled back; the connection is as before it.
            result.status = FileImportResult::Status::Failed;
            result.message = e.what();
            if (result.message.find(result.path) == std::string::npos)
                result.message = result.path + ": " + result.message;
        }
        if (onFile) onFile(result);
        results.push_back(std::move(result));
    }
    db.close();
    return results;
}

}  // namespace velmor::commands
