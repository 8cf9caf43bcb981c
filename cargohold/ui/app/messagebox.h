#ifndef CARGOHOLD_UI_MESSAGEBOX_H
#define CARGOHOLD_UI_MESSAGEBOX_H

#include "messagereporter.h"

#include <wx/string.h>

#include <vector>

enum class MessageIcon { information, warning, error };

// The reporter the GUI registers with SetMessageReporter: message boxes with the icon the caller asks for.
// Window-less code of the client shows its messages through ShowMessageBox. GUI thread only.
class CMessageBoxReporter : public CMessageReporter {
public:
    virtual void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) = 0;

    void ShowMessage(const wxString& text, const wxString& caption) override {
        ShowMessageBox(text, caption, MessageIcon::information);
    }
};

// Shows a message through the registered reporter: with its icon when the reporter is a CMessageBoxReporter,
// as a plain message otherwise; dropped when no reporter is registered. While a CDeferredMessages is alive
// the message is queued instead.
void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon = MessageIcon::information);

// Holds back every message shown while it lives and shows them, in order, when it is destroyed. Code that
// holds a lock between processes declares one before the lock, so that the lock is released before the user
// sees a message and another client never waits on a dialog of this one. Nests.
class CDeferredMessages {
public:
    CDeferredMessages();
    ~CDeferredMessages();
    CDeferredMessages(const CDeferredMessages&) = delete;
    CDeferredMessages& operator=(const CDeferredMessages&) = delete;
};

#endif
