/*
 * Checks the measures that compare readings of source code with tables of small inputs and
 * hand-worked results. The first tests call the sequence, entropy and quantile functions directly.
 * The run tests build short fixation lists, send them through measureRun and compareRun, and pass
 * several such results on to runPairs. The group tests skip that path and fill in run results by
 * hand, so that each summary can be worked out from a few numbers. Most numbers are compared as
 * four-place text, where an empty string stands for a measure that has no value.
 */
#include "measures/compare_measures.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::measures;

namespace {

// A number as the tables write it, or "" for nothing.
std::string shown(const std::optional<double>& v) { return v ? fourPlaces(*v) : ""; }

// Only neighbouring repeats are merged, so 5 5 7 5 keeps its second visit to 5 and becomes 5 7 5.
// It is not a removal of duplicates.
TEST(CompareDefinitions, CollapseRepeats) {
    EXPECT_EQ(collapseRepeats(Sequence{}), Sequence{});
    EXPECT_EQ(collapseRepeats(Sequence{5, 5, 7, 5}), (Sequence{5, 7, 5}));
    EXPECT_EQ(collapseRepeats(Sequence{3, 3, 3}), Sequence{3});
}

// The alignment (Needleman–Wunsch, +1/−1/−1, over the longer length) and the Levenshtein
// similarity of the same pairs; the expected values were computed by a full-table reference.
TEST(CompareDefinitions, AlignmentAndLevenshteinSimilarity) {
    // Score and distance are whole numbers; alignment is the score over the longer length, and
    // similarity is 1 minus the distance over that length. For 1 2 3 4 against 2 3 4 5, three
    // matches and two gaps score 1, so alignment is 1/4, while two edits give 1 - 2/4 = 0.5. Two
    // empty sequences have no length to divide by and therefore no value, though score and
    // distance are still 0.
    const struct {
        const char* label;
        Sequence a, b;
        std::string alignment, similarity;
        std::int64_t score, distance;
    } cases[] = {
        {"both empty", {}, {}, "", "", 0, 0},
        {"one empty", {}, {1, 2}, "-1.0000", "0.0000", -2, 2},
        {"equal", {1, 2, 3}, {1, 2, 3}, "1.0000", "1.0000", 3, 0},
        {"one gap", {1, 2, 3}, {1, 3}, "0.3333", "0.6667", 1, 1},
        {"one gap, the other way", {1, 3}, {1, 2, 3}, "0.3333", "0.6667", 1, 1},
        {"reversed, odd", {1, 2, 3}, {3, 2, 1}, "-0.3333", "0.3333", -1, 2},
        {"reversed, five", {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, "-0.6000", "0.2000", -3, 4},
        {"shifted by one", {1, 2, 3, 4}, {2, 3, 4, 5}, "0.2500", "0.5000", 1, 2},
        {"nothing in common", {1, 2}, {3, 4}, "-1.0000", "0.0000", -2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shown(alignment(c.a, c.b)), c.alignment);
        EXPECT_EQ(shown(levenshteinSimilarity(c.a, c.b)), c.similarity);
        EXPECT_EQ(alignmentScore(c.a, c.b), c.score);
        EXPECT_EQ(editDistance(c.a, c.b), c.distance);
    }
    // Repeats are collapsed before aligning: 5 5 7 5 reads as 5 7 5.
    EXPECT_EQ(shown(alignment(collapseRepeats(Sequence{5, 5, 7, 5}), Sequence{5, 7})), "0.3333");
}

// Both entropies are divided by the log of the number of distinct AOIs, so 1.0000 means evenly
// spread, and fewer than two distinct AOIs give no value. The transition entropy weights each AOI
// by its outgoing transitions, not by its visits. In 1 2 2 1 1 2 2 1, AOI 1 is left three times,
// split 2 to 1 (0.9183), and AOI 2 four times, split evenly (1.0), which gives 3/7 · 0.9183 + 4/7
// · 1.0 = 0.9650.
TEST(CompareDefinitions, Entropies) {
    const struct {
        const char* label;
        Sequence aois;
        std::string stationary, transition;
    } cases[] = {
        {"empty", {}, "", ""},
        {"one AOI", {4, 4, 4}, "", ""},
        {"two AOIs in turn", {1, 2, 1, 2}, "1.0000", "0.0000"},
        {"two AOIs evenly, either next", {1, 2, 2, 1, 1, 2, 2, 1}, "1.0000", "0.9650"},
        {"a fixed cycle of three", {1, 2, 3, 1, 2, 3}, "1.0000", "0.0000"},
        {"uneven", {1, 1, 2, 3, 1, 2}, "0.9206", "0.3476"},
        {"large numbers are names only", {900, 7, 900, 7}, "1.0000", "0.0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Entropies e = entropies(c.aois);
        EXPECT_EQ(shown(e.stationary), c.stationary);
        EXPECT_EQ(shown(e.transition), c.transition);
    }
}

// R's quantile(type = 7): an even and an odd number of values, ties, one value.
TEST(CompareDefinitions, SummaryWithRsQuantileType7) {
    // The quantile position is (n - 1) · p in the sorted values, with linear interpolation between
    // neighbours. For 4 1 3 2 the first quartile sits at 3 · 0.25 = 0.75, between 1 and 2, which
    // is 1.75. The standard deviation divides by n - 1: the squared deviations sum to 5, and the
    // root of 5/3 is 1.2910. A single value thus has a mean and quartiles but no deviation.
    const struct {
        const char* label;
        std::vector<double> values;
        std::size_t runs;
        std::string mean, sd, median, q1, q3;
    } cases[] = {
        {"none", {}, 0, "", "", "", "", ""},
        {"one", {3}, 1, "3.0000", "", "3.0000", "3.0000", "3.0000"},
        {"even", {4, 1, 3, 2}, 4, "2.5000", "1.2910", "2.5000", "1.7500", "3.2500"},
        {"odd", {5, 3, 1, 4, 2}, 5, "3.0000", "1.5811", "3.0000", "2.0000", "4.0000"},
        {"odd, between values", {0.1, 0.5, 0.2}, 3, "0.2667", "0.2082", "0.2000", "0.1500", "0.3500"},
        {"ties", {2, 2, 2, 7}, 4, "3.2500", "2.5000", "2.0000", "2.0000", "3.2500"},
        {"negative", {-0.25, 1.0}, 2, "0.3750", "0.8839", "0.3750", "0.0625", "0.6875"},
    };
    // The values go in unsorted in several cases, so summarize has to order them before it takes
    // quantiles.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Summary s = summarize(c.values);
        EXPECT_EQ(s.runs, c.runs);
        EXPECT_EQ(shown(s.mean), c.mean);
        EXPECT_EQ(shown(s.sd), c.sd);
        EXPECT_EQ(shown(s.median), c.median);
        EXPECT_EQ(shown(s.q1), c.q1);
        EXPECT_EQ(shown(s.q3), c.q3);
    }
    // Here the values are passed already in ascending order. Position 9 · 0.25 = 2.25 lies a
    // quarter of the way from 3 to 4, and 9 · 0.75 = 6.75 three quarters of the way from 7 to 8.
    const std::vector<double> sorted = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_DOUBLE_EQ(quantileType7(sorted, 0.25), 3.25);
    EXPECT_DOUBLE_EQ(quantileType7(sorted, 0.75), 7.75);
}

TEST(CompareDefinitions, FourPlacesNeverNegativeZero) {
    EXPECT_EQ(fourPlaces(-0.0), "0.0000");
    EXPECT_EQ(fourPlaces(-0.00004), "0.0000");
    EXPECT_EQ(fourPlaces(-0.00005), "-0.0001");  // the double lies just beyond the half
    EXPECT_EQ(fourPlaces(0.125), "0.1250");
    EXPECT_EQ(fourPlaces(2.0 / 3.0), "0.6667");
}

// --- A run's reading ---

const std::string kA = "//src:unit[@filename='a.java']";
const std::string kB = "//src:unit[@filename='b.java']";

// One fixation in short form. A null token or category and an empty xpath mean that the record's
// field is left unset, which differs from setting it to an empty string.
struct Fix {
    std::optional<std::int64_t> line, column;
    const char* token;
    const char* category;
    std::string xpath;
};

// Turns the short forms into records with order numbers from 1 and the same duration for each, so
// that no expected value in these tests comes from differing durations.
std::vector<FixationRecord> records(const std::vector<Fix>& fixes) {
    std::vector<FixationRecord> out;
    std::int64_t order = 0;
    for (const Fix& f : fixes) {
        FixationRecord& r = out.emplace_back();
        r.order = ++order;
        r.duration = 100;
        r.line = f.line;
        r.column = f.column;
        if (f.token) r.token = f.token;
        if (f.category) r.syntactic_category = f.category;
        if (!f.xpath.empty()) r.xpath = f.xpath;
    }
    return out;
}

class CompareRun : public ::testing::Test {
protected:
    std::map<std::string, std::vector<std::string>> units = {
        {"a.java", {"int a;\n", " \t\n", "  b = a;\n", "c();\n"}},
        {"b.java", {"x = 1;\n"}},
    };
    // The lookup ignores its second argument and returns a pointer into units, or null for a file
    // that is not there. It captures the fixture and is used to initialise code, so units and
    // unit_lines must stay declared before code.
    UnitLines unit_lines = [this](const std::string& file, const std::string&) -> const std::vector<std::string>* {
        const auto found = units.find(file);
        return found == units.end() ? nullptr : &found->second;
    };
    CodeFiles code{unit_lines};
    // One numbering serves all runs of a test, because runPairs sets token sequences of different
    // runs against each other and equal numbers must mean equal tokens.
    TokenNumbers tokens;

    // Goes through both stages as one step: measureRun reads the sequence, then compareRun works
    // on that reading and the same sequence. Each result carries run id 7, so a test that needs
    // distinct ids must change them afterwards.
    RunComparison compare(const std::vector<FixationRecord>& sequence, const GivenOrders& given = {}) {
        RunInfo info;
        info.run_id = 7;
        info.participant_id = "P1";
        const RunReading reading = measureRun(info, sequence, unit_lines);
        return compareRun(reading, sequence, code, given, tokens);
    }
};

TEST_F(CompareRun, SequencesEntropiesAndTransitions) {
    const auto sequence = records({
        {1, 5, "a", "unit->decl->name", kA + "/src:decl/src:name"},
        {1, 5, "a", "unit->decl->name", kA + "/src:decl/src:name"},
        {1, 1, "x", "unit->expr_stmt", kB + "/src:expr_stmt"},        // another file between
        {1, 1, "int", "unit->decl->type", kA + "/src:decl/src:type"},  // the same line again: collapsed
        {2, 2, "WHITESPACE", "unit", kA},                              // a blank line: no line
        {3, 3, "b", "unit->expr_stmt->name", kA + "/src:expr_stmt/src:name"},
        {9, 1, "x", nullptr, kA},                                      // past the last line
        {std::nullopt, std::nullopt, nullptr, nullptr, ""},            // off the code
        {4, 1, "c", "unit->call->name", kA + "/src:call/src:name"},
        {3, 7, "a", "unit->expr_stmt->name", kA + "/src:expr_stmt/src:name"},
    });
    // The given order equals the story order of a.java on purpose, so both alignments below must
    // agree; b.java gets no given order.
    const RunComparison run = compare(sequence, {{"a.java", {1, 3, 4}}});
    ASSERT_EQ(run.files.size(), 2u);

    const FileOrder& a = run.files[0];
    EXPECT_EQ(a.file, "a.java");
    // Of the ten fixations, one is on b.java and one is off the code. The other eight count for
    // a.java, even those on the blank line and past the last line, which add nothing to the line
    // sequence.
    EXPECT_EQ(a.fixations, 8);
    EXPECT_EQ(a.lines, (Sequence{1, 3, 4, 3}));
    EXPECT_EQ(a.tokens.size(), 5u);  // a, int, b, c, a on line 3: the two "a"s are two AOIs
    EXPECT_NE(a.tokens[0], a.tokens[4]);
    // Story order: the non-blank lines 1 to 4 are 1 3 4; three matches and a gap over 4.
    EXPECT_EQ(shown(a.story_alignment), "0.5000");
    EXPECT_EQ(shown(a.given_alignment), "0.5000");
    // Lines 1 1 1 3 4 3, uncollapsed: the visit to b.java does not break a pair.
    EXPECT_EQ(shown(a.line_entropy.stationary), "0.9206");
    EXPECT_EQ(shown(a.line_entropy.transition), "0.3476");
    // Categories name name type unit name name name, the blank's "unit" included.
    EXPECT_EQ(shown(a.category_entropy.stationary), "0.7248");
    // The fixation without a category is skipped here, and its neighbours on a.java form a pair.
    // Of six pairs, four start at name and split 3 to 1, so the value is 4/6 · 0.8113 over log2 3.
    EXPECT_EQ(shown(a.category_entropy.transition), "0.3412");

    const FileOrder& b = run.files[1];
    EXPECT_EQ(b.file, "b.java");
    EXPECT_EQ(b.fixations, 1);
    EXPECT_EQ(b.lines, Sequence{1});
    EXPECT_EQ(shown(b.story_alignment), "1.0000");
    EXPECT_EQ(shown(b.given_alignment), "");  // no given order for the file
    EXPECT_EQ(shown(b.line_entropy.stationary), "");

    // Pairs of consecutive fixations that both have a category, whatever their files.
    std::vector<std::string> transitions;
    for (const CategoryTransition& t : run.transitions)
        transitions.push_back(t.from + ">" + t.to + " " + std::to_string(t.count) + " " + fourPlaces(t.share));
    EXPECT_EQ(transitions, (std::vector<std::string>{"expr_stmt>type 1 1.0000", "name>expr_stmt 1 0.3333",
                                                     "name>name 2 0.6667", "type>unit 1 1.0000",
                                                     "unit>name 1 1.0000"}));
}

TEST_F(CompareRun, RepeatsAcrossAnotherFileCollapseAndUnknownFilesHaveNoLines) {
    const auto sequence = records({
        {1, 5, "a", "unit->decl->name", kA + "/src:decl/src:name"},
        {1, 1, "x", "unit->expr_stmt", kB + "/src:expr_stmt"},
        {1, 5, "a", "unit->decl->name", kA + "/src:decl/src:name"},
        {1, 1, "q", "unit", "//src:unit[@filename='gone.java']/src:name"},
    });
    const RunComparison run = compare(sequence);
    ASSERT_EQ(run.files.size(), 3u);
    EXPECT_EQ(run.files[0].lines, Sequence{1});   // 5, another file, 5 gives 5
    EXPECT_EQ(run.files[0].tokens.size(), 1u);
    EXPECT_EQ(run.files[1].file, "b.java");
    EXPECT_EQ(run.files[2].file, "gone.java");    // on the file, but the archive has no line of it
    EXPECT_EQ(run.files[2].fixations, 1);
    // The lookup returns null for gone.java, so its fixation is counted but gives no line, and
    // without lines there is no story order to align with.
    EXPECT_TRUE(run.files[2].lines.empty());
    EXPECT_EQ(shown(run.files[2].story_alignment), "");
}

// A pair needs a line sequence on the same file in both runs. Runs 0 and 1 share a.java, runs 1
// and 2 share b.java, and run 3 only looked at a blank line, so it pairs with no one.
TEST_F(CompareRun, PairsOfRunsOnEachFile) {
    std::vector<RunComparison> runs;
    runs.push_back(compare(records({{1, 5, "a", "unit", kA}, {3, 3, "b", "unit", kA}, {4, 1, "c", "unit", kA}})));
    runs.push_back(compare(records({{1, 5, "a", "unit", kA}, {4, 1, "c", "unit", kA}, {1, 1, "x", "unit", kB}})));
    runs.push_back(compare(records({{1, 1, "x", "unit", kB}})));
    runs.push_back(compare(records({{2, 1, "WHITESPACE", "unit", kA}})));  // no line sequence on a.java
    runs[1].run.run.run_id = 8;
    const std::vector<RunPair> pairs = runPairs(runs);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].file, "a.java");
    // The members a and b are positions in the runs vector, not run ids.
    EXPECT_EQ(pairs[0].a, 0u);
    EXPECT_EQ(pairs[0].b, 1u);
    EXPECT_EQ(fourPlaces(pairs[0].line_similarity), "0.6667");  // 1 3 4 against 1 4
    EXPECT_EQ(fourPlaces(pairs[0].line_alignment), "0.3333");
    EXPECT_EQ(shown(pairs[0].token_similarity), "0.6667");
    EXPECT_EQ(pairs[0].cells, 2u * 3 * 2 + 3 * 2);
    EXPECT_EQ(pairs[1].file, "b.java");
    EXPECT_EQ(pairs[1].a, 1u);
    EXPECT_EQ(pairs[1].b, 2u);
    EXPECT_EQ(fourPlaces(pairs[1].line_similarity), "1.0000");
}

