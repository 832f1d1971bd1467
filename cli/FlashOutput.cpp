#include "cli/FlashOutput.h"
#include "cli/Terminal.h"
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <nlohmann/json.hpp>

namespace
{
// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3661.2 gives
// "1:01:01". Hours appear only from 3600 seconds on.
std::string FormatDuration(double seconds)
{
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// Rounds down, so 100 appears only once everything is done: 1999 of 2000 gives 99. An empty total
// counts as complete, which also avoids a division by zero.
int Percent(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 100;
    if (done >= total)
        return 100;
    return static_cast<int>(done * 100 / total);
}

// Takes a double because it formats rates as well as byte counts. The unit is chosen before
// rounding: 1536 gives "1.5 KiB", while 1023.6 still shows as "1024 B".
std::string FormatBytes(double bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

} // namespace

struct CJsonLine::Object
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
};

CJsonLine::CJsonLine(std::string_view type) : m_object(std::make_unique<Object>())
{
    Text("type", type);
}

CJsonLine::CJsonLine(const CJsonLine& other) : m_object(std::make_unique<Object>(*other.m_object)) {}

CJsonLine& CJsonLine::operator=(const CJsonLine& other)
{
    if (this != &other)
        m_object = std::make_unique<Object>(*other.m_object);
    return *this;
}

CJsonLine::CJsonLine(CJsonLine&& other) noexcept = default;
CJsonLine& CJsonLine::operator=(CJsonLine&& other) noexcept = default;
CJsonLine::~CJsonLine() = default;

CJsonLine& CJsonLine::Text(std::string_view key, std::string_view value)
{
    m_object->json[std::string(key)] = std::string(value);
    return *this;
}

CJsonLine& CJsonLine::Number(std::string_view key, long long value)
{
    m_object->json[std::string(key)] = value;
    return *this;
}

CJsonLine& CJsonLine::Bool(std::string_view key, bool value)
{
    m_object->json[std::string(key)] = value;
    return *this;
}

CJsonLine& CJsonLine::Real(std::string_view key, double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    m_object->json[std::string(key)] = std::round(value * scale) / scale;
    return *this;
}

CJsonLine& CJsonLine::Front(std::string_view key, std::string_view value)
{
    nlohmann::ordered_json front = nlohmann::ordered_json::object();
    const auto type = m_object->json.find("type");
    if (type != m_object->json.end())
        front["type"] = *type;
    front[std::string(key)] = std::string(value);
    for (const auto& [name, item] : m_object->json.items())
        if (name != "type" && name != key)
            front[name] = item;
    m_object->json = std::move(front);
    return *this;
}

std::string CJsonLine::Str() const
{
    return m_object->json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CFlashOutput::CFlashOutput(bool json, bool quiet, bool progressBar, FILE* out, FILE* err) : m_shared(&m_own)
{
    m_own.json = json;
    m_own.quiet = quiet;
    // At most one of bar and progressLines is set, and neither is under json or quiet. Progress
    // relies on this when it picks its form of display.
    m_own.bar = progressBar && !json && !quiet;
    m_own.progressLines = !progressBar && !json && !quiet;
    m_own.out = out;
    m_own.err = err;
}

// Copies the pointer, not the state, so a view made from another view still reaches the first
// object. That object must outlive its views; a view's own m_own is left unused.
CFlashOutput::CFlashOutput(CFlashOutput& shared, std::string board)
    : m_shared(shared.m_shared), m_board(std::move(board))
{
}

std::string CFlashOutput::Prefixed(const std::string& text) const
{
    if (m_board.empty())
        return text;
    // A text that starts with a line feed keeps its empty line before the named one.
    if (!text.empty() && text[0] == '\n')
        return "\n[" + m_board + "] " + text.substr(1);
    return "[" + m_board + "] " + text;
}

// Works on a copy, so the object a caller passed to Report stays untouched. The board is added
// here and not by the callers, which keeps it right behind the type in each tagged line.
CJsonLine CFlashOutput::Tagged(CJsonLine json) const
{
    if (!m_board.empty())
        json.Front("board", m_board);
    return json;
}

void CFlashOutput::ClearBlockLocked()
{
    // Terminals commonly read a cursor-up count of 0 as 1, which would wipe the log line above.
    if (m_shared->blockDrawn == 0)
        return;
    // Up to the block's first line, then clear to the end of the screen.
    std::fprintf(m_shared->err, "\x1b[%zuA\r\x1b[J", m_shared->blockDrawn);
    m_shared->blockDrawn = 0;
}

// Every entry ends with a line feed, so the cursor rests on the row below the block, where
// ClearBlockLocked expects it. That count of rows holds only while an entry fills a single row,
// hence the free column in BarLine.
void CFlashOutput::DrawBlockLocked()
{
    for (const auto& [board, line] : m_shared->block)
    {
        const std::string text = "[" + board + "] " + line;
        std::fwrite(text.data(), 1, text.size(), m_shared->err);
        std::fputc('\n', m_shared->err);
    }
    // An empty block sets this to 0, and WriteLocked then stops clearing and redrawing.
    m_shared->blockDrawn = m_shared->block.size();
    std::fflush(m_shared->err);
}

// The one way out for whole lines; the caller holds the mutex. A single board's bar is ended with
// a line feed and stays visible above the line, while the boards' block is erased and drawn again
// below it.
void CFlashOutput::WriteLocked(FILE* stream, const std::string& line)
{
    // A log line must not land in the middle of the bar, nor inside the boards' block.
    if (m_shared->barDrawn)
    {
        std::fputc('\n', m_shared->err);
        std::fflush(m_shared->err);
        m_shared->barDrawn = false;
        // Forgetting the last bar lets the next Progress draw it again even if its text has not
        // changed.
        m_shared->lastBar.clear();
    }
    const bool block = m_shared->blockDrawn > 0;
    if (block)
        ClearBlockLocked();
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Flushing each line brings a write error to light here and hands the line to a pipe's reader
    // at once. ferror also catches an fwrite that failed before the flush.
    const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    // Only the first failure of the output stream is kept. EIO stands in when errno is 0, because
    // OutputError uses 0 for "no failure".
    if (failed && stream == m_shared->out && m_shared->outputError == 0)
        m_shared->outputError = errno != 0 ? errno : EIO;
    if (block)
        DrawBlockLocked();
}

void CFlashOutput::Log(const std::string& text, bool failure)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->quiet && !failure)
        return;
    if (m_shared->json)
    {
        CJsonLine line("log");
        line.Text("text", text);
        if (failure)
            line.Bool("failure", true);
        WriteLocked(m_shared->out, Tagged(line).Str());
        return;
    }
    // A text that starts with a line feed shows as an empty line, then the text. Failures go
    // where a script looks for them, whatever else it keeps of the log.
    WriteLocked(failure ? m_shared->err : m_shared->out, Prefixed(text));
}

