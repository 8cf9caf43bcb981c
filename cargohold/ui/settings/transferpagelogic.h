#ifndef CARGOHOLD_UI_TRANSFERPAGELOGIC_H
#define CARGOHOLD_UI_TRANSFERPAGELOGIC_H

#include "settings/optionspagelogic.h"

// The transfer pages of the settings dialog without their windows: speed limits, concurrent transfers and
// replaced characters, the default file-exists actions, and the transfer-type rules. GUI thread.

class CTransferPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

class CFileExistsPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

class CFiletypePageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;

    // Appends the text of "ID_EXTENSION" to the rows unless a row holds it already (case-sensitive); an empty
    // text fails with an empty message (the window sounds the bell).
    CPageCheck AddExtension(CPageValues& values);

    // "Auto Ascii files": rows joined by "|", a backslash written twice and "|" as a backslash and "|".
    static std::vector<wxString> ReadExtensions(const wxString& option);
    static wxString WriteExtensions(const std::vector<wxString>& rows);
};

#endif
