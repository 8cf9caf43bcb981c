// The client's settings and site files as the client reads them: the first byte picks the file the rest of the
// input becomes (the user's settings "wharfside.xml", the defaults "baysetting.xml" with its predefined sites,
// "recentservers.xml", or the user's sites "sitemanager.xml"); then the option store is built from the files,
// every option read, the last server and the recent servers read, the site manager's tree loaded, written back
// and loaded again (the second load must find the same tree: a save that loses or changes a site loses the
// user's data), every site and bookmark looked up by its site path, and the store destroyed again.

#include "app/options.h"
#include "app/optiontable.h"
#include "app/recentserversfile.h"
#include "fuzz_support.h"
#include "server.h"
#include "sites/sitemanagerstore.h"
#include "sites/sitetreemodel.h"
#include "wx_support.h"

#include <wx/init.h>
#include <wx/log.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string home() {
    return fuzzsupport::private_dir() + "/home";
}
std::string defaults() {
    return fuzzsupport::private_dir() + "/defaults";
}
void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The shape of a branch: kinds and names in order, each level in brackets.
wxString Shape(const CSiteTreeNode* node) {
    wxString out;
    for (const auto& child : node->children) {
        out << static_cast<int>(child->kind) << L':' << child->name << L'[' << Shape(child.get()) << L']';
        if (const CSiteManagerItemData_Site* site = child->Site())
            out << site->m_server.GetHost() << L':' << site->m_server.GetPort() << L'/' << site->m_localDir;
    }
    return out;
}

// Every site and bookmark looked up through the store by the site path the tree gives it.
void LookUpAll(const CSiteTreeModel& model, const CSiteTreeNode* node) {
    for (const auto& child : node->children) {
        const wxString path = model.GetSitePath(child.get());
        if (!path.empty()) {
            delete CSiteManagerStore::LoadSiteByPath(path);
            std::vector<wxString> bookmarks;
            (void)CSiteManagerStore::ReadSiteBookmarks(path, bookmarks);
        }
        LookUpAll(model, child.get());
    }
}

void Sites() {
    CSiteTreeModel first;
    if (!first.Load() || !first.OwnRoot())
        return;
    if (first.PredefinedRoot())
        LookUpAll(first, first.PredefinedRoot());
    LookUpAll(first, first.OwnRoot());
    if (!first.Save())
        return;
    CSiteTreeModel second;
    if (!second.Load() || Shape(first.OwnRoot()) != Shape(second.OwnRoot()))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(defaults());
    ::setenv("HOME", home().c_str(), 1);
    CSiteManagerStore::SetDefaultsDir(wxString::FromUTF8(defaults().c_str()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::input in(data, size);
    const int which = in.byte() % 4;
    const std::string bytes = in.rest();
    std::error_code ec;
    std::filesystem::remove_all(home() + "/.bayhold", ec);
    std::filesystem::remove(defaults() + "/baysetting.xml", ec);
    std::filesystem::create_directories(home() + "/.bayhold");
    ::chmod((home() + "/.bayhold").c_str(), 0700);
    switch (which) {
    case 0:
        write(home() + "/.bayhold/wharfside.xml", bytes);
        break;
    case 1:
        write(defaults() + "/baysetting.xml", bytes);
        break;
    case 2:
        write(home() + "/.bayhold/recentservers.xml", bytes);
        break;
    default:
        write(home() + "/.bayhold/sitemanager.xml", bytes);
        break;
    }
    COptions::Create(wxString::FromUTF8(defaults().c_str()));
    COptions* options = COptions::Instance();
    if (!options)
        std::abort();
    for (unsigned int id = 0; id < OPTIONS_NUM; ++id) {
        (void)options->GetOptionNumber(id);
        (void)options->GetOptionText(id);
    }
    CServerRecord last;
    (void)options->GetLastServer(last);
    for (const CServerRecord& server : CRecentServersFile::GetServers(false))
        (void)server.GetHost();
    Sites();
    COptions::Destroy();
    CRecentServersFile::Reset();
    return 0;
}