// Not silenced by quiet, unlike Log and the text form of Result.
void CFlashOutput::Report(const std::string& text, const CJsonLine& json)
{
    std::lock_guard lock(m_shared->mutex);
    WriteLocked(m_shared->out, m_shared->json ? Tagged(json).Str() : Prefixed(text));
}

// Plain text on the error stream even with JSON on, so the output stream keeps to JSON lines. With
// a board the line reads "tovik-flash: [A] message".
void CFlashOutput::Problem(const std::string& message)
{
    std::lock_guard lock(m_shared->mutex);
    WriteLocked(m_shared->err, "tovik-flash: " + Prefixed(message));
}

// The JSON line is written even when quiet; only the text form gives way to it.
void CFlashOutput::Result(CJsonLine json, const std::string& text)
{
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->json)
        WriteLocked(m_shared->out, Tagged(std::move(json)).Str());
    else if (!text.empty() && !m_shared->quiet)
        WriteLocked(m_shared->out, Prefixed(text));
}

void CFlashOutput::StepStarted(const char* step)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->json)
        return;
    CJsonLine line("step");
    line.Text("step", step).Text("event", "start");
    WriteLocked(m_shared->out, Tagged(line).Str());
}

void CFlashOutput::StepFinished(const char* step, const char* outcome, double seconds)
{
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->json)
        return;
    CJsonLine line("step");
    line.Text("step", step).Text("event", "end").Text("outcome", outcome).Real("elapsed_s", seconds);
    WriteLocked(m_shared->out, Tagged(line).Str());
}

