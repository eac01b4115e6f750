/*
 * Checks how stored gaze values turn into a RawGaze, which samples pass as valid, how a row list
 * becomes a gaze vector, and how a fixation derives its fields from its gaze set. Conversion cases
 * mostly start from one good row and replace a single column, so a failure points at that column.
 * The parameterized suites carry a name in each case, and that name also becomes the suffix of the
 * test name. The fixation tests must fill gaze_set before calling calculateDatebaseFields, because
 * the fields are derived from the members present at that call. Parameter checks at the end
 * compare exact message texts.
 */
#include "core/gaze_rows.h"
#include "fixation/fixation_data.h"
#include "fixation/fixation_settings.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace velmor;
using namespace velmor::test;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// The event time 7 is more than filler: the bad-row tests search error messages for "event time
// 7", so changing it here breaks them.
Row baseRow() { return gazeRow(Value(std::int64_t{7}), Value(10.0), Value(20.0), Value(std::int64_t{1000})); }

// --- Row conversion ---------------------------------------------------------------------------

struct RealCase {
    const char* name;
    GazeColumn column;
    Value stored;
    // The optional return type also accepts a lambda that yields a plain number, so one test body
    // can read members of either kind.
    std::function<std::optional<double>(const RawGaze&)> field;
    // nullopt demands an absent value, which differs from 0.0: a null x is absent, while a null
    // pupil reads as 0.0.
    std::optional<double> expected;  // NaN compares as NaN
};

// Cases show their names in test listings.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealConversion : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealConversion, ReadsStoredValue) {
    const auto& c = GetParam();
    const RawGaze gaze(with(baseRow(), c.column, c.stored));
    const auto got = c.field(gaze);
    // Must be an ASSERT: it ends the test on a mismatch, so the dereferences below are reached
    // with both optionals filled.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) return;
    // NaN is unequal to itself, so a plain equality check would fail even on the right result.
    if (std::isnan(*c.expected))
        EXPECT_TRUE(std::isnan(*got));
    else
        EXPECT_EQ(*got, *c.expected);
}

const auto gx = [](const RawGaze& g) { return g.x; };
const auto gy = [](const RawGaze& g) { return g.y; };
const auto leftPupilField = [](const RawGaze& g) { return g.left_pupil_diameter; };

// Number texts may have blanks around them (" 7 " gives 7), but an empty text counts as no value.
// NaN and infinity are accepted in any mix of case and with a sign, whereas the payload form
// "nan(1)" is refused in the BadRow cases. Case names must be unique and free of blanks and
// punctuation, since they become test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealConversion,
    ::testing::Values(
        RealCase{"RealAsIs", kX, Value(12.25), gx, 12.25},
        RealCase{"IntegerAsReal", kX, Value(std::int64_t{512}), gx, 512.0},
        RealCase{"NullAbsent", kX, Value(), gx, std::nullopt},
        RealCase{"DecimalText", kX, Value("12.5"), gx, 12.5},
        RealCase{"ExponentText", kY, Value("1.5e3"), gy, 1500.0},
        RealCase{"SignedText", kY, Value("+4"), gy, 4.0},
        RealCase{"NegativeText", kY, Value("-0.25"), gy, -0.25},
        RealCase{"BlanksAround", kX, Value(" 7 "), gx, 7.0},
        RealCase{"EmptyTextIsNoValue", kX, Value(""), gx, std::nullopt},
        RealCase{"NaNText", kX, Value("NaN"), gx, std::nan("")},
        RealCase{"SignedNaNText", kX, Value("-nan"), gx, std::nan("")},
        RealCase{"InfText", kX, Value("INF"), gx, kInf},
        RealCase{"InfinityMixedCase", kX, Value("+InFiNiTy"), gx, kInf},
        RealCase{"NegativeInfinity", kY, Value("-infinity"), gy, -kInf},
        RealCase{"PupilNullIsZero", kLeftPupil, Value(), leftPupilField, 0.0},
        RealCase{"PupilText", kLeftPupil, Value("4.5"), leftPupilField, 4.5},
        RealCase{"PupilNaNText", kLeftPupil, Value("nan"), leftPupilField, std::nan("")}),
    [](const auto& p) { return std::string(p.param.name); });

