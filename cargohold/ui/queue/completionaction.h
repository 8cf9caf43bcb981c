#ifndef CARGOHOLD_UI_COMPLETIONACTION_H
#define CARGOHOLD_UI_COMPLETIONACTION_H

#include <wx/string.h>

// What the actions after the queue's completion do to the program; the queue view does it with windows, tests
// record it. GUI thread only.
class CCompletionActionSink {
public:
    virtual ~CCompletionActionSink() = default;
    // An ordinary close of the main window: it may still ask about running transfers.
    virtual void CloseMainWindow() = 0;
    // Started without waiting and without a process object.
    virtual void Execute(const wxString& command) = 0;
    virtual void RequestAttention() = 0;
    virtual void ShowMessage(const wxString& message, const wxString& title) = 0;
    // Played without waiting.
    virtual void PlaySound(const wxString& file) = 0;
};

// Runs the action after completion (ActionAfterCompletion) other than disconnecting, which the processor does
// with the tabs. Nothing for none, disconnect or an unknown value, and for a run command without a command.
void RunCompletionAction(int action, const wxString& command, const wxString& resourcesDir,
                         CCompletionActionSink& sink);

#endif