int CFlashOutput::OutputError() const
{
    // Other threads may be writing through their own views. The error is shared, so asking any
    // view gives the same answer.
    std::lock_guard lock(m_shared->mutex);
    return m_shared->outputError;
}

void CFlashOutput::ProgressStart(const char* step)
{
    std::lock_guard lock(m_shared->mutex);
    m_progressActive = true;
    m_progressStep = step;
    // No real count matches these start values, so the first Progress call is shown even at 0
    // bytes.
    m_lastDone = UINT64_MAX;
    m_lastPercent = -1;
    m_lastTenth = -1;
    m_progressStart = std::chrono::steady_clock::now();
    m_lastLine = m_progressStart;
    // The bar state belongs to the run without a board name; a board's view must not reset it.
    if (m_board.empty())
    {
        m_shared->barDrawn = false;
        m_shared->lastBar.clear();
    }
}

// The average since ProgressStart, not the momentary speed. 0 means "not known yet", and callers
// test for it before they show the rate or divide by it. Even with settleSeconds at 0, the strict
// comparison rules out a division by zero.
double CFlashOutput::RateLocked(uint64_t done, double settleSeconds) const
{
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_progressStart).count();
    return elapsed > settleSeconds && done > 0 ? static_cast<double>(done) / elapsed : 0;
}

std::string CFlashOutput::BarLine(uint64_t done, uint64_t total, size_t columns) const
{
    const int percent = Percent(done, total);
    const double rate = RateLocked(done);
    char figure[48];
    std::snprintf(figure, sizeof figure, " %3d%%", percent);
    // The figures that fit, the least needed dropped first; then the bar takes what is left.
    std::vector<std::string> tails;
    std::string amounts = std::string(figure) + " " + FormatBytes(static_cast<double>(done)) + " of " +
                          FormatBytes(static_cast<double>(total));
    if (rate > 0)
    {
        const std::string speed = "  " + FormatBytes(rate) + "/s";
        // A remaining time makes sense only while bytes are left; it assumes that the average rate
        // holds.
        if (done < total)
            tails.push_back(amounts + speed + "  " +
                            FormatDuration(static_cast<double>(total - done) / rate) + " left");
        tails.push_back(amounts + speed);
    }
    tails.push_back(amounts);
    tails.push_back(figure);
    const std::string head = "Programming";
    const size_t prefix = m_board.empty() ? 0 : m_board.size() + 3; // "[board] "
    // One column stays free: a line that fills the last one wraps on some terminals.
    const size_t room = columns > prefix + 1 ? columns - prefix - 1 : 0;
    constexpr size_t kMinBar = 10;
    // Takes the first tail that leaves at least kMinBar columns for the bar. For 50.0 KiB of 100.0
    // KiB without a rate, 80 columns leave room 79: the amounts need 41, so the bar is 38 wide
    // with 19 filled. At 40 columns only the percentage fits, beside a bar of 20.
    for (const std::string& tail : tails)
    {
        const size_t fixed = head.size() + 3 + tail.size(); // " [" and "]"
        if (fixed + kMinBar > room)
            continue;
        const size_t width = std::min<size_t>(room - fixed, 40);
        const size_t filled = static_cast<size_t>(percent) * width / 100;
        return head + " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]" + tail;
    }
    // Too narrow for any bar: the name and percentage, cut to the room there is, which may be
    // nothing.
    return (head + figure).substr(0, room);
}

void CFlashOutput::ProgressLineLocked(uint64_t done, uint64_t total)
{
    // For a log, not a person watching a terminal: at every tenth, and at least every 5 s
    // while it moves, so that a slow link never looks hung.
    const auto now = std::chrono::steady_clock::now();
    const int tenth = Percent(done, total) / 10;
    // Both conditions must hold to stay silent. 19% and 20% fall in different tenths, so that step
    // is shown at once. Progress has already dropped repeated counts, so a transfer that stands
    // still prints nothing here.
    if (tenth == m_lastTenth && now - m_lastLine < std::chrono::seconds(5))
        return;
    m_lastTenth = tenth;
    m_lastLine = now;
    char line[160];
    const double rate = RateLocked(done);
    std::snprintf(line, sizeof line, "Programming: %3d%%, %" PRIu64 " of %" PRIu64 " bytes",
                  Percent(done, total), done, total);
    std::string text = line;
    if (rate > 0)
        text += ", " + FormatBytes(rate) + "/s";
    WriteLocked(m_shared->out, Prefixed(text));
}

