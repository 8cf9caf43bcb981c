#ifndef CARGOHOLD_UI_OPTIONCHANGEEVENTHANDLER_H
#define CARGOHOLD_UI_OPTIONCHANGEEVENTHANDLER_H

#include <set>

// Base of every object that reacts to changes of options. A listener registers for option ids and is
// called synchronously, after the new value is stored, once per change. GUI thread only.
class COptionChangeEventHandler {
public:
    COptionChangeEventHandler() = default;
    virtual ~COptionChangeEventHandler();
    COptionChangeEventHandler(const COptionChangeEventHandler&) = delete;
    COptionChangeEventHandler& operator=(const COptionChangeEventHandler&) = delete;

    // Ids at or above the number of options are ignored; registering twice changes nothing.
    void RegisterOption(unsigned int option);
    void UnregisterOption(unsigned int option);

    virtual void OnOptionChanged(unsigned int option) = 0;

    // Calls every listener of the option.
    static void DoNotify(unsigned int option);
    // Forgets every registration, so that listeners that outlive the options store do nothing later.
    static void UnregisterAll();
    // Whether the listener is in the option's listener set.
    static bool IsRegistered(const COptionChangeEventHandler* handler, unsigned int option);

private:
    std::set<unsigned int> m_handledOptions;
};

#endif
