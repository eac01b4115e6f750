/*
 * Lists a database's imported files, ties a backup copy to an object's lifetime, and settles which
 * fixation runs a report reads. The last works on run ids and settings texts the caller passes in,
 * without opening a database. Its source and correction pairs are what the summary clause is built
 * from.
 */
#include "commands/commands.h"

#include "db/database.h"
#include "platform.h"

#include <map>
#include <set>
#include <variant>

namespace velmor::commands {

std::vector<std::string> loadDatabase(const std::string& db_folder, const std::string& db_name) {
    VelmorDB db;
    db.create(db_folder, db_name);
    std::vector<std::string> files;
    for (const Row& row : db.getLoadedFiles()) {
        // A first column holding anything but text is passed over, so the list can be shorter than
        // the rows.
        if (const auto* text = std::get_if<std::string>(&row.at(0))) files.push_back(*text);
    }
    db.close();
    return files;
}

// If making the copy throws, the destructor does not run, as the object was never constructed.
BackupCopy::BackupCopy(const std::string& db_folder, const std::string& db_name)
    : path_(platform::backupDb(db_folder, db_name)) {}

BackupCopy::~BackupCopy() { platform::cleanupBackupDb(path_); }

}  // namespace velmor::commands

namespace velmor::commands {

ReportRuns reportRuns(const std::vector<std::pair<std::int64_t, std::string>>& runs,
                      const std::vector<std::int64_t>& named, const std::string& db_path) {
    ReportRuns out;
    if (!named.empty()) {
        // Sets drop repeats and sort: 9, 5, 9 gives 5, 9. Named runs are not swapped for their
        // corrections.
        std::set<std::int64_t> known, chosen;
        for (const auto& [id, settings] : runs) known.insert(id);
        for (const std::int64_t id : named) {
            if (!known.count(id)) throw UnknownFixationRun(id, db_path);
            chosen.insert(id);
        }
        out.runs.assign(chosen.begin(), chosen.end());
        return out;
    }
    std::map<std::int64_t, std::int64_t> newest;  // source run -> its newest correction
    std::set<std::int64_t> sources;
    for (const auto& [id, settings] : runs) {
        if (const auto source = correction::correctionSource(settings)) {
            // Taking the greater id makes the result independent of the order of the runs.
            auto [it, is_new] = newest.try_emplace(*source, id);
            if (!is_new) it->second = std::max(it->second, id);
        } else {
            sources.insert(id);
        }
    }
    // With plain runs 5 and 8, and 7 and 9 correcting 5, this yields 9, 8 and the pair (5, 9).
    for (const std::int64_t id : sources) {
        const auto it = newest.find(id);
        out.runs.push_back(it == newest.end() ? id : it->second);
        if (it != newest.end()) out.corrected.emplace_back(id, it->second);
    }
    // A correction whose source run is gone is read as a run of its own.
    for (const auto& [source, id] : newest)
        if (!sources.count(source)) out.runs.push_back(id);
    return out;
}

std::string correctedRunsText(const std::vector<std::pair<std::int64_t, std::int64_t>>& corrected) {
    std::string text;
    for (const auto& [source, id] : corrected)
        text += "; run " + platform::intToText(source) + " read as its correction " + platform::intToText(id);
    return text;
}

}  // namespace velmor::commands
