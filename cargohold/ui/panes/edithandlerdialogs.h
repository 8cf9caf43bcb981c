#ifndef CARGOHOLD_UI_EDITHANDLERDIALOGS_H
#define CARGOHOLD_UI_EDITHANDLERDIALOGS_H

#include "app/dialogex.h"
#include "panes/edithandler.h"
#include "state/queuetarget.h"

#include <functional>
#include <memory>

class CWindowStateManager;
class wxListCtrl;

// Asks which program opens files of an extension that has none: the desktop's text editor or a command of
// the user's own, for this extension or for every file; the choice goes to the editing options.
class CNewAssociationDialog final : public wxDialogEx {
public:
    explicit CNewAssociationDialog(wxWindow* parent) : m_parent(parent) {}

    // True when the user chose OK, also when the dialog's resource is missing.
    bool Run(const wxString& fileName);

private:
    void UpdateControls();
    void OnBrowse(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    wxWindow* m_parent;
    wxString m_extension;
};

// The list of the files being edited, with their states; stops editing, uploads or opens the selected ones
// again. Rows show what the handler held when the dialog opened.
class CEditHandlerStatusDialog final : public wxDialogEx {
public:
    explicit CEditHandlerStatusDialog(wxWindow* parent);
    ~CEditHandlerStatusDialog() override;

    int ShowModal() override;

private:
    void UpdateButtons();
    // The selected rows when every one's snapshot state allows the action, each deselected; else empty
    // with the bell.
    std::vector<long> TakeSelection(bool editOnly);
    CEditedFile* Row(long row) const;
    bool IsLocalRow(long row) const;
    void OnUnedit(wxCommandEvent& event);
    void OnUpload(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);

    wxWindow* m_parent;
    wxListCtrl* m_list = nullptr;
    std::unique_ptr<CWindowStateManager> m_windowState;
};

// The question a changed file raises: upload it, and whether to finish editing it.
class CChangedFileDialog final : public wxDialogEx {
public:
    // wxID_YES, wxID_NO or wxID_CANCEL; -1 when the resource cannot be loaded.
    int Run(int kind, const CEditedFile& file, bool& finish);
};

// The edit handler's services in the program: the settings store, the desktop's types, the process
// launcher, the changed-file dialog and the top window. Log lines go to the given sink.
class CEditHandlerWindowServices final : public CEditHandlerServices {
public:
    explicit CEditHandlerWindowServices(std::function<void(const wxString&)> log) : m_log(std::move(log)) {}

    COptionsBase& Options() override;
    CDesktopTypes& DesktopTypes() override { return m_types; }
    bool Launch(const std::vector<wxString>& argv) override;
    int ConfirmChangedFile(int kind, const CEditedFile& file, bool& finish) override;
    bool IsMouseButtonDown() override;
    bool IsTopWindowMinimised() override;
    void RequestAttention() override;
    void Bell() override;
    void LogError(const wxString& text) override;

private:
    std::function<void(const wxString&)> m_log;
    CToolkitDesktopTypes m_types;
};

// The failed page's view of the edit handler: removing failed uploads of edited remote files ends their editing,
// which deletes the copies that hold the changes, so that happens only after Yes.
class CEditedFailedUploads final : public CFailedEditUploads {
public:
    int CountFailedUploads(const CServerRecord* server) override;
    bool IsFailedUpload(const wxString& remoteFile, const CServerPath& remotePath,
                        const CServerRecord& server) override;
    bool ConfirmDiscard(int count) override;
    void DiscardFailedUploads(const CServerRecord* server) override;
    void RemoveRemoteFile(const wxString& remoteFile, const CServerPath& remotePath,
                          const CServerRecord& server) override;
};

#endif
