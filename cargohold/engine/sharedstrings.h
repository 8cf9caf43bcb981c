#ifndef CARGOHOLD_ENGINE_SHAREDSTRINGS_H
#define CARGOHOLD_ENGINE_SHAREDSTRINGS_H

#include <wx/string.h>

// Process-wide pool of texts that appear in very many places (local paths, segments of stored server paths),
// bounded to 256 MiB of assumed consumption with least recently used texts leaving first. GUI thread only.
class CSharedStrings {
public:
    // Replaces the text by the pooled one of equal value, adding it when new.
    static void Share(wxString& text);
    static void Clear();

    // Looks every pooled text up a hundred times and reports the figures through the message reporter;
    // returns the same text.
    static wxString Benchmark();

    static unsigned int GetCount();
    static unsigned int GetAssumedConsumption();
};

#endif
