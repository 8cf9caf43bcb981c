#ifndef CARGOHOLD_UI_GUIMESSAGEBOX_H
#define CARGOHOLD_UI_GUIMESSAGEBOX_H

#include "app/messagebox.h"

// The message reporter of the running client: the toolkit's message boxes, centred on the screen, with the
// icon the caller asks for. GUI thread only.
class CGuiMessageReporter : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) override;
    bool AskYesNo(const wxString& text, const wxString& caption) override;
};

// Tells once per run that a local file name could not be decoded; later calls do nothing.
void ShowEncodingWarningOnce();

#endif
