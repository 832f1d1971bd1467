#pragma once
// A dialog template as the resource compiler stored it: what each control was given, in
// template order and dialog units. The layout reads it to place the controls that the dialog
// manager created from it, so the resource script stays the one place that gives them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DialogUnitsRect
{
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct DialogItem
{
    int id = 0;
    std::wstring className; // predefined classes by name: "Button", "Edit", "Static", ...
    std::wstring text;      // empty when the template gives a resource number (an icon)
    uint32_t style = 0;
    uint32_t exStyle = 0;
    DialogUnitsRect units;
};

struct DialogTemplate
{
    uint32_t style = 0;
    uint32_t exStyle = 0;
    DialogUnitsRect units;
    std::wstring caption;
    int pointSize = 0;
    std::wstring fontName;
    std::vector<DialogItem> items;
};

// Reads an extended template (DIALOGEX). False for the old form, or for one that ends early.
bool ParseDialogTemplate(const uint8_t* bytes, size_t size, DialogTemplate& out);
