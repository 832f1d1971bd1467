#include "app/DialogLayout.h"

#include "dialog/LayoutAxis.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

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
    std::vector<CLayoutAxis::Span> across;
    std::vector<CLayoutAxis::Span> down;
    for (const Entry& entry : m_entries)
    {
        const QSize need = entry.shown ? CaptionNeed(entry.control) : QSize();
        const QRect& u = entry.units;
        across.push_back({u.left(), u.width(), std::max(0, need.width())});
        down.push_back({u.top(), u.height(), std::max(0, need.height())});
    }
    const CLayoutAxis x(across, units.width(), [this](int v) { return m_du.X(v); });
    const CLayoutAxis y(down, units.height(), [this](int v) { return m_du.Y(v); });
    for (const Entry& entry : m_entries)
    {
        const QRect& u = entry.units;
        const int left = x.Position(u.left());
        const int top = y.Position(u.top());
        entry.control->setGeometry(left, top, x.Position(u.left() + u.width()) - left,
                                   y.Position(u.top() + u.height()) - top);
    }
    return QSize(x.Extent(), y.Extent());
}
