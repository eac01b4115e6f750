// VelmorDB's import of session files: the tracker core's file (session, participant,
// calibration and gaze rows) and the IDE plug-in's file (ide_context rows), each read in
// one streaming pass and written in one transaction together with its `files` row.
#include "db/database.h"

#include "platform.h"
#include "import/session_reader.h"

#include <array>
#include <cstddef>
#include <utility>

namespace velmor {

namespace {

using session::Element;
using session::ElementRule;

constexpr const char* kInvalidFormat = "Invalid Velmor XML Format";

// Stands for the missing calibration identifier in the hashed text of a calibration point
// met before any calibration: no integer's text begins with it, so such a point cannot
// share a hashed text with a point of a real calibration.
constexpr const char* kNoCalibrationText = "None";

constexpr const char* kFileExistsSql = "SELECT 1 FROM files WHERE file_hash = ?";
constexpr const char* kInsertFileSql = "INSERT INTO files (file_hash, file_full_path) VALUES (?, ?)";
constexpr const char* kParticipantExistsSql = "SELECT 1 FROM participant WHERE participant_id = ?";
constexpr const char* kCalibrationExistsSql = "SELECT 1 FROM calibration WHERE calibration_id = ?";

bool exists(sqlite::Statement& query) {
    const bool found = query.step();
    query.reset();
    return found;
}

// --- Attribute slots ---
//
// Each handled element has an enumeration of the attributes it reads and a list that
// gives, for each of them in the enumeration's order, its name in the file, how it is
// read and the column it is written to. The reader gets the names from the list, the
// handlers name attributes by enumerator, and the statements that write listed columns
// are built from the list itself: an attribute and its column stand in one entry, and a
// list out of step with its enumeration does not compile.

enum class Read { Integer, Real, RealOrEmpty, Text };

template <typename Slot>
struct Attribute {
    Slot slot;
    const char* name;
    Read read;
    // The columns the value is written to by writeColumns(); none when the handler uses
    // the value otherwise.
    const char* column = nullptr;
    const char* alsoColumn = nullptr;
};

template <typename Slot, std::size_t N>
using AttributeList = std::array<Attribute<Slot>, N>;

template <typename Slot, std::size_t N>
constexpr bool inSlotOrder(const AttributeList<Slot, N>& list) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(list[i].slot) != i) return false;
    return true;
}

template <typename Slot, std::size_t N>
ElementRule rule(const char* element, const AttributeList<Slot, N>& list) {
    ElementRule r{element, {}};
    for (const auto& a : list) r.attributes.emplace_back(a.name);
    return r;
}

// The columns of the list that writeColumns() binds, in its order, joined by ", ";
// with `assign`, each followed by " = ?" (for an UPDATE).
template <typename Slot, std::size_t N>
std::string columnsOf(const AttributeList<Slot, N>& list, bool assign = false) {
    std::string out;
    for (const auto& a : list) {
        for (const char* column : {a.column, a.alsoColumn}) {
            if (column == nullptr) continue;
            if (!out.empty()) out += ", ";
            out += column;
            if (assign) out += " = ?";
        }
    }
    return out;
}

