#ifndef CARGOHOLD_UI_CONNECTIONPAGELOGIC_H
#define CARGOHOLD_UI_CONNECTIONPAGELOGIC_H

#include "settings/optionspagelogic.h"

// The connection pages of the settings dialog without their windows: time-outs and retries, FTP transfer
// mode, active and passive mode, and the FTP and generic proxies. GUI thread.

class CConnectionPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

class CConnectionFtpPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

class CConnectionActivePageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

class CConnectionPassivePageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
};

// The key files of option 31 as the rows of "ID_KEYS"; the page window checks each with the key helper.
class CConnectionSftpPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    // Nothing while KeepStored is set: the list may lack stored files whose check never ran.
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    void KeepStored(bool keep) { m_keepStored = keep; }

private:
    bool m_keepStored = false;
};

class CFtpProxyPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    // A type selection shows that type's login sequence; typing into the sequence selects the custom type.
    void React(CPageValues& values, const std::string& control) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;

    // The fixed login sequence of proxy type 1 to 3, empty for others.
    static wxString LoginSequence(int type);
};

class CProxyPageLogic : public COptionsPageLogic {
public:
    CPageValues Fill(const COptionsBase& options) override;
    CPageCheck Validate(CPageValues& values) override;
    std::vector<COptionWrite> Store(const CPageValues& values) override;
    std::map<std::string, bool> Enabled(const CPageValues& values) const override;
};

#endif
