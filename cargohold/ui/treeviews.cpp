#include "treeviews.h"

CRemoteTreeView::CRemoteTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView*)
    : wxTreeCtrlEx(parent, id, wxDefaultPosition, wxDefaultSize,
                   wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxBORDER_NONE),
      CStateEventHandler(state) {
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR_UPDATED, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);
}
