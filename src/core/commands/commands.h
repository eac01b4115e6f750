// The workbench's commands, free of any front end: each takes the chosen database
// (folder and file name), its inputs and a progress sink, and throws VelmorError
// (or sqlite::Error) when it fails. The window and the command line call these.
#pragma once

#include "convert/convert.h"
#include "fixation/drift_correction.h"
#include "fixation/fixation_settings.h"
#include "measures/quality.h"
#include "measures/reading_measures.h"
#include "platform.h"
#include "progress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmor::commands {

// "Load Database": creates the file and any missing table, then lists the imported
// session files (full paths, in import order).
std::vector<std::string> loadDatabase(const std::string& db_folder, const std::string& db_name);

// "Import XML Data": imports the session file `xml_path` + `xml_name` (joined by the path
// rules) into the database, each step as the window runs it: backup copy, open, the status
// "Importing: <path>", the import with bytes-read progress, close, backup removed. Returns
// the refusal message when the file is refused (another kind of file, or content imported
// before); throws VelmorError when the import fails, the database then being as before.
std::optional<std::string> importXmlData(const std::string& db_folder, const std::string& db_name,
                                         const std::string& xml_path, const std::string& xml_name,
                                         const Progress& progress);

// The outcome of one file of importXmlFiles.
struct FileImportResult {
    enum class Status { Imported, Refused, Failed };
    std::string path;     // as joined for the import
    Status status = Status::Imported;
    std::string message;  // the refusal or the failure
    std::vector<std::int64_t> sessions;  // the sessions an imported core file added
};

// Imports several session files in turn with one backup copy and one connection, each file
// in its own transaction. A refused or failed file leaves nothing behind and the next file
// is imported all the same; `onFile` hears each outcome as soon as it is known. Throws
// VelmorError only when the database itself cannot be backed up or opened.
std::vector<FileImportResult> importXmlFiles(const std::string& db_folder, const std::string& db_name,
                                             const std::vector<std::string>& xml_files, const Progress& progress,
                                             const std::function<void(const FileImportResult&)>& onFile = {});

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

// --- Generate Fixation Data (commands_fixation.cpp) ---

// The filter and its parameters, with the Fixation tab's defaults.
struct FixationSettings {
    // "BASIC" or "IDT"; any other name runs the I-VT filter.
    std::string algorithm = "BASIC";
    std::int64_t window_size = 4;
    std::int64_t radius = 35;
    std::int64_t peak = 40;
    std::int64_t dispersion = 125;
    std::int64_t duration_window = 10;
    std::int64_t velocity = 50;
    std::int64_t duration = 80;
    // The longest pause, in milliseconds, that a target's samples may hold inside one gaze
    // vector: where the system time of a target's sample is more than this above the one
    // before it, the samples are cut there and each piece is filtered on its own. Nothing:
    // no cut, each target's samples are one gaze vector.
    std::optional<std::int64_t> max_gap;
};

// The maximum gap the command line and the window start with: the usual gap fill-in limit of
// eye-tracking software. Without a cut, fixations that span a pause longer than this are counted.
inline constexpr std::int64_t kDefaultMaxGap = 75;

// The parameters, their labels and the rules for their values (fixation_filter/fixation_settings.h).
using velmor::FixationParameter;
using velmor::fixationParameterLabel;
using velmor::fixationParameterRule;
using velmor::fixationParameterField;

// The settings text stored with a run: the algorithm name, then "," and each parameter of
// the chosen filter in decimal (BASIC,4,35,40 / IDT,125,10 / IVT,50,80); with a maximum gap,
// ",gap=" and its milliseconds after them (IDT,125,10,gap=75).
std::string fixationSettingsText(const FixationSettings& settings);

// Checks the chosen filter's parameters by their rules (a BASIC window size or peak
// threshold below 1, an I-DT duration window below 1 have no meaning). Returns the first
// problem as "<name> must be at least 1", naming the parameter through `name` (the field
// label when none is given), or nothing when the settings can be used.
std::optional<std::string> checkFixationSettings(
    const FixationSettings& settings,
    const std::function<std::string(FixationParameter)>& name = fixationParameterLabel);

