// compare.html: the comparisons of readers as a page that renders offline, its figures SVG
// written into it. Per file, the similarity matrix of the runs (cells shaded by the Levenshtein
// similarity of their line sequences, runs ordered by group, then participant) and each run's
// alignment with the story order as a dot per run, one row per group. Every figure is a
// focusable image with a text alternative and is followed by a table of its numbers, so that a
// keyboard and a screen reader reach all of it.
#pragma once

#include "measures/compare_measures.h"

#include <string>
#include <vector>

namespace velmor::compare_page {

// `runs` in ascending run id; `groups` the group of each (empty for a run in none), used only
// with `with_groups`; `pairs` the rows of run_similarity.csv.
std::string comparePageHtml(const std::vector<measures::RunComparison>& runs, const std::vector<std::string>& groups,
                            bool with_groups, const std::vector<measures::RunPair>& pairs);

}  // namespace velmor::compare_page
