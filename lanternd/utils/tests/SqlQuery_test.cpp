/*
 * Tests SqlDatabase, SqlQuery and the free helper functions on real SQLite files below a temporary
 * home. The usual path is prepare, addBindValue once per parameter in order, blockExec, then
 * next() before each row is read. Fixture tests get a new home and an empty table t each, so row
 * ids start at 1 and no test sees another's rows. The tests outside the fixture that need a
 * database build it themselves, because they first arrange the folder it will find.
 */
#include "utils/SqlDatabase.h"
#include "utils/SqlQuery.h"

#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The mask drops the file type bits, so the result compares directly with an octal mode; -1 for a
// missing file equals no mode.
int modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// A database in a private HOME with one table t(id, name, n).
class sql_fixture : public ::testing::Test {
protected:
    // Declared before db because the database path is formed from this home when db is
    // constructed; in reverse order, db is destroyed first.
    testsupport::temp_dir home{true};
    SqlDatabase db{"unit", ""};

    void SetUp() override {
        SqlQuery query(db);
        ASSERT_TRUE(db.blockExec(query, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "name TEXT NOT NULL, n INTEGER DEFAULT 0)"));
    }

    double insert(const std::string& name, double n) {
        SqlQuery query(db);
        EXPECT_TRUE(query.prepare("INSERT INTO t (name, n) VALUES (?, ?)"));
        query.addBindValue(name);
        query.addBindValue(n);
        // The empty text means that the statement already prepared in the query is run, with the
        // values bound to it; passing SQL here, as SetUp does, prepares that text first.
        EXPECT_TRUE(db.blockExec(query, ""));
        return query.lastInsertId();
    }

    long long numberOf(double id) {
        SqlQuery query(db);
        query.prepare("SELECT n FROM t WHERE id=?");
        query.addBindValue(id);
        db.blockExec(query, "");
        // No test here stores -999, so a missing row cannot pass for a stored number.
        return query.next() ? static_cast<long long>(query.value_int(0)) : -999;
    }
};

TEST_F(sql_fixture, FileIsPrivateInPrivateFolder) {
    EXPECT_EQ(db.filePath(), home.str() + "Pindleremote/unit.db");
    EXPECT_EQ(modeOf(db.filePath()), 0600);
    EXPECT_EQ(modeOf(home.str() + "Pindleremote"), 0700);
}

TEST(SqlDatabase, WidensNeitherAnExistingFolderNorFile) {
    testsupport::temp_dir home(true);
    const std::string folder = home.str() + "Pindleremote";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/open.db").close();
    ::chmod((folder + "/open.db").c_str(), 0644);
    SqlDatabase db("open", "");
    // Running a statement makes sure the database has been opened before the modes are read.
    ASSERT_TRUE(db.blockExec("CREATE TABLE x (a INTEGER)"));
    // Existing permissions are narrowed: the folder goes from 0755 to 0700 and the file from 0644
    // to 0600.
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(folder + "/open.db"), 0600);
}

TEST(SqlDatabase, UnopenableFileMakesStatementsFail) {
    testsupport::temp_dir home(true);
    std::ofstream(home.str() + "Pindleremote").close(); // a file where the folder should be
    SqlDatabase db("none", "");
    // Building the query on a database that cannot be opened does not fail by itself; the failure
    // shows in prepare and in each later call.
    SqlQuery query(db);
    EXPECT_FALSE(query.prepare("SELECT 1 FROM sqlite_master"));
    EXPECT_FALSE(db.blockExec("CREATE TABLE x (a INTEGER)"));
    EXPECT_FALSE(query.next());
    EXPECT_EQ(query.lastInsertId(), -1);
}

TEST_F(sql_fixture, InsertRunsOnceAndGivesRowIds) {
    EXPECT_EQ(insert("a", 1), 1);
    EXPECT_EQ(insert("b", 2), 2);
    SqlQuery count(db);
    // Two inserts must give two rows; a statement stepped a second time by blockExec would leave
    // more.
    count.blockExec("SELECT count(*) FROM t");
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value_int(0), 2);
}