// A run that found no fixation: its session and its settings text (nothing when the session
// has no gaze target, and so no settings text is stored).
struct EmptyFixationRun {
    std::int64_t session_id = 0;
    std::optional<std::string> settings;
};

struct FixationDataResult {
    std::size_t runs = 0;       // one per session
    std::size_t fixations = 0;  // over all runs
    // The runs written without a fixation, in the order of their sessions.
    std::vector<EmptyFixationRun> empty_runs;
    // With a maximum gap: the pieces the targets' samples were cut into, over the whole study
    // (a target cut nowhere is one piece).
    std::size_t pieces = 0;
    // Without one: the fixations that span a pause (two of their samples, consecutive in system
    // time, more than kDefaultMaxGap milliseconds apart) and the longest duration among them.
    std::size_t fixations_across_pause = 0;
    std::int64_t longest_across_pause_ms = 0;
};

// The closing sentence of a fixation command about pauses: the pieces the samples were cut
// into (with a maximum gap), or how many fixations span a pause and the longest of them
// (without one).
std::string fixationPauseSummary(const FixationSettings& settings, const FixationDataResult& result);

// The warning that names a run without fixations, so that it is not taken for a reading without
// any: "Warning: the run of session 3 found no fixation (IVT,-5,80,gap=75)".
std::string emptyRunWarning(const EmptyFixationRun& run);

// The closing summary of a fixation command, as both front ends show it, one sentence a line:
// "Fixation runs written: 2 (7 fixations)", the pause sentence, then a warning for each run
// without fixations (emptyRunWarning); past `named_empty_runs` of them, one line counts the rest.
std::string fixationRunsSummary(const FixationSettings& settings, const FixationDataResult& result,
                                std::size_t named_empty_runs = static_cast<std::size_t>(-1));

// "Generate Fixation Data": one new fixation run for every session of the database, each
// committed on its own before the next session is filtered. The settings are checked before
// anything is copied or written (VelmorError naming the parameter). The backup copy lives
// while the command runs. The gazes of the whole study are read first, in one pass reported
// as progress (rows of ide_context read); then "Processing target <target>" is reported for
// each gaze target of each session.
FixationDataResult generateFixationData(const std::string& db_folder, const std::string& db_name,
                                        const FixationSettings& settings, const Progress& progress);

// The runs a report reads: `named` as they are (each once, in ascending order; an unknown one
// is refused with UnknownFixationRun), or, when none is named, every run of `runs` (fixation_run
// id and settings text) that is not a correction, each in place of the newest of its corrections
// (the greatest run id), in ascending order of the runs it stands for.
struct ReportRuns {
    std::vector<std::int64_t> runs;
    std::vector<std::pair<std::int64_t, std::int64_t>> corrected;  // (source run, the correction read instead)
};
ReportRuns reportRuns(const std::vector<std::pair<std::int64_t, std::string>>& runs,
                      const std::vector<std::int64_t>& named, const std::string& db_path);
// The clause a report's summary adds for the corrections it read instead of their runs:
// "; run 5 read as its correction 9" ..., empty for none.
std::string correctedRunsText(const std::vector<std::pair<std::int64_t, std::int64_t>>& corrected);

// --- Correct Fixation Runs (commands_correct.cpp) ---

// What one corrected run did.
struct CorrectedRun {
    std::int64_t source_run = 0;
    std::int64_t run = 0;  // the new run's id
    std::size_t fixations = 0;
    // Offsets in pixels applied to the fixations placed on code: median, least, greatest.
    std::optional<double> median_offset, least_offset, greatest_offset;
    std::string offset_kept_because;  // why auto kept the offset at 0, where it did
    std::size_t placed = 0;        // fixations placed on code
    std::size_t changed_line = 0;  // fixations whose line changed
    std::size_t on_token_before = 0;  // fixations with a token neither "WHITESPACE" nor empty
    std::size_t on_token_after = 0;
    // Fixations left as they were: on a file without a unit, without a recorded line (or
    // column, or y), without line geometry of their own or of their file's grid.
    std::size_t left_without_unit = 0, left_without_line = 0, left_without_geometry = 0;
    std::size_t grid_from_other_samples = 0;  // placed on the file's grid from the run's other samples
    std::int64_t tab_width = correction::kDefaultTabWidth;  // the editor's, as used
    bool tab_width_learned = false;
    std::optional<double> character_width;  // pixels, where the samples showed it
    std::string skipped_because;  // a run that is not written without failing
};

