#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../frame_runs.h"
#include "edit/cut.h"

namespace {

frames cut_list(const frames& values) {
    frames list = values;
    list.push_back(-1);
    return list;
}

frames source_of(const cut_plan& plan) {
    frames out;
    for_each_source_frame(plan, [&](int32_t position, int32_t source) {
        EXPECT_EQ(position, static_cast<int32_t>(out.size()));
        out.push_back(source);
    });
    return out;
}

frames junctions_of(const cut_plan& plan) {
    return frames(plan.junctions, plan.junctions + plan.junction_count);
}

struct plan_case {
    const char* name;
    int32_t n;
    frames points;
    bool keep;
    int32_t current;
    frames source;
    frames junctions;
    bool kept;
    int32_t new_current;
};

void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

class PlanCutCases : public testing::TestWithParam<plan_case> {};

TEST_P(PlanCutCases, GivesSequenceJunctionsAndCurrentFrame) {
    const plan_case& c = GetParam();
    cut_plan plan;
    plan_cut(c.n, cut_list(c.points).data(), c.keep, c.current, &plan);
    EXPECT_EQ(source_of(plan), c.source);
    EXPECT_EQ(plan.new_count, static_cast<int32_t>(c.source.size()));
    EXPECT_EQ(junctions_of(plan), c.junctions);
    EXPECT_EQ(plan.current_kept, c.kept);
    EXPECT_EQ(plan.new_current, c.new_current);
}

// The in-place compaction depends on these: entries ascend strictly and none lies before its
// target position; a junction list starts at 0.
TEST_P(PlanCutCases, SourceSequenceCanBeCompactedInPlace) {
    const plan_case& c = GetParam();
    cut_plan plan;
    plan_cut(c.n, cut_list(c.points).data(), c.keep, c.current, &plan);
    frames source = source_of(plan);
    for (size_t i = 0; i < source.size(); ++i) {
        EXPECT_GE(source[i], static_cast<int32_t>(i));
        EXPECT_LT(source[i], c.n);
        if (i > 0) {
            EXPECT_GT(source[i], source[i - 1]);
        }
    }
    ASSERT_GE(plan.junction_count, 1);
    EXPECT_EQ(plan.junctions[0], 0);
    if (plan.new_count > 0) {
        EXPECT_GE(plan.new_current, 0);
        EXPECT_LT(plan.new_current, plan.new_count);
    }
}

const plan_case plan_cases[] = {
    {"TwoRangesKeepOff", 300, {10, 20, 100, 200}, false, 150,
     join({span(10, 19), span(100, 199)}), {0, 10, 110}, true, 60},
    {"TwoRangesKeepOn", 300, {10, 20, 100, 200}, true, 150,
     join({span(10, 20), span(100, 200)}), {0, 11, 112}, true, 61},
    {"UnpairedInRunsToTheEnd", 300, {10, 20, 250}, false, 0,
     join({span(10, 19), span(250, 299)}), {0, 10, 60}, false, 0},
    {"SingleInPoint", 300, {100}, false, 100, span(100, 299), {0, 200}, true, 0},
    {"LastRangeClippedAndThinned", 300, {0, 50, 299}, true, 0,
     join({span(0, 50), {299}}), {0, 51}, true, 0},
    {"ThreeRanges", 300, {10, 20, 100, 200, 250, 260}, false, 150,
     join({span(10, 19), span(100, 199), span(250, 259)}), {0, 10, 110, 120}, true, 60},
    {"OneFrameRangesKeepOffNotThinned", 300, {10, 11, 20, 21}, false, 20, {10, 20},
     {0, 1, 2}, true, 1},
    {"TwoFrameRangesKeepOn", 300, {10, 11, 20, 21}, true, 21, {10, 11, 20, 21}, {0, 2, 4},
     true, 3},
    // Ranges at or beyond the frame count copy nothing but keep their junction entry.
    {"RangesBeyondTheEnd", 300, {10, 20, 280, 400, 500, 600, 700}, false, 15,
     join({span(10, 19), span(280, 299)}), {0, 10, 30, 30, 30}, true, 5},
    {"OutPointBeyondTheEndKeepOn", 300, {290, 5000}, true, 299, span(290, 299), {0, 10},
     true, 9},
    {"ClippedOneFrameThenEmptyKeepOn", 300, {299, 400, 500, 600}, true, 0, {299}, {0, 1},
     false, 0},
    // The old current frame outside every kept range.
    {"CurrentBeforeAllRanges", 300, {10, 20, 100, 200}, false, 3,
     join({span(10, 19), span(100, 199)}), {0, 10, 110}, false, 0},
    {"CurrentBetweenRanges", 300, {10, 20, 100, 200}, false, 50,
     join({span(10, 19), span(100, 199)}), {0, 10, 110}, false, 10},
    {"CurrentAtOutPointKeepOff", 300, {10, 20, 100, 200}, false, 20,
     join({span(10, 19), span(100, 199)}), {0, 10, 110}, false, 10},
    {"CurrentAfterAllRanges", 300, {10, 20, 100, 200}, false, 250,
     join({span(10, 19), span(100, 199)}), {0, 10, 110}, false, 109},
    {"CurrentPastAnEmptyRange", 300, {10, 20, 350, 360}, false, 320, span(10, 19),
     {0, 10, 10}, false, 9},
    {"CurrentAtOutPointKeepOn", 300, {10, 20}, true, 20, span(10, 20), {0, 11}, true, 10},
    // Nothing kept: every range lies beyond the end.
    {"NothingKept", 300, {300, 400}, false, 10, {}, {0, 0}, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cut, PlanCutCases, testing::ValuesIn(plan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of consecutive junctions loses every second value: the entry that moves into a freed
// place is not compared with the one before it. Only an unsorted list (which the cut list never
// is) gives such a run, so the rule is shown on one.
TEST(PlanCut, ThinningSkipsTheEntryThatMovesForward) {
    cut_plan plan;
    plan_cut(10, cut_list({9, 20, 9, 20, 9, 20, 9, 20}).data(), true, 0, &plan);
    EXPECT_EQ(plan.new_count, 4);
    EXPECT_EQ(junctions_of(plan), (frames{0, 2, 4}));  // from 0, 1, 2, 3, 4

    plan_cut(10, cut_list({9, 20, 9, 20, 9, 20, 9, 20}).data(), false, 0, &plan);
    EXPECT_EQ(junctions_of(plan), (frames{0, 1, 2, 3, 4}));  // keep off: never thinned
}

// 1024 values: the ranges 4k .. 4k for k = 0 .. 511 (keep off).
frames one_frame_ranges() {
    frames points;
    for (int32_t k = 0; k < 512; ++k) {
        points.push_back(4 * k);
        points.push_back(4 * k + 1);
    }
    return points;
}

TEST(PlanCut, FullCutListGives513Junctions) {
    frames points = one_frame_ranges();
    cut_plan plan;
    plan_cut(3000, cut_list(points).data(), false, 1000, &plan);
    EXPECT_EQ(plan.range_count, 512);
    EXPECT_EQ(plan.new_count, 512);
    ASSERT_EQ(plan.junction_count, 513);
    for (int32_t i = 0; i < 513; ++i) EXPECT_EQ(plan.junctions[i], i);
    EXPECT_TRUE(plan.current_kept);
    EXPECT_EQ(plan.new_current, 250);
}

// The reader stops after 1024 values even when no terminator follows them.
TEST(PlanCut, ReadsAtMost1024Values) {
    frames points = one_frame_ranges();
    points.push_back(5000);  // would be an unpaired IN if it were read
    points.push_back(-1);
    cut_plan plan;
    plan_cut(6000, points.data(), false, 0, &plan);
    EXPECT_EQ(plan.range_count, 512);
    EXPECT_EQ(plan.new_count, 512);
}

}  // namespace
