#ifndef CARGOHOLD_ENGINE_MEMORYOPTIONS_H
#define CARGOHOLD_ENGINE_MEMORYOPTIONS_H

#include "optionsbase.h"

#include <vector>

// A settings store held in memory: the engine options with their defaults, nothing saved. Tests and tools use
// it where the client's settings file is not wanted. With store rules on it answers and constrains values
// exactly as the client's settings store does (fixed answers, ranges, the command-line speed limit); off, it
// gives back what was stored, so tests can choose any size format or data connection mode.
class CMemoryOptions : public COptionsBase {
public:
    explicit CMemoryOptions(bool applyStoreRules = false);

    int GetOptionNumber(unsigned int id) const override;
    wxString GetOptionText(unsigned int id) const override;
    bool SetOptionNumber(unsigned int id, int value) override;
    bool SetOptionText(unsigned int id, const wxString& value) override;

    // Puts every option back to its default.
    void Reset();

private:
    bool IsNumber(unsigned int id) const;

    bool m_applyStoreRules;
    std::vector<int> m_numbers;
    std::vector<wxString> m_texts;
};

#endif
