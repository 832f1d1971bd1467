#include "protocol/DifferingPages.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace
{
uint64_t PageOf(uint64_t address)
{
    return address / DIFF_PAGE_BYTES;
}

uint64_t PagesIn(uint64_t start, uint64_t end)
{
    return end > start ? PageOf(end - 1) - PageOf(start) + 1 : 0;
}

std::string RunText(const AddressRun& run)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X-0x%08X", run.start, run.start + run.length - 1);
    return text;
}

std::string SizeText(uint32_t length)
{
    return length % 1024 == 0 ? std::to_string(length / 1024) + " KiB" : std::to_string(length) + " bytes";
}
} // namespace

CPageSearch::CPageSearch(uint32_t start, uint32_t length, ImageRangeCrc image, unsigned limit)
    : m_image(std::move(image)), m_limit(limit)
{
    if (length > 0)
        m_pending.push_back({start, uint64_t(start) + length});
}

AddressRun CPageSearch::Half(int index) const
{
    const Span& half = m_halves[index];
    return {static_cast<uint32_t>(half.start), static_cast<uint32_t>(half.end - half.start)};
}

std::optional<AddressRun> CPageSearch::Next()
{
    if (m_done)
        return std::nullopt;
    if (m_asked >= 0)
        return Half(m_asked);
    // Breadth first: when the limit comes, what is left still covers every difference, only
    // less finely.
    while (!m_pending.empty())
    {
        const Span span = m_pending.front();
        const uint64_t pages = PagesIn(span.start, span.end);
        if (pages <= 1)
        {
            m_differing.push_back(span);
            m_pending.pop_front();
            continue;
        }
        if (m_found.requests + 2 > m_limit)
        {
            m_found.cutShort = true;
            break;
        }
        const uint64_t middle = (PageOf(span.start) + pages / 2) * DIFF_PAGE_BYTES;
        m_halves[0] = {span.start, middle};
        m_halves[1] = {middle, span.end};
        m_asked = 0;
        ++m_found.requests;
        return Half(0);
    }
    m_done = true;
    return std::nullopt;
}

void CPageSearch::Answer(std::optional<uint16_t> deviceCrc)
{
    if (m_asked < 0)
        return;
    if (!deviceCrc)
    {
        // A device that stopped answering will not answer the rest either.
        m_found.cutShort = true;
        m_done = true;
        m_asked = -1;
        return;
    }
    const AddressRun half = Half(m_asked);
    m_differs[m_asked] = *deviceCrc != m_image(half.start, half.length);
    if (m_asked == 0)
    {
        m_asked = 1;
        ++m_found.requests;
        return;
    }
    m_asked = -1;
    m_pending.pop_front();
    for (int i = 0; i < 2; ++i)
        if (m_differs[i])
            m_pending.push_back(m_halves[i]);
}

DifferingPages CPageSearch::Result() const
{
    DifferingPages found = m_found;
    std::vector<Span> differing = m_differing;
    differing.insert(differing.end(), m_pending.begin(), m_pending.end());
    std::sort(differing.begin(), differing.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (const Span& span : differing)
    {
        if (!merged.empty() && merged.back().end == span.start)
            merged.back().end = span.end;
        else
            merged.push_back(span);
    }
    for (const Span& span : merged)
    {
        found.runs.push_back(
            {static_cast<uint32_t>(span.start), static_cast<uint32_t>(span.end - span.start)});
        found.pages += static_cast<uint32_t>(PagesIn(span.start, span.end));
    }
    return found;
}

DifferingPages LocateDifferingPages(uint32_t start, uint32_t length, const DeviceRangeCrc& device,
                                    const ImageRangeCrc& image, unsigned limit)
{
    CPageSearch search(start, length, image, limit);
    while (const std::optional<AddressRun> range = search.Next())
        search.Answer(device(range->start, range->length));
    return search.Result();
}

std::vector<std::string> DifferingPagesLines(const DifferingPages& found)
{
    std::vector<std::string> lines;
    for (const AddressRun& run : found.runs)
        lines.push_back("Differs in " + RunText(run) + " (" + SizeText(run.length) + ")");
    // A search cut short leaves at least one span, so an empty list means it ran to its end.
    if (lines.empty())
    {
        lines.push_back("No page differs when asked again");
        return lines;
    }
    const std::string pages = std::to_string(found.pages) + (found.pages == 1 ? " page" : " pages");
    // "At most", because spans left unsplit count in full though some of their pages may match.
    if (found.cutShort)
        lines.back() += ", at most " + pages + " in all; the list is cut short after " +
                        std::to_string(found.requests) + " requests";
    else
        lines.back() += ", " + pages + " in all";
    return lines;
}

std::string DifferingRunsText(const DifferingPages& found)
{
    std::string text;
    for (const AddressRun& run : found.runs)
        text += (text.empty() ? "" : " ") + RunText(run);
    return text;
}
