#ifndef CARGOHOLD_UI_INTERFACEPAGELOGIC_H
#define CARGOHOLD_UI_INTERFACEPAGELOGIC_H

#include "settings/optionspagelogic.h"

#include <wx/gdicmn.h>

// The appearance pages of the settings dialog without their windows: interface, language, date and size
// formats, file lists and themes. GUI thread.

class CInterfacePageLogic : public COptionsPageLogic {
public:
    // kioskFixed: the defaults file fixes "Kiosk mode", so the page shows it checked and never writes it.
    explicit CInterfacePageLogic(bool kioskFixed) : m_kioskFixed(kioskFixed) {}

    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;

private:
    bool m_kioskFixed;
    bool m_kioskLocked = false;
};

// One entry of the language list: what the list shows and the code stored for it.
struct CLanguageEntry {
    wxString name;
    wxString code;
};

class CLanguagePageLogic : public COptionsPageLogic {
public:
    // Nothing to fill: the list is built when the page is first shown.
    CPageValues Fill(const COptionsBase&) override { return {}; }
    // Builds the list (row 0 the system default, then English and every catalogue of localesDir, sorted by
    // name) with the current code selected; the rows go to "ID_LANGUAGES" as a list.
    CPageValues Prepare(const wxString& localesDir, const wxString& currentCode);
    // Only after Prepare: the code of the selected row; nothing without a selection.
    std::vector<COptionWrite> Store(const CPageValues& values) override;

    // The entries after row 0, sorted, for a locales directory (ending with a separator; empty for none).
    static std::vector<CLanguageEntry> FindLanguages(const wxString& localesDir);

private:
    bool m_prepared = false;
    std::vector<CLanguageEntry> m_entries;
};

class CDateFormattingPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

class CSizeFormattingPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues&) const override {
        return {{"ID_SIZEFORMAT_DECIMALPLACES", true}};
    }
    // The six example texts for the separator and decimal places the controls show (always size style 2).
    static std::vector<wxString> Examples(const CPageValues& values);
};

class CFilelistsPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

// How CIconPreview lays out n icons of w by h in a client area: columns, the height the rows need, and the
// extra gap between columns. The client width shrinks by scrollBarWidth once scrolling is needed.
struct CIconGrid {
    int columns = 1;
    int neededHeight = 0;
    int extraGap = 0;
    bool scrolls = false;
    wxSize virtualSize;

    static CIconGrid Compute(int n, int w, int h, const wxSize& client, int scrollBarWidth);
};

class CThemesPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase&) override { return {}; }
    // After the first show: "ID_THEME" is the selected entry, dirs the directory of each entry in order,
    // "ID_PREVIEW" the label of the selected size tab.
    void Prepared(const std::vector<wxString>& dirs) {
        m_prepared = true;
        m_dirs = dirs;
    }
    std::vector<COptionWrite> Store(const CPageValues& values) override;

    // A size text "WxH" with both numbers whole and at least 1.
    static bool ParseIconSize(const wxString& text, int& width, int& height);

private:
    bool m_prepared = false;
    std::vector<wxString> m_dirs;
};

#endif
