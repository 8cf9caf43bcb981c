/*
 * Declares three page logic classes that share the COptionsPageLogic interface, so a page can
 * fill, check and store its values without knowing which one it holds.
 */
#ifndef CARGOHOLD_UI_LOGGINGPAGELOGIC_H
#define CARGOHOLD_UI_LOGGINGPAGELOGIC_H

#include "settings/optionspagelogic.h"

// The logging, debug and update-check pages of the settings dialog without their windows. GUI thread.

class CLoggingPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

// Has no Validate of its own, so the base class decides whether its values pass.
class CDebugPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

// Adds a Validate for the interval field, but leaves the enabled states to the base class.
class CUpdateCheckPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

#endif