struct WholeCase {
    const char* name;
    GazeColumn column;
    Value stored;
    // Serves optional and plain integer members alike, as in RealCase.
    std::function<std::optional<std::int64_t>(const RawGaze&)> field;
    std::optional<std::int64_t> expected;
};

// Cases show their names in test listings.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeConversion : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeConversion, ReadsStoredValue) {
    const auto& c = GetParam();
    // Comparing the optionals directly covers absence too: two empty ones are equal, and an empty
    // one differs from 0. No NaN branch is needed for integers.
    EXPECT_EQ(c.field(RawGaze(with(baseRow(), c.column, c.stored))), c.expected);
}

const auto eventTimeField = [](const RawGaze& g) { return g.event_time; };
const auto systemTimeField = [](const RawGaze& g) { return g.system_time_milliseconds; };
const auto leftValidation = [](const RawGaze& g) { return g.left_validation; };
const auto lineField = [](const RawGaze& g) { return g.source_file_line; };

// Reals lose their fraction toward zero: -12.9 gives -12, where rounding down would give -13. The
// first case needs more than 32 bits, so a narrowing on the way would show. A null event time or
// line stays absent, but a null validation reads as 0, which the validity rule then treats as an
// eye without data.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeConversion,
    ::testing::Values(
        WholeCase{"Integer", kEventTime, Value(std::int64_t{123456789012}), eventTimeField, 123456789012},
        WholeCase{"EventTimeNullAbsent", kEventTime, Value(), eventTimeField, std::nullopt},
        WholeCase{"RealTruncated", kSystemTime, Value(1500.9), systemTimeField, 1500},
        WholeCase{"NegativeRealTowardZero", kSystemTime, Value(-12.9), systemTimeField, -12},
        WholeCase{"ValidationNullIsZero", kLeftValidation, Value(), leftValidation, 0},
        WholeCase{"ValidationRealTruncated", kLeftValidation, Value(0.7), leftValidation, 0},
        WholeCase{"LineNullAbsent", kSourceFileLine, Value(), lineField, std::nullopt},
        WholeCase{"LineEmptyTextAbsent", kSourceFileLine, Value(""), lineField, std::nullopt},
        WholeCase{"LineReal", kSourceFileLine, Value(42.0), lineField, 42}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RawGazeConversion, TextsTakenAsStoredEmptyAndNullAbsent) {
    Row row = baseRow();
    row[kGazeTarget] = Value("src/Main.java");
    row[kGazeTargetType] = Value("");
    row[kSourceToken] = Value();
    // A lone blank is kept as it is: text columns are not trimmed, unlike number texts.
    row[kSourceTokenXpath] = Value(" ");
    // An integer in a text column is taken as its decimal text, not refused.
    row[kSourceTokenSyntacticContext] = Value(std::int64_t{5});
    const RawGaze gaze(row);
    EXPECT_EQ(gaze.gaze_target, "src/Main.java");
    EXPECT_EQ(gaze.gaze_target_type, std::nullopt);
    EXPECT_EQ(gaze.source_token, std::nullopt);
    EXPECT_EQ(gaze.source_token_xpath, " ");
    EXPECT_EQ(gaze.source_token_syntactic_context, "5");
    // baseRow gives this column no text, so it shows the absent case for a column the test leaves
    // alone.
    EXPECT_EQ(gaze.group_id, std::nullopt);
}

struct BadRowCase {
    const char* name;
    // Holds a whole row instead of a column and a value, because one case needs a row with too few
    // values.
    Row row;
    // For TooFewValues this is the reported count instead of a column name.
    std::string columnText;  // the message names the column
};

// Cases show their names in test listings.
void PrintTo(const BadRowCase& c, std::ostream* os) { *os << c.name; }

class BadRow : public ::testing::TestWithParam<BadRowCase> {};

