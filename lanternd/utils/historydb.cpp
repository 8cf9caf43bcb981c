/*
 * Stores history records in the table t_mp4_info, which the constructor creates when it is
 * missing. Each operation makes its own SqlQuery on m_db, prepares the text, binds the values in
 * the order of the question marks and runs it with an empty text, which means the statement
 * already prepared. Reads go through kColumns and fill, which must agree on the column order. A
 * failure is logged through failed and returned as false.
 */
#include "utils/historydb.h"

#include "common/loghelper.h"
#include "utils/SqlQuery.h"

using loghelper::kv;

namespace {

// fill reads these by position, id at 0 to finishtime at 13; a column added or moved here must be
// moved there too.
const char* const kColumns = "id, url, filepath, transid, sessionid, identifier, pid, type, status, failedcount, "
                             "remoteseconds, recordseconds, starttime, finishtime";

// Numbers arrive as doubles and are cast back. For the 64-bit pid and times this is exact up to
// 2^53.
void fill(SqlQuery& query, historyinfo& info) {
    info.id = static_cast<int32_t>(query.value_int(0));
    info.url = query.value_string(1);
    info.filepath = query.value_string(2);
    info.transid = query.value_string(3);
    info.sessionid = query.value_string(4);
    info.identifier = query.value_string(5);
    info.pid = static_cast<int64_t>(query.value_int(6));
    info.type = static_cast<int32_t>(query.value_int(7));
    info.status = static_cast<int32_t>(query.value_int(8));
    info.failedcount = static_cast<int32_t>(query.value_int(9));
    info.remoteseconds = static_cast<int32_t>(query.value_int(10));
    info.recordseconds = static_cast<int32_t>(query.value_int(11));
    info.starttime = static_cast<int64_t>(query.value_int(12));
    info.finishtime = static_cast<int64_t>(query.value_int(13));
}

// Returns false so that callers can log and leave in one statement. It needs the query that
// failed, as the message is read from it.
bool failed(const char* operation, SqlQuery& query) {
    LOG_ERROR("") << operation << "|" << kv("msg", query.getErrorMsg());
    return false;
}

} // namespace

historyinfodb::historyinfodb() : m_db("remote_historyinfo", "") {
    createTables();
}

bool historyinfodb::createTables() {
    SqlQuery query(m_db);
    // An existing table is left as it is, so a column added to this text does not reach a database
    // made earlier. AUTOINCREMENT keeps the ids of deleted rows from being given out again.
    if (!m_db.blockExec(query, "CREATE TABLE IF NOT EXISTS t_mp4_info ("
                               "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                               "url TEXT NOT NULL, filepath TEXT NOT NULL, transid TEXT NOT NULL, "
                               "sessionid TEXT NOT NULL, identifier TEXT NOT NULL, "
                               "pid INTEGER DEFAULT 0, type INTEGER DEFAULT 0, status INTEGER DEFAULT 0, "
                               "failedcount INTEGER DEFAULT 0, remoteseconds INTEGER DEFAULT 0, "
                               "recordseconds INTEGER DEFAULT 0, starttime INTEGER DEFAULT 0, "
                               "finishtime INTEGER DEFAULT 0)"))
        return failed("createTables", query);
    return true;
}

// The id in info is ignored on the way in and overwritten with the new row's id on success; after
// a failure it is unchanged.
bool historyinfodb::addhistoryinfo(const PHISTORYINFO& info) {
    SqlQuery query(m_db);
    if (!query.prepare("INSERT INTO t_mp4_info (url, filepath, transid, sessionid, identifier, pid, type, status, "
                       "failedcount, remoteseconds, recordseconds, starttime, finishtime) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        return failed("addhistoryinfo", query);
    // Binding goes by position: these 13 calls must follow the column list of the INSERT. 64-bit
    // fields go through the double overload, which stores them as integers.
    query.addBindValue(info->url);
    query.addBindValue(info->filepath);
    query.addBindValue(info->transid);
    query.addBindValue(info->sessionid);
    query.addBindValue(info->identifier);
    query.addBindValue(static_cast<double>(info->pid));
    query.addBindValue(info->type);
    query.addBindValue(info->status);
    query.addBindValue(info->failedcount);
    query.addBindValue(info->remoteseconds);
    query.addBindValue(info->recordseconds);
    query.addBindValue(static_cast<double>(info->starttime));
    query.addBindValue(static_cast<double>(info->finishtime));
    if (!m_db.blockExec(query, ""))
        return failed("addhistoryinfo", query);
    info->id = static_cast<int32_t>(query.lastInsertId());
    return true;
}

bool historyinfodb::gethistoryinfo(int32_t id, const PHISTORYINFO& info) {
    SqlQuery query(m_db);
    if (!query.prepare(std::string("SELECT ") + kColumns + " FROM t_mp4_info WHERE id=?"))
        return failed("gethistoryinfo", query);
    query.addBindValue(id);
    if (!m_db.blockExec(query, ""))
        return failed("gethistoryinfo", query);
    // A SELECT is not stepped when run, so this fetches the first row. With no such id info stays
    // untouched and the result is still true.
    if (query.next())
        fill(query, *info);
    return true;
}

// Appends to infos without clearing it. The statement has no ORDER BY, so callers must not rely on
// the order of the rows.
bool historyinfodb::gethistoryinfo(std::vector<PHISTORYINFO>& infos) {
    SqlQuery query(m_db);
    if (!query.prepare(std::string("SELECT ") + kColumns + " FROM t_mp4_info") || !m_db.blockExec(query, ""))
        return failed("gethistoryinfo", query);
    while (query.next()) {
        auto info = std::make_shared<historyinfo>();
        fill(query, *info);
        infos.push_back(info);
    }
    return true;
}

// Writes eight columns; transid, sessionid, identifier, remoteseconds and recordseconds keep their
// stored values. An id without a row changes nothing and still gives true.
bool historyinfodb::sethistoryinfo(const PHISTORYINFO& info) {
    SqlQuery query(m_db);
    if (!query.prepare("UPDATE t_mp4_info SET url=?, filepath=?, pid=?, type=?, status=?, starttime=?, "
                       "finishtime=?, failedcount=? WHERE id=?"))
        return failed("sethistoryinfo", query);
    query.addBindValue(info->url);
    query.addBindValue(info->filepath);
    query.addBindValue(static_cast<double>(info->pid));
    query.addBindValue(info->type);
    query.addBindValue(info->status);
    query.addBindValue(static_cast<double>(info->starttime));
    query.addBindValue(static_cast<double>(info->finishtime));
    // Comes after the times because failedcount is last in the SET list; the id for the WHERE
    // follows it.
    query.addBindValue(info->failedcount);
    query.addBindValue(info->id);
    if (!m_db.blockExec(query, ""))
        return failed("sethistoryinfo", query);
    return true;
}

bool historyinfodb::delhistoryinfo(const std::vector<int32_t>& ids) {
    if (ids.empty())
        return true;
    // The ids are integers written as decimal digits, never outside text.
    std::string list;
    // The comma goes before every id but the first: 3 and 7 give "3,7", hence IN (3,7). Ids
    // without a row are no error.
    for (int32_t id : ids)
        list += (list.empty() ? "" : ",") + std::to_string(id);
    SqlQuery query(m_db);
    if (!m_db.blockExec(query, "DELETE FROM t_mp4_info WHERE id IN (" + list + ")"))
        return failed("delhistoryinfo", query);
    return true;
}

bool historyinfodb::delhistoryinfo(int32_t id) {
    return delhistoryinfo(std::vector<int32_t>{id});
}
