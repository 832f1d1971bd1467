#include "app/DialogUnits.h"

#include <QFontMetrics>

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average over the 52 Latin letters, rounded, as dialog managers have always measured it.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseWidth = (letters / 26 + 1) / 2;
    if (m_baseWidth < 1)
    {
        m_baseWidth = 1;
    }
    m_baseHeight = metrics.height() > 0 ? metrics.height() : 1;
}
