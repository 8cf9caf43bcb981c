#ifndef CARGOHOLD_ENGINE_MESSAGEREPORTER_H
#define CARGOHOLD_ENGINE_MESSAGEREPORTER_H

#include <wx/string.h>

// How window-less engine code shows a message or asks a question: the GUI implements this with message boxes
// and registers it; tests pass a fake. Called on the GUI thread only.
class CMessageReporter {
public:
    virtual ~CMessageReporter() = default;

    // A message with an OK button.
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;
    // A question with Yes and No buttons; true only for Yes.
    virtual bool AskYesNo(const wxString& text, const wxString& caption) = 0;
};

// The process-wide reporter the GUI sets at start-up; null until then (messages are then dropped).
void SetMessageReporter(CMessageReporter* reporter);
CMessageReporter* GetMessageReporter();

#endif
