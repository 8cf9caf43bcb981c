#pragma once
// Names a SQLite database "<name>.db" in the service's data folder ($HOME/Pindleremote, mode 0700) and opens a
// connection to it on first use (file mode 0600). Every copy opens a connection of its own, so each SqlQuery
// works on its own connection; one object is used by one thread at a time.

#include <string>
#include <vector>

struct sqlite3;
class SqlQuery;

class SqlDatabase {
public:
    SqlDatabase(const std::string& name, const std::string& second);
    // A copy has the same names and no connection yet.
    SqlDatabase(const SqlDatabase& other);
    SqlDatabase& operator=(const SqlDatabase& other);
    ~SqlDatabase();

    // Initialises the SQLite library (once per process is enough; repeated calls are harmless).
    static void init();

    // The connection, opened on the first call; null when the file cannot be opened or created.
    sqlite3* handle();
    // Closes the connection; retries every 100 ms while SQLite reports it busy.
    void close();

    // One SQL text on a temporary query (its own connection, closed afterwards).
    bool blockExec(const std::string& sql);
    // Runs the text through the query's own blockExec; an empty text runs what the query prepared.
    bool blockExec(SqlQuery& query, const std::string& sql);
    bool transaction();
    bool commit();
    bool rollback();
    std::vector<std::string> tables();

    const std::string& name() const { return m_name; }
    // The database file: $HOME/Pindleremote/<name>.db.
    std::string filePath() const;
    // Why the last open failed; empty after a successful one.
    const std::string& openError() const { return m_openError; }

private:
    std::string m_name;
    std::string m_second;
    sqlite3* m_handle = nullptr;
    std::string m_openError;
};
