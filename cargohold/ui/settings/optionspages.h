/*
 * Ties each page of the settings dialog to its panel and its rules: PanelName gives the XRC name
 * of the panel, and the logic object handed to the base constructor holds the checks and the
 * option mapping. CSettingsDialog creates the pages, calls LoadPanel and then FillFromSettings on
 * them, and on OK runs Validate over all pages before StoreToSettings. A page overrides a hook
 * only where window-free logic is not enough: FillExtra to set up controls, ReadExtra to add
 * values to those read, AfterChange to respond to the user, PrepareFirstShow for work put off
 * until the page is shown.
 */
#ifndef CARGOHOLD_UI_OPTIONSPAGES_H
#define CARGOHOLD_UI_OPTIONSPAGES_H

#include "settings/connectionpagelogic.h"
#include "settings/editpagelogic.h"
#include "settings/interfacepagelogic.h"
#include "settings/loggingpagelogic.h"
#include "settings/optionspage.h"
#include "settings/transferpagelogic.h"

#include <wx/scrolwin.h>

#include <memory>

// Declarations are enough here, as these classes appear only behind pointers, references and
// unique_ptr.
class CKeyFileLoader;
class CIconPreview;
class wxListCtrl;
class wxListEvent;

// The pages of the settings dialog, each a panel of settings.xrc over its logic class. GUI thread only.

// Connection: retries, delay and time-out; "ID_RUNWIZARD" runs the network wizard, and every page shows what a
// completed run saved.
class COptionsPageConnection : public COptionsPage {
public:
    COptionsPageConnection();
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION"; }
};

// Like the other pages with just a constructor and PanelName, this one leaves its controls to
// COptionsPage. A change to its checks or its option mapping belongs in the logic class.
class COptionsPageConnectionFTP : public COptionsPage {
public:
    COptionsPageConnectionFTP() : COptionsPage(std::make_unique<CConnectionFtpPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_FTP"; }
};

class COptionsPageConnectionActive : public COptionsPage {
public:
    COptionsPageConnectionActive() : COptionsPage(std::make_unique<CConnectionActivePageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_ACTIVE"; }
};

class COptionsPageConnectionPassive : public COptionsPage {
public:
    COptionsPageConnectionPassive() : COptionsPage(std::make_unique<CConnectionPassivePageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_PASSIVE"; }
};

class COptionsPageFtpProxy : public COptionsPage {
public:
    COptionsPageFtpProxy() : COptionsPage(std::make_unique<CFtpProxyPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_FTP_PROXY"; }
};

class COptionsPageProxy : public COptionsPage {
public:
    COptionsPageProxy() : COptionsPage(std::make_unique<CProxyPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_PROXY"; }
};

// SFTP key files, each checked and, where needed, converted by the key helper beside the SFTP helper.
class COptionsPageConnectionSFTP : public COptionsPage {
public:
    COptionsPageConnectionSFTP();
    // Must be defined where CDialogUser and CKeyFileLoader are complete, because unique_ptr needs
    // the full type to delete its object. A destructor defaulted in this header would not compile.
    ~COptionsPageConnectionSFTP() override;
    wxString PanelName() const override { return L"ID_SETTINGS_CONNECTION_SFTP"; }
    // The dialog calls this after every page has passed Validate, and goes on to the next page
    // whatever the answer is.
    bool StoreToSettings() override;

    bool AddKeyFile(wxString path, bool silent);
    bool IsKeyFileListed(const wxString& path) const;
    wxListCtrl* KeyList() const;

protected:
    bool FillExtra() override;
    void ReadExtra(CPageValues& values) const override;

private:
    class CDialogUser;

    // The cast is unchecked, so the constructor has to hand the base class a
    // CConnectionSftpPageLogic; with another class the behaviour would be undefined.
    CConnectionSftpPageLogic& SftpLogic() { return static_cast<CConnectionSftpPageLogic&>(Logic()); }
    void UpdateRemoveButton();
    void OnAddKey(wxCommandEvent& event);
    void OnRemoveKey(wxCommandEvent& event);

