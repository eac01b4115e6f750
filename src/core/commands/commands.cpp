#include "commands/commands.h"

#include "db/database.h"
#include "platform.h"

#include <variant>

namespace velmor::commands {

std::vector<std::string> loadDatabase(const std::string& db_folder, const std::string& db_name) {
    VelmorDB db;
    db.create(db_folder, db_name);
    std::vector<std::string> files;
    for (const Row& row : db.getLoadedFiles()) {
        if (const auto* text = std::get_if<std::string>(&row.at(0))) files.push_back(*text);
    }
    db.close();
    return files;
}

BackupCopy::BackupCopy(const std::string& db_folder, const std::string& db_name)
    : path_(platform::backupDb(db_folder, db_name)) {}

BackupCopy::~BackupCopy() { platform::cleanupBackupDb(path_); }

}  // namespace velmor::commands

namespace velmor::commands {

std::string unknownRunMessage(std::int64_t run_id, const std::string& db_path) {
    return "there is no fixation run " + platform::intToText(run_id) + " in " + db_path +
           "; list the runs with: velmor-cli runs " + db_path;
}

}  // namespace velmor::commands