struct CorrectionResult {
    std::vector<CorrectedRun> runs;
    std::string archive;
    // Runs not written, with the reason: skipped (no fixation on a source file; the same
    // correction stored before) or failed (the command then ends in failure).
    std::vector<std::pair<std::int64_t, std::string>> skipped, failed;
    std::size_t already_corrected = 0;  // runs passed over, without --run, that have this correction
    std::size_t files_without_unit = 0;  // viewed files the archive has no unit of: copied as they are
};

// "Correct Fixation Runs": for each chosen run (`run_ids`, each once in the order given; or,
// when empty, every run that has a settings text, is not a correction and has no correction
// with the same settings text yet), a new fixation run of the same session whose fixations
// are placed on the code line the reader looked at, at the column where the eye was and, near
// a token, on it (fixation/drift_correction.h), found again in the srcML archive
// `srcml_archive_path` by the rules of the syntactic and token mapping. The settings text names
// the archive (the first 8 hex digits of its SHA-1) and the editor's tab width used; a run named
// in `run_ids` that has the same correction already is skipped unless `again`. Each run is
// written in one transaction; the source run is never changed. A run whose fixations lie on
// source files of which the archive has no unit (or none with line geometry), or with a line
// height out of range, is not written and is named in `failed`; the others go on. Bad
// settings, a database that is not a study database, an unknown run id or a correction among
// `run_ids`, and an archive that cannot be read stop it (VelmorError) before anything is
// copied or written. The backup copy lives while it runs. Reports "Correcting run <id>" per
// run and the samples read.
CorrectionResult correctFixationRuns(const std::string& db_folder, const std::string& db_name,
                                     const std::string& srcml_archive_path, const std::vector<std::int64_t>& run_ids,
                                     const correction::CorrectionSettings& settings, const Progress& progress,
                                     bool again = false);

// The closing lines of correctFixationRuns: per run the new run, the offsets (and why auto kept
// 0), the fixations that changed line, those on a token before and after, the tab width and
// the fixations left as they were; the runs skipped and those not corrected, and why.
std::string correctionSummary(const CorrectionResult& result);

// --- Identify Tokens (commands_tokens.cpp) ---

// Counts of distinct viewed files (a path viewed under several gaze targets counts once).
struct IdentifyTokensResult {
    std::size_t files_mapped = 0;      // viewed files whose unit was found and mapped
    std::size_t files_not_found = 0;   // viewed files whose unit was not found (passed over)
    std::size_t gazes_with_token = 0;  // ide_context rows the token passes wrote, each file counted once
    // Without overwrite: the gazes on the found files that could be mapped (a line and a column
    // of at least 0) and had a token before the command, so were left alone.
    std::size_t gazes_already_with_token = 0;
};

// "Identify Tokens": relates every gaze on a viewed source file to the srcML archive at
// `srcml_archive_path`, as the window runs it: backup copy, open, the archive parsed once,
// then for each viewed file (a pair of gaze target and path, in the order the database gives
// them) the status "Identify tokens for <path>", the unit search and the syntactic and token
// passes, each pass committed on its own; close, backup removed. Without `overwrite` only
// gazes not mapped before are mapped. The unit search's lines ("Found matching srcML unit:
// ...", "Cannot locate srcML unit filename: ...") go to standard output, or to `out`.
// Throws VelmorError when the archive cannot be read or is not a srcML archive, before
// anything is written; after a failure each file's passes are committed whole or not at all.
IdentifyTokensResult identifyTokens(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, bool overwrite, const Progress& progress);
IdentifyTokensResult identifyTokens(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, bool overwrite, const Progress& progress,
                                    std::ostream& out);

