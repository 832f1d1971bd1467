#include "dialog/LayoutAxis.h"

#include <algorithm>
#include <iterator>

CLayoutAxis::CLayoutAxis(const std::vector<Span>& spans, int extent, const std::function<int(int)>& toPixels)
    : m_toPixels(toPixels), m_extent(extent)
{
    m_shifts[0] = 0;
    m_shifts[extent] = 0;
    std::multimap<int, const Span*> byEnd;
    for (const Span& span : spans)
    {
        m_shifts[span.begin] = 0;
        m_shifts[span.begin + span.length] = 0;
        if (span.need > 0)
        {
            byEnd.emplace(span.begin + span.length, &span);
        }
    }
    // From the first edge on: each keeps at least the shift of the one before, and the end of
    // a span that needs more than its template pixels moves out far enough. A span's begin
    // lies before its end, so its shift is final by then.
    int carried = 0;
    for (auto& [edge, shift] : m_shifts)
    {
        shift = carried;
        const auto [first, last] = byEnd.equal_range(edge);
        for (auto it = first; it != last; ++it)
        {
            const Span& span = *it->second;
            // A span's pixels are its mapped length where the dialog manager places it, and
            // the distance of its mapped edges where a toolkit does: each gets its need.
            const int pixels =
                std::min(toPixels(span.length), toPixels(span.begin + span.length) - toPixels(span.begin));
            shift = std::max(shift, m_shifts.at(span.begin) + span.need - pixels);
        }
        carried = shift;
    }
}

int CLayoutAxis::Shift(int edge) const
{
    const auto it = m_shifts.upper_bound(edge);
    // An edge between known ones moves with the one before it.
    return it == m_shifts.begin() ? 0 : std::prev(it)->second;
}
