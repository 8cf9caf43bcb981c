// IsItemFiltered over 100,000 listing entries: with no filters, and with 20 enabled filters of text, regular
// expression, size and date conditions that match none of the entries (so every filter is tried).
#include "filters/filtermanager.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <vector>

namespace {

struct Entry {
    wxString name;
    wxString path;
    bool isDir;
    std::int64_t size;
    int mode;
    wxDateTime date;
};

// The static is filled on the first call, which Run makes before its timed loop, so building the
// entries is not measured and later runs reuse the same list.
const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> list;
        list.reserve(100000);
        const wxDateTime base(1, wxDateTime::Jan, 2020);
        // For i = 1234 this gives file_001234.txt in /data/dir_234/, no directory, 45658 bytes,
        // dated 1234 days after the base. The largest size is 99999 * 37 = 3699963, far below the
        // size filter's 100000000.
        for (int i = 0; i < 100000; ++i)
            list.push_back(Entry{wxString::Format(L"file_%06d.%s", i, i % 3 ? L"txt" : L"dat"),
                                 wxString::Format(L"/data/dir_%03d/", i % 1000), i % 10 == 0,
                                 static_cast<std::int64_t>(i) * 37 % 5000000, 0644,
                                 base + wxDateSpan::Days(i % 1500)});
        return list;
    }();
    return entries;
}

CFilterTest Condition(int type, int condition, const wxString& value) {
    CFilterTest test;
    test.type = type;
    test.condition = condition;
    test.value = value;
    // The size comes from this constant and not from value, so the two have to be changed
    // together.
    if (type == FILTERCOND_SIZE)
        test.number = 100000000;
    if (type == FILTERCOND_DATE)
        ParseFilterDate(value, test.date);
    return test;
}

// Makes five filters of each of four kinds, chosen by i % 4.
void InstallTwentyFilters() {
    std::vector<CFilterRule> filters;
    for (int i = 0; i < 20; ++i) {
        CFilterRule rule;
        rule.name = wxString::Format(L"filter %d", i);
        // Even i match case: the text filters (0, 4, ...) do, the expression filters (1, 5, ...)
        // do not.
        rule.matchCase = i % 2 == 0;
        switch (i % 4) {
        case 0:
            rule.conditions.push_back(Condition(FILTERCOND_NAME, 3, wxString::Format(L".ext%d", i)));
            break;
        case 1:
            // For i = 5 the pattern is ^tmp_[0-9]+_5$; the entry names begin with file_, so it
            // cannot match.
            rule.conditions.push_back(Condition(FILTERCOND_NAME, 4, wxString::Format(L"^tmp_[0-9]+_%d$", i)));
            break;
        case 2:
            rule.conditions.push_back(Condition(FILTERCOND_SIZE, 0, L"100000000"));
            break;
        default:
            rule.conditions.push_back(Condition(FILTERCOND_DATE, 0, L"2001-01-01"));
            break;
        }
        filters.push_back(rule);
    }
    CFilterRuleSet set;
    // One flag per filter in each list, so all twenty are enabled both locally and remotely.
    set.local.assign(filters.size(), true);
    set.remote.assign(filters.size(), true);
    CFilterManager::InstallFilters(filters, {set});
}

// The caller installs its filters before this makes the manager.
void Run(benchmark::State& state) {
    const CFilterManager filters;
    const std::vector<Entry>& entries = Entries();
    for (auto _ : state) {
        int hidden = 0;
        for (const Entry& entry : entries)
            hidden += filters.IsItemFiltered(entry.name, entry.path, entry.isDir, entry.size, false, 0, &entry.date);
        // Using the sum keeps the compiler from dropping the calls whose results make it up.
        benchmark::DoNotOptimize(hidden);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}

void NoFilters(benchmark::State& state) {
    // Installed filters outlive a single benchmark, so they are emptied here instead of relying on
    // the order of the runs.
    CFilterManager::InstallFilters({}, {});
    Run(state);
}

void TwentyFilters(benchmark::State& state) {
    InstallTwentyFilters();
    Run(state);
}

} // namespace

BENCHMARK(NoFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(TwentyFilters)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    wxInitializer initializer;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
