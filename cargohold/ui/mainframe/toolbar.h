#ifndef CARGOHOLD_UI_TOOLBAR_H
#define CARGOHOLD_UI_TOOLBAR_H

#include "app/optionchangeeventhandler.h"
#include "state/state.h"

#include <wx/toolbar.h>

#include <map>

class CMainFrame;

// The main window's toolbar, loaded from "ID_TOOLBAR" in the theme's icon size: keeps its toggle tools in step
// with the options and the current tab and enables the connection-dependent ones. A fixed set of tools is taken
// off at load, so only the trees, the queue and queue processing are offered, in either interface. GUI thread
// only.
class CToolBar : public wxToolBar, public CStateEventHandler, public COptionChangeEventHandler {
public:
    CToolBar();
    ~CToolBar() override;

    // Null when the resource cannot be loaded.
    static CToolBar* Load(CMainFrame* mainFrame);

    void RefreshToolStates();

    bool StashTool(int id);
    bool UnstashTool(int id);

    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;
    void OnOptionChanged(unsigned int option) override;

private:
    void SetToolEnabled(const char* tool, bool enable);
    void SetToolToggled(const char* tool, bool toggle);
    void ToggleFromOption(const char* tool, unsigned int option);

    CMainFrame* m_mainFrame = nullptr;
    std::map<int, wxToolBarToolBase*> m_stashedTools;

    wxDECLARE_DYNAMIC_CLASS(CToolBar);
};

#endif
