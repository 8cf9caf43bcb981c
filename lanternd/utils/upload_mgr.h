#pragma once
// Sends session records (one signed GET per notice, never stored) and finished recordings (one signed multipart
// POST per file, kept as a row of the recording history until the server accepts it) to the product's HTTP
// server, on two pools of two threads each so that no session waits for the network. One instance per process
// (Singleton); tests build their own with options. Any thread may call the public entry points.
// The rows of the history are not trusted (the file lies in the user's home): a row is sent only to an address
// that the invoker named in this run, and only for a regular file below $HOME/RemoteRecord/ reached without links,
// which is then sent and deleted through the descriptor and folder that the check opened, never by its name again.

#include "common/io_service_pool.h"
#include "common/singleton.h"
#include "utils/historydb.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

struct upload_options {
    // The key both sides sign with (setting upload_signkey).
    std::string signKey;
    // Pause between two passes over the history that retry failed uploads.
    std::chrono::milliseconds reloadInterval{std::chrono::seconds(120)};
    // The folder of the recordings; empty: $HOME/RemoteRecord/.
    std::string recordFolder;
    // Pauses of the record request's second and third attempts.
    std::chrono::milliseconds recordRetryFirst{std::chrono::seconds(1)};
    std::chrono::milliseconds recordRetrySecond{std::chrono::seconds(2)};
    // Called with a recording's path once it passed its checks and is open, before it is sent (tests change the
    // file there); empty by default.
    std::function<void(const std::string& filepath)> checked;
};

class upload_mgr : public Singleton<upload_mgr> {
public:
    // Takes the key from the settings and the default intervals.
    upload_mgr();
    explicit upload_mgr(const upload_options& options);
    virtual ~upload_mgr();
    upload_mgr(const upload_mgr&) = delete;
    upload_mgr& operator=(const upload_mgr&) = delete;

    historyinfodb& db() { return *m_db; }

    // Posts the record of one notice onto the record pool (returns at once).
    void postRecord(const std::string& sessionid, const std::string& identifier, const std::string& transid,
                    const std::string& url, int notice, const std::string& text, int64_t starttime);
    // The record request itself (record pool): starttime and remoteseconds are sent for notice 4 only.
    void upload_record(const std::string& sessionid, const std::string& identifier, const std::string& transid,
                       const std::string& url, int notice, const std::string& text, int64_t starttime);
    // Hands a finished recording over: inserts its row (status 1, this process) and queues its first attempt.
    void upload_mp4(const std::string& sessionid, const std::string& identifier, const std::string& transid,
                    const std::string& url, const std::string& filepath, int64_t starttime, uint32_t remoteseconds,
                    uint32_t recordseconds);
    // One attempt for a task (recording pool).
    void upload_mp4(const PHISTORYINFO& task);
    // Sends the recording open as fd: true when the server accepted it; needretry false when its refusal is final.
    bool do_upload_mp4(const PHISTORYINFO& task, int fd, bool& needretry);
    // Takes over the tasks of ended processes, and (after start-up) this process's failed ones; only those whose
    // address was named in this run.
    void load_and_upload(bool atStartup);
    // An address the invoker gave for recordings (a session's parameter): rows with exactly this address may be
    // sent. A new address starts a pass over the history for the rows that waited for it.
    void allowAddress(const std::string& url);
    bool isAllowedAddress(const std::string& url) const;
    // True for a regular file below the recording folder, every component of the path reached without a link.
    bool isRecordingFile(const std::string& filepath) const;
    void reload_upload_tasks();

    // Uploads queued or running (records and recordings).
    int busy() const { return m_busy.load(); }

    // Request texts, for the two requests and their tests.
    static std::string signature(const std::string& key, int64_t timestamp, const std::string& sessionid);
    // url followed by "?" (or "&" when it already has a query) and the query.
    static std::string appendQuery(const std::string& url, const std::string& query);
    static std::string recordQuery(const std::string& key, int64_t timestamp, const std::string& sessionid,
                                   const std::string& identifier, const std::string& transid, int notice,
                                   const std::string& text, int64_t starttime, int64_t remoteseconds);
    static std::string mp4Query(const std::string& key, int64_t timestamp, const historyinfo& task);
    // The server's answer: its "code" (999999 when missing or not an integer) and "message"; false when the
    // body is not JSON.
    static bool parseAnswer(const std::string& body, int& code, std::string& message);
    // A refusal that will not change on a retry.
    static bool isFinalRefusal(int code) { return code == 1 || code == 2 || code == 999999; }

private:
    void armReload();

    const upload_options m_options;
    std::string m_recordFolder; // ends in "/"
    mutable std::mutex m_addressMutex;
    std::set<std::string> m_addresses;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_busy{0};
    std::unique_ptr<historyinfodb> m_db;
    IOServicePool recordPool;
    IOServicePool mp4Pool;
    boost::asio::steady_timer reloadTimer;
};
