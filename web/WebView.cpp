#include "web/WebView.h"

#include "common/Version.h"
#include "dialog/ControlNames.h"
#include "dialog/DialogTemplate.h"

#include <emscripten/emscripten.h>

#include <cstdint>

// The page's side is Module.tovikPage (site/page.js).
// clang-format off
EM_JS(void, page_add_control, (int kind, const char* name, const char* caption, int id, int x, int y, int width, int height), {
    Module.tovikPage.addControl(kind, UTF8ToString(name), UTF8ToString(caption), id, x, y, width, height);
});
EM_JS(void, page_size, (int width, int height), { Module.tovikPage.size(width, height); });
EM_JS(void, page_order, (const char* name), { Module.tovikPage.order(UTF8ToString(name)); });
EM_JS(void, page_name, (const char* name, const char* text), {
    Module.tovikPage.name(UTF8ToString(name), UTF8ToString(text));
});
EM_JS(void, page_label_for, (const char* label, const char* field), {
    Module.tovikPage.labelFor(UTF8ToString(label), UTF8ToString(field));
});
EM_JS(void, page_set_text, (const char* name, const char* text), {
    Module.tovikPage.setText(UTF8ToString(name), UTF8ToString(text));
});
EM_JS(int, page_text_size, (const char* name), {
    return lengthBytesUTF8(Module.tovikPage.text(UTF8ToString(name))) + 1;
});
EM_JS(void, page_text, (const char* name, char* out, int size), {
    stringToUTF8(Module.tovikPage.text(UTF8ToString(name)), out, size);
});
EM_JS(void, page_enable, (const char* name, int on), { Module.tovikPage.enable(UTF8ToString(name), on !== 0); });
EM_JS(void, page_show, (const char* name, int on), { Module.tovikPage.show(UTF8ToString(name), on !== 0); });
EM_JS(void, page_focus, (const char* name), { Module.tovikPage.focus(UTF8ToString(name)); });
EM_JS(void, page_set_check, (const char* name, int on), { Module.tovikPage.setCheck(UTF8ToString(name), on !== 0); });
EM_JS(int, page_checked, (const char* name), { return Module.tovikPage.checked(UTF8ToString(name)) ? 1 : 0; });
EM_JS(void, page_fill, (const char* name, const char* items, int selection), {
    const text = UTF8ToString(items);
    Module.tovikPage.fill(UTF8ToString(name), text === "" ? [] : text.split("\n"), selection);
});
EM_JS(int, page_selection, (const char* name), { return Module.tovikPage.selection(UTF8ToString(name)); });
EM_JS(void, page_title, (const char* title), { Module.tovikPage.title(UTF8ToString(title)); });
EM_JS(void, page_log, (const char* text, int replace), { Module.tovikPage.log(UTF8ToString(text), replace !== 0); });
EM_JS(void, page_progress, (int maximum, int position), { Module.tovikPage.progress(maximum, position); });
EM_JS(void, page_start_timer, (int id, int period), { Module.tovikPage.startTimer(id, period); });
EM_JS(void, page_stop_timer, (int id), { Module.tovikPage.stopTimer(id); });
EM_JS(int, page_ask, (const char* text, const char* caption), {
    return Module.tovikPage.ask(UTF8ToString(text), UTF8ToString(caption)) ? 1 : 0;
});
EM_JS(void, page_message, (const char* text, const char* caption, int icon), {
    Module.tovikPage.message(UTF8ToString(text), UTF8ToString(caption), icon);
});
EM_JS(void, page_end, (), { Module.tovikPage.end(); });
// clang-format on

namespace
{
// Every identifier the logic names is one of the template's.
const char* Name(int id)
{
    const char* name = ControlIdName(id);
    return name != nullptr ? name : "";
}
} // namespace

void CWebView::CreateControls()
{
    page_size(TEMPLATE_WIDTH, TEMPLATE_HEIGHT);
    for (const TemplateControl& control : kMainTemplate)
    {
        page_add_control(static_cast<int>(control.kind), control.id != 0 ? Name(control.id) : "",
                         control.caption, control.id, control.x, control.y, control.width, control.height);
    }
    // The keyboard and a screen reader meet them as in the desktop windows.
    for (const int id : kTabOrder)
    {
        page_order(Name(id));
    }
    for (const ControlName& control : kControlNames)
    {
        page_name(Name(control.id), control.name);
    }
    for (const FieldLabel& pair : kFieldLabels)
    {
        page_label_for(Name(pair.label), Name(pair.field));
    }
}

void CWebView::SetControlText(int id, const std::string& text)
{
    page_set_text(Name(id), text.c_str());
}

std::string CWebView::ControlText(int id) const
{
    const int size = page_text_size(Name(id));
    std::string text(static_cast<size_t>(size), '\0');
    page_text(Name(id), text.data(), size);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

void CWebView::EnableControl(int id, bool enable)
{
    page_enable(Name(id), enable ? 1 : 0);
}

void CWebView::ShowControl(int id, bool show)
{
    page_show(Name(id), show ? 1 : 0);
}

void CWebView::FocusControl(int id)
{
    page_focus(Name(id));
}

void CWebView::SetCheck(int id, bool checked)
{
    page_set_check(Name(id), checked ? 1 : 0);
}

bool CWebView::IsChecked(int id) const
{
    return page_checked(Name(id)) != 0;
}

void CWebView::FillList(int id, const std::vector<std::string>& items, int selection)
{
    std::string joined;
    for (const std::string& item : items)
    {
        joined += (joined.empty() ? "" : "\n") + item;
    }
    page_fill(Name(id), joined.c_str(), selection);
}

int CWebView::ListSelection(int id) const
{
    return page_selection(Name(id));
}

void CWebView::SetTitle(const std::string& title)
{
    page_title(title.c_str());
}

void CWebView::AppendLog(const std::string& text)
{
    page_log(text.c_str(), 0);
}

void CWebView::ReplaceLog(const std::string& text)
{
    page_log(text.c_str(), 1);
}

void CWebView::SetProgress(int maximum, int position)
{
    page_progress(maximum, position);
}

void CWebView::StartTimer(int id, int periodMs)
{
    page_start_timer(id, periodMs);
}

void CWebView::StopTimer(int id)
{
    page_stop_timer(id);
}

bool CWebView::Ask(const std::string& text, const std::string& caption)
{
    return page_ask(text.c_str(), caption.c_str()) != 0;
}

void CWebView::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon, bool)
{
    page_message(text.c_str(), caption.c_str(), static_cast<int>(icon));
}

void CWebView::ShowAbout()
{
    page_message("Tovik Firmware Loader Version " TOVIK_VERSION_SHORT "\nLoads Intel HEX firmware",
                 "About Tovik Firmware Loader", static_cast<int>(MessageIcon::None));
}

void CWebView::EndDialog()
{
    page_end();
}
