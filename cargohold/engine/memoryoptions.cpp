/*
 * Keeps the engine options in two parallel arrays indexed by option id, one for numbers and one
 * for texts, filled with defaults from the shared option table. With store rules on, a number
 * passes through Constrain when set and through Answer when read. The text calls convert number
 * options and go through the number calls, so both routes obey the same rules.
 */
#include "memoryoptions.h"

CMemoryOptions::CMemoryOptions(bool applyStoreRules) : m_applyStoreRules(applyStoreRules) {
    Reset();
}

void CMemoryOptions::Reset() {
    m_numbers.assign(OPTIONS_ENGINE_NUM, 0);
    m_texts.assign(OPTIONS_ENGINE_NUM, wxString());
    for (unsigned int id = 0; id < OPTIONS_ENGINE_NUM; ++id) {
        const COptionDefinition* def = GetEngineOptionDefinition(id);
        if (def->kind == OptionKind::number) {
            long value = 0;
            wxString(def->defaultValue).ToLong(&value);
            m_numbers[id] = static_cast<int>(value);
        } else
            m_texts[id] = def->defaultValue;
    }
}

bool CMemoryOptions::IsNumber(unsigned int id) const {
    const COptionDefinition* def = GetEngineOptionDefinition(id);
    return def && def->kind == OptionKind::number;
}

int CMemoryOptions::GetOptionNumber(unsigned int id) const {
    if (!IsNumber(id))
        return 0;
    // Answer changes only what is read, not the array: with store rules on, size format 1 is
    // stored as 1 but read as 2.
    return m_applyStoreRules ? OptionRules::Answer(id, m_numbers[id]) : m_numbers[id];
}

wxString CMemoryOptions::GetOptionText(unsigned int id) const {
    if (id >= OPTIONS_ENGINE_NUM)
        return wxString();
    if (IsNumber(id))
        return wxString::Format(wxT("%d"), GetOptionNumber(id));
    return m_texts[id];
}

bool CMemoryOptions::SetOptionNumber(unsigned int id, int value) {
    if (!IsNumber(id))
        return false;
    m_numbers[id] = m_applyStoreRules ? OptionRules::Constrain(id, value) : value;
    return true;
}

bool CMemoryOptions::SetOptionText(unsigned int id, const wxString& value) {
    if (id >= OPTIONS_ENGINE_NUM)
        return false;
    if (IsNumber(id)) {
        long number = 0;
        // A long can be wider than an int, so the range is checked before the cast. Text such as
        // "12x" fails too, and the stored number stays.
        if (!value.ToLong(&number) || number < INT_MIN || number > INT_MAX)
            return false;
        return SetOptionNumber(id, static_cast<int>(number));
    }
    m_texts[id] = value;
    return true;
}
