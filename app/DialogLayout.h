#pragma once
#include "app/DialogUnits.h"

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// Places a dialog template's controls: at their template rectangles where their captions fit
// under the running style, and grown, with what lies beside and below them moved along, where
// a caption needs more room (the style's padding and the fonts of other platforms are wider
// than those the template was drawn for).
class CDialogLayout
{
public:
    explicit CDialogLayout(const CDialogUnits& du) : m_du(du) {}

    // A control at its template rectangle. A control that is never shown in this run does
    // not widen the others for a caption nobody sees; it is placed all the same.
    void Add(QWidget* control, const QRect& units, bool shown = true);

    // Sets every control's geometry; returns the size of a dialog of `units` dialog units.
    QSize Arrange(const QSize& units) const;

    // What a control needs to show its whole caption under its style; an empty size for a
    // control without a caption (edits, the log, the progress bar).
    static QSize CaptionNeed(const QWidget* control);

private:
    struct Entry
    {
        QWidget* control;
        QRect units;
        bool shown;
    };
    CDialogUnits m_du;
    std::vector<Entry> m_entries;
};
