/*
 * Runs one SQL statement at a time on a connection of the query's own. prepare() or blockExec()
 * compiles the text, addBindValue() fills the parameters from left to right, and blockExec("")
 * then runs what was prepared. Changes are stepped at once by doExec, while a SELECT waits for
 * next() to fetch each row. initFields reads the column names from the SELECT text so that value()
 * can find a column by name. The free functions at the end check and add table columns.
 */
#include "utils/SqlQuery.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "utils/SqlDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <cctype>
#include <cmath>
#include <locale>

using loghelper::kv;

namespace {

std::string lowerAscii(std::string text) {
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}

} // namespace

// Copying the database object gives this query a separate connection, opened when it is first
// needed.
SqlQuery::SqlQuery(const SqlDatabase& database) : m_database(std::make_unique<SqlDatabase>(database)) {
    clear();
}

SqlQuery::~SqlQuery() {
    // The statement has to go before the connection: with it still open, closing would report busy
    // and wait through all its retries.
    if (m_vm)
        sqlite3_finalize(m_vm);
    m_vm = nullptr;
    m_database.reset(); // closes this query's connection
}

bool SqlQuery::clear() {
    if (m_vm)
        sqlite3_finalize(m_vm);
    m_vm = nullptr;
    m_isSelect = false;
    m_bindPos = 1;
    m_bindError = 0;
    return true;
}

bool SqlQuery::prepare(const std::string& sql) {
    initFields(sql);
    return doPrepare(sql);
}

// An empty text passes initFields and doPrepare untouched, so doExec runs the earlier statement
// with its bound values. For a SELECT, true means only that it is ready for next().
bool SqlQuery::blockExec(const std::string& sql) {
    initFields(sql);
    if (!doPrepare(sql))
        return false;
    return doExec() == 0;
}

bool SqlQuery::doPrepare(const std::string& sql) {
    if (sql.empty())
        return true;
    if (m_vm) {
        sqlite3_finalize(m_vm);
        m_vm = nullptr;
    }
    m_bindPos = 1;
    m_bindError = 0;
    sqlite3* db = m_database->handle();
    if (!db)
        return false;
    // No tail pointer is asked for, so just the first statement in the text is compiled.
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_vm, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR("") << "SqlQuery::doPrepare|" << kv("rc", rc) << kv("msg", sqlite3_errmsg(db));
        if (m_vm)
            sqlite3_finalize(m_vm);
        m_vm = nullptr;
        return false;
    }
    // Text holding only blanks or comments compiles without error to no statement, which counts as
    // failure here.
    return m_vm != nullptr;
}

int SqlQuery::doExec() {
    // A SELECT is not stepped here, as that would use up its first row before next() could deliver
    // it.
    if (m_isSelect)
        return 0;
    if (!m_vm)
        return SQLITE_MISUSE;
    if (m_bindError) {
        LOG_ERROR("") << "SqlQuery::doExec|" << kv("rc", m_bindError) << kv("msg", "a value could not be bound");
        return m_bindError;
    }
    // A statement of another thread that reads the same table holds it for a moment (SQLITE_LOCKED on a shared
    // connection, SQLITE_BUSY between connections): the change waits for it, up to 2 s, instead of being lost.
    for (int attempt = 0;; ++attempt) {
        const int rc = sqlite3_step(m_vm);
        if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE)
            return 0;
        if ((rc == SQLITE_LOCKED || rc == SQLITE_BUSY) && attempt < 200) {
            // The statement must be reset before it is stepped again; its bound values survive the
            // reset. 200 repeats of 10 ms make the 2 s.
            sqlite3_reset(m_vm);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        LOG_ERROR("") << "SqlQuery::doExec|" << kv("rc", rc) << kv("msg", getErrorMsg());
        return rc;
    }
}

// False means the end of the rows as well as an error or a failed binding; callers cannot tell
// them apart from the result.
bool SqlQuery::next() {
    if (!m_vm || m_bindError)
        return false;
    return sqlite3_step(m_vm) == SQLITE_ROW;
}

// Keeps the first error, which later stops doExec or next(). The position advances even after a
// failure, so the following values still land on their own parameters.
void SqlQuery::bindResult(int rc) {
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
    ++m_bindPos;
}

void SqlQuery::addBindValue(int value) {
    bindResult(m_vm ? sqlite3_bind_int(m_vm, m_bindPos, value) : SQLITE_MISUSE);
}

// Stored as an integer cut toward zero: 3.9 becomes 3 and -3.9 becomes -3. The value must fit into
// 64 bits.
void SqlQuery::addBindValue(double value) {
    const auto whole = static_cast<sqlite3_int64>(std::trunc(value));
    bindResult(m_vm ? sqlite3_bind_int64(m_vm, m_bindPos, whole) : SQLITE_MISUSE);
}

// SQLITE_TRANSIENT makes SQLite copy the text, as the caller's string may be gone before the
// statement runs. The length -1 ends the text at its first zero byte.
void SqlQuery::addBindValue(const std::string& value) {
    bindResult(m_vm ? sqlite3_bind_text(m_vm, m_bindPos, value.c_str(), -1, SQLITE_TRANSIENT) : SQLITE_MISUSE);
}

// The 64-bit integer comes back as a double, exact up to 2^53. The -1 for a missing statement
// looks the same as a stored -1.
double SqlQuery::value_int(int column) {
    if (!m_vm || column < 0)
        return -1;
    return static_cast<double>(sqlite3_column_int64(m_vm, column));
}

double SqlQuery::value_float(int column) {
    if (!m_vm || column < 0)
        return -1;
    return sqlite3_column_double(m_vm, column);
}

std::string SqlQuery::value_string(int column) {
    if (!m_vm || column < 0)
        return {};
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count. SQL NULL gives an empty string.
    const unsigned char* text = sqlite3_column_text(m_vm, column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(m_vm, column)));
}