// --- Groups ---

RunComparison groupRun(std::int64_t id, const char* participant, std::vector<FileOrder> files, std::int64_t fixations,
                       std::int64_t saccades, std::int64_t forward) {
    // Fills in only the counts the run measures below are checked on. The ids sit two levels down,
    // in the run info inside the reading.
    RunComparison run;
    run.run.run.run_id = id;
    run.run.run.participant_id = participant;
    run.run.fixations = fixations;
    run.run.saccades_on_code = saccades;
    run.run.forward = forward;
    run.files = std::move(files);
    return run;
}

// Measures not set here stay without a value, which is why given_alignment later shows zero runs.
FileOrder fileOrder(const char* file, std::int64_t fixations, std::optional<double> story) {
    FileOrder f;
    f.file = file;
    f.fixations = fixations;
    f.story_alignment = story;
    return f;
}

TEST(CompareGroups, SummariesPerGroupFileAndOverFiles) {
    const std::vector<RunComparison> runs = {
        groupRun(1, "P1", {fileOrder("a", 10, 0.5), fileOrder("b", 30, -0.5)}, 40, 4, 1),
        groupRun(2, "P2", {fileOrder("a", 20, 1.0)}, 20, 0, 0),  // no saccade: no shares
        groupRun(3, "P3", {fileOrder("b", 5, std::nullopt)}, 5, 2, 2),
        groupRun(4, "P4", {fileOrder("a", 5, 0.0)}, 5, 1, 1),  // in no group
    };
    // P4 is missing from the groups and P9 has no run, so neither may leave a trace in the rows.
    const Groups groups = {{"P1", "g"}, {"P2", "g"}, {"P3", "h"}, {"P9", "k"}};
    const std::vector<GroupRow> rows = groupRows(runs, groups);
    // g: 8 order measures over the files, on a and on b, then 11 run measures; h: over the files
    // and on b.
    ASSERT_EQ(rows.size(), 8u * 3 + 11 + 8u * 2 + 11);

    // Rows are looked up by group/table/measure/file. The file part is empty for rows over all
    // files and for run measures, so those keys end in a slash.
    std::map<std::string, std::string> shown_rows;
    std::vector<std::string> order;
    for (const GroupRow& row : rows) {
        std::string cells;
        for (const std::string& cell : groupCells(row)) cells += (cells.empty() ? "" : ",") + cell;
        order.push_back(row.group + "/" + row.table + "/" + row.measure + "/" + row.file);
        shown_rows[order.back()] = cells;
    }
    // Within a group the order measures come first, each with its row over the files and then one
    // per file. The run measures of g therefore start at 8 · 3 = 24, and group h at 24 + 11 = 35.
    EXPECT_EQ(order[0], "g/order_measures/fixations/");
    EXPECT_EQ(order[1], "g/order_measures/fixations/a");
    EXPECT_EQ(order[2], "g/order_measures/fixations/b");
    EXPECT_EQ(order[3], "g/order_measures/line_sequence_length/");
    EXPECT_EQ(order[24], "g/run_measures/fixations/");
    EXPECT_EQ(order[35], "h/order_measures/fixations/");

    // Over the files, per run the mean weighted by fixations: run 1 (10 · 0.5 + 30 · −0.5) / 40.
    EXPECT_EQ(shown_rows["g/order_measures/story_alignment/"], "g,order_measures,story_alignment,,2,0.3750,0.8839,0.3750,0.0625,0.6875");
    EXPECT_EQ(shown_rows["g/order_measures/story_alignment/a"], "g,order_measures,story_alignment,a,2,0.7500,0.3536,0.7500,0.6250,0.8750");
    EXPECT_EQ(shown_rows["g/order_measures/story_alignment/b"], "g,order_measures,story_alignment,b,1,-0.5000,,-0.5000,-0.5000,-0.5000");
    // Fixations weighted by themselves: (10² + 30²) / 40 = 25 and 20.
    EXPECT_EQ(shown_rows["g/order_measures/fixations/"], "g,order_measures,fixations,,2,22.5000,3.5355,22.5000,21.2500,23.7500");
    // A measure without any value still gets its row, with 0 runs and empty cells, so the set of
    // rows depends on the files and runs of a group and not on which values exist.
    EXPECT_EQ(shown_rows["g/order_measures/given_alignment/a"], "g,order_measures,given_alignment,a,0,,,,,");
    // Run 2 has no saccade and drops out instead of counting as 0, leaving run 1 alone with 1/4
    // and no standard deviation.
    EXPECT_EQ(shown_rows["g/run_measures/forward_share/"], "g,run_measures,forward_share,,1,0.2500,,0.2500,0.2500,0.2500");
    EXPECT_EQ(shown_rows["g/run_measures/fixations/"], "g,run_measures,fixations,,2,30.0000,14.1421,30.0000,25.0000,35.0000");
    EXPECT_EQ(shown_rows["h/order_measures/story_alignment/"], "h,order_measures,story_alignment,,0,,,,,");
    EXPECT_EQ(shown_rows["h/run_measures/forward_share/"], "h,run_measures,forward_share,,1,1.0000,,1.0000,1.0000,1.0000");
    EXPECT_EQ(shown_rows.count("k/run_measures/fixations/"), 0u);  // a group without runs has no rows
    // Group h never looked at file a, so it has no rows for it, although other groups do. The
    // check uses count because operator[] would insert the missing key.
    EXPECT_EQ(shown_rows.count("h/order_measures/fixations/a"), 0u);
}

