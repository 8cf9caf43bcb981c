#ifndef CARGOHOLD_UI_GEOMETRYDUMP_H
#define CARGOHOLD_UI_GEOMETRYDUMP_H

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <memory>

// A hook for the end-to-end tests: with WH_GEOMETRY_DUMP=FILE in the environment, the client writes where the
// toolkit placed its shown windows, the tabs of its notebooks and the visible rows of its lists (screen
// rectangles, captions, cell texts, selection, focus) to FILE, anew whenever that changed, so that a test clicks
// what it means instead of guessed pixels. Without the variable nothing is made. GUI thread only.
class CGeometryDump final : public wxEvtHandler {
public:
    // A running dump when the environment names a file, else null.
    static std::unique_ptr<CGeometryDump> FromEnvironment();
    explicit CGeometryDump(const wxString& path);
    ~CGeometryDump() override;

    // One line per object, fields apart by tabs:
    //   window ID PARENT CLASS NAME X Y W H LABEL   (a top-level window's label is its title)
    //   tab BAR INDEX PAGE X Y W H ACTIVE CAPTION   (BAR: the window id of the notebook's tab bar)
    //   row LIST INDEX X Y W H SELECTED TEXT...     (one TEXT per column; visible rows of report lists)
    //   focus ID
    // IDs are stable for a window's life; PARENT is 0 for top-level windows. Text fields never hold a tab or a
    // line break, and text controls give no label (their text may be a password).
    static wxString Describe();

private:
    void OnTimer(wxTimerEvent& event);

    wxString m_path;
    wxString m_written;
    wxTimer m_timer;
};

#endif
