#include "app/DialogLayout.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

CEdgeMap::CEdgeMap(const std::vector<Span>& spans, int extent, const std::function<int(int)>& toPixels)
{
    m_edges = {0, extent};
    for (const Span& span : spans)
    {
        m_edges.push_back(span.begin);
        m_edges.push_back(span.end);
    }
    std::sort(m_edges.begin(), m_edges.end());
    m_edges.erase(std::unique(m_edges.begin(), m_edges.end()), m_edges.end());

    // Edges in order: each one sits its template gap after the one before, or further when a
    // span ending there needs it. A span's begin comes before its end, so it is placed already.
    m_pixels.resize(m_edges.size());
    for (size_t i = 0; i < m_edges.size(); ++i)
    {
        int pixel = toPixels(m_edges[i]);
        if (i > 0)
        {
            pixel = std::max(pixel, m_pixels[i - 1] + toPixels(m_edges[i]) - toPixels(m_edges[i - 1]));
        }
        for (const Span& span : spans)
        {
            if (span.end == m_edges[i] && span.need > 0)
            {
                pixel = std::max(pixel, (*this)(span.begin) + span.need);
            }
        }
        m_pixels[i] = pixel;
    }
}

int CEdgeMap::operator()(int edge) const
{
    const auto at = std::lower_bound(m_edges.begin(), m_edges.end(), edge);
    if (at == m_edges.end() || *at != edge)
    {
        return 0; // not an edge of this map; callers only ask for edges they gave
    }
    return m_pixels[static_cast<size_t>(at - m_edges.begin())];
}

void CDialogLayout::Add(QWidget* control, const QRect& units, bool shown)
{
    m_entries.push_back({control, units, shown});
}

namespace
{
// What a caption's glyphs reach past its advance (a final "t" by a pixel in some fonts): the
// styles measure advances, so this much more is needed for nothing to be clipped.
int Overhang(const QWidget* control, const QString& text)
{
    const QFontMetrics metrics(control->font());
    return std::max(0, metrics.boundingRect(text).width() - metrics.horizontalAdvance(text));
}

QSize Widened(QSize size, int pixels)
{
    size.rwidth() += pixels;
    return size;
}

// Room for the longest item. Measured here: a combo box keeps the size hint of its first use,
// and one that adjusts to its contents resizes itself behind the layout's back.
QSize ComboNeed(const QComboBox* combo)
{
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
    {
        const QString text = combo->itemText(i);
        widest = std::max({widest, metrics.horizontalAdvance(text), metrics.boundingRect(text).width()});
    }
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.subControls = QStyle::SC_All;
    QStyle* style = combo->style();
    QSize need =
        style->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), combo);
    if (option.editable)
    {
        // The text of an editable combo sits in a field beside the arrow, with the line edit's
        // own margin on each side.
        constexpr int LINE_EDIT_MARGINS = 2 * 2;
        option.rect = QRect(QPoint(0, 0), need);
        const QRect field =
            style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        need.rwidth() += std::max(0, widest + LINE_EDIT_MARGINS - field.width());
    }
    return need;
}
} // namespace

QSize CDialogLayout::CaptionNeed(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
    {
        return label->text().isEmpty() ? QSize() : Widened(label->sizeHint(), Overhang(label, label->text()));
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(control))
    {
        // The title and the frame around it.
        return Widened(group->minimumSizeHint(), Overhang(group, group->title()));
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    {
        return Widened(button->sizeHint(), Overhang(button, button->text()));
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
    {
        return ComboNeed(combo);
    }
    return QSize();
}

QSize CDialogLayout::Arrange(const QSize& units) const
{
    std::vector<CEdgeMap::Span> across;
    std::vector<CEdgeMap::Span> down;
    for (const Entry& entry : m_entries)
    {
        const QSize need = entry.shown ? CaptionNeed(entry.control) : QSize();
        const QRect& u = entry.units;
        across.push_back({u.left(), u.left() + u.width(), std::max(0, need.width())});
        down.push_back({u.top(), u.top() + u.height(), std::max(0, need.height())});
    }
    const CEdgeMap x(across, units.width(), [this](int v) { return m_du.X(v); });
    const CEdgeMap y(down, units.height(), [this](int v) { return m_du.Y(v); });
    for (const Entry& entry : m_entries)
    {
        const QRect& u = entry.units;
        const int left = x(u.left());
        const int top = y(u.top());
        entry.control->setGeometry(left, top, x(u.left() + u.width()) - left, y(u.top() + u.height()) - top);
    }
    return QSize(x(units.width()), y(units.height()));
}
