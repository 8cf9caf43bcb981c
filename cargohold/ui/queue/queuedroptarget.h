#ifndef CARGOHOLD_UI_QUEUEDROPTARGET_H
#define CARGOHOLD_UI_QUEUEDROPTARGET_H

#include <wx/dataobj.h>
#include <wx/dnd.h>

class CQueueView;
class CRemoteDataObject;

// Files dropped on the queue list are only added to the queue, never started: local files (of this or another
// program) as uploads into the current tab's remote directory, remote entries of this process's own drag as
// downloads into its local directory. GUI thread only.
class CQueueViewDropTarget final : public wxDropTarget {
public:
    explicit CQueueViewDropTarget(CQueueView* view);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override {}
    bool OnDrop(wxCoord, wxCoord) override { return true; }
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    CQueueView* m_view;
    wxFileDataObject* m_files;
    CRemoteDataObject* m_remote;
    wxDataObjectComposite* m_composite;
};

#endif
