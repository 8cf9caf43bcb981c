/*
 * Opens and closes the SQLite connection behind a database name. Nothing is opened at
 * construction: handle() tightens the folder, creates the file with its mode, opens it and keeps
 * the connection until close(). Copies take the names but not the connection, and SqlQuery builds
 * on this by copying the object it is given. The blockExec helpers and tables() run through such a
 * query.
 */
#include "utils/SqlDatabase.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "utils/SqlQuery.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using loghelper::kv;

namespace {

// FULLMUTEX serialises calls on a connection. The shared cache adds table locks between
// connections of this process, which show up as SQLITE_LOCKED.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                           SQLITE_OPEN_SHAREDCACHE;
// Covers locks reported as busy; shared-cache table locks do not go through this timeout, and
// SqlQuery::doExec retries those itself.
constexpr int kBusyTimeoutMs = 6000;
constexpr int kCloseRetries = 600; // 60 s of 100 ms waits before the connection is left to SQLite to end

std::string dataFolder() {
    const std::string folder = util::UnicodeToUtf8(util::getAppDataPath(L"Pindleremote").c_str());
    // The folder holds the history and the log; only the owner may look into it.
    struct stat st {};
    // lstat does not follow links, so a link in place of the folder is left alone, as is a folder
    // of another user. A mode of 0755 differs from 0700 and is narrowed.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0777) != 0700)
        ::chmod(folder.c_str(), 0700);
    return folder;
}

} // namespace

SqlDatabase::SqlDatabase(const std::string& name, const std::string& second) : m_name(name), m_second(second) {
    init();
}

SqlDatabase::SqlDatabase(const SqlDatabase& other) : m_name(other.m_name), m_second(other.m_second) {}

// The open connection belongs to the old name, so it is closed before the names change. The
// self-check keeps an object from closing its own connection for nothing.
SqlDatabase& SqlDatabase::operator=(const SqlDatabase& other) {
    if (this != &other) {
        close();
        m_name = other.m_name;
        m_second = other.m_second;
    }
    return *this;
}

SqlDatabase::~SqlDatabase() {
    close();
}

void SqlDatabase::init() {
    sqlite3_initialize();
}

// Folder and name are joined without a separator, so the folder text has to end with a slash.
std::string SqlDatabase::filePath() const {
    const std::wstring folder = util::getAppDataPath(L"Pindleremote");
    return util::UnicodeToUtf8((folder + util::AnsiToUnicode(m_name.c_str()) + L".db").c_str());
}

// A failure is not remembered: m_handle stays null and the next call tries again, with the reason
// in m_openError.
sqlite3* SqlDatabase::handle() {
    if (m_handle)
        return m_handle;
    // Called for its effect on the folder's mode, before any file is created inside.
    dataFolder();
    const std::string path = filePath();
    // Create the file ourselves so that it never exists with a wider mode than 0600, and refuse a link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_openError = std::string("cannot create the database file: ") + std::strerror(errno);
        LOG_ERROR("") << "SqlDatabase::handle|" << kv("path", path) << kv("msg", m_openError);
        return nullptr;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a connection object that carries the message. It must
        // be closed too, and sqlite3_close accepts null.
        m_openError = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        LOG_ERROR("") << "SqlDatabase::handle|" << kv("path", path) << kv("rc", rc) << kv("msg", m_openError);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    m_openError.clear();
    m_handle = db;
    return m_handle;
}

void SqlDatabase::close() {
    if (!m_handle)
        return;
    // SQLite answers busy while statements of this connection are not finalised, so queries have
    // to release theirs first or this waits.
    int rc = sqlite3_close(m_handle);
    for (int attempt = 0; rc == SQLITE_BUSY && attempt < kCloseRetries; ++attempt) {
        util::sleep(100);
        rc = sqlite3_close(m_handle);
    }
    if (rc != SQLITE_OK) {
        // Statements still open: SQLite ends the connection once the last of them is finalised.
        LOG_ERROR("") << "SqlDatabase::close|" << kv("rc", rc) << kv("msg", sqlite3_errmsg(m_handle));
        sqlite3_close_v2(m_handle);
    }
    m_handle = nullptr;
}

bool SqlDatabase::blockExec(const std::string& sql) {
    SqlQuery query(*this);
    return query.blockExec(sql);
}

bool SqlDatabase::blockExec(SqlQuery& query, const std::string& sql) {
    return query.blockExec(sql);
}

bool SqlDatabase::transaction() {
    return blockExec("begin transaction");
}

bool SqlDatabase::commit() {
    return blockExec("end transaction");
}

bool SqlDatabase::rollback() {
    return blockExec("rollback transaction");
}

std::vector<std::string> SqlDatabase::tables() {
    std::vector<std::string> names;
    SqlQuery query(*this);
    // blockExec only prepares a SELECT; the first next() below runs it. A failure gives an empty
    // list.
    if (!query.blockExec("SELECT name FROM sqlite_master WHERE type='table' UNION ALL SELECT name FROM "
                         "sqlite_temp_master WHERE type='table'"))
        return names;
    while (query.next()) {
        SqlQuery::Value value;
        if (query.value("name", value) && std::holds_alternative<std::string>(value))
            names.push_back(std::get<std::string>(value));
    }
    return names;
}
