#ifndef CARGOHOLD_ENGINE_DIRENTRY_H
#define CARGOHOLD_ENGINE_DIRENTRY_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

// One parsed line of a remote directory listing.
class CDirentry {
public:
    enum Flags : std::uint32_t {
        flag_dir = 0x01,
        flag_link = 0x02,
        flag_unsure = 0x04, // patched by the cache; may not match the server
        flag_has_date = 0x10,
        flag_has_time = 0x20,
        flag_has_seconds = 0x40,
        flag_timestamp_mask = 0x70
    };

    wxString name;
    std::int64_t size{-1};
    wxString permissions;
    wxString ownerGroup;
    std::uint32_t flags{};
    wxString target; // of a symbolic link
    wxDateTime time; // meaningful only as far as the time-precision flags say

    bool is_dir() const { return (flags & flag_dir) != 0; }
    bool is_link() const { return (flags & flag_link) != 0; }
    bool is_unsure() const { return (flags & flag_unsure) != 0; }
    bool has_date() const { return (flags & flag_has_date) != 0; }
    bool has_time() const { return (flags & flag_has_time) != 0; }
    bool has_seconds() const { return (flags & flag_has_seconds) != 0; }

    // Name, size, texts and flags; the time only when the entry has a date. The link target takes no part.
    bool operator==(const CDirentry& op) const;
    bool operator!=(const CDirentry& op) const { return !(*this == op); }

    wxString Dump() const;
};

#endif
