#pragma once
#include <QString>
#include <QValidator>

#include <cstdint>
#include <string>

// What the window's fields hold as text, turned into the values it works with and back.
// No widgets here, so every conversion can be checked on its own.

// The window's members hold local 8-bit text; the controls hold QStrings.
QString Local(const std::string& text);
std::string Narrow(const QString& text);

// The message formatter turns every lone line feed into CR LF; the log relies on it.
std::string LineFeedsToCrLf(const std::string& text);
// The log control shows lines ended by line feeds alone.
QString CrLfToLf(const std::string& text);

// "%X" scan: leading blanks, an optional 0x, hexadecimal digits up to the first other
// character. False when no digit starts the text; value is then left as it was.
bool ScanHex(const std::string& text, uint32_t& value);

// An unsigned decimal with optional surrounding blanks, as the port field's exchange reads it.
// False for anything else or above 32 bits; value is then left as it was.
bool ScanUnsigned(const QString& text, uint32_t& value);

// Dotted quad of an address held in host order.
QString FormatIp(uint32_t address);

// Blank fields read as 0, as an address control reports them.
uint32_t ParseIp(const QString& text);

// Accepts what an IPv4 address control lets the operator type: four fields of 0 to 255.
class CIpValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};
