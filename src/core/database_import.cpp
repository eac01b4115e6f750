// VelmorDB's import of session files: the tracker core's file (session, participant,
// calibration and gaze rows) and the IDE plug-in's file (ide_context rows), each read in
// one streaming pass and written in one transaction together with its `files` row.
#include "database.h"

#include "platform.h"
#include "session_reader.h"

#include <chrono>
#include <exception>
#include <future>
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

// --- Core file ---

enum CoreKind { kCoreRoot, kCoreEnvironment, kCalibration, kCalibrationPoint, kSample, kCoreResponse };

const std::vector<ElementRule>& coreElements() {
    static const std::vector<ElementRule> rules = {
        {"velmor_core", {"session_id", "participant_id", "session_date_time", "task_name"}},
        {"environment",
         {"screen_width", "screen_height", "tracker_type", "tracker_serial_number", "screen_recording_start"}},
        {"calibration", {"timestamp"}},
        {"calibration_point", {"x", "y"}},
        {"sample", {"left_x", "left_y", "left_validity", "right_x", "right_y", "right_validity"}},
        // event_id, then the eighteen values stored as text, in the order of the gaze columns.
        {"response",
         {"event_id", "tracker_time", "core_time", "x", "y", "left_x", "left_y", "left_pupil_diameter",
          "left_validation", "right_x", "right_y", "right_pupil_diameter", "right_validation", "user_left_x",
          "user_left_y", "user_left_z", "user_right_x", "user_right_y", "user_right_z"}},
    };
    return rules;
}

constexpr int kGazeTextValues = 18;

// --- Plug-in file ---

enum PluginKind { kPluginEnvironment, kPluginResponse };

const std::vector<ElementRule>& pluginElements() {
    static const std::vector<ElementRule> rules = {
        {"environment", {"plugin_type"}},
        {"response",
         {"event_id", "plugin_time", "gaze_target", "gaze_target_type", "source_file_path", "source_file_line",
          "source_file_col", "editor_line_height", "editor_font_height", "editor_line_base_x",
          "editor_line_base_y"}},
    };
    return rules;
}

// One imported file's unit of work. It runs inside a savepoint, so that a failed or refused
// file is undone completely while anything the connection held before it stays as it was;
// a transaction this file began is ended by the rollback.
class FileTransaction {
public:
    explicit FileTransaction(VelmorDB& db) : conn_(db.connection()) {
        ownsTransaction_ = conn_.autocommit();
        db.beginWrite();
        conn_.exec("SAVEPOINT velmor_import_file");
        open_ = true;
    }
    ~FileTransaction() { rollback(); }
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;

    // Keeps the file's rows in the connection's transaction; the caller then commits.
    void keep() {
        conn_.exec("RELEASE velmor_import_file");
        open_ = false;
    }

