#ifndef CARGOHOLD_UI_TESTS_WIZARDFAKES_H
#define CARGOHOLD_UI_TESTS_WIZARDFAKES_H

#include "optionsbase.h"

#include <map>

// Every option as a number or a text in maps, nothing checked: the wizards' logic reads and writes it.
class CMapOptions : public COptionsBase {
public:
    int GetOptionNumber(unsigned int id) const override {
        auto const it = numbers.find(id);
        return it == numbers.end() ? 0 : it->second;
    }
    wxString GetOptionText(unsigned int id) const override {
        auto const it = texts.find(id);
        return it == texts.end() ? wxString() : it->second;
    }
    bool SetOptionNumber(unsigned int id, int value) override {
        numbers[id] = value;
        return true;
    }
    bool SetOptionText(unsigned int id, const wxString& value) override {
        texts[id] = value;
        return true;
    }

    std::map<unsigned int, int> numbers;
    std::map<unsigned int, wxString> texts;
};

#endif