TEST_P(BadRow, ThrowsNamingEventTimeAndColumn) {
    const auto& c = GetParam();
    try {
        RawGaze gaze(c.row);
        // Reached when the constructor accepts the row. An exception of another type is not caught
        // here and fails the test as well.
        FAIL() << "expected a VelmorError";
    } catch (const VelmorError& e) {
        const std::string what = e.what();
        // The short row also begins with event time 7, so the message must name the event time
        // even when the other columns are missing.
        EXPECT_NE(what.find("event time 7"), std::string::npos) << what;
        EXPECT_NE(what.find(c.columnText), std::string::npos) << what;
    }
}

// Pairs with the accepted conversions above: "NaN" is fine in a real column but an error in a
// validation column, and a null system time is an error where a null event time is not. 1e30 lies
// far beyond the 64-bit range of about 9.2e18, so it must be refused before any cast to an
// integer, as must infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRow,
    ::testing::Values(
        BadRowCase{"WordInRealColumn", with(baseRow(), kX, Value("left")), "column x holds the text \"left\""},
        BadRowCase{"NaNWithPayload", with(baseRow(), kY, Value("nan(1)")), "column y"},
        BadRowCase{"HexText", with(baseRow(), kRightPupil, Value("0x10")), "column right_pupil_diameter"},
        BadRowCase{"TrailingJunk", with(baseRow(), kX, Value("12.5px")), "column x"},
        BadRowCase{"SystemTimeNull", with(baseRow(), kSystemTime, Value()), "column system_time"},
        BadRowCase{"SystemTimeText", with(baseRow(), kSystemTime, Value("noon")), "column system_time"},
        BadRowCase{"SystemTimeOutOfRange", with(baseRow(), kSystemTime, Value(1e30)), "column system_time"},
        BadRowCase{"SystemTimeInfinite", with(baseRow(), kSystemTime, Value(kInf)), "column system_time"},
        BadRowCase{"TextInValidation", with(baseRow(), kRightValidation, Value("NaN")), "column right_validation"},
        BadRowCase{"TextInLine", with(baseRow(), kSourceFileLine, Value("ten")), "column source_file_line"},
        BadRowCase{"TooFewValues", Row{Value(std::int64_t{7}), Value(1.0)}, "has 2 values"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RawGazeConversion, BadEventTimeIsNamedByItsStoredValue) {
    try {
        // Here the event time itself is unreadable, so the message quotes the stored text in its
        // place and then names event_time as the bad column.
        RawGaze gaze(with(baseRow(), kEventTime, Value("e1")));
        FAIL() << "expected a VelmorError";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("event time the text \"e1\": column event_time"), std::string::npos)
            << e.what();
    }
}

// --- Validity rule ----------------------------------------------------------------------------

struct ValidityCase {
    const char* name;
    Value x, y, left, right;
    bool valid;
};

// Cases show their names in test listings.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

class Validity : public ::testing::TestWithParam<ValidityCase> {};

// Sets the four columns the cases vary and checks the rule on the converted sample, so nulls and
// texts pass through conversion first. An empty x text, for instance, reaches the rule as an
// absent value.
TEST_P(Validity, FollowsRule) {
    const auto& c = GetParam();
    Row row = baseRow();
    row[kX] = c.x;
    row[kY] = c.y;
    row[kLeftValidation] = c.left;
    row[kRightValidation] = c.right;
    EXPECT_EQ(RawGaze(row).isValid(), c.valid);
}

const Value one(std::int64_t{1});
const Value zero(std::int64_t{0});

