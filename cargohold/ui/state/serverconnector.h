#ifndef CARGOHOLD_UI_SERVERCONNECTOR_H
#define CARGOHOLD_UI_SERVERCONNECTOR_H

class CLaunchArguments;
class CMainFrameServices;
class CServerPath;
class CServerRecord;
class CSiteManagerItemData_Site;

// Turns the command line, a server or a site into a connection of the current tab, and reconnects the
// current tab to the server it last used. The main frame's connect operations call it. GUI thread only.
class CServerConnector final {
public:
    explicit CServerConnector(CMainFrameServices& frame) : m_frame(frame) {}

    void ConnectFromCommandLine(const CLaunchArguments* arguments);
    // Asks first (new tab or this one) when the current tab is busy or connected.
    bool ConnectToServer(const CServerRecord& server, const CServerPath& path);
    bool ConnectToSite(CSiteManagerItemData_Site& site);
    void Reconnect();

private:
    CMainFrameServices& m_frame;
};

#endif
