#ifndef CARGOHOLD_UI_TREEVIEWS_H
#define CARGOHOLD_UI_TREEVIEWS_H

#include "state.h"
#include "treectrlex.h"

class CQueueView;

// The directory trees of a tab's two sides. Trees are not shown in this client yet (the options that would
// show them are forced off), so both stay empty; they still listen to their state like the lists do.
// GUI thread only.
class CLocalTreeView final : public wxTreeCtrlEx, public CStateEventHandler {
public:
    CLocalTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView* queueView);
    void HandleStateEvent(CContextState*, t_state_notification, const wxString&, const void*) override {}
};

class CRemoteTreeView final : public wxTreeCtrlEx, public CStateEventHandler {
public:
    CRemoteTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView* queueView);
    void HandleStateEvent(CContextState*, t_state_notification, const wxString&, const void*) override {}
};

#endif
