/*
 * Hands out one pooled string for equal texts and forgets the least recently used ones once their
 * assumed cost passes the limit. A list holds the texts in order of use, and a hash index leads
 * from a text to its list node; Share changes both together and keeps the running cost in step.
 * The calls work on a single static pool without a lock.
 */
#include "sharedstrings.h"

#include "messagereporter.h"

#include <wx/hashmap.h>
#include <wx/intl.h>
#include <wx/time.h>

#include <algorithm>
#include <list>
#include <unordered_map>
#include <vector>

namespace {

const unsigned int memoryLimit = 268435456;

// Each pooled text is assumed to cost its characters at four bytes plus the bookkeeping around it.
unsigned int Cost(const wxString& text) {
    return static_cast<unsigned int>(text.length() * 4 + 76);
}

struct Pool {
    std::list<wxString> usage; // least recently used first
    std::unordered_map<wxString, std::list<wxString>::iterator, wxStringHash, wxStringEqual> index;
    unsigned int consumption = 0;
};

Pool& GetPool() {
    static Pool pool;
    return pool;
}

} // namespace

void CSharedStrings::Share(wxString& text) {
    Pool& pool = GetPool();
    auto found = pool.index.find(text);
    if (found != pool.index.end()) {
        text = *found->second;
        // Splicing moves the node without copying it, so the iterator kept in the index stays
        // valid.
        pool.usage.splice(pool.usage.end(), pool.usage, found->second);
        return;
    }

    // The new text is counted before evicting; one that exceeds the limit alone empties the pool
    // and is still added.
    pool.consumption += Cost(text);
    while (pool.consumption > memoryLimit && !pool.usage.empty()) {
        pool.consumption -= Cost(pool.usage.front());
        // The index entry goes first, while the list still holds the text used as the key.
        pool.index.erase(pool.usage.front());
        pool.usage.pop_front();
    }
    pool.usage.push_back(text);
    pool.index.emplace(text, std::prev(pool.usage.end()));
}

void CSharedStrings::Clear() {
    Pool& pool = GetPool();
    pool.index.clear();
    pool.usage.clear();
    pool.consumption = 0;
}

unsigned int CSharedStrings::GetCount() {
    return static_cast<unsigned int>(GetPool().usage.size());
}

unsigned int CSharedStrings::GetAssumedConsumption() {
    return GetPool().consumption;
}

wxString CSharedStrings::Benchmark() {
    Pool& pool = GetPool();
    // Share reorders the usage list, so the lookups run over copies; each is a hit, so nothing is
    // evicted.
    std::vector<wxString> copies(pool.usage.begin(), pool.usage.end());

    wxLongLong start = wxGetLocalTimeMillis();
    for (int round = 0; round < 100; ++round) {
        for (wxString& copy : copies)
            Share(copy);
    }
    wxLongLong elapsed = wxGetLocalTimeMillis() - start;

    std::vector<size_t> lengths;
    lengths.reserve(pool.usage.size());
    double total = 0;
    for (const wxString& text : pool.usage) {
        lengths.push_back(text.length());
        total += text.length();
    }
    std::sort(lengths.begin(), lengths.end());
    // An even count takes the upper middle value: of 3, 5, 8 and 9 it is 8. An empty pool gives
    // -1.
    int median = lengths.empty() ? -1 : static_cast<int>(lengths[lengths.size() / 2]);
    double average = lengths.empty() ? -1 : total / lengths.size();

    wxString msg =
        wxString::Format(_("Looking up all strings a hundred times took %dms.\n\nEntries: %u\nAssumed "
                           "memory consumption: %u\nAverage string length: %0.3f\nMedian string length: %d"),
                         static_cast<int>(elapsed.GetValue()), GetCount(), pool.consumption, average, median);
    if (CMessageReporter* reporter = GetMessageReporter())
        reporter->ShowMessage(msg, wxString());
    return msg;
}