    // Members are destroyed in reverse order, so m_loader goes first, while this object still
    // exists. Keep the two in this order.
    std::unique_ptr<CDialogUser> m_user;
    std::unique_ptr<CKeyFileLoader> m_loader;
    bool m_columns = false;
};

class COptionsPageTransfer : public COptionsPage {
public:
    COptionsPageTransfer() : COptionsPage(std::make_unique<CTransferPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_TRANSFER"; }

protected:
    bool FillExtra() override;
};

// The rows of the extension list are not among the plain name and text values, so the page moves
// them itself: ShowRows puts them into the control and ReadExtra collects them under
// "ID_EXTENSIONS" in the separate lists of CPageValues.
class COptionsPageFiletype : public COptionsPage {
public:
    COptionsPageFiletype();
    wxString PanelName() const override { return L"ID_SETTINGS_FILETYPE"; }

protected:
    bool FillExtra() override;
    void ReadExtra(CPageValues& values) const override;
    void AfterChange(const std::string& control) override;

private:
    wxListCtrl* Extensions() const;
    void ShowRows(const std::vector<wxString>& rows);
    void UpdateButtons();
    void OnAdd(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
};

class COptionsPageFileExists : public COptionsPage {
public:
    COptionsPageFileExists() : COptionsPage(std::make_unique<CFileExistsPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_FILEEXISTS"; }
};

// Changes to the pane layout, the pane swap and the message log position go to
// CSettingsDialog::PreviewLayout at once, before OK. The preview is apart from storing, so leaving
// the dialog without OK has to end it; CSettingsDialog::Open does that.
class COptionsPageInterface : public COptionsPage {
public:
    COptionsPageInterface();
    wxString PanelName() const override { return L"ID_SETTINGS_INTERFACE"; }

protected:
    bool FillExtra() override;
    void AfterChange(const std::string& control) override;
};

// Icon themes with a preview tab per declared size.
class COptionsPageThemes : public COptionsPage {
public:
    COptionsPageThemes() : COptionsPage(std::make_unique<CThemesPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_THEMES"; }
    bool PrepareFirstShow() override;
    bool DisplayTheme(const wxString& theme);

protected:
    void ReadExtra(CPageValues& values) const override;

private:
    void OnThemeSelected(wxCommandEvent& event);

    std::vector<wxString> m_dirs;
};

class COptionsPageDateFormatting : public COptionsPage {
public:
    COptionsPageDateFormatting() : COptionsPage(std::make_unique<CDateFormattingPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_DATEFORMATTING"; }
};

class COptionsPageSizeFormatting : public COptionsPage {
public:
    COptionsPageSizeFormatting() : COptionsPage(std::make_unique<CSizeFormattingPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_SIZEFORMATTING"; }

protected:
    bool FillExtra() override;
    // One change can alter all the examples, so the control's name is ignored and each label is
    // set anew. FillExtra changes only static labels, which send no change events, so this cannot
    // call itself in a loop.
    void AfterChange(const std::string&) override { FillExtra(); }
};

class COptionsPageFilelists : public COptionsPage {
public:
    COptionsPageFilelists() : COptionsPage(std::make_unique<CFilelistsPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_FILELISTS"; }
};

class COptionsPageLanguage : public COptionsPage {
public:
    COptionsPageLanguage() : COptionsPage(std::make_unique<CLanguagePageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_LANGUAGE"; }
    // The language values are prepared here from the locales directory and the language option,
    // not when the dialog fills its pages.
    bool PrepareFirstShow() override;
};

// A program picked with the browse button only fills "ID_EDITOR"; the option is written when the
// dialog stores its pages.
class COptionsPageEdit : public COptionsPage {
public:
    COptionsPageEdit();
    wxString PanelName() const override { return L"ID_SETTINGS_EDIT"; }

private:
    void OnBrowse(wxCommandEvent& event);
};

class COptionsPageEditAssociations : public COptionsPage {
public:
    COptionsPageEditAssociations() : COptionsPage(std::make_unique<CEditAssociationsPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_EDIT_ASSOCIATIONS"; }
};

// "ID_RUNUPDATECHECK" runs the update wizard at once.
class COptionsPageUpdateCheck : public COptionsPage {
public:
    COptionsPageUpdateCheck();
    wxString PanelName() const override { return L"ID_SETTINGS_UPDATECHECK"; }

protected:
    // Ticking "ID_CHECKBETA" asks for confirmation; clearing it does not.
    void AfterChange(const std::string& control) override;
};

class COptionsPageLogging : public COptionsPage {
public:
    COptionsPageLogging();
    wxString PanelName() const override { return L"ID_SETTINGS_LOGGING"; }

protected:
    bool FillExtra() override;

private:
    void OnBrowse(wxCommandEvent& event);
};

class COptionsPageDebug : public COptionsPage {
public:
    COptionsPageDebug() : COptionsPage(std::make_unique<CDebugPageLogic>()) {}
    wxString PanelName() const override { return L"ID_SETTINGS_DEBUG"; }
};

// One preview tab of the themes page: the icons of one size in a grid laid out on the first paint.
class CIconPreview : public wxScrolledWindow {
public:
    CIconPreview(wxWindow* parent, const std::vector<wxBitmap>& icons, const wxSize& iconSize);

    // Holds a computed layout only once IsLaidOut is true. Before the first paint it is a
    // default-constructed grid, so test that first.
    const CIconGrid& Grid() const { return m_grid; }
    bool IsLaidOut() const { return m_laidOut; }

private:
    void OnPaint(wxPaintEvent& event);

    // The preview keeps a vector of its own, independent of the caller's. Copies of a wxBitmap
    // share their pixel data, so this costs little memory.
    std::vector<wxBitmap> m_icons;
    wxSize m_iconSize;
    bool m_laidOut = false;
    CIconGrid m_grid;
};

#endif
