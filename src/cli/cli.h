// velmor-cli: the workbench's commands from a terminal, for labs that process many
// sessions by script. run() is the whole program, so tests drive it without a subprocess.
#pragma once

#include "number_fields.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace velmor::cli {

enum ExitCode { kSuccess = 0, kFailure = 1, kUsage = 2 };

struct Context {
    std::ostream& out;
    std::ostream& err;
    // When standard error is a terminal, progress is drawn as one line rewritten in place.
    bool interactive = false;

    // Status texts and measured progress of a command, shown on standard error.
    Progress progress();
};

// A subcommand's work, run after the command line has been parsed; returns the exit code.
using Handler = std::function<int(Context&)>;

// Each subcommand registers its options on `app` and returns its handler.
Handler addCreateCommand(CLI::App& app);
Handler addFilesCommand(CLI::App& app);
Handler addImportCommand(CLI::App& app);
Handler addTokensCommand(CLI::App& app);
Handler addFixationsCommand(CLI::App& app);
Handler addExportCommand(CLI::App& app);
Handler addQualityCommand(CLI::App& app);
Handler addMeasuresCommand(CLI::App& app);
Handler addHeatmapCommand(CLI::App& app);
Handler addCompareCommand(CLI::App& app);
Handler addRunsCommand(CLI::App& app);
Handler addCorrectCommand(CLI::App& app);
Handler addConvertCommand(CLI::App& app);

// Splits a database path at its last "/" into the folder (keeping the "/") and the file name.
std::pair<std::string, std::string> splitDatabasePath(const std::string& path);

// The check of a DB argument that must name an existing study database: a missing file is
// refused with the command that makes one.
CLI::Validator existingDatabase();

// What every error of the command line that names an unknown fixation run id adds, so that the
// user knows where the ids are: "list the runs with: velmor-cli runs DB", DB as the user gave it.
std::string listRunsHint(const std::string& db);

// A folder a command writes into, made before the command starts when it is missing, with its
// missing parents. When the command then fails (the object goes without keep()), the folders it
// made are removed again, deepest first, as long as they are still empty: a folder the command
// wrote into stays. A folder that was there is never touched. Throws VelmorError naming the
// path when a folder cannot be made (a file in the way, no permission).
class MadeFolder {
public:
    // `folder` empty: the current folder, nothing to make.
    explicit MadeFolder(const std::string& folder);
    ~MadeFolder();
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    // The command succeeded: the folders stay.
    void keep() noexcept { made_.clear(); }

private:
    void removeMade() noexcept;
    std::vector<std::string> made_;  // outermost first
};

// The folder part of a file path ("" for a bare name), for MadeFolder.
std::string folderOf(const std::string& file_path);

// The arguments of a command that reads a study database with the srcML archive its tokens
// were identified with, and writes into a folder (made when missing): DB ARCHIVE OUTDIR.
struct StudyArchiveFolder {
    std::string db;
    std::string archive;
    std::string outdir;
};
// Adds the three to `sub`, OUTDIR described by `outdir_help`.
void addStudyArchiveFolder(CLI::App& sub, StudyArchiveFolder& args, const std::string& outdir_help);

// Reads an option's value by the window's rule for whole numbers (number_fields.h): blanks and a
// sign allowed, a fraction cut toward zero, the field's words in any case, its range; hands the
// value on in canonical form (plain decimal, or the word in lower case), so that CLI11's own
// integer reading, with its base detection ("010" eight, "0x10" sixteen), never sees the text.
// A refusal reads "\"abc\" is not a number" or "2000 is out of range (0 to 1000)".
CLI::Validator numberOption(const NumberField& field);
// numberOption over the whole 64-bit range.
CLI::Validator decimalInteger();
// " (0 to 1000)": the range as an option's help gives it.
std::string rangeHelp(const NumberField& field);

// Adds `--run ID`, repeatable, one id each, into `runs`; ids are read by numberOption.
void addRunOption(CLI::App& sub, std::vector<std::int64_t>& runs, const std::string& help);

// What --version prints: the program, its version and, when it was built from a git
// checkout, the commit the build was configured from.
std::string versionText();

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool interactive = false);

}  // namespace velmor::cli
