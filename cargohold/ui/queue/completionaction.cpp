/*
 * Maps an action code to calls on the sink, which carries them out, so the choice itself needs no
 * window.
 */
#include "queue/completionaction.h"

#include "queue/queueprocessor.h"

#include <wx/filename.h>
#include <wx/intl.h>

void RunCompletionAction(int action, const wxString& command, const wxString& resourcesDir,
                         CCompletionActionSink& sink) {
    switch (action) {
    case ACTIONAFTER_CLOSE:
        sink.CloseMainWindow();
        break;
    case ACTIONAFTER_RUNCOMMAND:
        if (!command.empty())
            sink.Execute(command);
        break;
    case ACTIONAFTER_SHOWMESSAGE:
        // Attention is requested first, since a sink that shows a modal box would return only
        // after it is closed.
        sink.RequestAttention();
        sink.ShowMessage(_("No more files in the queue!"), L"Queue completion");
        break;
    case ACTIONAFTER_PLAYSOUND:
        sink.PlaySound(wxFileName(resourcesDir, L"finished.wav").GetFullPath());
        break;
    default:
        break;
    }
}