// A name's place in m_fields serves as the column index, and the first match wins when a name
// occurs twice. Both sides are upper case, so the caller's spelling does not matter.
bool SqlQuery::value(const std::string& name, Value& out) {
    if (!m_vm)
        return false;
    const std::string wanted = upperString(name);
    for (size_t k = 0; k < m_fields.size(); ++k) {
        if (m_fields[k] != wanted)
            continue;
        const int column = static_cast<int>(k);
        // The type is that of the value in the current row, so one column can give different
        // kinds. NULL and blobs return false and leave out unchanged.
        switch (sqlite3_column_type(m_vm, column)) {
        case SQLITE_FLOAT:
            out = value_float(column);
            return true;
        case SQLITE_TEXT:
            out = value_string(column);
            return true;
        case SQLITE_INTEGER:
            out = value_int(column);
            return true;
        default:
            return false;
        }
    }
    return false;
}

// Speaks for this query's own connection: inserts made through other queries do not count, and 0
// means it has made none.
double SqlQuery::lastInsertId() {
    sqlite3* db = m_database ? m_database->handle() : nullptr;
    if (!db)
        return -1;
    return static_cast<double>(sqlite3_last_insert_rowid(db));
}

// When the database cannot be opened there is no connection to ask, so the stored reason for the
// failed open is returned.
std::string SqlQuery::getErrorMsg() {
    sqlite3* db = m_database ? m_database->handle() : nullptr;
    if (!db)
        return m_database ? m_database->openError() : std::string("no database");
    return sqlite3_errmsg(db);
}

// For "select a, t.b from t" the head is "SELECT A, T.B", and the pieces after SELECT give the
// fields A and B. For "delete from t" the head is "DELETE", so m_isSelect stays false and doExec
// steps it.
void SqlQuery::initFields(const std::string& sql) {
    // Returning before clear() is what keeps a prepared statement and its bindings alive for
    // blockExec("").
    if (sql.empty())
        return;
    clear();
    const std::string upper = upperString(sql);
    const size_t from = upper.find("FROM");
    if (from == std::string::npos)
        return;
    std::string head = upper.substr(0, from);
    trimed(head);
    if (head.compare(0, 6, "SELECT") != 0)
        return;
    std::vector<std::string> items;
    util::splitstring(items, head.substr(6), ",");
    m_fields.clear();
    for (const auto& item : items) {
        std::vector<std::string> parts;
        util::splitstring(parts, item, ".");
        // A qualified name such as T.B is known by the part after the dot.
        std::string name = parts.size() >= 2 ? parts[1] : parts[0];
        if (name.empty())
            continue;
        name = upperString(name);
        trimed(name);
        if (!name.empty())
            m_fields.push_back(name);
    }
    m_isSelect = true;
}

std::string upperString(const std::string& text) {
    std::string out = text;
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    for (auto& c : out)
        c = facet.toupper(c);
    return out;
}

// Changes the argument itself and also returns a copy. Only spaces are cut, not tabs or line ends.
std::string trimed(std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    const size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
    return text;
}

// Looks for field, ignoring case, in the CREATE text that SQLite stores for the table. False also
// covers a missing table and a failed query.
bool isFieldExists(SqlQuery& query, const std::string& table, const std::string& field) {
    if (!query.prepare("select sql from sqlite_master where type='table' and name=?"))
        return false;
    query.addBindValue(table);
    if (!query.blockExec("") || !query.next())
        return false;
    return lowerAscii(query.value_string(0)).find(lowerAscii(field)) != std::string::npos;
}

bool isFieldExists(SqlDatabase* database, const std::string& table, const std::string& field) {
    if (!database)
        return false;
    SqlQuery query(*database);
    return isFieldExists(query, table, field);
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "t1" passes, "1t" and the
// empty text do not.
bool isSqlIdentifier(const std::string& text) {
    if (text.empty() || !isIdentStart(text[0]))
        return false;
    for (char c : text)
        if (!isIdentChar(c))
            return false;
    return true;
}

// Takes a name, spaces and one word of letters. "size INTEGER" splits at 4 with the type at 5 and
// passes; "size VARCHAR(20)" fails at the bracket, and "size INTEGER NOT NULL" at the second
// blank.
bool isSqlColumnDefinition(const std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    const size_t type = text.find_first_not_of(' ', blank);
    if (type == std::string::npos || !isSqlIdentifier(text.substr(0, blank)))
        return false;
    for (size_t i = type; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

bool addField(SqlQuery& query, const std::string& table, const std::string& field) {
    // SQL parameters cannot stand for table or column names, so both texts go into the statement
    // directly and are checked first.
    if (!isSqlIdentifier(table) || !isSqlColumnDefinition(field)) {
        LOG_ERROR("") << "addField|" << kv("table", table) << kv("field", field)
                      << kv("msg", "refused: not an identifier and a type word");
        return false;
    }
    // The whole definition is searched for, not the bare name. ALTER TABLE adds it to the stored
    // CREATE text, so repeating the call with "size INTEGER" finds it and changes nothing.
    if (isFieldExists(query, table, field))
        return true;
    const std::string sql = "ALTER TABLE " + table + " ADD " + field + ";";
    // blockExec finalises the SELECT left open by isFieldExists before it compiles the change, so
    // that read cannot hold up the ALTER.
    if (!query.blockExec(sql)) {
        LOG_ERROR("") << "addField|" << kv("table", table) << kv("field", field) << kv("msg", query.getErrorMsg());
        return false;
    }
    return true;
}

bool addField(SqlDatabase* database, const std::string& table, const std::string& field) {
    if (!database)
        return false;
    SqlQuery query(*database);
    return addField(query, table, field);
}
