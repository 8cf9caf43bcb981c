#ifndef CARGOHOLD_UI_SETTINGSDIALOG_H
#define CARGOHOLD_UI_SETTINGSDIALOG_H

#include "app/dialogex.h"

#include <wx/treebase.h>

#include <functional>
#include <vector>

class COptions;
class COptionsPage;
class wxTreeEvent;

// What the owner of the settings dialog has to redo after OK: the toolbar for a new theme, icon size or
// language, the message log for a new language or time-stamp setting, the menu bar for a new language or
// debug-menu setting.
struct CSettingsOutcome {
    bool ok = false;
    bool themeChanged = false;
    bool iconSizeChanged = false;
    bool languageChanged = false;
    bool debugMenuChanged = false;
    bool timestampsChanged = false;
};

// The modal settings dialog: a tree of page labels beside the page area. Every page is loaded and filled
// when the dialog is created; OK stores them all once every page passed its check, Cancel stores nothing.
// GUI thread only.
class CSettingsDialog : public wxDialogEx {
public:
    CSettingsDialog();
    ~CSettingsDialog() override;

    bool Create(wxWindow* parent);
    bool FillAllPages();

    // Opens the dialog for the owner (the main window's Edit menu): creates it with parent, runs it and
    // tells what changed. On OK with a new language the restart notice is shown here.
    static CSettingsOutcome Open(wxWindow* parent);

    // The main window's preview of a pane arrangement (layout, swap, message log position; -1 for the stored
    // option), called by the interface page while the user changes it and with -1 three times after Cancel.
    static void SetLayoutPreview(std::function<void(int, int, int)> preview);
    static void PreviewLayout(int layout, int swap, int messageLogPosition);

    // The wizards the pages' buttons start, which live above the settings: the network wizard (true when it ran
    // to its end and saved its settings) and the update check, each with the page as parent. Without them the
    // buttons do nothing.
    static void SetWizardStarters(std::function<bool(wxWindow*)> networkWizard,
                                  std::function<void(wxWindow*)> updateCheck);
    static bool RunNetworkWizard(wxWindow* parent);
    static void RunUpdateCheck(wxWindow* parent);

    // Every message box of the dialog and its pages: the toolkit's box, or a test's answer when one is set.
    static int MessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent = nullptr);
    static void SetMessageBoxHook(std::function<int(const wxString&, const wxString&, long)> hook);

    // The pages in creation order, and the page shown now (null before the first).
    const std::vector<COptionsPage*> Pages() const;
    COptionsPage* CurrentPage() const { return m_currentPage; }
    wxTreeItemId PageItem(size_t index) const { return m_pages[index].item; }

private:
    struct PageEntry {
        wxTreeItemId item;
        COptionsPage* page;
    };

    bool CreatePages();
    void OnPageChanging(wxTreeEvent& event);
    void OnPageChanged(wxTreeEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    COptions* m_options;
    COptionsPage* m_currentPage = nullptr;
    std::vector<PageEntry> m_pages;
    // Kept from the tree's own focus events: the toolkit's answer to "which window has the focus" can still
    // name a control of the main window while the dialog's tree has the keyboard.
    bool m_treeFocused = false;
};

#endif
