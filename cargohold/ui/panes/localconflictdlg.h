#ifndef CARGOHOLD_UI_LOCALCONFLICTDLG_H
#define CARGOHOLD_UI_LOCALCONFLICTDLG_H

#include "state/localconflict.h"

class wxWindow;

// Asks about a local file or folder dropped onto an existing name: overwrite, skip or rename (with the new
// name typed in place), for this one or for all of the drop. Escape and Cancel mean skip. GUI thread only.
class CLocalConflictDialogAsker final : public CLocalConflictAsker {
public:
    explicit CLocalConflictDialogAsker(wxWindow* parent) : m_parent(parent) {}
    Answer Ask(const CLocalConflict& conflict) override;

private:
    wxWindow* m_parent;
};

#endif
