#ifndef CARGOHOLD_UI_BUILDDETAILS_H
#define CARGOHOLD_UI_BUILDDETAILS_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>

// What the client knows about its own build: version, build date and time, compiler, flags and systems,
// and version texts turned into comparable numbers. No state; any thread.
class CBuildDetails {
public:
    static wxString GetVersionText();
    // The compiler's date as YYYY-MM-DD.
    static wxString GetBuildDateString();
    static wxString GetBuildTimeString();
    // Invalid when the date text cannot be parsed.
    static wxDateTime GetBuildDate();
    static wxString GetCompiler();
    static wxString GetCompilerFlags();
    static wxString GetBuildType();
    static wxString GetBuildSystem();
    static wxString GetTargetSystem();
    static bool IsUnstable();

    // 10-bit fields: major, minor, micro and nano in bits 50-59, 40-49, 30-39, 20-29, a number after "-" in
    // bits 10-19, one after "b" in bits 0-9; a release gets 0x80000, so it sorts after its candidates and
    // betas. -1 when the text does not start with a digit.
    static std::int64_t ConvertToVersionNumber(const wxString& version);

    // A compiler date ("Mmm dd yyyy", the day possibly padded with a blank) as YYYY-MM-DD; the text with
    // its double blanks collapsed when it is not of that form.
    static wxString FormatCompilerDate(const wxString& date);
};

#endif
