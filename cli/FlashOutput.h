#pragma once
#include "protocol/LoaderEngine.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// `text` as a JSON string literal, quotes included. Bytes that are not valid UTF-8 become U+FFFD,
// so every line stays parseable whatever a file name or device string holds.
std::string JsonQuote(std::string_view text);

// Builds one JSON object, written as a single line.
class CJsonLine
{
public:
    explicit CJsonLine(std::string_view type) { Text("type", type); }
    CJsonLine& Text(std::string_view key, std::string_view value);
    CJsonLine& Number(std::string_view key, long long value);
    CJsonLine& Bool(std::string_view key, bool value);
    std::string Str() const { return "{" + m_body + "}"; }

private:
    void Key(std::string_view key);
    std::string m_body;
};

// Everything tovik-flash shows: the log on standard output (text or JSON lines), problems on
// standard error, the programming progress bar and the frame trace. Safe to call from the
// worker thread (trace) and the main thread at once.
class CFlashOutput
{
public:
    CFlashOutput(bool json, bool quiet, bool progressBar, FILE* out = stdout, FILE* err = stderr);

    bool Json() const { return m_json; }
    bool Quiet() const { return m_quiet; }

    // A log text as the window writes it. Failures are kept even when quiet; a quiet text run
    // puts them on standard error, where a script looks for what went wrong.
    void Log(const std::string& text, bool failure = false);
    // One line of a report (list, info): the text form, or the JSON form with --json.
    void Report(const std::string& text, const CJsonLine& json);
    // "tovik-flash: message" on standard error.
    void Problem(const std::string& message);
    // The final result: the JSON line, or in text mode `text` (if any, and unless quiet).
    void Result(const CJsonLine& json, const std::string& text = {});

    // Programming progress: a bar on standard error when enabled, JSON objects when --json.
    void ProgressStart(uint32_t total);
    void Progress(uint32_t done, uint32_t total);
    void ProgressEnd();

    void Trace(TraceDirection direction, const uint8_t* bytes, size_t length);

private:
    void WriteLocked(FILE* stream, const std::string& line);
    std::string BarLine(uint32_t done, uint32_t total) const;

    std::mutex m_mutex;
    bool m_json;
    bool m_quiet;
    bool m_bar;
    FILE* m_out;
    FILE* m_err;

    bool m_progressActive = false;
    bool m_barDrawn = false;
    uint32_t m_lastDone = UINT32_MAX;
    int m_lastPercent = -1;
    std::string m_lastBar;
    std::chrono::steady_clock::time_point m_progressStart;
};
