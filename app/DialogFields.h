#pragma once
#include "dialog/FieldText.h"

#include <QString>
#include <QValidator>

#include <cstdint>
#include <string>

// What the Qt window's fields hold as QStrings, turned into the values the dialog logic works
// with (dialog/FieldText.h) and back. No widgets here, so every conversion can be checked on
// its own.

// The window's members hold local 8-bit text; the controls hold QStrings.
QString Local(const std::string& text);
std::string Narrow(const QString& text);

// ScanUnsigned of the field's text.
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