TEST_F(sql_fixture, SelectIsNotSteppedByBlockExec) {
    insert("first", 1);
    insert("second", 2);
    SqlQuery query(db);
    ASSERT_TRUE(query.prepare("SELECT t.id, name FROM t ORDER BY id"));
    EXPECT_TRUE(query.isSelect());
    // Field names come out in upper case and without the table prefix, so "t.id" is listed as
    // "ID".
    EXPECT_EQ(query.fieldNames(), (std::vector<std::string>{"ID", "NAME"}));
    ASSERT_TRUE(db.blockExec(query, ""));
    // The first next() must yield the first row; had blockExec already stepped the SELECT, "first"
    // would be skipped.
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value_string(1), "first");
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value_string(1), "second");
    EXPECT_FALSE(query.next());
}

TEST_F(sql_fixture, ValuesWithoutStatementOrWithNegativeColumn) {
    SqlQuery query(db);
    // Without a statement, numbers read as -1 and text as empty. The same results stand for a
    // negative column below, even on a valid row, so -1 alone does not tell an error from a stored
    // -1.
    EXPECT_EQ(query.value_int(0), -1);
    EXPECT_EQ(query.value_float(0), -1);
    EXPECT_EQ(query.value_string(0), "");
    insert("x", 5);
    query.blockExec("SELECT n, name FROM t");
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value_int(-1), -1);
    EXPECT_EQ(query.value_float(-1), -1);
    EXPECT_EQ(query.value_string(-1), "");
    EXPECT_EQ(query.value_int(0), 5);
}

TEST_F(sql_fixture, DoubleBindsTruncatedInteger) {
    // Truncation goes towards zero, so -2.9 is stored as -2 and not -3. The last row lies above
    // the 32-bit range and would lose its value if the number passed through a 32-bit integer.
    const struct {
        double in;
        long long stored;
    } rows[] = {{2.9, 2}, {-2.9, -2}, {3.0, 3}, {4294967296.5, 4294967296LL}};
    for (const auto& row : rows)
        EXPECT_EQ(numberOf(insert("v", row.in)), row.stored) << row.in;
}

TEST_F(sql_fixture, FailedBindFailsTheStatement) {
    SqlQuery query(db);
    ASSERT_TRUE(query.prepare("INSERT INTO t (name) VALUES (?)"));
    query.addBindValue(std::string("one"));
    // The statement has one parameter, so this second bind fails. The failure is remembered and
    // makes the execution fail, instead of inserting a row with the first value alone.
    query.addBindValue(std::string("beyond the last parameter"));
    EXPECT_FALSE(db.blockExec(query, ""));
    SqlQuery unprepared(db);
    unprepared.addBindValue(1);
    EXPECT_NE(unprepared.doExec(), 0);
    SqlQuery count(db);
    count.blockExec("SELECT count(*) FROM t");
    ASSERT_TRUE(count.next());
    // Zero rows show that the statement with the failed bind was not run at all.
    EXPECT_EQ(count.value_int(0), 0);
}

TEST_F(sql_fixture, NullTextIsEmptyAndValueByName) {
    SqlQuery query(db);
    query.blockExec("SELECT NULL, name, n FROM t");
    // The names are known from the prepared statement, before any row is read and although the
    // table is still empty.
    EXPECT_EQ(query.fieldNames(), (std::vector<std::string>{"NULL", "NAME", "N"}));
    insert("named", 7);
    SqlQuery read(db);
    read.blockExec("SELECT NULL AS blank, name, n FROM t");
    ASSERT_TRUE(read.next());
    EXPECT_EQ(read.value_string(0), "");
    SqlQuery::Value value;
    // Names are matched without regard to case: "name" and "N" both find their column. The value
    // holds a string for text and a double for a number, and a name that is not in the result
    // gives false.
    EXPECT_TRUE(read.value("name", value));
    EXPECT_EQ(std::get<std::string>(value), "named");
    EXPECT_TRUE(read.value("N", value));
    EXPECT_EQ(std::get<double>(value), 7);
    EXPECT_FALSE(read.value("missing", value));
    // SQLite creates sqlite_sequence itself for a table with AUTOINCREMENT, and tables() does not
    // filter it out.
    EXPECT_EQ(db.tables(), (std::vector<std::string>{"t", "sqlite_sequence"}));
}

