#pragma once
// One axis of a dialog template, where captions that need more room than their control has
// push the edges after them along: the one layout of both windows' captions. Toolkit-free: it
// sees dialog units and pixels only.
#include <functional>
#include <map>
#include <vector>

class CLayoutAxis
{
public:
    struct Span
    {
        int begin;  // dialog units
        int length; // dialog units
        int need;   // pixels the span must have; 0 when its template size will do
    };

    // `toPixels` maps dialog units to pixels as the dialog manager does (positions and
    // lengths alike), `extent` is the dialog's size on this axis.
    CLayoutAxis(const std::vector<Span>& spans, int extent, const std::function<int(int)>& toPixels);

    // How far an edge moved: 0 for every edge when each span's need fits, so that the
    // controls stay where the dialog manager put them. An edge never moves less than the one
    // before it, so order, alignment and the gaps between edges all hold.
    int Shift(int edge) const;

    // Where an edge lies: a toolkit that places controls by their edges takes a span as
    // Position(begin) to Position(end), the dialog manager as Position(begin) and Length.
    int Position(int edge) const { return m_toPixels(edge) + Shift(edge); }
    int Length(int begin, int length) const
    {
        return m_toPixels(length) + Shift(begin + length) - Shift(begin);
    }
    int Extent() const { return Position(m_extent); }

private:
    std::function<int(int)> m_toPixels;
    int m_extent;
    std::map<int, int> m_shifts; // by edge in dialog units
};
