#pragma once
// The settings of serverset.ini, section "set". Loaded once at start-up on the main thread; afterwards the
// getters (copies, no lock) may be read from any thread. config_base is the older reader of section "default".

#include "common/singleton.h"

#include <boost/property_tree/ptree.hpp>

#include <string>

class remote_config : public Singleton<remote_config> {
public:
    remote_config() = default;
    virtual ~remote_config() = default;

    // Stores the path and loads the file.
    void initConfig(const std::string& path);
    // Loads the file at the stored path: false when it does not exist (values unchanged) or does not parse
    // (the path and the parser's message are printed to standard output, values unchanged).
    virtual bool reloadConfig();

    // Start-up: the file beside the executable, else in the resource folder. Prints "configfile not found, ..."
    // or the parse error and returns false when the service cannot go on.
    bool loadAtStartup();
    // The first of exeDir + "/serverset.ini" and resourceDir + "serverset.ini" that exists; empty when neither.
    static std::string findConfigFile(const std::wstring& exeDir, const std::wstring& resourceDir);
    // True when the file's mode lets its group or others read it (it holds the access key and passwords).
    static bool readableByOthers(const std::string& path);

    std::wstring getVersion() const { return version; }
    std::wstring getServerPort() const { return serverport; }
    std::wstring getLinuxServerName() const { return servername; }
    std::wstring getLinuxViewerName() const { return viewername; }
    std::wstring getLinuxTransferName() const { return transfername; }
    int getLogLinuxScreenhost() const { return log_screenhost; }
    // The key every invoke's "authKey" has to equal; empty accepts no invoke.
    std::string getAccessKey() const { return accesskey; }
    // Passwords of the embedded FTP server's two accounts; the defaults apply until a file sets them.
    std::string getFtpAnonymousPassword() const { return ftp_anonymous_password; }
    std::string getFtpMyUserPassword() const { return ftp_myuser_password; }
    // The key that signs the records and recordings sent to the product's server (their "rand"); never logged.
    std::string getUploadSignKey() const { return upload_signkey; }
    // PEM file of the authorities that TLS client streams trust; empty means the system trust store.
    std::string getCaFile() const { return cafile; }
    // Origins a browser may open the control endpoint from ("websocket_origins", comma separated, exact
    // texts such as "https://frontend.example"); empty admits no handshake that names an Origin.
    std::string getWebsocketOrigins() const { return websocket_origins; }
    // Open control connections at most ("websocket_max_connections"); further ones are closed at accept.
    int getWebsocketMaxConnections() const { return websocket_max_connections; }
    // Common pairs a session keeps open or pending for the partner's requests at most ("partner_pairs_max");
    // further requests are refused.
    int getPartnerPairsMax() const { return partner_pairs_max; }

    // The system's keep-alive on the command channel and the data channels: the first probe after idle_s seconds
    // without a received byte, then one every interval_s seconds; the command channel also ends once count probes
    // or user_timeout_ms milliseconds go unanswered, so that a dead link is noticed within seconds although the
    // relay server answers nothing of this side's own. Keys "keepalive_idle_s", "keepalive_interval_s",
    // "keepalive_count" and "keepalive_user_timeout_ms"; a value out of range keeps the default.
    struct link_keepalive {
        int idle_s = 1;
        int interval_s = 1;
        int count = 3;
        int user_timeout_ms = 4000;
    };
    link_keepalive getLinkKeepAlive() const { return keepalive; }

    const std::string& path() const { return m_path; }
    // The parser's message of the last load that failed to parse; empty otherwise.
    const std::string& lastError() const { return m_lastError; }

private:
    std::wstring version;
    std::wstring serverport;
    boost::property_tree::ptree m_tree;
    std::string m_path;
    std::wstring transfername;
    std::wstring viewername;
    std::wstring servername;
    int log_screenhost = 0;
    std::string accesskey;
    std::string ftp_anonymous_password{"8068259"};
    std::string ftp_myuser_password{"ToKelbrund"};
    std::string cafile;
    std::string upload_signkey{"Qm4tR7w"};
    std::string websocket_origins;
    int websocket_max_connections = 256;
    link_keepalive keepalive;
    int partner_pairs_max = 128;
    std::string m_lastError;
};

class config_base {
public:
    config_base() = default;
    virtual ~config_base() = default;

    void initConfig(const std::string& path);
    virtual bool reloadConfig();

    std::wstring log_dir_path_linux;
    std::wstring log_file_name;
    int log_level = 0;
    int nodelay_flag = 0;

private:
    boost::property_tree::ptree m_tree;
    std::string m_path;
};
