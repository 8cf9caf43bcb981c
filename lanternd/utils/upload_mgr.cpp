/*
 * Queues session records and finished recordings for an HTTP server and decides what becomes of
 * each history row afterwards. A recording enters through the public upload_mp4, which writes its
 * row, allows its address and posts an attempt to mp4Pool. That attempt opens the file, sends it
 * and then deletes the row or marks it failed. Passes of load_and_upload, started by the
 * constructor, the timer or a newly allowed address, claim rows left over and post them again. The
 * pool threads share m_db, the address set under its mutex, and m_stopping, which the destructor
 * raises before it winds down the timer and the pools.
 */
#include "utils/upload_mgr.h"

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "utils/HttpBase.h"

#include <boost/asio/post.hpp>
#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <sstream>

using loghelper::kv;

namespace {

int64_t nowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Only the signing key is read from the settings; intervals, folder and hook keep the defaults of
// upload_options.
upload_options optionsFromSettings() {
    upload_options options;
    options.signKey = remote_config::instance()->getUploadSignKey();
    return options;
}

// Counts one queued or running upload for as long as it lives.
class busy_mark {
public:
    // The posted handler holds the mark through a shared_ptr, so the count drops when the handler
    // is destroyed, however the upload ended. The counter must outlive the marks: m_busy is
    // declared before the pools and is therefore destroyed after them.
    explicit busy_mark(std::atomic<int>& counter) : counter_(counter) { ++counter_; }
    ~busy_mark() { --counter_; }
    busy_mark(const busy_mark&) = delete;
    busy_mark& operator=(const busy_mark&) = delete;

private:
    std::atomic<int>& counter_;
};

// A recording that passed its checks: the file open for reading, and the folder that holds it with its name there.
struct checked_recording {
    // A value of -1 means not opened. open_recording may fail halfway with one of the two set, and
    // the destructor then closes just that one.
    int file = -1;
    int dir = -1;
    std::string name;
    checked_recording() = default;
    // A copy would close the same descriptor numbers a second time, by when they could belong to
    // another file.
    checked_recording(const checked_recording&) = delete;
    checked_recording& operator=(const checked_recording&) = delete;
    ~checked_recording() {
        if (file >= 0)
            ::close(file);
        if (dir >= 0)
            ::close(dir);
    }
};

// Opens a regular file below folder (which ends in "/"), every component after the folder reached without a
// link; false for anything else.
bool open_recording(const std::string& folder, const std::string& filepath, checked_recording& out) {
    // The path must be longer than the folder, so the folder itself is refused. Because the folder
    // ends in a slash, "/r/" does not match a neighbour such as "/rx/a.mp4".
    if (filepath.size() <= folder.size() || filepath.compare(0, folder.size(), folder) != 0)
        return false;
    // The folder itself is the service's (made 0700 in the home); from there on nothing may be a link.
    out.dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir < 0)
        return false;
    const std::string rest = filepath.substr(folder.size());
    std::string::size_type start = 0;
    // Each round handles one component. For the folder "/r/" and the path "/r/a/b.mp4", rest is
    // "a/b.mp4": the first round opens "a" as the new directory and sets start to 2, the second
    // finds no further slash and opens "b.mp4" as the file.
    for (;;) {
        const std::string::size_type end = rest.find('/', start);
        const std::string name = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty name comes from a doubled or trailing slash. A ".." would climb out of the
        // folder without any link being involved, so O_NOFOLLOW would not stop it.
        if (name.empty() || name == "." || name == "..")
            return false;
        if (end == std::string::npos) {
            // Not blocking on a FIFO; kept only when it is a regular file.
            const int fd = ::openat(out.dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return false;
            // Stored before the type check, so that the destructor of out closes the descriptor
            // when the check fails.
            out.file = fd;
            struct stat st {};
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return false;
            // O_NONBLOCK was needed for the open alone; the sender gets an ordinary blocking
            // descriptor.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0)
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            out.name = name;
            return true;
        }
        // With O_PATH, O_NOFOLLOW does not fail on a symbolic link but opens the link itself. The
        // S_ISDIR test below is therefore what turns links away, along with other things that are
        // not directories.
        const int next = ::openat(out.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return false;
        ::close(out.dir);
        // When the walk ends, out.dir is the directory that directly holds the file, which is what
        // delete_recording needs to remove it by its bare name.
        out.dir = next;
        struct stat st {};
        if (::fstat(out.dir, &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        start = end + 1;
    }
}

// Deletes the checked recording when its name still names the file that was sent; another file put there
// meanwhile stays.
void delete_recording(const checked_recording& rec, const std::string& transid) {
    struct stat sent {}, now {};
    // Device and inode together identify a file, and the inode number cannot be reused while
    // rec.file keeps the sent file open. AT_SYMLINK_NOFOLLOW makes a link count as itself, so a
    // link to the sent file does not match.
    if (::fstat(rec.file, &sent) != 0 || ::fstatat(rec.dir, rec.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        sent.st_dev != now.st_dev || sent.st_ino != now.st_ino) {
        LOG_WARN(transid) << "upload_mp4|" << kv("name", rec.name)
                          << kv("msg", "the recording's name no longer names the file sent; nothing deleted");
        return;
    }
    // Removing the name relative to the open directory means that renaming a parent folder
    // meanwhile cannot lead the deletion elsewhere.
    if (::unlinkat(rec.dir, rec.name.c_str(), 0) != 0)
        LOG_ERROR(transid) << "upload_mp4|" << kv("name", rec.name) << kv("errno", errno)
                           << kv("msg", "recording not deleted");
}

} // namespace

upload_mgr::upload_mgr() : upload_mgr(optionsFromSettings()) {}

// The timer runs on an io service of recordPool, so reloadTimer has to stay declared after the
// pools in the class: members are built in that order and destroyed in reverse.
upload_mgr::upload_mgr(const upload_options& options)
    : m_options(options),
      m_recordFolder(options.recordFolder.empty() ? util::UnicodeToUtf8(util::getAppDataPath(L"RemoteRecord").c_str())
                                                  : options.recordFolder),
      recordPool(2), mp4Pool(2), reloadTimer(recordPool.getIOService()) {
    // open_recording compares the folder as a plain prefix and relies on this closing slash.
    if (m_recordFolder.empty() || m_recordFolder.back() != '/')
        m_recordFolder += '/';
    // The pools may run before m_db exists because nothing has been posted to them yet; the first
    // work comes from load_and_upload or the timer below. No address is allowed at this point, so
    // this first pass sends nothing and merely logs the rows that wait for one.
    mp4Pool.open();
    recordPool.open();
    m_db = std::make_unique<historyinfodb>();
    load_and_upload(true);
    armReload();
}

upload_mgr::~upload_mgr() {
    // Running transfers end at their next progress report; their rows stay for the next start to take over.
    m_stopping = true;
    // The timer belongs to its io thread: it is cancelled there, and once that has run no handler touches it.
    auto cancelled = std::make_shared<std::promise<void>>();
    // The promise is shared with the handler, so a handler that runs after the wait below has
    // timed out still sets a living object.
    auto done = cancelled->get_future();
    boost::asio::post(reloadTimer.get_executor(), [this, cancelled] {
        reloadTimer.cancel();
        cancelled->set_value();
    });
    // The wait is bounded, so record threads that are all busy cannot hold up the shutdown here
    // for longer than ten seconds.
    done.wait_for(std::chrono::seconds(10));
    // m_stopping is already set, so a recording that a pool thread still picks up returns at the
    // first check in upload_mp4 and leaves its row as it is.
    mp4Pool.stop();
    recordPool.stop();
}

// The timer fires once per call. reload_upload_tasks arms it again after its pass, so the interval
// counts from the end of one timed pass to the start of the next. Arming it while a wait is
// pending cancels that wait, whose handler then gets an error code and returns.
void upload_mgr::armReload() {
    reloadTimer.expires_after(m_options.reloadInterval);
    reloadTimer.async_wait([this](const boost::system::error_code& ec) {
        if (ec || m_stopping)
            return;
        reload_upload_tasks();
    });
}

void upload_mgr::reload_upload_tasks() {
    load_and_upload(false);
    armReload();
}

// For the key "k", the time 100 and the session "s1" the hashed text is "k_100_s1". The session id
// goes in raw, although the query carries it URL-encoded, and the timestamp must be the same one
// that the query sends.
std::string upload_mgr::signature(const std::string& key, int64_t timestamp, const std::string& sessionid) {
    return util::getmd5(key + "_" + std::to_string(timestamp) + "_" + sessionid);
}

std::string upload_mgr::appendQuery(const std::string& url, const std::string& query) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

// The names cross over here: the query field "notice" carries the text, while the notice number
// travels as "remotetype". The time fields are cut to 32 bits, and remoteseconds stays signed, so
// a clock set back during the session shows up as a negative number.
std::string upload_mgr::recordQuery(const std::string& key, int64_t timestamp, const std::string& sessionid,
                                    const std::string& identifier, const std::string& transid, int notice,
                                    const std::string& text, int64_t starttime, int64_t remoteseconds) {
    std::ostringstream q;
    q << "transid=" << util::UrlEncode(transid) << "&sessionid=" << util::UrlEncode(sessionid)
      << "&identifier=" << util::UrlEncode(identifier) << "&timestamp=" << timestamp
      << "&rand=" << signature(key, timestamp, sessionid) << "&notice=" << util::UrlEncode(text)
      << "&remotetype=" << notice << "&starttime=" << static_cast<uint32_t>(starttime)
      << "&remoteseconds=" << static_cast<int32_t>(remoteseconds);
    return q.str();
}

// The signs are the reverse of recordQuery: times go out signed, durations unsigned. The public
// upload_mp4 stores durations as int32_t, and the unsigned cast undoes that: 3000000000 seconds
// are held as -1294967296 and sent as 3000000000 again.
std::string upload_mgr::mp4Query(const std::string& key, int64_t timestamp, const historyinfo& task) {
    std::ostringstream q;
    q << "transid=" << util::UrlEncode(task.transid) << "&sessionid=" << util::UrlEncode(task.sessionid)
      << "&identifier=" << util::UrlEncode(task.identifier) << "&timestamp=" << timestamp
      << "&rand=" << signature(key, timestamp, task.sessionid) << "&starttime=" << static_cast<int32_t>(task.starttime)
      << "&finishtime=" << static_cast<int32_t>(task.finishtime)
      << "&remoteseconds=" << static_cast<uint32_t>(task.remoteseconds)
      << "&recordseconds=" << static_cast<uint32_t>(task.recordseconds);
    return q.str();
}

// The result tells only whether the body was JSON; on false, code and message are left untouched.
// An answer such as {"code":"0"} returns true with 999999, because the code is a string.
// isFinalRefusal counts that value as final, so upload_mp4 then deletes the recording.
bool upload_mgr::parseAnswer(const std::string& body, int& code, std::string& message) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(body);
    if (!Json::parseFromStream(builder, in, &root, &errors))
        return false;
    code = 999999;
    message = "not found message property";
    // Looking up a member by name is an error in jsoncpp for arrays, numbers and strings, so those
    // leave here with the defaults.
    if (!root.isObject())
        return true;
    const Json::Value& value = root["code"];
    if (value.isInt())
        code = value.asInt();
    const Json::Value& text = root["message"];
    if (text.isString())
        message = text.asString();
    return true;
}

void upload_mgr::postRecord(const std::string& sessionid, const std::string& identifier, const std::string& transid,
                            const std::string& url, int notice, const std::string& text, int64_t starttime) {
    auto mark = std::make_shared<busy_mark>(m_busy);
    // The strings are captured by value because the caller's references may be gone when the
    // handler runs. Naming mark in the body is what makes [=] capture it; without that line the
    // count would drop as soon as postRecord returns.
    boost::asio::post(recordPool.getIOService(), [=] {
        (void)mark;
        upload_record(sessionid, identifier, transid, url, notice, text, starttime);
    });
}

void upload_mgr::upload_record(const std::string& sessionid, const std::string& identifier,
                               const std::string& transid, const std::string& url, int notice,
                               const std::string& text, int64_t starttime) {
    const int64_t now = nowSeconds();
    int64_t remoteseconds = 0;
    // With starttime 1000 and now 1060, notice 4 sends 1000 and 60. Other notices send 0 for both,
    // since recordQuery writes the two fields in either case.
    if (notice == 4)
        remoteseconds = now - starttime;
    else
        starttime = 0;
    LOG_INFO(transid) << "upload_record|" << kv("identifier", identifier) << kv("sessionid", sessionid)
                      << kv("starttime", starttime) << kv("remotetype", notice) << kv("remoteseconds", remoteseconds)
                      << kv("notice", text);
    const std::string full = appendQuery(
        url, recordQuery(m_options.signKey, now, sessionid, identifier, transid, notice, text, starttime,
                         remoteseconds));
    CHttpBase http;
    http.setAbortFlag(&m_stopping);
    http.setRetryPauses(m_options.recordRetryFirst, m_options.recordRetrySecond);
    std::string headers, body;
    // A record that fails here is given up: it has no history row, so no later pass can pick it
    // up.
    if (http.RequestData(full, "", "", "", headers, body) != 0) {
        LOG_ERROR(transid) << "upload_record|" << kv("errCode", http.getLastErrorCode())
                           << kv("lastError", http.getLastError()) << kv("msg", "upload net failed.");
        return;
    }
    int code = 0;
    std::string message;
    if (!parseAnswer(body, code, message)) {
        LOG_ERROR(transid) << "upload_record|" << kv("msg", "json parse exception");
        return;
    }
    if (code == 0)
        LOG_INFO(transid) << "upload_record|" << kv("remotetype", notice) << kv("msg", "upload success.");
    else
        LOG_ERROR(transid) << "upload_record|" << kv("code", code) << kv("error", message)
                           << kv("msg", "server return error");
}

void upload_mgr::upload_mp4(const std::string& sessionid, const std::string& identifier, const std::string& transid,
                            const std::string& url, const std::string& filepath, int64_t starttime,
                            uint32_t remoteseconds, uint32_t recordseconds) {
    LOG_INFO(transid) << "start_upload_mp4|" << kv("sessionid", sessionid) << kv("identifier", identifier)
                      << kv("url", CHttpBase::urlForLog(url)) << kv("filepath", filepath)
                      << kv("starttime", starttime) << kv("remoteseconds", remoteseconds)
                      << kv("recordseconds", recordseconds) << kv("pid", util::GetCurrPID());
    auto task = std::make_shared<historyinfo>();
    task->type = 0;
    // Status 1 together with this process's id marks the row as under way. load_and_upload takes
    // rows of its own process only at status 2, so it does not queue this one a second time.
    task->status = 1;
    task->pid = util::GetCurrPID();
    task->url = url;
    task->filepath = filepath;
    task->transid = transid;
    task->sessionid = sessionid;
    task->identifier = identifier;
    task->starttime = starttime;
    task->remoteseconds = static_cast<int32_t>(remoteseconds);
    task->recordseconds = static_cast<int32_t>(recordseconds);
    // This is the time of the handover, so later attempts report the same finishtime.
    task->finishtime = nowSeconds();
    task->failedcount = 0;
    if (!m_db->addhistoryinfo(task))
        LOG_ERROR(transid) << "start_upload_mp4|" << kv("msg", "history row not written; uploading all the same");
    // The address comes from the session's parameters.
    allowAddress(url);
    // The address has to be allowed before the task is posted, or the first attempt could find it
    // unknown and put the row back to wait.
    auto mark = std::make_shared<busy_mark>(m_busy);
    boost::asio::post(mp4Pool.getIOService(), [this, task, mark] { upload_mp4(task); });
}

void upload_mgr::allowAddress(const std::string& url) {
    if (url.empty())
        return;
    {
        std::lock_guard<std::mutex> hold(m_addressMutex);
        if (!m_addresses.insert(url).second)
            return;
    }
    LOG_INFO("") << "upload_mgr::allowAddress|" << kv("url", CHttpBase::urlForLog(url))
                 << kv("msg", "recordings may go to this address");
    if (m_stopping)
        return;
    // Rows that ended processes left for this address go now rather than at the next reload; this process's
    // own failed rows keep waiting for the reload.
    boost::asio::post(recordPool.getIOService(), [this] {
        if (!m_stopping)
            load_and_upload(true);
    });
}

bool upload_mgr::isAllowedAddress(const std::string& url) const {
    std::lock_guard<std::mutex> hold(m_addressMutex);
    return m_addresses.count(url) != 0;
}

// The descriptors close on return, so the answer describes that moment only. upload_mp4 does not
// build on it but opens the file anew.
bool upload_mgr::isRecordingFile(const std::string& filepath) const {
    checked_recording rec;
    return open_recording(m_recordFolder, filepath, rec);
}

// Makes one attempt and settles the row: it is deleted after success, after a final refusal, or
// when the path cannot be a recording. It goes to status 2 when a later pass may try again, and
// stays unchanged when the service is stopping.
void upload_mgr::upload_mp4(const PHISTORYINFO& task) {
    if (m_stopping)
        return;
    if (!isAllowedAddress(task->url)) {
        // Left as it is: a later session may name the address.
        LOG_WARN(task->transid) << "upload_mp4|" << kv("id", task->id) << kv("url", CHttpBase::urlForLog(task->url))
                                << kv("msg", "address not named by the invoker in this run; not sent");
        // failedcount is left alone, so waiting for an address does not use up any of the row's
        // tries.
        task->status = 2;
        m_db->sethistoryinfo(task);
        return;
    }
    // No retry could bring the file back, so the row goes at once.
    if (!util::IsFileExistentW(util::Utf8ToUnicode(task->filepath.c_str()))) {
        m_db->delhistoryinfo(task->id);
        LOG_ERROR(task->transid) << "upload_mp4|" << kv("id", task->id) << kv("filepath", task->filepath)
                                 << kv("sessionid", task->sessionid) << kv("msg", "file not found");
        return;
    }
    // What is checked is what is sent and deleted: the file stays open from the check on.
    checked_recording rec;
    if (!open_recording(m_recordFolder, task->filepath, rec)) {
        // Not a recording of this service: the row goes, whatever its path names stays untouched.
        m_db->delhistoryinfo(task->id);
        LOG_ERROR(task->transid) << "upload_mp4|" << kv("id", task->id) << kv("filepath", task->filepath)
                                 << kv("msg", "not a regular file below the recording folder; row dropped");
        return;
    }
    if (m_options.checked)
        m_options.checked(task->filepath);
    bool needretry = true;
    const bool ok = do_upload_mp4(task, rec.file, needretry);
    // The file is deleted before its row. If the process ends between the two steps, the next run
    // finds the file missing and drops the row; the other order could leave a recording that no
    // row mentions.
    if (ok) {
        delete_recording(rec, task->transid);
        m_db->delhistoryinfo(task->id);
        return;
    }
    if (m_stopping)
        return; // cut short by the shutdown: the row waits for the next start
    if (!needretry) {
        // The server will never take it: the recording and its row go.
        LOG_ERROR(task->transid) << "upload_mp4|" << kv("id", task->id) << kv("filepath", task->filepath)
                                 << kv("msg", "refused for good; file and row deleted");
        delete_recording(rec, task->transid);
        m_db->delhistoryinfo(task->id);
        return;
    }
    // Status 2 with this process's id is what the timed pass looks for; the raised count is what
    // finally stops the retries.
    task->status = 2;
    task->failedcount += 1;
    m_db->sethistoryinfo(task);
}

// needretry starts as true and is cleared only by a final refusal code, so network errors and
// unreadable answers leave the recording for another attempt.
bool upload_mgr::do_upload_mp4(const PHISTORYINFO& task, int fd, bool& needretry) {
    needretry = true;
    LOG_INFO(task->transid) << "do_upload_mp4|" << kv("id", task->id) << kv("url", CHttpBase::urlForLog(task->url))
                            << kv("filepath", task->filepath) << kv("sessionid", task->sessionid)
                            << kv("identifier", task->identifier) << kv("status", task->status)
                            << kv("failedcount", task->failedcount) << kv("pid", task->pid);
    // Each attempt is signed with the current time, so a retry hours later does not carry an old
    // timestamp.
    const std::string full = appendQuery(task->url, mp4Query(m_options.signKey, nowSeconds(), *task));
    CHttpBase http;
    http.setAbortFlag(&m_stopping);
    std::string headers, body;
    // Only the last component is passed as the file name, "b.mp4" for "/r/a/b.mp4"; the file
    // itself is handed over as fd.
    const std::string::size_type slash = task->filepath.rfind('/');
    const std::string fileName = slash == std::string::npos ? task->filepath : task->filepath.substr(slash + 1);
    if (http.uploadFile(task->transid, full, fd, fileName, task->sessionid, headers, body) != 0) {
        LOG_ERROR(task->transid) << "do_upload_mp4|" << kv("errorcode", http.getLastErrorCode())
                                 << kv("errorstr", http.getLastError()) << kv("msg", "upload net failed.");
        return false;
    }
    int code = 0;
    std::string message;
    // A body that is not JSON, such as an HTML error page, says nothing about the recording and
    // therefore counts as a failure worth retrying.
    if (!parseAnswer(body, code, message)) {
        LOG_ERROR(task->transid) << "do_upload_mp4|" << kv("msg", "json parse exception");
        return false;
    }
    if (code == 0) {
        LOG_INFO(task->transid) << "do_upload_mp4|" << kv("id", task->id) << kv("msg", "upload success.");
        return true;
    }
    if (isFinalRefusal(code))
        needretry = false;
    LOG_ERROR(task->transid) << "do_upload_mp4|" << kv("code", code) << kv("error", message)
                             << kv("needretry", needretry) << kv("msg", "server return error");
    return false;
}

// Claims rows and posts an attempt for each. When the history cannot be read, the pass ends
// without changing anything and a later one starts afresh.
void upload_mgr::load_and_upload(bool atStartup) {
    std::vector<PHISTORYINFO> tasks;
    if (!m_db->gethistoryinfo(tasks))
        return;
    const int64_t self = util::GetCurrPID();
    for (const auto& task : tasks) {
        // A row belongs to the process whose id it carries. If that id has since been given to an
        // unrelated program, the owner looks alive and the row waits until that program ends.
        const bool ownerGone = task->pid != self && !util::IsProcessExist(static_cast<unsigned long>(task->pid));
        const bool take = ownerGone || (!atStartup && task->status == 2 && task->pid == self);
        // A count of 3 still gets another try. The fourth counted failure makes it 4, and from
        // then on the row is passed over, with neither it nor its recording deleted here.
        if (!take || task->failedcount > 3)
            continue;
        // The row keeps the ended process's id, so the pass that allowAddress starts later still
        // recognises it as left over.
        if (!isAllowedAddress(task->url)) {
            LOG_INFO(task->transid) << "load_and_upload|" << kv("id", task->id)
                                    << kv("url", CHttpBase::urlForLog(task->url))
                                    << kv("msg", "waits until the invoker names its address");
            continue;
        }
        LOG_INFO(task->transid) << "load_and_upload|" << kv("id", task->id) << kv("atStartup", atStartup)
                                << kv("ownerGone", ownerGone) << kv("oldpid", task->pid)
                                << kv("failedcount", task->failedcount);
        // The claim is written before the task is posted: a later pass then sees a living owner
        // and status 1, and does not queue the row again.
        task->status = 1;
        task->pid = self;
        m_db->sethistoryinfo(task);
        auto mark = std::make_shared<busy_mark>(m_busy);
        boost::asio::post(mp4Pool.getIOService(), [this, task, mark] { upload_mp4(task); });
    }
}