    void rollback() noexcept {
        if (!open_) return;
        open_ = false;
        // Some errors (a full disk, say) make SQLite roll the whole transaction back itself.
        if (conn_.autocommit()) return;
        try {
            if (ownsTransaction_) {
                conn_.exec("ROLLBACK");
            } else {
                conn_.exec("ROLLBACK TO velmor_import_file");
                conn_.exec("RELEASE velmor_import_file");
            }
        } catch (...) {
            // Last resort: a connection whose rollback fails must not keep half a file.
            try {
                conn_.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }

private:
    sqlite::Connection& conn_;
    bool ownsTransaction_ = false;
    bool open_ = false;
};

// The file's SHA-1, computed on a thread of its own while the file is parsed and its rows
// inserted. The digest only decides whether the file is refused as known content, and
// nothing of the file is kept until it has been checked, so the outcome is the one of
// digesting first: the refusal message and nothing written.
class DigestTask {
public:
    explicit DigestTask(const std::string& path)
        : future_(std::async(std::launch::async, [path] { return platform::sha1File(path); })) {}

    bool ready() const {
        return taken_ || future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Waits for the digest; rethrows its failure (an unreadable file).
    const std::string& get() {
        if (!taken_) {
            taken_ = true;
            try {
                value_ = future_.get();
            } catch (...) {
                error_ = std::current_exception();
            }
        }
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

private:
    std::future<std::string> future_;
    bool taken_ = false;
    std::string value_;
    std::exception_ptr error_;
};

// What the reading learned about the file's digest.
struct DigestOutcome {
    bool checked = false;  // looked up in files (and, when new, its row inserted)
    bool refused = false;  // already imported
};

// The part both importers share: progress, the digest check and the files row.
class FileImport : public session::Listener {
public:
    FileImport(VelmorDB& db, const std::string& path, DigestTask& digest, DigestOutcome& outcome)
        : db_(db),
          conn_(db.connection()),
          path_(path),
          digest_(digest),
          outcome_(outcome),
          fileExists_(conn_, kFileExistsSql),
          insertFile_(conn_, kInsertFileSql) {}

    bool block(std::uint64_t done, std::uint64_t total) override {
        db_.importProgress.setProgress(done, total);
        // Once the digest is known a refused file stops at once, however long it is.
        if (!outcome_.checked && digest_.ready()) return checkDigest();
        return true;
    }

    // Looks the digest up (waiting for it if need be); a new digest gets its files row.
    // Returns false when the file is refused.
    bool checkDigest() {
        if (outcome_.checked) return !outcome_.refused;
        const std::string& hash = digest_.get();
        try {
            fileExists_.bind(1, hash);
            outcome_.refused = exists(fileExists_);
            if (!outcome_.refused) {
                insertFile_.bind(1, hash);
                insertFile_.bind(2, path_);
                insertFile_.run();
            }
        } catch (const sqlite::Error& e) {
            throw VelmorError(path_ + ": cannot write to the study database: " + e.what());
        }
        outcome_.checked = true;
        return !outcome_.refused;
    }

protected:
    // Runs an insert or update for `element`. A repeated primary key is reported against the
    // attribute that holds it, with its value.
    static void write(sqlite::Statement& stmt, const Element& element, int keyAttribute = -1,
                      std::int64_t key = 0) {
        try {
            stmt.run();
        } catch (const sqlite::Error& e) {
            if (e.code() == SQLITE_CONSTRAINT_PRIMARYKEY && keyAttribute >= 0)
                element.fail(platform::intToText(key) + " is already in the study database or earlier in this file",
                             keyAttribute);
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

    VelmorDB& db_;
    sqlite::Connection& conn_;

private:
    const std::string& path_;
    DigestTask& digest_;
    DigestOutcome& outcome_;
    sqlite::Statement fileExists_;
    sqlite::Statement insertFile_;
};

class CoreImport : public FileImport {
public:
    CoreImport(VelmorDB& db, const std::string& path, DigestTask& digest, DigestOutcome& outcome)
        : FileImport(db, path, digest, outcome),
          insertSession_(conn_,
                         "INSERT INTO session (session_id, participant_id, session_date, session_time, task_name) "
                         "VALUES (?, ?, ?, ?, ?)"),
          participantExists_(conn_, kParticipantExistsSql),
          insertParticipant_(conn_, "INSERT INTO participant (participant_id, session_length) VALUES (?, NULL)"),
          updateSession_(conn_,
                         "UPDATE session SET screen_width = ?, screen_height = ?, tracker_type = ?, "
                         "tracker_serial_number = ?, screen_recording_start = ? WHERE session_id = ?"),
          calibrationExists_(conn_, kCalibrationExistsSql),
          insertCalibration_(conn_, "INSERT INTO calibration (calibration_id) VALUES (?)"),
          insertPoint_(conn_,
                       "INSERT INTO calibration_point (calibration_point_id, calibration_id, calibration_x, "
                       "calibration_y) VALUES (?, ?, ?, ?)"),
          insertSample_(conn_,
                        "INSERT INTO calibration_sample (calibration_point_id, left_x, left_y, left_validation, "
                        "right_x, right_y, right_validation) VALUES (?, ?, ?, ?, ?, ?, ?)"),
          insertGaze_(conn_,
                      "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                      "system_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, right_y, "
                      "right_pupil_diameter, right_validation, user_left_x, user_left_y, user_left_z, "
                      "user_right_x, user_right_y, user_right_z) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

    void element(const Element& e) override {
        switch (e.kind()) {
            case kCoreRoot: root(e); break;
            case kCoreEnvironment: environment(e); break;
            case kCalibration: calibration(e); break;
            case kCalibrationPoint: calibrationPoint(e); break;
            case kSample: sample(e); break;
            case kCoreResponse: response(e); break;
            default: break;
        }
    }

private:
    void root(const Element& e) {
        const std::int64_t sessionId = e.integer(0);
        const std::string_view participant = e.text(1);
        const std::int64_t dateTime = e.integer(2);
        const std::string_view task = e.text(3);
        insertSession_.bind(1, sessionId);
        insertSession_.bind(2, participant, true);
        insertSession_.bind(3, dateTime);
        insertSession_.bind(4, dateTime);
        insertSession_.bind(5, task, true);
        write(insertSession_, e, 0, sessionId);
        session_ = sessionId;
        participant_ = std::string(participant);

        participantExists_.bind(1, *participant_);
        if (!query(participantExists_, e)) {
            insertParticipant_.bind(1, *participant_);
            write(insertParticipant_, e);
        }
    }

    void environment(const Element& e) {
        updateSession_.bind(1, e.integer(0));
        updateSession_.bind(2, e.integer(1));
        updateSession_.bind(3, e.text(2), true);
        updateSession_.bind(4, e.text(3), true);
        updateSession_.bind(5, e.integer(4));
        updateSession_.bind(6, session_);
        write(updateSession_, e);
    }

    void calibration(const Element& e) {
        const std::int64_t id = e.integer(0);
        calibration_ = id;
        calibrationExists_.bind(1, id);
        if (query(calibrationExists_, e)) {
            // A known calibration's points and samples are in the database already; so are,
            // as far as anyone can tell, those of any later calibration of this file.
            skipCalibration_ = true;
            return;
        }
        insertCalibration_.bind(1, id);
        write(insertCalibration_, e, 0, id);
    }

    void calibrationPoint(const Element& e) {
        if (skipCalibration_) return;
        const double x = e.real(0);
        const double y = e.real(1);
        const std::string hashed = (calibration_ ? platform::intToText(*calibration_) : kNoCalibrationText) +
                                   platform::realToText(x) + platform::realToText(y);
        point_ = platform::sha1Bytes(hashed);
        insertPoint_.bind(1, *point_);
        insertPoint_.bind(2, calibration_);
        insertPoint_.bind(3, x);
        insertPoint_.bind(4, y);
        write(insertPoint_, e);
    }

    void sample(const Element& e) {
        if (skipCalibration_) return;
        double values[6];
        for (int i = 0; i < 6; ++i) values[i] = e.real(i);
        insertSample_.bind(1, point_);
        for (int i = 0; i < 6; ++i) insertSample_.bind(i + 2, values[i]);
        write(insertSample_, e);
    }

    void response(const Element& e) {
        const std::int64_t eventId = e.integer(0);
        insertGaze_.bind(1, eventId);
        insertGaze_.bind(2, session_);
        insertGaze_.bind(3, calibration_);
        if (participant_)
            insertGaze_.bind(4, *participant_, true);
        else
            insertGaze_.bindNull(4);
        // Bound as text: the columns' affinity makes numbers of numeric text and keeps the rest.
        for (int i = 1; i <= kGazeTextValues; ++i) insertGaze_.bind(i + 4, e.text(i), true);
        write(insertGaze_, e, 0, eventId);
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
    PluginImport(VelmorDB& db, const std::string& path, DigestTask& digest, DigestOutcome& outcome)
        : FileImport(db, path, digest, outcome),
          insertContext_(conn_,
                         "INSERT INTO ide_context (event_time, time_stamp, ide_type, gaze_target, gaze_target_type, "
                         "source_file_path, source_file_line, source_file_col, editor_line_height, "
                         "editor_font_height, editor_line_base_x, editor_line_base_y) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {}

    void element(const Element& e) override {
        if (e.kind() == kPluginEnvironment) {
            ideType_ = std::string(e.text(0));
        } else if (e.kind() == kPluginResponse) {
            response(e);
        }
    }

private:
    void response(const Element& e) {
        insertContext_.bind(1, e.integer(0));
        insertContext_.bind(2, e.text(1), true);
        if (ideType_)
            insertContext_.bind(3, *ideType_, true);
        else
            insertContext_.bindNull(3);
        insertContext_.bind(4, e.text(2), true);
        insertContext_.bind(5, e.text(3), true);
        insertContext_.bind(6, e.text(4), true);
        insertContext_.bind(7, e.integer(5));
        insertContext_.bind(8, e.integer(6));
        for (int i = 0; i < 4; ++i) insertContext_.bind(9 + i, e.realOrEmpty(7 + i));
        write(insertContext_, e);
    }

    sqlite::Statement insertContext_;
    std::optional<std::string> ideType_;
};

// Reads one file with `Import` in one transaction: absent when imported, `refusal` when
// its content was imported before. On any failure the database is left as it was.
template <typename Import>
std::optional<std::string> importSessionFile(VelmorDB& db, const std::string& path,
                                             const std::vector<ElementRule>& elements, const std::string& refusal) {
    sqlite::Connection& conn = db.connection();
    DigestTask digest(path);
    DigestOutcome outcome;
    FileTransaction transaction(db);
    try {
        {
            Import import(db, path, digest, outcome);
            session::Reader reader(path, elements);
            const bool complete = reader.read(import);
            if (complete) import.checkDigest();
        }
        if (outcome.refused) {
            transaction.rollback();
            return refusal;
        }
        transaction.keep();
    } catch (...) {
        transaction.rollback();
        // Known content is refused whatever stopped its reading (its rows repeat the keys
        // imported before), exactly as if the digest had been looked up first.
        if (!outcome.checked) {
            bool known = false;
            try {
                sqlite::Statement fileExists(conn, kFileExistsSql);
                fileExists.bind(1, digest.get());
                known = exists(fileExists);
            } catch (...) {
            }
            if (known) return refusal;
        }
        throw;
    }
    db.commit();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VelmorDB::importXML(const std::string& folder, const std::string& name) {
    const std::string full = platform::joinPath(folder, name);
    const session::RootElement root = session::readRootElement(full);
    if (!root.inNamespace && root.name == "velmor_core") return importCoreXML(full);
    if (!root.inNamespace && root.name == "velmor_plugin") return importPluginXML(full);
    return std::string(kInvalidFormat);
}

std::optional<std::string> VelmorDB::importCoreXML(const std::string& core_xml_path) {
    return importSessionFile<CoreImport>(*this, core_xml_path, coreElements(),
                                         "The contents of " + core_xml_path + " have already been imported");
}

std::optional<std::string> VelmorDB::importPluginXML(const std::string& plugin_xml_path) {
    return importSessionFile<PluginImport>(*this, plugin_xml_path, pluginElements(),
                                           "The contents of file " + plugin_xml_path + " have already been imported");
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

bool VelmorDB::fileExists(const std::string& file_hash) {
    sqlite::Statement query(connection(), kFileExistsSql);
    query.bind(1, file_hash);
    return exists(query);
}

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
