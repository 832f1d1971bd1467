#include "app/DialogFields.h"

#include <QStringList>

#include <cctype>

QString Local(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Narrow(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

std::string LineFeedsToCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
        {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

QString CrLfToLf(const std::string& text)
{
    QString shown = Local(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

bool ScanHex(const std::string& text, uint32_t& value)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    {
        ++i;
    }
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    {
        i += 2;
    }
    if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])))
    {
        return false;
    }
    uint32_t result = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
    {
        const char c = text[i];
        const uint32_t digit = std::isdigit(static_cast<unsigned char>(c))
                                   ? static_cast<uint32_t>(c - '0')
                                   : static_cast<uint32_t>(std::toupper(c) - 'A' + 10);
        result = (result << 4) | digit; // a 32-bit scan keeps the low 32 bits
    }
    value = result;
    return true;
}

bool ScanUnsigned(const QString& text, uint32_t& value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
    {
        return false;
    }
    uint64_t result = 0;
    for (const QChar c : trimmed)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(c.unicode() - '0');
        if (result > 0xFFFFFFFFull)
        {
            return false;
        }
    }
    value = static_cast<uint32_t>(result);
    return true;
}

QString FormatIp(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

uint32_t ParseIp(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    uint32_t address = 0;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t octet = 0;
        if (i < parts.size())
        {
            bool ok = false;
            const uint32_t v = parts[i].trimmed().toUInt(&ok);
            octet = ok && v <= 255 ? v : 0;
        }
        address = (address << 8) | octet;
    }
    return address;
}

QValidator::State CIpValidator::validate(QString& input, int&) const
{
    const QStringList parts = input.split(QLatin1Char('.'));
    if (parts.size() > 4)
    {
        return Invalid;
    }
    bool complete = parts.size() == 4;
    for (const QString& part : parts)
    {
        if (part.size() > 3)
        {
            return Invalid;
        }
        if (part.isEmpty())
        {
            complete = false;
            continue;
        }
        for (const QChar c : part)
        {
            if (!c.isDigit())
            {
                return Invalid;
            }
        }
        if (part.toUInt() > 255)
        {
            return Invalid;
        }
    }
    return complete ? Acceptable : Intermediate;
}
