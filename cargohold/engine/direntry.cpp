/*
 * Compares two listing entries and renders one as text, both led by the entry's flags.
 */
#include "direntry.h"

bool CDirentry::operator==(const CDirentry& op) const {
    if (name != op.name || size != op.size || permissions != op.permissions || ownerGroup != op.ownerGroup ||
        flags != op.flags)
        return false;
    // The flags are equal by now, so this entry's date flag speaks for both.
    if (has_date())
        return time == op.time;
    return true;
}

// Flags print as their masked bits, not as 0 or 1: a link shows link=2, and a date with a time
// shows hasTimestamp=48.
wxString CDirentry::Dump() const {
    wxString text = wxString::Format(
        wxT("name=%s\nsize=%s\npermissions=%s\nownerGroup=%s\ndir=%d\nlink=%d\ntarget=%s\nhasTimestamp=%d\n")
            wxT("unsure=%d\n"),
        name, wxString::Format(wxT("%lld"), static_cast<long long>(size)), permissions, ownerGroup,
        static_cast<int>(flags & flag_dir), static_cast<int>(flags & flag_link), target,
        static_cast<int>(flags & flag_timestamp_mask), static_cast<int>(flags & flag_unsure));
    // An entry may claim a date it failed to parse; formatting an invalid time is not allowed.
    if (has_date() && time.IsValid())
        text += wxT("date=") + time.Format(wxT("%Y-%m-%d")) + wxT("\n");
    if (has_time() && time.IsValid())
        text += wxT("time=") + time.Format(wxT("%H:%M:%S")) + wxT("\n");
    text += wxString::Format(wxT("unsure=%d\n"), static_cast<int>(flags & flag_unsure));
    return text;
}
