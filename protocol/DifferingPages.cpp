/*
 * Narrows a stretch of memory down to the pages where device and image disagree, by comparing
 * 16-bit checksums of ever smaller halves. Spans still to be split wait in a queue; single pages,
 * and whatever is still queued at an early stop, are sorted, joined and counted into the result.
 * The text functions only format that result.
 */
#include "protocol/DifferingPages.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace
{
// Half-open, in 64 bits: a range may end at 2^32.
struct Span
{
    uint64_t start;
    uint64_t end;
};

uint64_t PageOf(uint64_t address)
{
    return address / DIFF_PAGE_BYTES;
}

// Counts pages touched, not bytes divided: two bytes either side of a page boundary make 2.
uint64_t PagesIn(const Span& span)
{
    return span.end > span.start ? PageOf(span.end - 1) - PageOf(span.start) + 1 : 0;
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

// The range as a whole is taken to differ and is not asked about: one within a single page is
// reported without any request.
DifferingPages LocateDifferingPages(uint32_t start, uint32_t length, const DeviceRangeCrc& device,
                                    const ImageRangeCrc& image, unsigned limit)
{
    DifferingPages found;
    if (length == 0)
        return found;
    std::deque<Span> pending{{start, uint64_t(start) + length}};
    std::vector<Span> differing;
    // Breadth first: when the limit comes, what is left still covers every difference, only
    // less finely.
    while (!pending.empty())
    {
        const Span span = pending.front();
        const uint64_t pages = PagesIn(span);
        if (pages <= 1)
        {
            differing.push_back(span);
            pending.pop_front();
            continue;
        }
        // Both halves must fit the limit: with 4 of 5 requests used the search stops, and the span
        // stays queued to be reported whole.
        if (found.requests + 2 > limit)
        {
            found.cutShort = true;
            break;
        }
        // Cutting on a page boundary keeps a page from being counted in two spans: pages 4 to 8
        // are cut at 4 + 5 / 2 = 6, giving 4-5 and 6-8.
        const uint64_t middle = (PageOf(span.start) + pages / 2) * DIFF_PAGE_BYTES;
        const Span halves[2] = {{span.start, middle}, {middle, span.end}};
        bool differs[2] = {};
        bool answered = true;
        for (int i = 0; i < 2 && answered; ++i)
        {
            const auto halfStart = static_cast<uint32_t>(halves[i].start);
            const auto halfLength = static_cast<uint32_t>(halves[i].end - halves[i].start);
            ++found.requests;
            const std::optional<uint16_t> crc = device(halfStart, halfLength);
            answered = crc.has_value();
            differs[i] = answered && *crc != image(halfStart, halfLength);
        }
        if (!answered)
        {
            // A device that stopped answering will not answer the rest either.
            found.cutShort = true;
            break;
        }
        // Removed only once both halves are answered, so a half without an answer leaves the whole
        // span reported.
        pending.pop_front();
        for (int i = 0; i < 2; ++i)
            if (differs[i])
                pending.push_back(halves[i]);
    }
    differing.insert(differing.end(), pending.begin(), pending.end());
    // Spans finish at different depths, so out of address order, and the merge compares neighbours
    // only.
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
        found.pages += static_cast<uint32_t>(PagesIn(span));
    }
    return found;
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
