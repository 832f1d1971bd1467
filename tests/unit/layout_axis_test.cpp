// The caption layout's axis, as both windows place their controls with it: edges move only as
// far as captions need, and order, alignment and gaps hold.
#include "dialog/LayoutAxis.h"
#include "support/NamedCases.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
// One axis of the layout, with the dialog manager's rounding for a base unit of 6 pixels.
int ToPixels(int units)
{
    return (units * 6 + 2) / 4;
}

struct AxisCase
{
    const char* name;
    std::vector<CLayoutAxis::Span> spans;
    int extent;
    std::vector<std::pair<int, int>> shifts; // edge, how far it moved
};

const AxisCase AXES[] = {
    {"captions_that_fit_move_nothing",
     {{10, 20, 30}, {30, 10, 15}},
     60,
     {{10, 0}, {30, 0}, {40, 0}, {60, 0}}},
    {"a_grown_span_pushes_every_later_edge",
     {{10, 20, 40}, {40, 10, 0}},
     60,
     {{10, 0}, {30, 10}, {40, 10}, {50, 10}, {60, 10}}},
    {"controls_sharing_an_edge_stay_aligned",
     {{0, 30, 60}, {30, 20, 0}, {30, 10, 0}},
     60,
     {{30, 15}, {40, 15}, {50, 15}}},
    {"a_gap_keeps_its_width", {{0, 10, 30}, {14, 6, 0}}, 30, {{10, 15}, {14, 15}, {20, 15}}},
    {"needs_in_a_row_add_up", {{0, 10, 30}, {10, 10, 30}}, 30, {{10, 15}, {20, 30}, {30, 30}}},
    {"a_long_span_over_a_grown_one_moves_with_it",
     {{0, 10, 30}, {0, 40, 0}},
     50,
     {{10, 15}, {40, 15}, {50, 15}}},
    {"a_span_stretched_by_another_needs_no_more", {{0, 10, 30}, {5, 10, 25}}, 30, {{10, 15}, {15, 15}}},
    // One unit maps to 2 pixels as a length, but its edges at 1 and 2 lie 1 pixel apart.
    {"a_span_short_by_rounding_between_its_edges", {{1, 1, 2}}, 4, {{1, 0}, {2, 1}, {4, 1}}},
};

class LayoutAxisTest : public ::testing::TestWithParam<AxisCase>
{
};

TEST_P(LayoutAxisTest, MovesEdgesOnlyAsFarAsCaptionsNeed)
{
    const AxisCase& c = GetParam();
    const CLayoutAxis axis(c.spans, c.extent, ToPixels);
    for (const auto& [edge, shift] : c.shifts)
    {
        EXPECT_EQ(axis.Shift(edge), shift) << "edge " << edge;
    }
    EXPECT_EQ(axis.Extent(), ToPixels(c.extent) + axis.Shift(c.extent));
    for (const CLayoutAxis::Span& span : c.spans)
    {
        EXPECT_GE(axis.Length(span.begin, span.length), span.need) << "span at " << span.begin;
        EXPECT_GE(axis.Position(span.begin + span.length) - axis.Position(span.begin), span.need)
            << "span at " << span.begin << ", by its edges";
        EXPECT_EQ(axis.Position(span.begin), ToPixels(span.begin) + axis.Shift(span.begin));
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, LayoutAxisTest, ::testing::ValuesIn(AXES), CaseName);
} // namespace
