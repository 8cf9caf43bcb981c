#ifndef CARGOHOLD_UI_ENGINEBRIDGE_H
#define CARGOHOLD_UI_ENGINEBRIDGE_H

#include <wx/string.h>

#include <cstdio>
#include <string>

class CContextState;
class CMainFrameServices;
class CNotification;
class wxObject;

// Turns the notifications of the tabs' engines into effects: every log line goes to standard output (the
// remote-assistance service reads it) and, unless it names the local relay address, to the message log; a
// login reply of the embedded server sets the window title; listings go to the tab's state, operation ends to
// its command queue, questions to the request queue, transfer news to the queue view. One event drains every
// pending notification. The main frame calls OnEngineEvent for each engine event. GUI thread only.
class CEngineEventBridge final {
public:
    explicit CEngineEventBridge(CMainFrameServices& frame, std::FILE* out = stdout);

    // source: the engine the event names. Does nothing for an engine of no registered tab.
    void OnEngineEvent(const wxObject* source);
    // Drains the engine of one state.
    void DrainState(CContextState& state);

    // The standard-output form of a log text: the locale's multibyte form, UTF-8 where the locale cannot
    // convert it; characters below 0x20 but tab become "?". No line break.
    static std::string ToOutputLine(const wxString& text);
    // A login reply "... Login successful,<root>": sets title to the server-root title (control characters
    // dropped, the root cut at 200 characters) and cuts text before the comma. False when text is no such reply.
    static bool TakeServerRootTitle(wxString& text, wxString& title);
    // Blanks the arguments of a PASS or ACCT command line.
    static wxString MaskSecrets(const wxString& text);

private:
    void Dispatch(CContextState& state, CNotification* notification);

    CMainFrameServices& m_frame;
    std::FILE* m_out;
};

#endif
