#pragma once
// The recording history: table t_mp4_info of the database "remote_historyinfo" ($HOME/Pindleremote/
// remote_historyinfo.db), one row per recording still to be uploaded. Every operation runs its statement on a
// connection of its own, so any thread may call it; SQLite serialises concurrent writers.

#include "utils/SqlDatabase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct historyinfo {
    int32_t id = 0;
    int32_t type = 0;
    int32_t status = 0;
    int32_t remoteseconds = 0;
    int32_t recordseconds = 0;
    int64_t pid = 0;
    std::string transid, sessionid, identifier, url, filepath;
    int64_t starttime = 0, finishtime = 0;
    int32_t failedcount = 0;
};
using PHISTORYINFO = std::shared_ptr<historyinfo>;

class historyinfodb {
public:
    historyinfodb();
    historyinfodb(const historyinfodb&) = delete;
    historyinfodb& operator=(const historyinfodb&) = delete;

    bool createTables();
    // Inserts the record as a new row; on success the record takes the row's id.
    bool addhistoryinfo(const PHISTORYINFO& info);
    // Fills the record from the row with that id; no row leaves it unchanged (and is not a failure).
    bool gethistoryinfo(int32_t id, const PHISTORYINFO& info);
    // Appends one new record per row.
    bool gethistoryinfo(std::vector<PHISTORYINFO>& infos);
    // Writes url, filepath, pid, type, status, starttime, finishtime and failedcount of the record's row.
    bool sethistoryinfo(const PHISTORYINFO& info);
    bool delhistoryinfo(const std::vector<int32_t>& ids);
    bool delhistoryinfo(int32_t id);

    SqlDatabase& database() { return m_db; }

private:
    SqlDatabase m_db;
};