// A valid sample has both coordinates present, not NaN and not below zero, and at least one
// nonzero validation. -0.0 passes because it compares equal to zero, and positive infinity passes
// because there is no upper bound. RightEyeOnly uses 4 to show that the value need not be 1. Null
// validations read as 0, so BothEyesNull fails like BothEyesZero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validity,
    ::testing::Values(ValidityCase{"Ordinary", Value(5.0), Value(6.0), one, one, true},
                      ValidityCase{"OriginOneEye", Value(0.0), Value(0.0), one, zero, true},
                      ValidityCase{"RightEyeOnly", Value(1.0), Value(1.0), zero, Value(std::int64_t{4}), true},
                      ValidityCase{"NegativeZero", Value(-0.0), Value(3.0), one, one, true},
                      ValidityCase{"PositiveInfinity", Value("inf"), Value(3.0), one, one, true},
                      ValidityCase{"XNull", Value(), Value(3.0), one, one, false},
                      ValidityCase{"YNaNText", Value(3.0), Value("NaN"), one, one, false},
                      ValidityCase{"XEmptyText", Value(""), Value(3.0), one, one, false},
                      ValidityCase{"XBelowZero", Value(-0.5), Value(3.0), one, one, false},
                      ValidityCase{"YNegativeInfinity", Value(3.0), Value("-inf"), one, one, false},
                      ValidityCase{"BothEyesZero", Value(3.0), Value(3.0), zero, zero, false},
                      ValidityCase{"BothEyesNull", Value(3.0), Value(3.0), Value(), Value(), false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RawGazeValidity, SampleWithoutRowIsNeverValid) {
    // A default-constructed sample has no coordinates and no system time, so code may hold one
    // without a row and still get false from isValid.
    const RawGaze none;
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.x.has_value());
    EXPECT_FALSE(none.system_time_milliseconds.has_value());
}

// --- Gaze vector ------------------------------------------------------------------------------

TEST(BuildRawGazeVector, InvalidRowsRepeatLastValidSampleAndLeadingOnesAreDropped) {
    // Traced through: row 1 has no valid sample before it and is dropped, A is kept, rows 3 and 4
    // become A again, and B follows. The result is A, A, A, B.
    const std::vector<Row> rows = {
        invalidRow(1, 0),
        gazeRow(Value(std::int64_t{2}), Value(10.0), Value(10.0), Value(std::int64_t{20})),  // A
        invalidRow(3, 40),
        with(invalidRow(4, 60), kX, Value("NaN")),
        gazeRow(Value(std::int64_t{5}), Value(30.0), Value(10.0), Value(std::int64_t{80})),  // B
    };
    const GazeVector v = buildRawGazeVector(rows);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0]->event_time, 2);
    // Compares pointers: the repeated slots must share A's object, not hold copies. A gaze set
    // later relies on this identity to count a repeated sample once.
    EXPECT_EQ(v[0], v[1]);
    EXPECT_EQ(v[0], v[2]);
    EXPECT_EQ(v[3]->event_time, 5);
    EXPECT_NE(v[2], v[3]);
}

TEST(BuildRawGazeVector, SamplesOutliveTheVectorWhileHeld) {
    std::vector<Row> rows;
    // Rows 0, 3, 6 and so on are invalid. Row 0 is dropped and the other invalid ones are filled,
    // so 49 of the 50 rows yield an entry.
    for (std::int64_t i = 0; i < 50; ++i)
        rows.push_back(i % 3 == 0 ? invalidRow(i, i)
                                  : gazeRow(Value(i), Value(static_cast<double>(i)), Value(2.0), Value(i)));
    // Declared outside the block so that it survives the vector, which is destroyed at the closing
    // brace.
    GazePtr kept;
    {
        const GazeVector v = buildRawGazeVector(rows);
        ASSERT_EQ(v.size(), 49u);  // the leading invalid row is dropped
        kept = v[10];
    }
    // With row 0 dropped, index 10 belongs to row 11. Since 11 % 3 is 2, that row is valid and
    // holds its own event time.
    EXPECT_EQ(kept->event_time, 11);
    EXPECT_EQ(kept->gaze_target, "Main.java");
}

TEST(BuildRawGazeVector, AllInvalidOrNoRowsGiveEmptyVector) {
    // With no valid sample to repeat, nothing can fill the slots, so the result is empty rather
    // than a list of null pointers.
    EXPECT_TRUE(buildRawGazeVector({invalidRow(1, 0), invalidRow(2, 20)}).empty());
    EXPECT_TRUE(buildRawGazeVector({}).empty());
}

TEST(BuildRawGazeVector, BadRowFailsEvenWhenInvalid) {
    // The second row would merely be replaced by the first sample, yet its unreadable validation
    // must still throw: each row is converted before its validity is judged.
    const std::vector<Row> rows = {
        gazeRow(Value(std::int64_t{1}), Value(1.0), Value(1.0), Value(std::int64_t{0})),
        with(invalidRow(2, 20), kLeftValidation, Value("x")),
    };
    EXPECT_THROW(buildRawGazeVector(rows), VelmorError);
}

