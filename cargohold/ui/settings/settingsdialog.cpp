/*
 * Builds the modal settings dialog, runs it and reports which settings an OK changed. Open is the
 * way in: it creates the dialog, notes some options, shows the dialog and compares afterwards.
 * CreatePages makes the tree and all pages up front; from then on tree events switch pages, and a
 * page is left only if its Validate passes. The callbacks at file scope serve functions that are
 * called without a dialog object, so they outlast each dialog and have to be set before they are
 * needed.
 */
#include "settings/settingsdialog.h"

#include "app/options.h"
#include "app/startupdirs.h"
#include "app/wrapengine.h"
#include "settings/optionspages.h"

#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <memory>

namespace {

// Empty until its setter is called, as are the three below. A call without a preview or an update
// check starter does nothing, and a message without a hook goes to wxMessageBox.
std::function<void(int, int, int)> layoutPreview;
std::function<bool(wxWindow*)> networkWizardStarter;
std::function<void(wxWindow*)> updateCheckStarter;
std::function<int(const wxString&, const wxString&, long)> messageBoxHook;

// Notes that the language option was written while the dialog ran: the store answers the language given at
// start whatever is stored, so comparing answers would never see the change.
class CLanguageWatch : public COptionChangeEventHandler {
public:
    CLanguageWatch() { RegisterOption(OPTION_LANGUAGE); }
    void OnOptionChanged(unsigned int) override { changed = true; }
    bool changed = false;
};

// The page is made by a function, so a skipped row creates no window. A parent has to stand above
// its children, because its tree item must exist before theirs.
struct PageRow {
    const char* label;
    int parent; // row index of the parent, -1 for the root
    std::function<COptionsPage*()> create;
};

} // namespace

CSettingsDialog::CSettingsDialog() : m_options(COptions::Instance()) {}

CSettingsDialog::~CSettingsDialog() = default;

void CSettingsDialog::SetWizardStarters(std::function<bool(wxWindow*)> networkWizard,
                                        std::function<void(wxWindow*)> updateCheck) {
    networkWizardStarter = std::move(networkWizard);
    updateCheckStarter = std::move(updateCheck);
}

// False also when no starter is set, so a caller reloads its pages only after a wizard that
// reported true.
bool CSettingsDialog::RunNetworkWizard(wxWindow* parent) {
    return networkWizardStarter && networkWizardStarter(parent);
}

void CSettingsDialog::RunUpdateCheck(wxWindow* parent) {
    if (updateCheckStarter)
        updateCheckStarter(parent);
}

void CSettingsDialog::SetLayoutPreview(std::function<void(int, int, int)> preview) {
    layoutPreview = std::move(preview);
}

void CSettingsDialog::PreviewLayout(int layout, int swap, int messageLogPosition) {
    if (layoutPreview)
        layoutPreview(layout, swap, messageLogPosition);
}

// The hook stands in for the box and is not told the parent. Its answer is used as that of
// wxMessageBox, so a question needs a value such as wxYES.
int CSettingsDialog::MessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    if (messageBoxHook)
        return messageBoxHook(text, caption, style);
    return wxMessageBox(text, caption, style, parent);
}

void CSettingsDialog::SetMessageBoxHook(std::function<int(const wxString&, const wxString&, long)> hook) {
    messageBoxHook = std::move(hook);
}

// In creation order. The vector is a copy, but the pointers hold only as long as the dialog's
// pages exist.
const std::vector<COptionsPage*> CSettingsDialog::Pages() const {
    std::vector<COptionsPage*> pages;
    for (const PageEntry& entry : m_pages)
        pages.push_back(entry.page);
    return pages;
}

// On false the half-built dialog still exists, and the caller has to destroy it.
bool CSettingsDialog::Create(wxWindow* parent) {
    // Stops command events at the dialog, so a click nobody handled here does not travel on to the
    // parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!LoadFromResource(parent, L"ID_SETTINGS"))
        return false;
    return CreatePages();
}

