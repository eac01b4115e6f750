// The data-quality report's queries: the sessions, the gaze rows in one pass, the event times
// on source code, and the calibration points and samples.
#pragma once

#include "db/database.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// One gaze row as the data-quality report reads it (QualityQueries::scanGazesForQuality).
// Numbers are taken as stored; a text in a number column is read as the fixation filters read it.
struct QualityGazeRow {
    std::int64_t event_time = 0;
    std::optional<std::int64_t> session_id;   // absent unless a whole number
    std::optional<std::int64_t> system_time;  // a real cut toward zero; absent for NULL and what does not convert
    // Absent for NULL; not-a-number for a text that is not a decimal number or a form of
    // not-a-number or infinity (so that its sample is invalid).
    std::optional<double> x;
    std::optional<double> y;
    std::int64_t left_validation = 0;  // a real cut toward zero; 0 for NULL and what does not convert
    std::int64_t right_validation = 0;
    std::optional<std::int64_t> calibration_id;  // absent unless a whole number
};

// An event time whose ide_context rows name a source file (QualityQueries::getCodeGazesForQuality).
struct CodeGaze {
    std::int64_t event_time = 0;
    bool mapped = false;  // one of those rows has a source_token (NULL is none; "WHITESPACE" is one)
};

// A calibration point and a calibration sample as the data-quality report reads them; numbers
// as in QualityGazeRow, texts as stored (a number in a text column in its text form).
struct QualityCalibrationPoint {
    std::optional<std::int64_t> calibration_id;
    std::optional<std::string> point_id;
    std::optional<double> x;
    std::optional<double> y;
};
struct QualityCalibrationSample {
    std::optional<std::string> point_id;
    std::optional<double> left_x, left_y, left_validation;
    std::optional<double> right_x, right_y, right_validation;
};

class QualityQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // (session_id, participant_id) of every session, by session_id.
    std::vector<Row> getSessionsForQuality();
    // Every gaze row of the study, in event_time order, in one pass; the row is reused from one
    // call of `visit` to the next. Reports the event times passed through `progress`.
    void scanGazesForQuality(const std::function<void(const QualityGazeRow&)>& visit, const Progress& progress);
    // The event times of the ide_context rows whose source_file_path is neither NULL nor empty,
    // ascending, each once. Reports the rows read through `progress`.
    std::vector<CodeGaze> getCodeGazesForQuality(const Progress& progress);
    // Every calibration point and every calibration sample, each in table order.
    std::vector<QualityCalibrationPoint> getCalibrationPointsForQuality();
    std::vector<QualityCalibrationSample> getCalibrationSamplesForQuality();
};

}  // namespace velmor
