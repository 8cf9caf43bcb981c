#pragma once
// Sends session records (one signed GET per notice, never stored) and finished recordings (one signed multipart
// POST per file, kept as a row of the recording history until the server accepts it) to the product's HTTP
// server, on two pools of two threads each so that no session waits for the network. One instance per process
// (Singleton); tests build their own with options. Any thread may call the public entry points.

#include "common/io_service_pool.h"
#include "common/singleton.h"
#include "utils/historydb.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct upload_options {
    // The key both sides sign with (setting upload_signkey).
    std::string signKey;
    // Pause between two passes over the history that retry failed uploads.
    std::chrono::milliseconds reloadInterval{std::chrono::seconds(120)};
    // Pauses of the record request's second and third attempts.
    std::chrono::milliseconds recordRetryFirst{std::chrono::seconds(1)};
    std::chrono::milliseconds recordRetrySecond{std::chrono::seconds(2)};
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
    // True when the server accepted the file; needretry false when its refusal is final.
    bool do_upload_mp4(const PHISTORYINFO& task, bool& needretry);
    // Takes over the tasks of ended processes, and (after start-up) this process's failed ones.
    void load_and_upload(bool atStartup);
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
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_busy{0};
    std::unique_ptr<historyinfodb> m_db;
    IOServicePool recordPool;
    IOServicePool mp4Pool;
    boost::asio::steady_timer reloadTimer;
};