// The order of the steps matters: panels are loaded, then filled, then wrapped and measured, since
// text and values affect the sizes. Selection events are bound last, so that building the tree
// switches no pages.
bool CSettingsDialog::CreatePages() {
    wxTreeCtrl* tree = XRCCTRL(*this, "ID_TREE", wxTreeCtrl);
    if (!tree || !m_options)
        return false;
    const wxTreeItemId root = tree->AddRoot(wxString());

    // Labels, parents and classes in creation order; the update check page exists only while the defaults
    // file does not disable the update check.
    const std::vector<PageRow> rows = {
        {wxTRANSLATE("Connection"), -1, [] { return new COptionsPageConnection; }},
        {wxTRANSLATE("FTP"), 0, [] { return new COptionsPageConnectionFTP; }},
        {wxTRANSLATE("Active mode"), 1, [] { return new COptionsPageConnectionActive; }},
        {wxTRANSLATE("Passive mode"), 1, [] { return new COptionsPageConnectionPassive; }},
        {wxTRANSLATE("FTP Proxy"), 1, [] { return new COptionsPageFtpProxy; }},
        {wxTRANSLATE("SFTP"), 0, [] { return new COptionsPageConnectionSFTP; }},
        {wxTRANSLATE("Generic proxy"), 0, [] { return new COptionsPageProxy; }},
        {wxTRANSLATE("Transfers"), -1, [] { return new COptionsPageTransfer; }},
        {wxTRANSLATE("File Types"), 7, [] { return new COptionsPageFiletype; }},
        {wxTRANSLATE("File exists action"), 7, [] { return new COptionsPageFileExists; }},
        {wxTRANSLATE("Interface"), -1, [] { return new COptionsPageInterface; }},
        {wxTRANSLATE("Themes"), 10, [] { return new COptionsPageThemes; }},
        {wxTRANSLATE("Date/time format"), 10, [] { return new COptionsPageDateFormatting; }},
        {wxTRANSLATE("Filesize format"), 10, [] { return new COptionsPageSizeFormatting; }},
        {wxTRANSLATE("File lists"), 10, [] { return new COptionsPageFilelists; }},
        {wxTRANSLATE("Language"), -1, [] { return new COptionsPageLanguage; }},
        {wxTRANSLATE("File editing"), -1, [] { return new COptionsPageEdit; }},
        {wxTRANSLATE("Filetype associations"), 16, [] { return new COptionsPageEditAssociations; }},
        {wxTRANSLATE("Update Check"), -1, [] { return new COptionsPageUpdateCheck; }},
        {wxTRANSLATE("Logging"), -1, [] { return new COptionsPageLogging; }},
        {wxTRANSLATE("Debug"), -1, [] { return new COptionsPageDebug; }},
    };
    // One slot per row, skipped rows included, so parent numbers stay valid: "Filetype
    // associations" names 16 and lands under "File editing". m_pages has no such gaps; without the
    // update check, "Logging" is items[19] but m_pages[18].
    std::vector<wxTreeItemId> items(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Compares the untranslated label, so a new name for that row has to be repeated here. The
        // row must not become a parent, as its item is invalid when skipped.
        if (std::string(rows[i].label) == "Update Check" &&
            m_options->GetOptionNumber(OPTION_DEFAULT_DISABLEUPDATECHECK))
            continue;
        const wxTreeItemId parent = rows[i].parent < 0 ? root : items[rows[i].parent];
        // wxTRANSLATE only marks the text for translation; the lookup happens here, in the
        // language now in use.
        items[i] = tree->AppendItem(parent, wxGetTranslation(wxString::FromUTF8(rows[i].label)));
        m_pages.push_back({items[i], rows[i].create()});
    }
    tree->ExpandAll();

    // The quick measure does not look at every item, so it is turned off to get the width of the
    // widest label in the expanded tree. The cached size and the old minimum are dropped first so
    // that neither affects the result.
    tree->SetQuickBestSize(false);
    tree->InvalidateBestSize();
    tree->SetMinSize(wxDefaultSize);
    wxSize treeSize = tree->GetBestSize();
    // Leaves room for a vertical scroll bar beside the labels. The height is left open here,
    // because the page panel below is made at least as tall as the tree.
    treeSize.x += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X);
    treeSize.y = 0;
    tree->SetMinSize(treeSize);
    Layout();

    wxWindow* pagePanel = XRCCTRL(*this, "ID_PAGEPANEL", wxPanel);
    if (!pagePanel)
        return false;
    for (PageEntry& entry : m_pages)
        if (!entry.page->LoadPanel(m_options, this, pagePanel))
            return false;
    for (PageEntry& entry : m_pages)
        if (!entry.page->FillFromSettings()) {
            MessageBox(_("Failed to load panels, invalid resource files?"), _("Message"), wxOK | wxCENTRE);
            return false;
        }

    // What the dialog needs around the page area. A dialog of 700x500 with a panel of 500x400
    // gives 200x100.
    const wxSize allowance = GetSize() - pagePanel->GetSize();
    // Has to run before the minimum sizes are taken, since wrapping changes the width and height
    // of the text. Without an engine the pages are measured as they are.
    if (CWrapEngine* wrap = CStartupDirs::GetWrapEngine()) {
        std::vector<wxWindow*> windows(m_pages.size());
        for (size_t i = 0; i < m_pages.size(); ++i)
            windows[i] = m_pages[i].page;
        wrap->WrapWindows(windows, "Settings", allowance, wxSize(0, 0), 1.33);
    }
    // Width and height are the maxima over all pages, each taken on its own: pages of 400x300 and
    // 350x380 give 400x380. Every page then gets this size, so switching pages does not call for
    // another dialog size.
    wxSize pageSize;
    for (PageEntry& entry : m_pages) {
        const wxSize min = entry.page->GetSizer()->GetMinSize();
        pageSize.x = std::max(pageSize.x, min.x);
        pageSize.y = std::max(pageSize.y, min.y);
    }
    pageSize.x += 1;
    // Tall enough for the whole tree, so no label hides behind a scroll bar.
    pageSize.y = std::max(pageSize.y, tree->GetBestSize().y);
    pagePanel->SetMinSize(pageSize);
    for (PageEntry& entry : m_pages) {
        entry.page->GetSizer()->SetMinSize(pageSize);
        entry.page->GetSizer()->Fit(entry.page);
        entry.page->GetSizer()->SetSizeHints(entry.page);
    }
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);

    // Bound before the dialog shows: the toolkit may give the tree the focus as it maps.
    tree->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        m_treeFocused = true;
        event.Skip();
    });
    tree->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        m_treeFocused = false;
        event.Skip();
    });
    Show();
    for (PageEntry& entry : m_pages)
        entry.page->Hide();

    // Bound before the SelectItem below, whose change event shows the first page through
    // OnPageChanged.
    tree->Bind(wxEVT_TREE_SEL_CHANGING, &CSettingsDialog::OnPageChanging, this);
    tree->Bind(wxEVT_TREE_SEL_CHANGED, &CSettingsDialog::OnPageChanged, this);
    Bind(wxEVT_BUTTON, &CSettingsDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CSettingsDialog::OnCancel, this, wxID_CANCEL);

    tree->SelectItem(m_pages[0].item);
    // If the item was already selected, no change event need come, so the first page is shown
    // directly.
    if (!m_currentPage) {
        m_currentPage = m_pages[0].page;
        m_currentPage->ShowPage();
    }
    // The keyboard starts in the tree, on "Connection".
    tree->SetFocus();
    return true;
}