// --- Gaze set ---------------------------------------------------------------------------------

TEST(GazeSet, HoldsDistinctObjectsInInsertionOrder) {
    const Row row = baseRow();
    auto a = std::make_shared<RawGaze>(row);
    auto b = std::make_shared<RawGaze>(row);  // equal fields, another object
    auto c = std::make_shared<RawGaze>(row);
    GazeSet set;
    // Repeats are ignored and keep the place of the first insertion, so b, a, a, c, b, a leaves b,
    // a, c.
    for (const auto& g : {b, a, a, c, b, a}) set.insert(g);
    ASSERT_EQ(set.size(), 3u);
    std::vector<GazePtr> order(set.begin(), set.end());
    EXPECT_EQ(order, (std::vector<GazePtr>{b, a, c}));
    EXPECT_TRUE(set.contains(c.get()));
    // Has the same field values as the members but its own address, so a lookup by value would
    // wrongly find it.
    const RawGaze outsider(row);
    EXPECT_FALSE(set.contains(&outsider));
}

TEST(GazeSet, LargeSetsKeepIdentityAndOrder) {
    // Enough members for the indexed search, inserted twice over in another order.
    std::vector<GazePtr> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(std::make_shared<RawGaze>(baseRow()));
    GazeSet set;
    for (const auto& g : samples) set.insert(g);
    // 7919 shares no factor with 1000, so the steps visit each index exactly once in scattered
    // order: 0, 919, 838 and so on. Each of these second insertions must leave size and order
    // unchanged.
    for (std::size_t i = 0; i < samples.size(); ++i) set.insert(samples[(i * 7919) % samples.size()]);
    ASSERT_EQ(set.size(), samples.size());
    // This form of std::equal takes the second range's length on faith, so the size assertion
    // before it must stop the test on a mismatch.
    EXPECT_TRUE(std::equal(set.begin(), set.end(), samples.begin()));
    for (const auto& g : samples) EXPECT_TRUE(set.contains(g.get()));
    const RawGaze outsider;
    EXPECT_FALSE(set.contains(&outsider));
    // A null pointer is a permitted question and is simply not a member.
    EXPECT_FALSE(set.contains(nullptr));
}

// --- Stored fields of a fixation ----------------------------------------------------------------

GazePtr gazeSample(std::int64_t event, std::int64_t millis, const std::string& target = "Main.java",
                   Value lineValue = Value(), Value leftPupilValue = Value(3.0)) {
    // Both coordinates are fixed because the fixation tests below vary only times, target, line
    // and left pupil. The right pupil keeps the value gazeRow gives it.
    Row row = gazeRow(Value(event), Value(10.0), Value(10.0), Value(millis));
    row[kGazeTarget] = Value(target);
    row[kSourceFileLine] = std::move(lineValue);
    row[kLeftPupil] = std::move(leftPupilValue);
    return std::make_shared<RawGaze>(row);
}

// Inserts in the order given, which matters when location keys tie, and passes repeated pointers
// to the set, which drops them.
Fixation fixationOf(const std::vector<GazePtr>& gazes) {
    Fixation f;
    for (const auto& g : gazes) f.gaze_set.insert(g);
    f.calculateDatebaseFields();
    return f;
}

TEST(CalculateDatebaseFields, PupilAverageCountsNaNAndNullAsNothingButDivides) {
    const Fixation f = fixationOf({gazeSample(1, 0, "T", Value(), Value(3.0)), gazeSample(2, 10, "T", Value(), Value("NaN")),
                                   gazeSample(3, 20, "T", Value(), Value())});
    // NaN and null add 0 but still count as members: (3 + 0 + 0) / 3 = 1.
    EXPECT_DOUBLE_EQ(f.left_pupil_diameter, 1.0);
    // The right pupils were left at their usual 3.0, so one eye's gaps do not affect the other
    // eye's average.
    EXPECT_DOUBLE_EQ(f.right_pupil_diameter, 3.0);
}

