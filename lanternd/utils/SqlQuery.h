#pragma once
// One SQL statement at a time on a connection of its own (a private copy of the database). Values are always
// bound, never written into the text. Used by one thread at a time; several queries on one database may run
// on different threads at once (SQLite serialises them, waiting up to 6 s on a locked file).

#include <memory>
#include <string>
#include <variant>
#include <vector>

struct sqlite3_stmt;
class SqlDatabase;

class SqlQuery {
public:
    explicit SqlQuery(const SqlDatabase& database);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    // Finalises the statement, clears the select flag and restarts binding at parameter 1.
    bool clear();
    // Notes the result column names of a SELECT and compiles the text.
    bool prepare(const std::string& sql);
    // prepare, then one step; a SELECT is not stepped, so next() yields its first row. An empty text runs what
    // was prepared before.
    bool blockExec(const std::string& sql);
    bool doPrepare(const std::string& sql);
    // 0 when the step answered OK, a row or done (or the statement is a SELECT); the SQLite code otherwise.
    int doExec();
    bool next();

    // Bind at the next position. A double is truncated toward zero to a 64-bit integer. A bind that fails
    // (no statement, no such parameter) makes the statement fail when it runs.
    void addBindValue(int value);
    void addBindValue(double value);
    void addBindValue(const std::string& value);

    // -1 (or an empty text) without a statement or for a negative column; a NULL text column is empty.
    double value_int(int column);
    double value_float(int column);
    std::string value_string(int column);
    using Value = std::variant<std::monostate, double, std::string>;
    // The column of that name (among the noted field names) as a double or a text; false for an unknown name
    // or a column that is neither a number nor a text.
    bool value(const std::string& name, Value& out);

    double lastInsertId();
    std::string getErrorMsg();

    const std::vector<std::string>& fieldNames() const { return m_fields; }
    bool isSelect() const { return m_isSelect; }

private:
    void initFields(const std::string& sql);
    void bindResult(int rc);

    std::unique_ptr<SqlDatabase> m_database;
    sqlite3_stmt* m_vm = nullptr;
    std::vector<std::string> m_fields;
    int m_bindPos = 1;
    bool m_isSelect = false;
    int m_bindError = 0; // first failed bind since the last prepare
};

// Upper-cases every character with the global locale's conversion.
std::string upperString(const std::string& text);
// Removes leading and trailing blanks (only ' ') from text in place and returns the result.
std::string trimed(std::string& text);
// Whether the CREATE text of the table contains the field text (case-insensitive substring); false when the
// table does not exist. The table name is bound, never written into the SQL.
bool isFieldExists(SqlQuery& query, const std::string& table, const std::string& field);
bool isFieldExists(SqlDatabase* database, const std::string& table, const std::string& field);
// Adds the column "NAME TYPE" to the table when isFieldExists says it is missing. Table and NAME must be
// identifiers ([A-Za-z_][A-Za-z0-9_]*) and TYPE one word of letters; anything else is refused (false), as is
// a failing ALTER.
bool addField(SqlQuery& query, const std::string& table, const std::string& field);
bool addField(SqlDatabase* database, const std::string& table, const std::string& field);
// The rules above: an identifier, and a column definition of an identifier and one type word.
bool isSqlIdentifier(const std::string& text);
bool isSqlColumnDefinition(const std::string& text);
