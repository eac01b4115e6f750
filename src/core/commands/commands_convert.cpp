// Convert Recording: a recording of another eye tracker over code on screen into the two
// session files the import reads, the code's lines taken from the srcML archive.
#include "commands/commands.h"

#include "db/database.h"
#include "mapping/srcml_handler.h"
#include "platform.h"

#include <cctype>
#include <sstream>
#include <variant>

namespace velmor::commands {

// Wraps the archive in a lookup function and leaves the conversion itself to the converter, which
// gets the lines and language of a file through that function.
convert::ConvertResult convertRecording(const convert::ConvertOptions& options, const std::string& srcml_archive_path,
                                        const Progress& progress) {
    std::ostringstream search_lines;  // the unit search's lines are not the converter's to show
    const SRCMLHandler archive(srcml_archive_path, search_lines);
    // The lookup holds the archive by reference, so it is valid only during this call. A file
    // without a unit gives nullopt, not an exception.
    const convert::UnitLookup lookup = [&archive](const std::string& file) -> std::optional<convert::CodeUnit> {
        const SRCMLHandler::Unit unit = archive.findFileUnit(file);
        if (!unit) return std::nullopt;
        // A unit without a language gives an empty string; otherwise the name is lowered, so
        // "Java" becomes "java".
        std::string language = SRCMLHandler::unitLanguage(unit).value_or("");
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return convert::CodeUnit{SRCMLHandler::getUnitText(unit), std::move(language)};
    };
    return convert::convertRecording(options, lookup, progress);
}

// Returns quietly when the number is free and throws when the study holds it; nothing is written
// or reserved.
void requireNewSession(const std::string& db_folder, const std::string& db_name, std::int64_t session) {
    VelmorDB db;
    db.openForReading(db_folder, db_name);
    for (const Row& row : db.getAllSessions()) {
        // A session id not stored as an integer is passed over, as it cannot equal the number
        // asked for.
        const auto* id = std::get_if<std::int64_t>(&row.at(0));
        if (id && *id == session)
            throw VelmorError("session " + platform::intToText(session) + " is in the study " +
                              platform::joinPath(db_folder, db_name) + " already: choose a number it does not hold");
    }
    db.close();
}

// The counts are nested: of 1000 samples, 800 may fall while code was shown, and 650 of those 800
// on the code.
std::string conversionSummary(const convert::ConvertResult& result) {
    using platform::counted;
    return "Converted " + counted(result.samples, "sample", "samples") + " (" + convert::formatName(result.format) +
           "; " + platform::intToText(result.code_samples) + " while code was shown, " +
           platform::intToText(result.on_code_samples) + " of them on the code) into " + result.core_file + " and " +
           result.plugin_file;
}

}  // namespace velmor::commands
