#pragma once
#include "protocol/LoaderEngine.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds one JSON object, written as a single line by nlohmann-json, its keys in the order given.
class CJsonLine
{
public:
    explicit CJsonLine(std::string_view type);
    CJsonLine(const CJsonLine& other);
    CJsonLine& operator=(const CJsonLine& other);
    CJsonLine(CJsonLine&& other) noexcept;
    CJsonLine& operator=(CJsonLine&& other) noexcept;
    ~CJsonLine();

    // The same object with `key` put right after its type.
    CJsonLine& Front(std::string_view key, std::string_view value);
    CJsonLine& Text(std::string_view key, std::string_view value);
    CJsonLine& Number(std::string_view key, long long value);
    CJsonLine& Bool(std::string_view key, bool value);
    // A number rounded to `decimals` places (seconds, rates).
    CJsonLine& Real(std::string_view key, double value, int decimals = 3);
    // Bytes of a text that are not UTF-8 are written as U+FFFD, so every line stays parseable
    // whatever a file name or device string holds.
    std::string Str() const;

private:
    struct Object; // the library's object; its header stays out of every includer's
    std::unique_ptr<Object> m_object;
};

// Everything tovik-flash shows: the log on standard output (text or JSON lines), problems on
// standard error, the programming progress and the frame trace. Safe to call from several
// threads at once (boards, the worker's trace). With many boards each board writes through
// its own view, whose lines carry the board's name, and on a terminal each board keeps one
// progress line, redrawn in place.
class CFlashOutput
{
public:
    CFlashOutput(bool json, bool quiet, bool progressBar, FILE* out = stdout, FILE* err = stderr);
    // A board's view of `shared`: text lines start with "[board] ", JSON objects carry
    // "board", and its progress has a line of its own.
    CFlashOutput(CFlashOutput& shared, std::string board);

    bool Json() const { return m_shared->json; }
    bool Quiet() const { return m_shared->quiet; }
    const std::string& Board() const { return m_board; }

    // A log text as the window writes it. Failures are kept even when quiet; a quiet text run
    // puts them on standard error, where a script looks for what went wrong.
    void Log(const std::string& text, bool failure = false);
    // One line of a report (list, info, summary): the text form, or the JSON form with --json.
    void Report(const std::string& text, const CJsonLine& json);
    // "tovik-flash: message" (with the board's name) on standard error.
    void Problem(const std::string& message);
    // The final result: the JSON line, or in text mode `text` (if any, and unless quiet).
    void Result(CJsonLine json, const std::string& text = {});

    // With --json, a "step" object as each step starts and ends (the steps of a probe for a
    // board are not shown); nothing in text mode, where the log lines say it.
    void StepStarted(const char* step);
    void StepFinished(const char* step, const char* outcome, double seconds);

    // A step's progress in data bytes: a bar on standard error when enabled, else a log line
    // at every tenth and at least every 5 s (unless quiet); JSON objects when --json.
    void ProgressStart(const char* step);
    void Progress(uint64_t done, uint64_t total);
    void ProgressEnd();

    // Standard output could not be written (a full disk, a closed pipe): the run must not
    // end as a success. The errno of the first failure, 0 when none.
    int OutputError() const;

    void Trace(TraceDirection direction, const uint8_t* bytes, size_t length);

private:
    struct Shared
    {
        std::mutex mutex;
        bool json = false;
        bool quiet = false;
        bool bar = false;
        bool progressLines = false; // no terminal: progress as log lines
        int outputError = 0;
        FILE* out = stdout;
        FILE* err = stderr;
        // The single board's bar, drawn with a carriage return.
        bool barDrawn = false;
        std::string lastBar;
        // Many boards: one line per board below the log, redrawn together.
        std::vector<std::pair<std::string, std::string>> block;
        size_t blockDrawn = 0;
    };

    void WriteLocked(FILE* stream, const std::string& line);
    void ClearBlockLocked();
    void DrawBlockLocked();
    std::string BarLine(uint64_t done, uint64_t total, size_t columns) const;
    void ProgressLineLocked(uint64_t done, uint64_t total);
    // Bytes a second so far; 0 until `settleSeconds` have passed (a person's display would
    // jump about before that).
    double RateLocked(uint64_t done, double settleSeconds = 0.2) const;
    std::string Prefixed(const std::string& text) const;
    CJsonLine Tagged(CJsonLine json) const;

    Shared m_own;
    Shared* m_shared;
    std::string m_board; // empty: the one board of a plain run

    bool m_progressActive = false;
    std::string m_progressStep = "program";
    uint64_t m_lastDone = UINT64_MAX;
    int m_lastPercent = -1;
    int m_lastTenth = -1;
    std::chrono::steady_clock::time_point m_progressStart;
    std::chrono::steady_clock::time_point m_lastLine;
};
