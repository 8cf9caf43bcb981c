// The reading of an FTP control connection's replies.

#include "ftpcontrolsocket.h"

#include <wx/intl.h>

void CFtpControlSocket::AddMultilineLine(const wxString& line) {
    // A reply that never ends would hold the whole stream: no server needs more for a greeting or a FEAT.
    m_multilineResponseLength += line.size();
    if (m_MultilineResponseLines.size() >= maxMultilineReplyLines ||
        m_multilineResponseLength > maxMultilineReplyLength) {
        LogMessage(LogError, _("The server sent a multi-line reply of more than %d lines or %d characters"),
                   static_cast<int>(maxMultilineReplyLines), static_cast<int>(maxMultilineReplyLength));
        DoClose(WH_REPLY_CRITICALERROR);
        return;
    }
    m_MultilineResponseLines.push_back(line);
}