// --- Fixation runs (commands_runs.cpp) ---

// One fixation run as `velmor-cli runs` lists it.
struct FixationRunListing {
    std::int64_t run_id = 0;
    std::string session_id;      // as stored, empty when NULL
    std::string participant_id;  // of the run's session, empty when there is none
    std::string filter;          // the settings text, empty when there is none
    std::int64_t fixations = 0;
    std::int64_t total_ms = 0;  // the fixations' durations summed (a missing duration counts 0)
    std::string date;           // when the run was made, ISO 8601 in UTC; empty when not stored
};

// The fixation runs of the database by run id, with their fixations counted. Opens the database
// read-only (VelmorDB::openForReading: a file that is not a study database is refused) and
// reads it in one read transaction; changes nothing.
std::vector<FixationRunListing> listFixationRuns(const std::string& db_folder, const std::string& db_name);

// The column names of the run list, in order.
const std::vector<std::string>& fixationRunColumns();
// The run list as a table with aligned columns under a header (an empty cell as "-"), and as CSV.
std::string fixationRunsTable(const std::vector<FixationRunListing>& runs);
std::string fixationRunsCsv(const std::vector<FixationRunListing>& runs);

// A time in milliseconds since the Unix epoch as ISO 8601 in UTC, to the second
// ("2026-12-17T23:16:08Z").
std::string isoUtcDate(std::int64_t epoch_ms);

// A run id asked for that the database does not have. Its message is "there is no fixation run
// <id> in <database>"; a front end adds where the ids are listed.
class UnknownFixationRun : public VelmorError {
public:
    UnknownFixationRun(std::int64_t run_id, const std::string& database);
    std::int64_t runId() const noexcept { return run_id_; }

private:
    std::int64_t run_id_;
};

// --- Export Fixation Highlighting (commands_export.cpp) ---

struct ExportResult {
    std::size_t runs = 0;     // run folders written
    std::size_t pages = 0;    // pages over all runs
    std::size_t skipped = 0;  // fixations left unmarked, each reported in a "skipped" line
};

// How the highlight export opens the study: read only, refusing a file that is not a study
// database, as every report does; or as the window's export has always opened the study it
// has loaded, through create(), which adds a missing table.
enum class ExportOpening { ReadOnly, Create };

// "Export Fixation Highlighting": for every fixation run with fixations, the folder
// `output_dir`/<run id> with one page per source file its fixations fell on, the fixated
// tokens marked, and a copy of the page script. Only reads the database (no backup copy),
// in one read transaction.
// The srcML archive is parsed once. Reports "Processing Fixation Run: <id>" and runs done;
// writes its progress lines on standard output. Throws VelmorError naming the run and the
// file at fault; run folders and pages written before stay.
ExportResult exportFixationHighlighting(const std::string& db_folder, const std::string& db_name,
                                        const std::string& srcml_archive_path, const std::string& output_dir,
                                        const std::string& page_script_path, const Progress& progress,
                                        ExportOpening opening = ExportOpening::ReadOnly);

// The closing line of exportFixationHighlighting, as the command line and the window show it:
// "Exported 2 fixation runs, 3 pages written", and the fixations left unmarked when there are.
std::string exportSummary(const ExportResult& result);

// --- Session Quality (commands_quality.cpp) ---

// "Session Quality": the data quality of every session of the database (or only of `sessions`),
// a row per session by session_id (measures/quality.h). Only reads the database (no backup copy),
// in one read transaction, and refuses a file that is not a study database.
// Reports "Reading IDE context rows" and "Reading gaze rows" with their progress.
std::vector<quality::SessionQuality> sessionQuality(
    const std::string& db_folder, const std::string& db_name, const Progress& progress,
    const std::optional<std::vector<std::int64_t>>& sessions = std::nullopt);
// --- Reading measures (commands_measures.cpp) ---

