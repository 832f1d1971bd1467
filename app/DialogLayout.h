#pragma once
#include "app/DialogUnits.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class QWidget;

// One axis of a template: its edges in dialog units, mapped to pixels. Every gap between two
// neighbouring edges keeps at least its dialog-unit size in pixels, and every span gets at
// least the pixels it needs; a span that needs more pushes every later edge along. So the
// order of the edges, shared edges (alignment) and the gaps between them all hold.
class CEdgeMap
{
public:
    struct Span
    {
        int begin; // dialog units
        int end;   // dialog units, after begin
        int need;  // pixels; 0 when the span may keep its template size
    };

    CEdgeMap(const std::vector<Span>& spans, int extent, const std::function<int(int)>& toPixels);

    // The pixel position of an edge that was given (a span's end, 0 or the extent).
    int operator()(int edge) const;

private:
    std::vector<int> m_edges;
    std::vector<int> m_pixels;
};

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