TEST(CalculateDatebaseFields, DurationIsSpanOfSystemTimesAndStartIsEarliestEventTime) {
    // The samples are out of time order on purpose. The span is 140 - 100 = 40, while last minus
    // first would give 20, and the earliest event time, 10, sits in the middle sample.
    const Fixation f = fixationOf({gazeSample(12, 100), gazeSample(10, 140), gazeSample(11, 120)});
    EXPECT_EQ(f.duration, 40);
    EXPECT_EQ(f.fixation_event_time, 10);
}

TEST(CalculateDatebaseFields, RepeatedSampleCountsOnce) {
    auto a = gazeSample(1, 0, "T", Value(), Value(2.0));
    auto b = gazeSample(2, 30, "T", Value(), Value(4.0));
    const Fixation f = fixationOf({a, a, a, b});
    EXPECT_EQ(f.gaze_set.size(), 2u);
    EXPECT_DOUBLE_EQ(f.left_pupil_diameter, 3.0);  // (2 + 4) / 2, not (3 * 2 + 4) / 4
}

TEST(CalculateDatebaseFields, InvalidMembersAreSkipped) {
    auto a = gazeSample(5, 100, "T", Value(), Value(2.0));
    // Its event time 1 and system time 0 would turn the start into 1 and the duration into 100 if
    // it were counted.
    auto bad = std::make_shared<RawGaze>(invalidRow(1, 0));
    const Fixation f = fixationOf({bad, a});
    EXPECT_EQ(f.fixation_event_time, 5);
    EXPECT_EQ(f.duration, 0);
    EXPECT_DOUBLE_EQ(f.left_pupil_diameter, 2.0);
}

// Each sample votes for its location key, and the most frequent key supplies the fields. On a tie,
// the key met first wins, even if another reaches the count earlier: in A, B, B, A the key B gets
// its second vote before A does, yet A wins.
TEST(CalculateDatebaseFields, MajorityKeyWinsAndTiesGoToFirstMet) {
    const Value l1(std::int64_t{1});
    const Value l2(std::int64_t{2});
    EXPECT_EQ(fixationOf({gazeSample(1, 0, "K1", l1), gazeSample(2, 1, "K2", l2), gazeSample(3, 2, "K2", l2)}).target, "K2");
    EXPECT_EQ(fixationOf({gazeSample(1, 0, "K1", l1), gazeSample(2, 1, "K2", l2)}).target, "K1");
    // The same tie with the insertion order swapped shows that position decides, not the name or
    // the line number.
    EXPECT_EQ(fixationOf({gazeSample(1, 0, "K2", l2), gazeSample(2, 1, "K1", l1)}).target, "K2");
    // A later key must be strictly more frequent to win.
    EXPECT_EQ(fixationOf({gazeSample(1, 0, "A"), gazeSample(2, 1, "B"), gazeSample(3, 2, "B"), gazeSample(4, 3, "A")}).target, "A");
    // The key is the whole location: same target, other line is another key.
    const Fixation f = fixationOf({gazeSample(1, 0, "T", l1), gazeSample(2, 1, "T", l2), gazeSample(3, 2, "T", l2)});
    EXPECT_EQ(f.source_file_line, 2);
}

TEST(CalculateDatebaseFields, LocationFieldsOfTheWinningKey) {
    Row row = gazeRow(Value(std::int64_t{1}), Value(1.0), Value(1.0), Value(std::int64_t{0}));
    row[kGazeTarget] = Value("src/Main.java");
    row[kSourceFileLine] = Value(std::int64_t{12});
    row[kSourceFileCol] = Value(std::int64_t{5});
    row[kSourceToken] = Value("count");
    row[kSourceTokenXpath] = Value("/src:unit[1]/src:name[1]");
    row[kSourceTokenSyntacticContext] = Value("unit->name");
    // A single sample wins unopposed, so each location field must come straight from its row.
    const Fixation f = fixationOf({std::make_shared<RawGaze>(row)});
    EXPECT_EQ(f.target, "src/Main.java");
    EXPECT_EQ(f.source_file_line, 12);
    EXPECT_EQ(f.source_file_col, 5);
    EXPECT_EQ(f.token, "count");
    EXPECT_EQ(f.xpath, "/src:unit[1]/src:name[1]");
    EXPECT_EQ(f.syntactic_category, "unit->name");

    // Empty line and column give absent ones; an empty target (absent and empty alike) is absent.
    Row bare = with(row, kGazeTarget, Value(""));
    bare[kSourceFileLine] = Value();
    bare[kSourceFileCol] = Value();
    bare[kSourceToken] = Value();
    const Fixation g = fixationOf({std::make_shared<RawGaze>(bare)});
    EXPECT_EQ(g.target, std::nullopt);
    EXPECT_EQ(g.source_file_line, std::nullopt);
    EXPECT_EQ(g.source_file_col, std::nullopt);
    EXPECT_EQ(g.token, std::nullopt);
}

