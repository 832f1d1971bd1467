#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where a failed verify differs, found by asking the device for the CRCs of halves of the range
// and halving again where they differ. Flash pages are 1 KiB on address boundaries; the ranges
// asked for are whole pages clipped to the verify range, never anything outside it.
constexpr uint32_t DIFF_PAGE_BYTES = 1024;
// Verify requests one search may send: a stuck byte in the whole 5 MiB window takes 26.
constexpr unsigned DIFF_REQUEST_LIMIT = 48;

struct AddressRun
{
    uint32_t start = 0;
    uint32_t length = 0;
    bool operator==(const AddressRun&) const = default;
};

struct DifferingPages
{
    // Ascending, adjacent ones merged. Each holds at least one differing byte; when the search
    // was cut short a run may also hold pages that match.
    std::vector<AddressRun> runs;
    uint32_t pages = 0;    // pages the runs touch
    bool cutShort = false; // the request limit was reached, or a request went unanswered
    unsigned requests = 0; // verify requests sent
};

// The device's CRC of [start, start + length), or nothing when it did not answer.
using DeviceRangeCrc = std::function<std::optional<uint16_t>(uint32_t start, uint32_t length)>;
// The file's CRC of the same range.
using ImageRangeCrc = std::function<uint16_t(uint32_t start, uint32_t length)>;

// Narrows down [start, start + length), a range whose CRC is known to differ, breadth first,
// with at most `limit` requests, one request at a time: Next names the range to ask the device
// for, Answer takes its CRC (none: no answer), until Next has nothing more to ask.
class CPageSearch
{
public:
    CPageSearch(uint32_t start, uint32_t length, ImageRangeCrc image, unsigned limit = DIFF_REQUEST_LIMIT);
    std::optional<AddressRun> Next();
    void Answer(std::optional<uint16_t> deviceCrc);
    // The pages found; cut short when it ends before Next has run out.
    DifferingPages Result() const;

private:
    // Half-open, in 64 bits: a range may end at 2^32.
    struct Span
    {
        uint64_t start;
        uint64_t end;
    };
    AddressRun Half(int index) const;

    ImageRangeCrc m_image;
    unsigned m_limit;
    std::deque<Span> m_pending;
    std::vector<Span> m_differing;
    Span m_halves[2] = {};
    bool m_differs[2] = {};
    int m_asked = -1; // the half awaiting its answer; -1: none
    bool m_done = false;
    DifferingPages m_found;
};

// The same search with the device asked through `device`, blocking.
DifferingPages LocateDifferingPages(uint32_t start, uint32_t length, const DeviceRangeCrc& device,
                                    const ImageRangeCrc& image, unsigned limit = DIFF_REQUEST_LIMIT);

// The operator's lines: "Differs in 0x9D001000-0x9D0013FF (1 KiB)", one a run, the last with
// the page count, and a word when the list is cut short.
std::vector<std::string> DifferingPagesLines(const DifferingPages& found);
// The runs as "0x9D001000-0x9D0013FF", separated by spaces, for JSON and the record.
std::string DifferingRunsText(const DifferingPages& found);