TEST(CompareTables, ColumnsWithAndWithoutGroups) {
    const auto join = [](const std::vector<std::string>& columns) {
        std::string text;
        for (const auto& c : columns) text += (text.empty() ? "" : ",") + c;
        return text;
    };
    EXPECT_EQ(join(orderColumns(false)),
              "run_id,session_id,participant_id,filter,file,fixations,line_sequence_length,story_alignment,"
              "given_alignment,line_entropy_stationary,line_entropy_transition,category_entropy_stationary,"
              "category_entropy_transition");
    // The first 47 characters reach just past the group column, which shows that it goes between
    // filter and file.
    EXPECT_EQ(join(orderColumns(true)).substr(0, 47), "run_id,session_id,participant_id,filter,group,f");
    // A pair has two runs, so groups add two columns here, one for each side.
    EXPECT_EQ(join(similarityColumns(true)),
              "file,run_a,run_b,participant_a,participant_b,group_a,group_b,line_similarity,line_alignment,"
              "token_similarity");
    EXPECT_EQ(join(similarityColumns(false)),
              "file,run_a,run_b,participant_a,participant_b,line_similarity,line_alignment,token_similarity");
    EXPECT_EQ(join(transitionColumns(true)), "run_id,session_id,participant_id,filter,group,from,to,count,share");
    EXPECT_EQ(join(groupColumns()), "group,table,measure,file,runs,mean,sd,median,q1,q3");
}

}  // namespace