// Stops at the first page that fails; the pages before it have been refilled by then.
bool CSettingsDialog::FillAllPages() {
    for (PageEntry& entry : m_pages)
        if (!entry.page->FillFromSettings())
            return false;
    return true;
}

// The veto keeps the tree on the item of the page that failed. On the first selection there is no
// current page and nothing to check.
void CSettingsDialog::OnPageChanging(wxTreeEvent& event) {
    if (m_currentPage && !m_currentPage->Validate())
        event.Veto();
}

void CSettingsDialog::OnPageChanged(wxTreeEvent& event) {
    if (m_currentPage)
        m_currentPage->Hide();
    const wxTreeItemId item = event.GetItem();
    // Noted before ShowPage, as the focus handlers change m_treeFocused while the page is built.
    // Old true and new false mean that the page took the focus during this call.
    const bool treeFocused = m_treeFocused;
    for (PageEntry& entry : m_pages)
        if (entry.item == item) {
            m_currentPage = entry.page;
            m_currentPage->ShowPage();
            GetSizer()->Layout();
            break;
        }
    // A page built on its first show must not take the keyboard away from the tree: a notebook on it (themes)
    // moves the focus into the page it selects whenever a page is added.
    if (treeFocused && !m_treeFocused)
        XRCCTRL(*this, "ID_TREE", wxTreeCtrl)->SetFocus();
}

