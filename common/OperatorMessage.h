#pragma once
#include <functional>
#include <string>

// A link that cannot open tells the operator a fixed text. The core knows no windows:
// the window shows these as message boxes, the command line prints them. (The window's own
// boxes take the same icons, Warning included.)
enum class MessageIcon
{
    None,
    Error,
    Warning,
    Question,
};

struct OperatorMessage
{
    std::string text;
    std::string caption; // empty: the default caption
    MessageIcon icon = MessageIcon::None;
};

using OperatorMessageHandler = std::function<void(const OperatorMessage&)>;

// Process-wide; the default handler writes the text to standard error.
// Passing an empty handler restores the default.
void SetOperatorMessageHandler(OperatorMessageHandler handler);
// For this thread only, and ahead of the process-wide handler: several links opening at once
// on their own threads each tell their own operator channel.
void SetThreadOperatorMessageHandler(OperatorMessageHandler handler);
void ShowOperatorMessage(const std::string& text, const std::string& caption, MessageIcon icon);