// `count` parameter markers joined by ", ".
std::string markers(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

template <typename Slot, std::size_t N>
std::size_t columnCount(const AttributeList<Slot, N>& list) {
    std::size_t n = 0;
    for (const auto& a : list) n += (a.column ? 1 : 0) + (a.alsoColumn ? 1 : 0);
    return n;
}

// "INSERT INTO <table> (<listed columns>, <extra columns>) VALUES (?, ...)".
template <typename Slot, std::size_t N>
std::string insertSql(const char* table, const AttributeList<Slot, N>& list,
                      std::initializer_list<const char*> extra = {}) {
    std::string columns = columnsOf(list);
    for (const char* column : extra) columns += std::string(", ") + column;
    return std::string("INSERT INTO ") + table + " (" + columns + ") VALUES (" +
           markers(columnCount(list) + extra.size()) + ")";
}

// Binds the listed attributes of `e` that have columns, in the list's order, as
// parameters 1, 2, ...; returns the number of the next parameter.
template <typename Slot, std::size_t N>
int writeColumns(sqlite::Statement& stmt, const Element& e, const AttributeList<Slot, N>& list) {
    int index = 1;
    for (const auto& a : list) {
        if (a.column == nullptr) continue;
        const int uses = a.alsoColumn ? 2 : 1;
        for (int u = 0; u < uses; ++u, ++index) {
            switch (a.read) {
                case Read::Integer: stmt.bind(index, e.integer(a.slot)); break;
                case Read::Real: stmt.bind(index, e.real(a.slot)); break;
                case Read::RealOrEmpty: stmt.bind(index, e.realOrEmpty(a.slot)); break;
                // The element's text lives until the next batch; the statement unbinds it when reset.
                case Read::Text: stmt.bindBorrowed(index, e.text(a.slot)); break;
            }
        }
    }
    return index;
}

// --- Core file ---

enum class CoreElement { root, environment, calibration, calibrationPoint, sample, response, count };

enum class Root { session_id, participant_id, session_date_time, task_name };
constexpr AttributeList<Root, 4> kRoot = {{
    {Root::session_id, "session_id", Read::Integer, "session_id"},
    {Root::participant_id, "participant_id", Read::Text, "participant_id"},
    {Root::session_date_time, "session_date_time", Read::Integer, "session_date", "session_time"},
    {Root::task_name, "task_name", Read::Text, "task_name"},
}};
static_assert(inSlotOrder(kRoot));

enum class Environment { screen_width, screen_height, tracker_type, tracker_serial_number, screen_recording_start };
constexpr AttributeList<Environment, 5> kEnvironment = {{
    {Environment::screen_width, "screen_width", Read::Integer, "screen_width"},
    {Environment::screen_height, "screen_height", Read::Integer, "screen_height"},
    {Environment::tracker_type, "tracker_type", Read::Text, "tracker_type"},
    {Environment::tracker_serial_number, "tracker_serial_number", Read::Text, "tracker_serial_number"},
    {Environment::screen_recording_start, "screen_recording_start", Read::Integer, "screen_recording_start"},
}};
static_assert(inSlotOrder(kEnvironment));

enum class Calibration { timestamp };
constexpr AttributeList<Calibration, 1> kCalibration = {{
    {Calibration::timestamp, "timestamp", Read::Integer},
}};
static_assert(inSlotOrder(kCalibration));

enum class Point { x, y };
constexpr AttributeList<Point, 2> kPoint = {{
    {Point::x, "x", Read::Real, "calibration_x"},
    {Point::y, "y", Read::Real, "calibration_y"},
}};
static_assert(inSlotOrder(kPoint));

// Calibration samples name their validity "validity"; the columns say "validation".
enum class Sample { left_x, left_y, left_validity, right_x, right_y, right_validity };
constexpr AttributeList<Sample, 6> kSample = {{
    {Sample::left_x, "left_x", Read::Real, "left_x"},
    {Sample::left_y, "left_y", Read::Real, "left_y"},
    {Sample::left_validity, "left_validity", Read::Real, "left_validation"},
    {Sample::right_x, "right_x", Read::Real, "right_x"},
    {Sample::right_y, "right_y", Read::Real, "right_y"},
    {Sample::right_validity, "right_validity", Read::Real, "right_validation"},
}};
static_assert(inSlotOrder(kSample));

// Stored as text: the columns' affinity makes numbers of numeric text and keeps the rest.
enum class Gaze {
    event_id, tracker_time, core_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, right_y,
    right_pupil_diameter, right_validation, user_left_x, user_left_y, user_left_z, user_right_x, user_right_y,
    user_right_z
};
constexpr AttributeList<Gaze, 19> kGaze = {{
    {Gaze::event_id, "event_id", Read::Integer, "event_time"},
    {Gaze::tracker_time, "tracker_time", Read::Text, "tracker_time"},
    {Gaze::core_time, "core_time", Read::Text, "system_time"},
    {Gaze::x, "x", Read::Text, "x"},
    {Gaze::y, "y", Read::Text, "y"},
    {Gaze::left_x, "left_x", Read::Text, "left_x"},
    {Gaze::left_y, "left_y", Read::Text, "left_y"},
    {Gaze::left_pupil_diameter, "left_pupil_diameter", Read::Text, "left_pupil_diameter"},
    {Gaze::left_validation, "left_validation", Read::Text, "left_validation"},
    {Gaze::right_x, "right_x", Read::Text, "right_x"},
    {Gaze::right_y, "right_y", Read::Text, "right_y"},
    {Gaze::right_pupil_diameter, "right_pupil_diameter", Read::Text, "right_pupil_diameter"},
    {Gaze::right_validation, "right_validation", Read::Text, "right_validation"},
    {Gaze::user_left_x, "user_left_x", Read::Text, "user_left_x"},
    {Gaze::user_left_y, "user_left_y", Read::Text, "user_left_y"},
    {Gaze::user_left_z, "user_left_z", Read::Text, "user_left_z"},
    {Gaze::user_right_x, "user_right_x", Read::Text, "user_right_x"},
    {Gaze::user_right_y, "user_right_y", Read::Text, "user_right_y"},
    {Gaze::user_right_z, "user_right_z", Read::Text, "user_right_z"},
}};
static_assert(inSlotOrder(kGaze));

std::vector<ElementRule> coreElements() {
    std::vector<ElementRule> rules(static_cast<std::size_t>(CoreElement::count));
    const auto at = [&rules](CoreElement kind) -> ElementRule& { return rules[static_cast<std::size_t>(kind)]; };
    at(CoreElement::root) = rule("velmor_core", kRoot);
    at(CoreElement::environment) = rule("environment", kEnvironment);
    at(CoreElement::calibration) = rule("calibration", kCalibration);
    at(CoreElement::calibrationPoint) = rule("calibration_point", kPoint);
    at(CoreElement::sample) = rule("sample", kSample);
    at(CoreElement::response) = rule("response", kGaze);
    return rules;
}

// --- Plug-in file ---

enum class PluginElement { environment, response, count };

enum class PluginEnvironment { plugin_type };
constexpr AttributeList<PluginEnvironment, 1> kPluginEnvironment = {{
    {PluginEnvironment::plugin_type, "plugin_type", Read::Text},
}};
static_assert(inSlotOrder(kPluginEnvironment));

enum class Context {
    event_id, plugin_time, gaze_target, gaze_target_type, source_file_path, source_file_line, source_file_col,
    editor_line_height, editor_font_height, editor_line_base_x, editor_line_base_y
};
constexpr AttributeList<Context, 11> kContext = {{
    {Context::event_id, "event_id", Read::Integer, "event_time"},
    {Context::plugin_time, "plugin_time", Read::Text, "time_stamp"},
    {Context::gaze_target, "gaze_target", Read::Text, "gaze_target"},
    {Context::gaze_target_type, "gaze_target_type", Read::Text, "gaze_target_type"},
    {Context::source_file_path, "source_file_path", Read::Text, "source_file_path"},
    {Context::source_file_line, "source_file_line", Read::Integer, "source_file_line"},
    {Context::source_file_col, "source_file_col", Read::Integer, "source_file_col"},
    {Context::editor_line_height, "editor_line_height", Read::RealOrEmpty, "editor_line_height"},
    {Context::editor_font_height, "editor_font_height", Read::RealOrEmpty, "editor_font_height"},
    {Context::editor_line_base_x, "editor_line_base_x", Read::RealOrEmpty, "editor_line_base_x"},
    {Context::editor_line_base_y, "editor_line_base_y", Read::RealOrEmpty, "editor_line_base_y"},
}};
static_assert(inSlotOrder(kContext));

std::vector<ElementRule> pluginElements() {
    std::vector<ElementRule> rules(static_cast<std::size_t>(PluginElement::count));
    rules[static_cast<std::size_t>(PluginElement::environment)] = rule("environment", kPluginEnvironment);
    rules[static_cast<std::size_t>(PluginElement::response)] = rule("response", kContext);
    return rules;
}

// --- The importers ---

// The part both importers share: progress, and the statements' error reports.
class FileImport : public session::Listener {
public:
    FileImport(sqlite::Connection& conn, const Progress& progress) : conn_(conn), progress_(progress) {}

    bool block(std::uint64_t done, std::uint64_t total) override {
        progress_.setProgress(done, total);
        return true;
    }

protected:
    // Runs an insert or update for `element`. A repeated primary key is reported against
    // the attribute that holds it, with its value.
    template <typename Slot>
    static void write(sqlite::Statement& stmt, const Element& element, Slot key) {
        try {
            stmt.run();
        } catch (const sqlite::Error& e) {
            if (e.code() == SQLITE_CONSTRAINT_PRIMARYKEY)
                element.fail(platform::intToText(element.integer(key)) +
                                 " is already in the study database or earlier in this file",
                             key);
            element.fail(std::string("cannot write to the study database: ") + e.what());
        }
    }

    static void write(sqlite::Statement& stmt, const Element& element) {
        try {
            stmt.run();
        } catch (const sqlite::Error& e) {
            element.fail(std::string("cannot write to the study database: ") + e.what());
        }
    }

    static bool query(sqlite::Statement& stmt, const Element& element) {
        try {
            return exists(stmt);
        } catch (const sqlite::Error& e) {
            element.fail(std::string("cannot read the study database: ") + e.what());
        }
    }

    sqlite::Connection& conn_;

private:
    const Progress& progress_;
};

class CoreImport : public FileImport {
public:
    CoreImport(sqlite::Connection& conn, const Progress& progress)
        : FileImport(conn, progress),
          insertSession_(conn_, insertSql("session", kRoot)),
          participantExists_(conn_, kParticipantExistsSql),
          insertParticipant_(conn_, "INSERT INTO participant (participant_id, session_length) VALUES (?, NULL)"),
          updateSession_(conn_, "UPDATE session SET " + columnsOf(kEnvironment, true) + " WHERE session_id = ?"),
          calibrationExists_(conn_, kCalibrationExistsSql),
          insertCalibration_(conn_, "INSERT INTO calibration (calibration_id) VALUES (?)"),
          insertPoint_(conn_, insertSql("calibration_point", kPoint, {"calibration_point_id", "calibration_id"})),
          insertSample_(conn_, insertSql("calibration_sample", kSample, {"calibration_point_id"})),
          insertGaze_(conn_, insertSql("gaze", kGaze, {"session_id", "calibration_id", "participant_id"})) {}

    void element(const Element& e) override {
        switch (static_cast<CoreElement>(e.kind())) {
            case CoreElement::root: root(e); break;
            case CoreElement::environment: environment(e); break;
            case CoreElement::calibration: calibration(e); break;
            case CoreElement::calibrationPoint: calibrationPoint(e); break;
            case CoreElement::sample: sample(e); break;
            case CoreElement::response: response(e); break;
            case CoreElement::count: break;
        }
    }

private:
    void root(const Element& e) {
        writeColumns(insertSession_, e, kRoot);
        write(insertSession_, e, Root::session_id);
        session_ = e.integer(Root::session_id);
        participant_ = std::string(e.text(Root::participant_id));

        participantExists_.bind(1, *participant_);
        if (!query(participantExists_, e)) {
            insertParticipant_.bind(1, *participant_);
            write(insertParticipant_, e);
        }
    }

    void environment(const Element& e) {
        const int next = writeColumns(updateSession_, e, kEnvironment);
        updateSession_.bind(next, session_);
        write(updateSession_, e);
    }

    void calibration(const Element& e) {
        const std::int64_t id = e.integer(Calibration::timestamp);
        calibration_ = id;
        calibrationExists_.bind(1, id);
        if (query(calibrationExists_, e)) {
            // A known calibration's points and samples are in the database already; so are,
            // as far as anyone can tell, those of any later calibration of this file.
            skipCalibration_ = true;
            return;
        }
        insertCalibration_.bind(1, id);
        write(insertCalibration_, e, Calibration::timestamp);
    }

    void calibrationPoint(const Element& e) {
        if (skipCalibration_) return;
        const int next = writeColumns(insertPoint_, e, kPoint);
        const std::string hashed = (calibration_ ? platform::intToText(*calibration_) : kNoCalibrationText) +
                                   platform::realToText(e.real(Point::x)) + platform::realToText(e.real(Point::y));
        point_ = platform::sha1Bytes(hashed);
        insertPoint_.bind(next, *point_);
        insertPoint_.bind(next + 1, calibration_);
        write(insertPoint_, e);
    }

    void sample(const Element& e) {
        if (skipCalibration_) return;
        const int next = writeColumns(insertSample_, e, kSample);
        insertSample_.bind(next, point_);
        write(insertSample_, e);
    }

    void response(const Element& e) {
        const int next = writeColumns(insertGaze_, e, kGaze);
        insertGaze_.bind(next, session_);
        insertGaze_.bind(next + 1, calibration_);
        if (participant_)
            insertGaze_.bindBorrowed(next + 2, *participant_);
        else
            insertGaze_.bindNull(next + 2);
        write(insertGaze_, e, Gaze::event_id);
    }

    sqlite::Statement insertSession_;
    sqlite::Statement participantExists_;
    sqlite::Statement insertParticipant_;
    sqlite::Statement updateSession_;
    sqlite::Statement calibrationExists_;
    sqlite::Statement insertCalibration_;
    sqlite::Statement insertPoint_;
    sqlite::Statement insertSample_;
    sqlite::Statement insertGaze_;

    // Running state, carried from each element to the later ones.
    std::optional<std::int64_t> session_;
    std::optional<std::string> participant_;
    std::optional<std::int64_t> calibration_;
    std::optional<std::string> point_;
    bool skipCalibration_ = false;
};

class PluginImport : public FileImport {
public:
    PluginImport(sqlite::Connection& conn, const Progress& progress)
        : FileImport(conn, progress), insertContext_(conn_, insertSql("ide_context", kContext, {"ide_type"})) {}

    void element(const Element& e) override {
        switch (static_cast<PluginElement>(e.kind())) {
            case PluginElement::environment: ideType_ = std::string(e.text(PluginEnvironment::plugin_type)); break;
            case PluginElement::response: response(e); break;
            case PluginElement::count: break;
        }
    }

private:
    void response(const Element& e) {
        const int next = writeColumns(insertContext_, e, kContext);
        if (ideType_)
            insertContext_.bindBorrowed(next, *ideType_);
        else
            insertContext_.bindNull(next);
        write(insertContext_, e);
    }

    sqlite::Statement insertContext_;
    std::optional<std::string> ideType_;
};

// Whether the database knows the file's content; false when it cannot tell.
bool knownContent(sqlite::Connection& conn, const std::string& digest) {
    sqlite::Statement fileExists(conn, kFileExistsSql);
    fileExists.bind(1, digest);
    return exists(fileExists);
}

// Reads one file with `Import` in one unit of work: absent when imported, `refusal` when
// its content was imported before. On any failure the database is left as it was.
template <typename Import>
std::optional<std::string> importSessionFile(sqlite::Connection& conn, const std::string& path,
                                             std::vector<ElementRule> elements, const std::string& refusal,
                                             const Progress& progress) {
    sqlite::Transaction transaction(conn);
    try {
        std::string digest;
        {
            Import import(conn, progress);
            session::Reader reader(path, std::move(elements));
            // The import never asks the reader to stop; a reader that stopped all the same
            // has not read the whole file, and its digest is not the file's.
            if (!reader.read(import)) throw VelmorError(path + ": the reading stopped before the end of the file");
            digest = reader.digest();
        }
        // The digest is of the very bytes that were read; it only decides whether the file
        // is refused as known content, and nothing of the file is kept until then.
        if (knownContent(conn, digest)) {
            transaction.rollback();
            return refusal;
        }
        sqlite::Statement insertFile(conn, kInsertFileSql);
        insertFile.bind(1, digest);
        insertFile.bind(2, path);
        insertFile.run();
        transaction.commit();
    } catch (...) {
        transaction.rollback();
        // Known content is refused whatever stopped its reading (its rows repeat the keys
        // imported before), exactly as if the digest had been looked up first.
        bool known = false;
        try {
            known = knownContent(conn, platform::sha1File(path));
        } catch (...) {
        }
        if (known) return refusal;
        throw;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VelmorDB::importXML(const std::string& folder, const std::string& name,
                                               const Progress& progress) {
    const std::string full = platform::joinPath(folder, name);
    const session::RootElement root = session::readRootElement(full);
    if (!root.inNamespace && root.name == "velmor_core") return importCoreXML(full, progress);
    if (!root.inNamespace && root.name == "velmor_plugin") return importPluginXML(full, progress);
    return std::string(kInvalidFormat);
}

std::optional<std::string> VelmorDB::importCoreXML(const std::string& core_xml_path, const Progress& progress) {
    auto refusal = importSessionFile<CoreImport>(connection(), core_xml_path, coreElements(),
                                                 "The contents of " + core_xml_path + " have already been imported",
                                                 progress);
    if (!refusal) commit();
    return refusal;
}

std::optional<std::string> VelmorDB::importPluginXML(const std::string& plugin_xml_path, const Progress& progress) {
    auto refusal = importSessionFile<PluginImport>(
        connection(), plugin_xml_path, pluginElements(),
        "The contents of file " + plugin_xml_path + " have already been imported", progress);
    if (!refusal) commit();
    return refusal;
}

std::string VelmorDB::generateFileSHA(const std::string& file_path) { return platform::sha1File(file_path); }

std::optional<std::string> VelmorDB::importFile(const std::string& file_path) {
    std::string hash = generateFileSHA(file_path);
    if (fileExists(hash)) return hash;
    beginWrite();
    sqlite::Statement insert(connection(), kInsertFileSql);
    insert.bind(1, hash);
    insert.bind(2, file_path);
    insert.run();
    return std::nullopt;
}

bool VelmorDB::fileExists(const std::string& file_hash) { return knownContent(connection(), file_hash); }

bool VelmorDB::participantExists(const std::string& participant_id) {
    sqlite::Statement query(connection(), kParticipantExistsSql);
    query.bind(1, participant_id);
    return exists(query);
}

bool VelmorDB::calibrationExists(std::int64_t calibration_id) {
    sqlite::Statement query(connection(), kCalibrationExistsSql);
    query.bind(1, calibration_id);
    return exists(query);
}

}  // namespace velmor
