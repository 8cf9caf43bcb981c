#ifndef CARGOHOLD_UI_VIEWHEADER_H
#define CARGOHOLD_UI_VIEWHEADER_H

#include "panes/headerlogic.h"
#include "server.h"
#include "serverpath.h"
#include "state/state.h"

#include <wx/combobox.h>
#include <wx/window.h>

class CViewHeader;
class wxStaticText;

// The path field of a header: Tab leaves it (forward, Shift backward) instead of being typed. GUI thread only.
class CComboBoxEx : public wxComboBox {
public:
    explicit CComboBoxEx(CViewHeader* owner);

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);

    CViewHeader* m_owner;
};

// The path header above one side of a tab: a label and an editable combo box with the current directory and
// up to 20 recent ones. GUI thread only.
class CViewHeader : public wxWindow {
public:
    CViewHeader(wxWindow* parent, const wxString& label);

    void SetLabel(const wxString& label) override;
    wxString GetLabel() const override;
    bool IsThisEnabled() const override;
    void SetFocus() override;

    void AddRecentDirectory(const wxString& directory);
    CComboBoxEx* GetComboBox() const { return m_comboBox; }
    const CDirectoryHistory& GetHistory() const { return m_history; }

protected:
    void ClearHistory();

    CComboBoxEx* m_comboBox;

private:
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);

    wxStaticText* m_label;
    int m_labelWidth = 0;
    int m_labelHeight = 0;
    CDirectoryHistory m_history;
};

// "Local site:": follows the tab's local directory, changes it on Enter or a chosen entry, and completes a
// typed directory name when exactly one directory matches.
class CLocalViewHeader final : public CViewHeader, public CStateEventHandler {
public:
    CLocalViewHeader(wxWindow* parent, CContextState* state);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    void OnTextChanged(wxCommandEvent& event);
    void OnEnter(wxCommandEvent& event);
    void OnSelection(wxCommandEvent& event);
    void OnCompletion(wxCommandEvent& event);
    void ShowLocalDirectory();

    CContextState* m_state;
    CLocalPathCompleter m_completer;
    wxString m_pendingCompletion;
};

// "Remote site:": follows the tab's remote directory with a history per server; disabled without a listing.
class CRemoteViewHeader final : public CViewHeader, public CStateEventHandler {
public:
    CRemoteViewHeader(wxWindow* parent, CContextState* state);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;

private:
    void OnEnter(wxCommandEvent& event);
    void OnSelection(wxCommandEvent& event);
    void ChangeTo(const CServerPath& path);

    CContextState* m_state;
    CServerRecord m_lastServer;
    CServerPath m_shownPath;
};

#endif
