// The workbench's commands, free of any front end: each takes the chosen database
// (folder and file name), its inputs and a progress sink, and throws VelmorError
// (or sqlite::Error) when it fails. The window and the command line call these.
#pragma once

#include "progress.h"

#include <string>
#include <vector>

namespace velmor::commands {

// "Load Database": creates the file and any missing table, then lists the imported
// session files (full paths, in import order).
std::vector<std::string> loadDatabase(const std::string& db_folder, const std::string& db_name);

// The backup copy kept beside the database while a command changes it. It is made on
// construction and deleted when the guard goes out of scope: after a normal end, and
// after a failure too, since every unit of work is a transaction that SQLite rolls back,
// so the database file is as it was committed last.
class BackupCopy {
public:
    BackupCopy(const std::string& db_folder, const std::string& db_name);
    ~BackupCopy();
    BackupCopy(const BackupCopy&) = delete;
    BackupCopy& operator=(const BackupCopy&) = delete;
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

}  // namespace velmor::commands