TEST(CalculateDatebaseFields, AbsentAndEmptyTextsShareAKey) {
    auto b = std::make_shared<RawGaze>(with(baseRow(), kSourceToken, Value("x")));
    auto a = std::make_shared<RawGaze>(baseRow());  // token absent
    RawGaze emptyToken(baseRow());
    // Must be set after construction, because reading an empty text from a row would already have
    // made it absent.
    emptyToken.source_token = std::string();  // a sample built in code may hold an empty text
    auto c = std::make_shared<RawGaze>(emptyToken);
    // Two of three samples have no token: that key wins over the first-met "x".
    EXPECT_EQ(fixationOf({b, a, c}).token, std::nullopt);
}

TEST(CalculateDatebaseFields, SecondCallGivesSameFields) {
    Fixation f;
    f.gaze_set.insert(gazeSample(3, 10, "T", Value(), Value(2.0)));
    f.gaze_set.insert(gazeSample(4, 30, "T", Value(), Value(4.0)));
    f.calculateDatebaseFields();
    // Must start over from the set: adding onto the first result would push the average of (2 + 4)
    // / 2 = 3 higher.
    f.calculateDatebaseFields();
    EXPECT_DOUBLE_EQ(f.left_pupil_diameter, 3.0);
    EXPECT_EQ(f.fixation_event_time, 3);
    EXPECT_EQ(f.duration, 20);
}

TEST(CalculateDatebaseFields, NoValidSampleLeavesInitialValues) {
    Fixation f;
    // The set is not empty but has no valid member, so the averages must not divide by a count of
    // zero.
    f.gaze_set.insert(std::make_shared<RawGaze>());
    f.calculateDatebaseFields();
    EXPECT_EQ(f.target, std::nullopt);
    EXPECT_EQ(f.left_pupil_diameter, 0.0);
    EXPECT_EQ(f.duration, 0);
    EXPECT_EQ(f.fixation_event_time, 0);
}

// --- Filter parameters ------------------------------------------------------------------------

TEST(FilterParameters, UndefinedValuesAreRefusedByName) {
    // Runs a check and returns its error text, or an empty text when nothing is thrown, so a
    // missing refusal shows up as a mismatch with the expected message.
    const auto message = [](const auto& check) -> std::string {
        try {
            check();
        } catch (const VelmorError& e) {
            return e.what();
        }
        return "";
    };
    // The same rule and wording as the fixation command's check of its settings.
    EXPECT_EQ(message([] { validateBasicParameters(0, 35, 40); }), "Window Size must be at least 1");
    // The other two arguments are acceptable, so the message must name the peak. The exact limit
    // is 1: 0 is refused here and 1 passes below.
    EXPECT_EQ(message([] { validateBasicParameters(4, 35, 0); }), "Peak must be at least 1");
    EXPECT_EQ(message([] { validateBasicParameters(4, 35, -5); }), "Peak must be at least 1");
    EXPECT_EQ(message([] { validateIdtParameters(125, 0); }), "Duration Window must be at least 1");

    // Defined outcomes pass as they are.
    EXPECT_NO_THROW(validateBasicParameters(1, 0, 1));
    // A negative middle argument is let through: the check bounds the window size and the peak,
    // not this value.
    EXPECT_NO_THROW(validateBasicParameters(4, -35, 40));
    EXPECT_NO_THROW(validateIdtParameters(-1, 1));
    // Negative values pass for both arguments here, so callers cannot count on this check to keep
    // them positive.
    EXPECT_NO_THROW(validateIvtParameters(-50, -80));
}

}  // namespace
