#include "directorylisting.h"

#include <cwctype>

namespace {

wxString LowerWide(const wxString& text) {
    wxString lower;
    lower.reserve(text.length());
    for (wxChar c : text)
        lower += static_cast<wxChar>(std::towlower(static_cast<wint_t>(c)));
    return lower;
}

} // namespace

CDirentry& CDirListing::GetMutableEntry(unsigned int index) {
    return m_entries.Get()[index].Get();
}

void CDirListing::GetFilenames(std::vector<wxString>& names) const {
    names.reserve(names.size() + m_entryCount);
    for (unsigned int i = 0; i < m_entryCount; ++i)
        names.push_back((*this)[i].name);
}

template <class Container> void CDirListing::DoAssign(const Container& entries) {
    m_entryCount = static_cast<unsigned int>(entries.size());
    std::vector<CRefcountObject<CDirentry>>& own = m_entries.Get();
    own.clear();
    own.reserve(m_entryCount);

    m_hasDirs = false;
    m_hasPerms = false;
    m_hasOwnerGroup = false;
    for (const CDirentry& entry : entries) {
        if (entry.is_dir())
            m_hasDirs = true;
        if (!entry.permissions.empty())
            m_hasPerms = true;
        if (!entry.ownerGroup.empty())
            m_hasOwnerGroup = true;
        own.push_back(CRefcountObject<CDirentry>(entry));
    }
    DropNameIndexes();
}

void CDirListing::Assign(const std::vector<CDirentry>& entries) {
    DoAssign(entries);
}

void CDirListing::Assign(const std::list<CDirentry>& entries) {
    DoAssign(entries);
}

void CDirListing::SetCount(unsigned int count) {
    if (count == m_entryCount)
        return;
    if (count == 0) {
        m_entries.clear();
        DropNameIndexes();
        m_entryCount = 0;
        return;
    }
    if (count < m_entryCount)
        DropNameIndexes();

    std::vector<CRefcountObject<CDirentry>>& own = m_entries.Get();
    if (count < own.size())
        own.resize(count);
    else {
        CDirentry blank;
        blank.size = 0;
        while (own.size() < count)
            own.push_back(CRefcountObject<CDirentry>(blank));
    }
    m_entryCount = count;
}

bool CDirListing::EraseEntry(unsigned int index) {
    if (index >= m_entryCount)
        return false;
    DropNameIndexes();
    std::vector<CRefcountObject<CDirentry>>& own = m_entries.Get();
    m_flags |= own[index]->is_dir() ? LISTING_DIR_REMOVED : LISTING_FILE_REMOVED;
    own.erase(own.begin() + index);
    --m_entryCount;
    return true;
}

int CDirListing::DoFind(CRefcountObject_Uninitialized<NameIndex>& index, const wxString& name, bool noCase) const {
    if (!m_entryCount)
        return -1;
    if (index.empty())
        index.Get();

    const NameIndex* map = index.get();
    NameIndex::const_iterator it = map->lower_bound(name);
    if (it != map->end() && it->first == name)
        return static_cast<int>(it->second);

    // The index always covers entries 0 .. size-1; extend it until the name turns up.
    unsigned int next = static_cast<unsigned int>(map->size());
    if (next >= m_entryCount)
        return -1;
    NameIndex& own = index.Get();
    const std::vector<CRefcountObject<CDirentry>>& entries = *m_entries.get();
    for (; next < m_entryCount; ++next) {
        wxString entryName = noCase ? LowerWide(entries[next]->name) : entries[next]->name;
        own.emplace(entryName, next);
        if (entryName == name)
            return static_cast<int>(next);
    }
    return -1;
}

int CDirListing::FindName(const wxString& name) const {
    return DoFind(m_searchmapCase, name, false);
}

int CDirListing::FindNameNoCase(const wxString& name) const {
    return DoFind(m_searchmapNoCase, LowerWide(name), true);
}

void CDirListing::DropNameIndexes() {
    m_searchmapCase.clear();
    m_searchmapNoCase.clear();
}

size_t CDirListing::GetIndexedCount(bool caseSensitive) const {
    const NameIndex* map = caseSensitive ? m_searchmapCase.get() : m_searchmapNoCase.get();
    return map ? map->size() : 0;
}
