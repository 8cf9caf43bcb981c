/*
 * Exercises the history database on a real file below a temporary home. Rows go in through
 * addhistoryinfo, which writes the new id into the object passed, and come back through
 * gethistoryinfo for comparison. The temporary home must exist before the database object, because
 * the constructor already creates the file below it.
 */
#include "utils/historydb.h"

#include "testsupport/temp_dir.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Numbers and texts differ from field to field, so values stored in the wrong column show up. The
// id is left alone, since adding the row assigns it.
PHISTORYINFO task(const std::string& name) {
    auto info = std::make_shared<historyinfo>();
    info->url = "http://127.0.0.1:1/mp4?x=" + name;
    info->filepath = "/tmp/" + name + ".mp4";
    info->transid = "t-" + name;
    info->sessionid = "s-" + name;
    info->identifier = "id-" + name;
    info->pid = 4000000000LL; // beyond 32 bits
    info->status = 1;
    info->failedcount = 2;
    info->remoteseconds = 11;
    info->recordseconds = 12;
    info->starttime = 1700000000;
    info->finishtime = 1700000100;
    return info;
}

// Keeps the order in which the database returns the rows; the tests expect ascending ids.
std::vector<int32_t> ids(historyinfodb& db) {
    std::vector<PHISTORYINFO> rows;
    EXPECT_TRUE(db.gethistoryinfo(rows));
    std::vector<int32_t> out;
    for (const auto& row : rows)
        out.push_back(row->id);
    return out;
}

TEST(historyinfodb, FirstUseCreatesPrivateFileAndLaterStartsKeepRows) {
    testsupport::temp_dir home(true);
    const std::string file = home.str() + "Pindleremote/remote_historyinfo.db";
    {
        // The scope ends the first database object before the file's mode is read and the file is
        // opened again.
        historyinfodb db;
        EXPECT_TRUE(boost::filesystem::exists(file));
        EXPECT_TRUE(ids(db).empty());
        EXPECT_TRUE(db.addhistoryinfo(task("a")));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    historyinfodb again;
    EXPECT_EQ(ids(again), (std::vector<int32_t>{1}));
}

TEST(historyinfodb, IdsAreNeverReused) {
    testsupport::temp_dir home(true);
    historyinfodb db;
    auto a = task("a"), b = task("b"), c = task("c");
    ASSERT_TRUE(db.addhistoryinfo(a));
    ASSERT_TRUE(db.addhistoryinfo(b));
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    // The table is emptied, highest id included. A rule of "largest id plus one" would start at 1
    // again; the next row must get 3.
    EXPECT_TRUE(db.delhistoryinfo(std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(ids(db).empty());
    ASSERT_TRUE(db.addhistoryinfo(c));
    EXPECT_EQ(c->id, 3);
}

TEST(historyinfodb, RowsRoundTripAndUpdateKeepsIdentity) {
    testsupport::temp_dir home(true);
    historyinfodb db;
    // The name goes into url, filepath and transid, so its quotes and SQL text would break a
    // statement built by pasting values together.
    auto a = task("it's \"quoted\"; DROP TABLE t_mp4_info");
    ASSERT_TRUE(db.addhistoryinfo(a));
    auto read = std::make_shared<historyinfo>();
    ASSERT_TRUE(db.gethistoryinfo(a->id, read));
    EXPECT_EQ(read->url, a->url);
    EXPECT_EQ(read->filepath, a->filepath);
    EXPECT_EQ(read->transid, a->transid);
    EXPECT_EQ(read->pid, 4000000000LL);
    EXPECT_EQ(read->starttime, 1700000000);
    EXPECT_EQ(read->finishtime, 1700000100);
    EXPECT_EQ(read->remoteseconds, 11);
    EXPECT_EQ(read->recordseconds, 12);
    EXPECT_EQ(read->failedcount, 2);

    // All five fields change in memory, but the update writes back just status, failedcount and
    // pid. The transid and remoteseconds keep their first values.
    a->transid = "changed";
    a->remoteseconds = 99;
    a->status = 2;
    a->failedcount = 3;
    a->pid = 7;
    ASSERT_TRUE(db.sethistoryinfo(a));
    auto after = std::make_shared<historyinfo>();
    ASSERT_TRUE(db.gethistoryinfo(a->id, after));
    EXPECT_EQ(after->transid, read->transid) << "transid is not written back";
    EXPECT_EQ(after->remoteseconds, 11);
    EXPECT_EQ(after->status, 2);
    EXPECT_EQ(after->failedcount, 3);
    EXPECT_EQ(after->pid, 7);

    auto untouched = std::make_shared<historyinfo>();
    untouched->transid = "kept";
    // An id without a row counts as success and leaves the output object as it was, so true alone
    // does not mean that a row was found. Update and delete of such an id succeed as well.
    EXPECT_TRUE(db.gethistoryinfo(999, untouched));
    EXPECT_EQ(untouched->transid, "kept");
    auto ghost = task("ghost");
    ghost->id = 999;
    EXPECT_TRUE(db.sethistoryinfo(ghost));
    EXPECT_TRUE(db.delhistoryinfo(999));
}

TEST(historyinfodb, DeletesSeveralRowsInOneStatement) {
    testsupport::temp_dir home(true);
    historyinfodb db;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(db.addhistoryinfo(task(std::to_string(i))));
    // An empty list succeeds and deletes nothing, rather than every row.
    EXPECT_TRUE(db.delhistoryinfo(std::vector<int32_t>{}));
    EXPECT_EQ(ids(db).size(), 8u);
    // Ids start at 1, so these are the rows named "3" and "6".
    EXPECT_TRUE(db.delhistoryinfo(std::vector<int32_t>{4, 7}));
    EXPECT_EQ(ids(db), (std::vector<int32_t>{1, 2, 3, 5, 6, 8}));
}

} // namespace
