/*
 * Polls the user interface with a timer and mirrors it as tab-separated text into a file. Each
 * tick builds the complete text through Describe, which descends from every top-level window
 * through DescribeWindow and hands tab bars and lists to their own writers. OnTimer compares the
 * result with m_written and replaces the file only on a difference. The timer runs from
 * construction to destruction, so the owner has nothing to start.
 */
#include "app/geometrydump.h"

#include <wx/aui/auibook.h>
#include <wx/listctrl.h>
#include <wx/textentry.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

// Null becomes "0", which serves both as the parent of a top-level window and as "no focus".
wxString Id(const wxWindow* window) {
    return window ? wxString::Format(L"%p", static_cast<const void*>(window)) : wxString(L"0");
}

// Tabs and line breaks separate fields and records, so one inside a caption would shift the
// columns for the reader.
wxString Field(wxString text) {
    text.Replace(L"\t", L" ");
    text.Replace(L"\r", L" ");
    text.Replace(L"\n", L" ");
    return text;
}

wxString Rect(const wxRect& rect) {
    return wxString::Format(L"%d\t%d\t%d\t%d", rect.x, rect.y, rect.width, rect.height);
}

wxString Label(wxWindow* window) {
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
        return top->GetTitle();
    // wxTextEntry is also a base of editable combo boxes, so their content is left out like that
    // of a plain text control.
    if (dynamic_cast<wxTextEntry*>(window))
        return wxString();
    return window->GetLabel();
}

void DescribeTabs(wxAuiTabCtrl* bar, wxString& out) {
    const wxAuiNotebookPageArray& pages = bar->GetPages();
    for (size_t i = 0; i < pages.GetCount(); ++i) {
        const wxAuiNotebookPage& page = pages.Item(i);
        // The page rectangle is relative to the tab bar, while the dump uses screen coordinates.
        const wxRect rect(bar->ClientToScreen(page.rect.GetPosition()), page.rect.GetSize());
        out << L"tab\t" << Id(bar) << L"\t" << i << L"\t" << Id(page.window) << L"\t" << Rect(rect) << L"\t"
            << (page.active ? 1 : 0) << L"\t" << Field(page.caption) << L"\n";
    }
}

void DescribeRows(wxListCtrl* list, wxString& out) {
    if (!list->InReportView())
        return;
    const long count = list->GetItemCount();
    const long top = list->GetTopItem();
    // One row more than a full page covers a last row that is only partly visible: with 100 items,
    // top 20 and 10 per page, rows 20 to 30 are written.
    const long end = std::min(count, top + list->GetCountPerPage() + 1);
    const int columns = list->GetColumnCount();
    for (long row = std::max(0L, top); row < end; ++row) {
        wxRect rect;
        if (!list->GetItemRect(row, rect, wxLIST_RECT_BOUNDS))
            continue;
        rect.SetPosition(list->ClientToScreen(rect.GetPosition()));
        out << L"row\t" << Id(list) << L"\t" << row << L"\t" << Rect(rect) << L"\t"
            << (list->GetItemState(row, wxLIST_STATE_SELECTED) ? 1 : 0);
        for (int column = 0; column < columns; ++column)
            out << L"\t" << Field(list->GetItemText(row, column));
        out << L"\n";
    }
}

void DescribeWindow(wxWindow* window, wxString& out) {
    // Ends the whole branch, since children of a window that is not on screen are not on screen
    // either.
    if (!window->IsShownOnScreen())
        return;
    const wxClassInfo* info = window->GetClassInfo();
    out << L"window\t" << Id(window) << L"\t" << Id(window->IsTopLevel() ? nullptr : window->GetParent()) << L"\t"
        << (info ? info->GetClassName() : L"") << L"\t" << Field(window->GetName()) << L"\t"
        << Rect(window->GetScreenRect()) << L"\t" << Field(Label(window)) << L"\n";
    if (auto* bar = dynamic_cast<wxAuiTabCtrl*>(window))
        DescribeTabs(bar, out);
    else if (auto* list = dynamic_cast<wxListCtrl*>(window))
        DescribeRows(list, out);
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            DescribeWindow(child, out);
}

} // namespace

std::unique_ptr<CGeometryDump> CGeometryDump::FromEnvironment() {
    wxString path;
    if (!wxGetEnv(L"WH_GEOMETRY_DUMP", &path) || path.empty())
        return nullptr;
    return std::make_unique<CGeometryDump>(path);
}

CGeometryDump::CGeometryDump(const wxString& path) : m_path(path), m_timer(this) {
    Bind(wxEVT_TIMER, &CGeometryDump::OnTimer, this, m_timer.GetId());
    m_timer.Start(100);
}

CGeometryDump::~CGeometryDump() {
    m_timer.Stop();
}

wxString CGeometryDump::Describe() {
    wxString out;
    for (wxWindow* top : wxTopLevelWindows)
        DescribeWindow(top, out);
    out << L"focus\t" << Id(wxWindow::FindFocus()) << L"\n";
    return out;
}

void CGeometryDump::OnTimer(wxTimerEvent&) {
    const wxString text = Describe();
    if (text == m_written)
        return;
    // Written beside the file and renamed over it, so a reader never sees half a dump.
    const std::string path(m_path.utf8_str());
    const std::string fresh = path + ".new";
    {
        // The stream is closed at the end of this block, so its buffer is flushed before the
        // rename.
        std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
        const wxScopedCharBuffer bytes = text.utf8_str();
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.length()));
        if (!file)
            return;
    }
    // m_written changes only after a successful rename, so a failed write or rename is tried again
    // on the next tick.
    if (std::rename(fresh.c_str(), path.c_str()) == 0)
        m_written = text;
}
