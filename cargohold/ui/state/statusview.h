#ifndef CARGOHOLD_UI_STATUSVIEW_H
#define CARGOHOLD_UI_STATUSVIEW_H

#include "state/statusviewmodel.h"

#include <wx/textctrl.h>
#include <wx/window.h>

class CLogmsgNotification;

// The message log's text control: read-only rich text that wraps at words. Its text-changed events stop
// here, so bursts of lines do not travel up through the windows; Tab moves the focus on. GUI thread only.
class CFastTextCtrl : public wxTextCtrl {
public:
    explicit CFastTextCtrl(wxWindow* parent);

    // Changes only the colour of the text inserted next, not the rest of the default style.
    void SetDefaultColor(const wxColour& colour);

private:
    void OnText(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
};

// The message log pane: the engine lines of every tab and of the queue's engines, each with a coloured prefix
// naming its kind and, when "Timestamp in message log" is on, the time. Holds at most 1000 lines; while hidden
// it holds lines back and writes them when shown. A context menu copies and clears. GUI thread only.
class CStatusView : public wxWindow, private CLogTextSink {
public:
    CStatusView(wxWindow* parent, wxWindowID id);

    void AddToLog(const CLogmsgNotification& notification);
    void AddToLog(int messageType, const wxString& text, const wxDateTime& time);

    // Reads the timestamp option, sets tab stops and the default style, rebuilds prefixes and colours.
    void InitDefaults();

    bool Show(bool show = true) override;
    void SetFocus() override;

    CFastTextCtrl* GetTextCtrl() const { return m_textCtrl; }
    const CStatusViewModel& GetModel() const { return m_model; }

private:
    void RemoveRange(long from, long to) override;
    void AppendLine(const wxString& text) override;
    void SetLineColour(int type) override;
    void ClearAll() override;

    void OnSize(wxSizeEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);

    CFastTextCtrl* m_textCtrl = nullptr;
    CStatusViewModel m_model{*this};
    wxColour m_colours[CStatusViewModel::typeCount];
};

#endif
