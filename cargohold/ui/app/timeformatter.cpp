/*
 * Turns wxDateTime values into local-time text using two cached format strings. The first call to
 * either formatter creates the single Impl, which reads the options and registers for their
 * changes; later calls only read the strings.
 */
#include "app/timeformatter.h"

#include "app/optionchangeeventhandler.h"
#include "app/options.h"

namespace {

class Impl : public COptionChangeEventHandler {
public:
    Impl() {
        RegisterOption(OPTION_DATEFORMAT);
        RegisterOption(OPTION_TIMEFORMAT);
        Build();
    }

    // Rebuilds both formats whichever option changed, because the date format is also the first
    // half of the date-time format.
    void OnOptionChanged(unsigned int) override { Build(); }

    wxString m_dateFormat;
    wxString m_dateTimeFormat;

private:
    static wxString Pick(const wxString& option, const wchar_t* fixed, const wchar_t* locale) {
        if (option == L"1")
            return fixed;
        // The rest after the "2" is the format itself: "2%d.%m." gives "%d.%m.".
        if (option.StartsWith(L"2"))
            return option.Mid(1);
        return locale;
    }

    void Build() {
        COptions* options = COptions::Instance();
        // Without an options store both texts are empty, and Pick falls through to the locale's
        // forms.
        const wxString date = options ? options->GetOptionText(OPTION_DATEFORMAT) : wxString();
        const wxString time = options ? options->GetOptionText(OPTION_TIMEFORMAT) : wxString();
        m_dateFormat = Pick(date, L"%Y-%m-%d", L"%x");
        m_dateTimeFormat = m_dateFormat + L" " + Pick(time, L"%H:%M", L"%X");
    }
};

Impl& Formats() {
    static Impl impl;
    return impl;
}

} // namespace

wxString CTimeFormatter::FormatDateTime(const wxDateTime& time) {
    return time.Format(Formats().m_dateTimeFormat, wxDateTime::Local);
}

wxString CTimeFormatter::FormatDate(const wxDateTime& time) {
    return time.Format(Formats().m_dateFormat, wxDateTime::Local);
}