// The names of the two tables the reading measures write into the output folder.
inline constexpr const char* kAoiMeasuresFile = "aoi_measures.csv";
inline constexpr const char* kRunMeasuresFile = "run_measures.csv";

struct ReadingMeasuresResult {
    std::size_t runs = 0;                // rows of run_measures.csv: one per fixation run
    std::size_t aoi_rows = 0;            // rows of aoi_measures.csv
    std::size_t unplaced_fixations = 0;  // over all runs
    // The rows of run_measures.csv as values, by run id, for a table in the window.
    std::vector<measures::RunMeasures> run_rows;
    std::string aoi_file;  // the two files written
    std::string run_file;
    // The runs read as their newest correction: (source run, correction).
    std::vector<std::pair<std::int64_t, std::int64_t>> corrected;
};

// "Write Reading Measures": for every fixation run of the database, the AOIs on the code its
// fixations fall in and the reading measures on each (aoi_measures.csv), and the measures of
// the whole run (run_measures.csv), written into `output_dir`. The tokens are placed in the
// srcML archive the tokens were identified with. The database is only read, in one state of
// it, and never changed. Reports "Reading measures for run <id>" and runs done of all.
// Throws VelmorError naming the folder, database, archive or file at fault (the output
// folder missing, either file there already, a file that is not a study database, an archive
// that cannot be read) before anything is written; either both files are written or neither.
// `run_ids`: only these runs (an unknown one is refused before anything is written); when empty,
// every run, a run with corrections read as its newest correction (reportRuns).
ReadingMeasuresResult writeReadingMeasures(const std::string& db_folder, const std::string& db_name,
                                           const std::string& srcml_archive_path, const std::string& output_dir,
                                           const Progress& progress, const std::vector<std::int64_t>& run_ids = {});

// The closing line of a run of writeReadingMeasures: the runs, AOI rows and unplaced fixations.
std::string readingMeasuresSummary(const ReadingMeasuresResult& result);

// --- Reading heat maps (commands_heatmap.cpp) ---

// The folder of the pages summed over all the runs, beside the run folders.
inline constexpr const char* kStudyFolder = "study";
// The table of contents of the pages, in the output folder.
inline constexpr const char* kHeatIndexFile = "index.html";

struct HeatMapResult {
    std::size_t runs = 0;                // runs drawn
    std::size_t run_pages = 0;           // pages in the run folders
    std::size_t study_pages = 0;         // pages in the study folder
    std::size_t unplaced_fixations = 0;  // over the runs drawn: counted on the pages, not drawn
    std::size_t files_without_unit = 0;  // pages not written: the archive has no unit of that file name
    std::string index_file;              // the index written
    // The runs read as their newest correction: (source run, correction).
    std::vector<std::pair<std::int64_t, std::int64_t>> corrected;
};

// "Export Reading Heat Maps": for each of the runs `run_ids` (fixation_run rows; when it is
// empty, every run that has fixations, a run with corrections read as its newest correction), the folder `output_dir`/<run id> with one page per file its fixations
// fell on, each token shaded by its total fixation time; the folder `output_dir`/study with
// one page per file over those runs together; a copy of the page script in each folder; and
// `output_dir`/index.html listing them, which replaces an earlier index. Pages are named as
// the export names its pages and never replace a file. Tokens are placed in the srcML archive
// the tokens were identified with, as the reading measures place them. Only reads the
// database. Reports "Heat map for run <id>" and runs done of all, then the study's pages.
// Throws VelmorError naming the run, folder, database, archive or file at fault: an unknown
// run id (UnknownFixationRun), a missing output folder or page script, a database or archive that cannot be read
// stop it before anything is written; pages written before a later failure stay.
HeatMapResult exportReadingHeatMaps(const std::string& db_folder, const std::string& db_name,
                                    const std::string& srcml_archive_path, const std::string& output_dir,
                                    const std::string& page_script_path, const std::vector<std::int64_t>& run_ids,
                                    const Progress& progress);

