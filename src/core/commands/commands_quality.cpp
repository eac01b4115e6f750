// Session Quality: the data quality of every session of the study, a row per session.
#include "commands/commands.h"

#include "db/database.h"

namespace velmor::commands {

std::vector<quality::SessionQuality> sessionQuality(const std::string& db_folder, const std::string& db_name,
                                                    const Progress& progress,
                                                    const std::optional<std::vector<std::int64_t>>& sessions) {
    VelmorDB db;
    db.openForReading(db_folder, db_name);
    std::vector<quality::SessionQuality> rows = quality::studyQuality(db, progress, sessions);
    db.close();
    return rows;
}

}  // namespace velmor::commands
