/*
 * Passes messages to the registered reporter, either at once or, while a deferral scope is alive,
 * through one queue that all scopes share. Only the end of the outermost scope empties the queue.
 */
#include "app/messagebox.h"

namespace {

struct PendingMessage {
    wxString text;
    wxString caption;
    MessageIcon icon;
};

int deferDepth = 0;
std::vector<PendingMessage> pending;

void Show(const PendingMessage& message) {
    CMessageReporter* reporter = GetMessageReporter();
    if (!reporter)
        return;
    if (auto* boxes = dynamic_cast<CMessageBoxReporter*>(reporter))
        boxes->ShowMessageBox(message.text, message.caption, message.icon);
    else
        reporter->ShowMessage(message.text, message.caption);
}

} // namespace

void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) {
    PendingMessage message{text, caption, icon};
    if (deferDepth > 0)
        pending.push_back(message);
    else
        Show(message);
}

CDeferredMessages::CDeferredMessages() {
    ++deferDepth;
}

CDeferredMessages::~CDeferredMessages() {
    if (--deferDepth > 0)
        return;
    std::vector<PendingMessage> messages;
    // Emptied before anything is shown: a message box can run an event loop in which new messages
    // are queued, and that must not change the vector being walked.
    messages.swap(pending);
    for (const auto& message : messages)
        Show(message);
}