// Checks all pages before storing any, so a failed check leaves the options as they were and the
// dialog open.
void CSettingsDialog::OnOK(wxCommandEvent&) {
    for (PageEntry& entry : m_pages) {
        if (entry.page->Validate())
            continue;
        // This selection passes through OnPageChanging, so the current page's own check can still
        // veto the move.
        if (entry.page != m_currentPage)
            XRCCTRL(*this, "ID_TREE", wxTreeCtrl)->SelectItem(entry.item);
        return;
    }
    for (PageEntry& entry : m_pages)
        entry.page->StoreToSettings();
    EndModal(wxID_OK);
}

void CSettingsDialog::OnCancel(wxCommandEvent&) {
    EndModal(wxID_CANCEL);
}

// Answers a default outcome when there are no options or the dialog cannot be built.
CSettingsOutcome CSettingsDialog::Open(wxWindow* parent) {
    CSettingsOutcome outcome;
    COptions* options = COptions::Instance();
    if (!options)
        return outcome;
    std::unique_ptr<CSettingsDialog> dialog(new CSettingsDialog);
    if (!dialog->Create(parent)) {
        // A window is deleted through Destroy, and release gives up ownership first so that the
        // pointer does not delete it a second time.
        dialog.release()->Destroy();
        return outcome;
    }
    // Taken after Create, so only changes made while the dialog runs count. The values are
    // compared afterwards, so a theme changed and changed back is not reported.
    const wxString theme = options->GetOptionText(OPTION_THEME);
    const wxString iconSize = options->GetOptionText(OPTION_THEME_ICONSIZE);
    CLanguageWatch language;
    const int debugMenu = options->GetOptionNumber(OPTION_DEBUG_MENU);
    const int timestamps = options->GetOptionNumber(OPTION_MESSAGELOG_TIMESTAMP);

    outcome.ok = dialog->ShowModal() == wxID_OK;
    dialog.release()->Destroy();
    if (!outcome.ok) {
        // The interface page sends 0 or 1 for the swap, so -1 there tells the callback that the
        // dialog was left without OK.
        PreviewLayout(-1, -1, -1);
        return outcome;
    }
    outcome.themeChanged = options->GetOptionText(OPTION_THEME) != theme;
    outcome.iconSizeChanged = options->GetOptionText(OPTION_THEME_ICONSIZE) != iconSize;
    outcome.languageChanged = language.changed;
    outcome.debugMenuChanged = options->GetOptionNumber(OPTION_DEBUG_MENU) != debugMenu;
    outcome.timestampsChanged = options->GetOptionNumber(OPTION_MESSAGELOG_TIMESTAMP) != timestamps;
    // Uses the caller's parent window, because the dialog has already been told to destroy itself.
    if (outcome.languageChanged)
        MessageBox(_("Wharfside needs to be restarted for the language change to take effect."), _("Language changed"),
                   wxICON_INFORMATION, parent);
    return outcome;
}
