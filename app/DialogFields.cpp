#include "app/DialogFields.h"

#include <QStringList>

QString Local(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Narrow(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

bool ScanUnsigned(const QString& text, uint32_t& value)
{
    return ScanUnsigned(Narrow(text), value);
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
            // An empty part is a field still to be typed, so "10..1.2" is Intermediate and not
            // Invalid.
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
