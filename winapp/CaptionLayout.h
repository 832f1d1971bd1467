#pragma once
// Captions against their controls: what a caption needs under the fonts of the running system
// (Wine's stand-ins are wider than the fonts the templates were drawn with), a layout that
// grows a control whose caption does not fit and moves what lies beside and below it along,
// and a check that finds any caption still cut.
#include "winapp/DialogTemplate.h"

#include <windows.h>

#include <string>
#include <vector>

// The pixels a control needs to show its whole caption in its font, on each axis; 0 on an
// axis where its size does not depend on a caption (edits, lists, bars, icons, frames' height).
SIZE CaptionNeed(HWND control);

// Reads the dialog template `id` from the program's resources.
bool LoadDialogTemplate(HINSTANCE instance, int id, DialogTemplate& out);

// Places the controls of `dialog`, made from `dialogTemplate`, at their template rectangles,
// or grown where a shown control's caption needs more, with every edge after it moved along;
// the dialog grows by what its last edges moved. False, moving nothing, when the dialog's
// controls are not those of the template.
bool ArrangeDialog(HWND dialog, const DialogTemplate& dialogTemplate);

struct CutCaption
{
    int id;
    std::wstring text;
    SIZE need;
    SIZE has; // the control's client rectangle
};

// The shown controls of `dialog` whose captions need more than their client rectangles.
std::vector<CutCaption> CutCaptions(HWND dialog);
