#ifndef CARGOHOLD_UI_EDITPAGELOGIC_H
#define CARGOHOLD_UI_EDITPAGELOGIC_H

#include "settings/optionspagelogic.h"

// The file-editing pages of the settings dialog without their windows: the default editor and the custom
// file-type associations. GUI thread.

class CEditPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    // Trims the custom editor's text in place before checking it.
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

class CEditAssociationsPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

#endif
