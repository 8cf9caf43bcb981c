#ifndef CARGOHOLD_UI_TREEVIEWS_H
#define CARGOHOLD_UI_TREEVIEWS_H

#include "localtreeview.h"
#include "state.h"
#include "treectrlex.h"

class CQueueView;

// The remote directory tree of a tab. Not shown in this client yet (the option that would show it is forced
// off), so it stays empty; it still listens to its state like the lists do. GUI thread only.
class CRemoteTreeView final : public wxTreeCtrlEx, public CStateEventHandler {
public:
    CRemoteTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView* queueView);
    void HandleStateEvent(CContextState*, t_state_notification, const wxString&, const void*) override {}
};

#endif
