#ifndef CARGOHOLD_UI_MENUBAR_H
#define CARGOHOLD_UI_MENUBAR_H

#include "app/optionchangeeventhandler.h"
#include "state/state.h"

#include <wx/menu.h>

#include <map>
#include <vector>

class CMainFrame;

// The main window's menu bar, loaded from "ID_MENUBAR": keeps check marks in step with the options, enables
// the connection-dependent entries from the current tab, lists the bookmarks and opens them, and hides
// entries by stashing them with their position. Every other command goes on to the frame. Absent in the
// reduced interface. GUI thread only.
class CMenuBar : public wxMenuBar, public CStateEventHandler, public COptionChangeEventHandler {
public:
    CMenuBar();
    ~CMenuBar() override;

    // Null in the reduced interface or when the resource cannot be loaded.
    static CMenuBar* Load(CMainFrame* mainFrame);

    void RefreshItemStates();
    void RebuildBookmarkItems();
    void EnsureSiteBookmarks();

    bool StashItem(int id);
    bool UnstashItem(int id);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;
    void OnOptionChanged(unsigned int option) override;

private:
    void OnMenuCommand(wxCommandEvent& event);
    void CheckFromOption(const char* item, unsigned int option);
    void CheckRadioItems(unsigned int option);
    void SetItemEnabled(const char* item, bool enable);
    void SetItemChecked(const char* item, bool check);

    std::vector<int> m_bookmarkIds;
    std::map<int, wxString> m_globalBookmarks;
    std::map<int, wxString> m_siteBookmarks;
    CMainFrame* m_mainFrame = nullptr;
    std::map<wxMenu*, std::map<int, wxMenuItem*>> m_stashedItems;

    wxDECLARE_DYNAMIC_CLASS(CMenuBar);
};

#endif