// Only spaces are removed, and only at the ends: a tab stays, and it also shields spaces on its
// inner side.
TEST(SqlFreeFunctions, Trimed) {
    const struct {
        std::string in, out;
    } rows[] = {{"  a b  ", "a b"}, {" a\t", "a\t"}, {"   ", ""}, {"", ""}, {"\tx ", "\tx"}};
    for (const auto& row : rows) {
        std::string text = row.in;
        EXPECT_EQ(trimed(text), row.out) << "[" << row.in << "]";
        // The argument itself is changed as well, not just the returned text.
        EXPECT_EQ(text, row.out);
    }
    EXPECT_EQ(upperString("select a.b"), "SELECT A.B");
}

TEST_F(sql_fixture, IsFieldExists) {
    const struct {
        std::string table, field;
        bool exists;
    } rows[] = {
        {"t", "name", true},
        {"t", "NAME", true},
        {"t", "am", true}, // a plain substring of the CREATE text
        {"t", "missing", false},
        {"nosuch", "name", false},
        {"t' OR '1'='1", "name", false}, // the table name is a value, not SQL
    };
    for (const auto& row : rows) {
        // Both overloads, the one on a query and the one on a database, have to agree on every
        // row.
        SqlQuery query(db);
        EXPECT_EQ(isFieldExists(query, row.table, row.field), row.exists) << row.table << " " << row.field;
        EXPECT_EQ(isFieldExists(&db, row.table, row.field), row.exists) << row.table << " " << row.field;
    }
}

TEST_F(sql_fixture, AddFieldAcceptsOnlyIdentifierAndTypeWord) {
    const struct {
        std::string table, field;
        bool result;
    } rows[] = {
        {"t", "age INTEGER", true},
        {"t", "age INTEGER", true}, // already there: nothing to do
        {"t", "_note2 TEXT", true},
        {"t; DROP TABLE t", "x INTEGER", false},
        {"t", "x INTEGER; DROP TABLE t", false},
        {"t", "x INTEGER DEFAULT 0", false},
        {"t", "1x INTEGER", false},
        {"t", "x", false},
        {"t", "x-y TEXT", false},
        {"", "x TEXT", false},
        {"nosuch", "x TEXT", false}, // the ALTER fails
    };
    // The rows build on each other: the second "age INTEGER" meets the column that the first one
    // added, so their order matters.
    for (const auto& row : rows) {
        SqlQuery query(db);
        EXPECT_EQ(addField(query, row.table, row.field), row.result) << row.table << " / " << row.field;
    }
    // The search runs over the table's CREATE text, to which SQLite adds the new column with its
    // type, so "age integer" is found as one piece whatever its case.
    EXPECT_TRUE(isFieldExists(&db, "t", "age integer"));
    EXPECT_TRUE(isFieldExists(&db, "t", "_note2"));
    EXPECT_FALSE(isFieldExists(&db, "t", "x integer"));
    EXPECT_EQ(db.tables().front(), "t"); // nothing dropped
}

TEST_F(sql_fixture, CopiesOpenTheirOwnConnections) {
    SqlDatabase copy(db);
    // Starts out on a different database, so the assignment has to replace the path and not just
    // keep the old one.
    SqlDatabase assigned("other", "");
    assigned = db;
    EXPECT_EQ(copy.filePath(), db.filePath());
    EXPECT_EQ(assigned.filePath(), db.filePath());
    // Checked first, since a null handle would also differ from the others and let the comparisons
    // pass for the wrong reason.
    ASSERT_NE(copy.handle(), nullptr);
    EXPECT_NE(copy.handle(), assigned.handle());
    EXPECT_NE(copy.handle(), db.handle());
}

} // namespace
