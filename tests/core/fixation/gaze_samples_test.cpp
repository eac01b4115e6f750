/*
 * Holds the compact gaze sample to the fuller RawGaze: both are built from the same rows and must
 * agree on values, on what is absent and on the error for a bad row. A sample keeps numbers in
 * place of texts, and the TextTable it was read with is needed to turn them back. The last test
 * makes a gaze vector from samples, with entries that are positions in the sample list.
 */
#include "core/gaze_rows.h"
#include "fixation/gaze_samples.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace velmor;
using namespace velmor::test;

namespace {

// The system time is ten times the event number, so it differs from row to row. Source line,
// column and syntactic context are fixed, and the tests vary the rest.
Row locatedRow(std::int64_t event, Value x, Value y, Value token, Value xpath) {
    Row row = gazeRow(Value(event), std::move(x), std::move(y), Value(event * 10));
    row[kSourceFileLine] = Value(std::int64_t{4});
    row[kSourceFileCol] = Value(7.9);  // a real is truncated
    row[kSourceToken] = std::move(token);
    row[kSourceTokenXpath] = std::move(xpath);
    row[kSourceTokenSyntacticContext] = Value("unit->name");
    return row;
}

// The compact sample of a row holds what RawGaze holds of it, by the same rules.
TEST(GazeSample, AgreesWithRawGazeOnEveryRow) {
    const std::vector<Row> rows = {
        locatedRow(1, Value(12.5), Value("7"), Value("count"), Value("/unit[1]")),
        locatedRow(2, Value("NaN"), Value(3.0), Value(""), Value()),                  // invalid: no x
        locatedRow(3, Value(0.0), Value(0.0), Value(std::int64_t{42}), Value(" ")),   // a number as text
        with(locatedRow(4, Value(1.0), Value(2.0), Value("a"), Value("b")), kLeftValidation, Value()),
        with(with(locatedRow(5, Value("inf"), Value(2.0), Value("a"), Value("b")), kLeftPupil, Value("nan")),
             kSourceFileLine, Value()),
        with(locatedRow(6, Value(-1.0), Value(2.0), Value("a"), Value("b")), kRightPupil, Value()),
    };
    TextTable texts;
    GazeSampleReader reader(texts);
    // One reader serves all the rows, so anything it wrongly kept from the row before would show
    // up as a difference.
    for (const Row& row : rows) {
        const RawGaze raw(row);
        const GazeSample sample = reader.read(row);
        SCOPED_TRACE(*raw.event_time);
        EXPECT_EQ(sample.isValid(), raw.isValid());
        if (raw.isValid()) {
            EXPECT_EQ(sample.x, *raw.x);
            EXPECT_EQ(sample.y, *raw.y);
        }
        EXPECT_TRUE(sample.has(GazeSample::kEventTime));
        EXPECT_EQ(sample.event_time, *raw.event_time);
        EXPECT_EQ(sample.system_time_milliseconds, *raw.system_time_milliseconds);
        // NaN is unequal even to itself, so two NaN diameters would fail a plain comparison. Row 5
        // brings one in on the left.
        EXPECT_EQ(std::isnan(sample.left_pupil_diameter), std::isnan(*raw.left_pupil_diameter));
        if (!std::isnan(sample.left_pupil_diameter)) {
            EXPECT_EQ(sample.left_pupil_diameter, *raw.left_pupil_diameter);
        }
        EXPECT_EQ(sample.right_pupil_diameter, *raw.right_pupil_diameter);
        // The sample marks a missing line with a flag rather than an optional. Row 5 has its line
        // blanked to reach this case.
        EXPECT_EQ(sample.has(GazeSample::kLine), raw.source_file_line.has_value());
        if (raw.source_file_line) {
            EXPECT_EQ(sample.source_file_line, *raw.source_file_line);
        }
        EXPECT_EQ(sample.source_file_col, *raw.source_file_col);
        EXPECT_EQ(texts.optionalText(sample.gaze_target), raw.gaze_target);
        EXPECT_EQ(texts.optionalText(sample.source_token), raw.source_token);
        EXPECT_EQ(texts.optionalText(sample.source_token_xpath), raw.source_token_xpath);
        EXPECT_EQ(texts.optionalText(sample.source_token_syntactic_context), raw.source_token_syntactic_context);
    }
}

TEST(GazeSample, EqualTextsShareOneNumberWhateverCameBetween) {
    TextTable texts;
    GazeSampleReader reader(texts);
    const auto token = [&](const char* text) {
        return reader.read(locatedRow(1, Value(1.0), Value(1.0), Value(text), Value())).source_token;
    };
    const auto a = token("alpha");
    EXPECT_EQ(token("alpha"), a);
    const auto b = token("beta");
    EXPECT_NE(b, a);
    EXPECT_EQ(token("alpha"), a);
    // An empty text counts as absent, not as a text of its own: it gets no entry in the table, so
    // the size below stays at four.
    EXPECT_EQ(token(""), TextTable::kAbsent);
    EXPECT_EQ(token("beta"), b);
    EXPECT_EQ(texts.text(a), "alpha");
    EXPECT_EQ(texts.size(), 4u) << "alpha, beta, the target and the syntactic context";
}

// The expected message is taken from RawGaze itself, so its wording can change without touching
// this test.
TEST(GazeSample, ABadRowFailsAsRawGazeFails) {
    const Row bad = with(locatedRow(7, Value(1.0), Value(1.0), Value("a"), Value()), kX, Value("left"));
    std::string expected;
    try {
        RawGaze raw(bad);
    } catch (const VelmorError& e) {
        expected = e.what();
    }
    // Stops here if RawGaze accepted the row, since an empty message would leave nothing to
    // compare with.
    ASSERT_FALSE(expected.empty());
    TextTable texts;
    try {
        gazeSampleOf(bad, texts);
        ADD_FAILURE() << "accepted";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

TEST(GazeSample, GazeVectorRepeatsTheLastValidSample) {
    TextTable texts;
    std::vector<GazeSample> samples;
    for (const Row& row : {invalidRow(1, 0), gazeRow(Value(std::int64_t{2}), Value(5.0), Value(6.0), Value(std::int64_t{10})),
                           invalidRow(3, 20), gazeRow(Value(std::int64_t{4}), Value(7.0), Value(8.0), Value(std::int64_t{30}))})
        samples.push_back(gazeSampleOf(row, texts));
    // The leading invalid row has nothing to repeat and is dropped, so four samples give three
    // entries. The entry for invalid sample 2 points back to sample 1, the last valid one before
    // it.
    const SampleGazeVector v = gazeVectorOf(samples);
    EXPECT_EQ(v.entries, (std::vector<std::size_t>{1, 1, 3}));
    EXPECT_EQ(v.positions.x, (std::vector<double>{5, 5, 7}));
    EXPECT_EQ(v.positions.y, (std::vector<double>{6, 6, 8}));
}

}  // namespace