// The closing line of exportReadingHeatMaps: runs, pages and unplaced fixations.
std::string heatMapSummary(const HeatMapResult& result);

// --- Convert Recording (commands_convert.cpp) ---

// "Convert Recording": the recording of another eye tracker `options.recording`, over the code
// that the layout places on screen, converted into <N>_core.xml and <N>_plugin.xml in
// `options.out_dir` (convert/convert.h), the layout's files found in the srcML archive
// `srcml_archive_path` as Identify Tokens finds a gaze's file. Reads no database. Throws
// VelmorError naming the file, row, line, column or option at fault; then neither file is written.
convert::ConvertResult convertRecording(const convert::ConvertOptions& options, const std::string& srcml_archive_path,
                                        const Progress& progress);

// Refuses (VelmorError) a session number that the study database already holds: its core file
// would be refused by the import while its plug-in file, whose event ids are the session's,
// would be imported. Opens the database read-only; a file that is not a study database is refused.
void requireNewSession(const std::string& db_folder, const std::string& db_name, std::int64_t session);

// The closing line of a conversion: the files written, the samples and those on code.
std::string conversionSummary(const convert::ConvertResult& result);

// --- Comparing readers (commands_compare.cpp) ---

// The files the comparisons write into the output folder.
inline constexpr const char* kOrderMeasuresFile = "order_measures.csv";
inline constexpr const char* kRunSimilarityFile = "run_similarity.csv";
inline constexpr const char* kCategoryTransitionsFile = "category_transitions.csv";
inline constexpr const char* kGroupMeasuresFile = "group_measures.csv";  // only with a groups file
inline constexpr const char* kComparePageFile = "compare.html";

struct CompareSettings {
    std::vector<std::int64_t> runs;  // as writeReadingMeasures takes them: empty for every run
    std::string order_file;          // ORDER.csv (file,step,line); empty for none
    std::string groups_file;         // GROUPS.csv (participant_id,group); empty for none
    // The pairs of run_similarity.csv computed; without them the table has its header only. The
    // benchmark times the rest of the command so.
    bool pairs = true;
};

struct CompareResult {
    std::size_t runs = 0;             // fixation runs compared
    std::size_t files = 0;            // distinct files of order_measures.csv
    std::size_t order_rows = 0;       // rows of order_measures.csv
    std::size_t pairs = 0;            // rows of run_similarity.csv
    std::size_t transition_rows = 0;  // rows of category_transitions.csv
    bool grouped = false;             // a groups file was given
    std::size_t groups = 0;           // groups with a run
    std::size_t group_rows = 0;       // rows of group_measures.csv
    std::uint64_t alignment_cells = 0;  // cells of the pairs' alignments and edit distances
    std::vector<std::string> written;   // the files written, in the order above, the page last
    // The runs read as their newest correction: (source run, correction).
    std::vector<std::pair<std::int64_t, std::int64_t>> corrected;
};

// "Compare Runs": for the chosen runs (as writeReadingMeasures chooses them), each run's order
// of reading each file against the story order and the given order with its gaze entropies
// (order_measures.csv), the runs against each other per file (run_similarity.csv), the
// transitions between syntactic categories (category_transitions.csv), with a groups file the
// groups' summaries (group_measures.csv), and compare.html, written into `output_dir`.
// Fixations are placed as the reading measures place them (measures/compare_measures.h). The
// database is only read, in one state of it. Reports "Comparing run <id>" and runs done, then
// the pairs by file. Warns of a participant the groups file names that is not in the study, and
// of the runs whose participant it does not name. Throws VelmorError naming the folder,
// database, archive, file or row at fault before anything is written (the output folder
// missing, a file there already, a bad ORDER or GROUPS row); all files are written or none.
CompareResult compareRuns(const std::string& db_folder, const std::string& db_name,
                          const std::string& srcml_archive_path, const std::string& output_dir,
                          const CompareSettings& settings, const Progress& progress);

// The closing line of compareRuns: runs, files, the rows of each table.
std::string compareSummary(const CompareResult& result);

}  // namespace velmor::commands