void CFlashOutput::Progress(uint64_t done, uint64_t total)
{
    std::lock_guard lock(m_shared->mutex);
    // Calls outside ProgressStart and ProgressEnd are ignored, and so is a count that has not
    // moved.
    if (!m_progressActive || m_shared->quiet || done == m_lastDone)
        return;
    // Keeps total - done in BarLine from wrapping around, as both are unsigned.
    done = std::min(done, total);
    m_lastDone = done;
    if (m_shared->json)
    {
        const int percent = Percent(done, total);
        // One object per whole percent, however small the chunks are.
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        CJsonLine line("progress");
        line.Text("step", m_progressStep)
            .Number("done", static_cast<long long>(done))
            .Number("total", static_cast<long long>(total))
            .Number("percent", percent)
            .Real("bytes_per_s", RateLocked(done, 0), 0);
        WriteLocked(m_shared->out, Tagged(line).Str());
        return;
    }
    if (m_shared->progressLines)
        return ProgressLineLocked(done, total);
    if (!m_shared->bar)
        return;
    // The width is asked for on each draw, so a resized terminal takes effect with the next one.
    const std::string bar = BarLine(done, total, TerminalColumns(m_shared->err));
    if (!m_board.empty())
    {
        // Boards keep the order in which they first reported, so a line does not jump about as
        // others change. Changing the block before clearing is fine, since the clear goes by
        // blockDrawn, the rows really on screen.
        auto& block = m_shared->block;
        auto entry =
            std::find_if(block.begin(), block.end(), [&](const auto& e) { return e.first == m_board; });
        if (entry == block.end())
            block.emplace_back(m_board, bar);
        else if (entry->second == bar)
            return;
        else
            entry->second = bar;
        ClearBlockLocked();
        DrawBlockLocked();
        return;
    }
    if (bar == m_shared->lastBar)
        return;
    // Cleared to the end of the line rather than padded: a narrower terminal must not wrap.
    const std::string draw = "\r" + bar + "\x1b[K";
    m_shared->lastBar = bar;
    std::fwrite(draw.data(), 1, draw.size(), m_shared->err);
    std::fflush(m_shared->err);
    // Tells WriteLocked and ProgressEnd that the cursor stands at the end of an unfinished line.
    m_shared->barDrawn = true;
}

void CFlashOutput::ProgressEnd()
{
    std::lock_guard lock(m_shared->mutex);
    m_progressActive = false;
    if (!m_board.empty())
    {
        // The board's line leaves the block; the log says how its run went.
        auto& block = m_shared->block;
        const auto entry =
            std::find_if(block.begin(), block.end(), [&](const auto& e) { return e.first == m_board; });
        // No entry exists if this board never drew a bar, as with JSON, quiet or progress lines;
        // the screen is then left alone.
        if (entry != block.end())
        {
            ClearBlockLocked();
            block.erase(entry);
            DrawBlockLocked();
        }
        return;
    }
    // The line feed keeps the final bar on screen. If a log line has already ended the bar,
    // barDrawn is false and no empty line appears.
    if (m_shared->barDrawn)
    {
        std::fputc('\n', m_shared->err);
        std::fflush(m_shared->err);
        m_shared->barDrawn = false;
    }
}

// Neither quiet nor JSON mode holds a trace back. The line is built before the lock is taken, so
// other threads wait only for the write; bytes 01 AB sent give "> 01 AB".
void CFlashOutput::Trace(TraceDirection direction, const uint8_t* bytes, size_t length)
{
    std::string line = direction == TraceDirection::Sent ? "> " : "< ";
    // Two characters for the arrow and three for each byte; the first byte has no space before it,
    // so this is one more than needed.
    line.reserve(2 + length * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i)
    {
        if (i > 0)
            line += ' ';
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0x0F];
    }
    std::lock_guard lock(m_shared->mutex);
    WriteLocked(m_shared->err, Prefixed(line));
}
