#ifndef CARGOHOLD_UI_STATUSBAR_H
#define CARGOHOLD_UI_STATUSBAR_H

#include <wx/statusbr.h>

#include <map>

// The main window's status bar: a wide message field, a field for the queue size and, last, a field that
// holds small controls (the activity lamps) placed right to left by key. GUI thread only.
class CStatusBar : public wxStatusBar {
public:
    explicit CStatusBar(wxWindow* parent);

    enum { fieldMessage = 0, fieldQueueSize = 1, fieldControls = 2, fieldCount = 3 };

    // Puts the control into the field; lower keys sit further right.
    void AddChild(int field, int key, wxWindow* child);

private:
    void PositionChildren();
    void OnSize(wxSizeEvent& event);

    struct ChildRecord {
        int field;
        wxWindow* window;
    };
    std::map<int, ChildRecord> m_children;
};

#endif
