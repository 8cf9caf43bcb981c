// The client's settings files as the client reads them at start: the first byte picks the file the rest of the
// input becomes (the user's settings "wharfside.xml", the defaults "baysetting.xml", or "recentservers.xml");
// then the option store is built from the files, every option read, the last server and the recent servers
// read, and the store destroyed again.

#include "fuzz_support.h"
#include "optiontable.h"
#include "options.h"
#include "recentserversfile.h"
#include "server.h"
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
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(defaults());
    ::setenv("HOME", home().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::input in(data, size);
    const int which = in.byte() % 3;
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
    default:
        write(home() + "/.bayhold/recentservers.xml", bytes);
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
    COptions::Destroy();
    CRecentServersFile::Reset();
    return 0;
}
