/*
 * Runs the update check and the package download as one state machine, fed by engine notifications
 * and timer ticks. StartCheck connects and RequestFile fetches the answer, whose data blocks
 * collect in m_reply until ParseAnswer turns them into an offer or the no-new-version page. For a
 * usable offer, ParseAnswer overwrites protocol, host, port and path, so ChooseTarget and then
 * StartDownload reuse the same connect-and-request route for the package. FinishDownload verifies
 * the temporary file and renames it. m_state decides how a notification is read, and
 * m_transferStarted tells a finished connect from a finished transfer.
 */
#include "wizards/updatewizardlogic.h"

#include "app/optiontable.h"
#include "localpath.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/time.h>

#include <cstdio>

namespace {

const wchar_t productWebsite[] = L"https://wharfside.invalid/";

// Logging suppressed: a file that is already gone is no failure here.
void RemoveQuietly(const wxString& path) {
    // m_localFile stays empty until ChooseTarget succeeds, so a failure during the check arrives
    // here with no file to remove.
    if (path.empty())
        return;
    std::remove(static_cast<const char*>(path.fn_str()));
}

} // namespace

// Reads of the trusted root option are answered from m_ca, while writes to it still go to the
// store; a value set through this object is therefore not what it reads back.
wxString CUpdateWizardOptions::GetOptionText(unsigned int id) const {
    if (id == OPTION_TRUSTEDCAS)
        return m_ca;
    return m_store.GetOptionText(id);
}

// Keeps references to the view, the engine and the options, which must outlive this object. An
// invalid server is only remembered here and reported by StartCheck.
CUpdateWizardLogic::CUpdateWizardLogic(CUpdateWizardView& view, CUpdateEngine& engine, COptionsBase& options,
                                       const UpdateBuild& build, const CServerRecord& server, bool serverValid)
    : m_view(view), m_engine(engine), m_options(options), m_build(build), m_serverValid(serverValid), m_protocol(HTTPS),
      m_host(server.GetHost()), m_port(server.GetPort()) {
    m_path = BuildUpdateRequestPath(build.system, build.version, false);
}

void CUpdateWizardLogic::StartCheck(bool nightly) {
    m_nightly = nightly;
    m_transferStarted = false;
    if (m_options.GetOptionNumber(OPTION_UPDATECHECK_CHECKBETA) != 0)
        m_path += L"&beta=1";
    if (!m_serverValid) {
        AddLog(1, _("The update server is not an https address."));
        ShowFailurePage();
        return;
    }
    // A would-block result means the outcome arrives later through OnNotification. A connect that
    // succeeds at once goes straight on to the request, and any final result other than
    // would-block ends on the failure page.
    const CServerRecord server(m_protocol, DEFAULT, m_host, m_port);
    int result = m_engine.Command(CConnectCommand(server, true));
    if (result == WH_REPLY_OK) {
        m_view.SetCheckingText(_("Connecting to server"));
        m_view.StepCheckingGauge();
        result = RequestFile();
    }
    if (result != WH_REPLY_WOULDBLOCK)
        ShowFailurePage();
}

// Requests m_path on the current connection. During the check m_localFile is empty and the answer
// is gathered from nId_data blocks; during a download it is the temporary name.
int CUpdateWizardLogic::RequestFile() {
    // Set before the command is issued, so that the next successful operation reply counts as the
    // end of the transfer and not of the connect.
    m_transferStarted = true;
    // The last segment, query included, is the file name.
    const int slash = m_path.Find('/', true);
    // For "/a/get?x=1" the last slash is at 2, giving directory "/a" and file "get?x=1". For
    // "/get" it is at 0, and without a slash Find returns -1; both use "/" as the directory.
    const wxString directory = slash <= 0 ? wxString(L"/") : m_path.Left(slash);
    const wxString file = m_path.Mid(slash + 1);
    CServerPath path;
    path.SetPath(directory);
    CTransferSettings settings;
    settings.binary = true;
    return m_engine.Command(CCargoholdCommand(m_localFile, path, file, true, settings));
}

void CUpdateWizardLogic::AddLog(int type, const wxString& text) {
    static const wchar_t* const prefixes[] = {L"Status:", L"Error:", L"Command:", L"Response:"};
    // The type comes from the engine's message and indexes the four prefixes, so a value outside 0
    // to 3 is dropped.
    if (type < 0 || type > 3)
        return;
    m_log += wxGetTranslation(prefixes[type]) + L" " + text + L"\n";
}

void CUpdateWizardLogic::OnNotification(CNotification& notification) {
    // Both states are final: late replies, such as the one to a cancel or disconnect, must not
    // replace the page already shown.
    if (m_state == Failed || m_state == NoNewVersion)
        return;
    switch (notification.GetID()) {
    case nId_logmsg: {
        auto& message = static_cast<CLogmsgNotification&>(notification);
        // Only status (0) and command (2) lines reach the page; the log takes errors and responses
        // too.
        if (message.msgType == 0 || message.msgType == 2) {
            wxString text = message.msg;
            // Labels treat a single ampersand as a mnemonic marker, so it is doubled for display.
            // The log keeps the raw text.
            text.Replace(L"&", L"&&");
            if (m_state == Checking) {
                m_view.SetCheckingText(text);
                m_view.StepCheckingGauge();
            } else if (m_state == Downloading)
                m_view.SetDownloadProgress(text, -1);
        }
        AddLog(message.msgType, message.msg);
        break;
    }
    case nId_operation: {
        const int reply = static_cast<COperationNotification&>(notification).nReplyCode;
        if (reply != WH_REPLY_OK) {
            ShowFailurePage();
            return;
        }
        // Success before any request means that the connect has finished, so the file is requested
        // now. If that is pending, its own reply comes back here later; an immediate success falls
        // through to the completion below.
        if (!m_transferStarted) {
            if (m_state == Checking)
                m_view.StepCheckingGauge();
            const int result = RequestFile();
            if (result == WH_REPLY_WOULDBLOCK)
                return;
            if (result != WH_REPLY_OK) {
                ShowFailurePage();
                return;
            }
        }
        if (m_state == Checking) {
            // The answer is complete, and a package may lie on another host, so the connection is
            // closed before StartDownload opens its own.
            m_engine.Command(CDisconnectCommand());
            ParseAnswer();
        } else if (m_state == Downloading)
            FinishDownload();
        break;
    }
    case nId_transferstatus:
        if (m_state == Downloading)
            ShowTransferProgress(static_cast<CTransferStatusNotification&>(notification).GetStatus());
        break;
    case nId_asyncrequest: {
        auto& request = static_cast<CAsyncRequestNotification&>(notification);
        // The local file is the temporary name from ChooseTarget, so overwriting does not touch a
        // package already stored under the final name.
        if (request.GetRequestID() == reqId_fileexists)
            static_cast<CFileExistsNotification&>(request).overwriteAction = CFileExistsNotification::overwrite;
        m_engine.SetAsyncRequestReply(&request);
        break;
    }
    case nId_data: {
        if (!m_transferStarted)
            break;
        int length = 0;
        // Detach hands the block over to this code, which frees it once m_reply has taken its
        // content.
        char* const block = static_cast<CDataNotification&>(notification).Detach(length);
        const bool accepted = m_reply.Append(block, length > 0 ? static_cast<std::size_t>(length) : 0);
        delete[] block;
        // A refused block makes the answer unusable: the transfer is cancelled and the check fails
        // without parsing a partial reply.
        if (!accepted) {
            m_engine.Command(CCancelCommand());
            ShowFailurePage();
        }
        break;
    }
    default:
        break;
    }
}

void CUpdateWizardLogic::ParseAnswer() {
    UpdateReplyContext context;
    context.ownVersion = m_build.version;
    context.nightly = m_nightly;
    context.buildDate = m_build.date;
    const UpdateOffer offer = ParseUpdateReply(m_reply.Text(), context);

    // The option is only rewritten when it already holds a version: a newer offer replaces it, and
    // an empty offer clears it.
    if (!m_options.GetOptionText(OPTION_UPDATECHECK_NEWVERSION).empty())
        m_options.SetOptionText(OPTION_UPDATECHECK_NEWVERSION, offer.version);
    if (offer.version.empty()) {
        m_state = NoNewVersion;
        m_view.ShowNoNewVersion();
        return;
    }

    UpdateOfferPage page;
    page.version = offer.version;
    const bool official = m_build.type == L"official" || m_build.type == L"nightly";
    const wxString visit =
        official ? wxString::Format(_("Please visit %s to download the most recent version."), productWebsite)
                 : wxString::Format(_("Please check the package manager of your system for an "
                                      "updated package or visit %s to download the source code "
                                      "of Wharfside."),
                                    productWebsite);
    PackageLocation location;
    // A package is only fetched when its checksum can be verified.
    const bool usable =
        !offer.url.empty() && IsVerifiableChecksum(offer.checksum) && SplitPackageUrl(offer.url, location);
    // Without a usable package the page has no Next and only points to the website. News still
    // appears if the offer carried a URL.
    if (!usable) {
        page.description = visit;
        page.description2Shown = false;
        page.newsShown = false;
        if (!offer.url.empty() && !offer.news.empty()) {
            page.news = offer.news;
            page.newsShown = true;
        }
    } else {
        page.description = _("Click on next to download the new version.");
        page.description2 =
            wxString::Format(_("Alternatively, visit %s to download the most recent version."), productWebsite);
        page.description2Shown = true;
        page.hasNext = true;
        page.news = offer.news;
        page.newsShown = !offer.news.empty();
        // From here on the connection fields describe the package's server, no longer the update
        // server.
        m_protocol = location.protocol;
        m_host = location.host;
        m_port = location.port;
        m_path = location.path;
        m_file = location.file;
        m_checksum = offer.checksum;
    }
    m_state = NewVersion;
    m_view.ShowOffer(page);
}

void CUpdateWizardLogic::ShowFailurePage() {
    m_transferStarted = false;
    RemoveQuietly(m_localFile);
    // The text depends on the state in which the failure happened, so it is chosen before m_state
    // becomes Failed.
    const wxString text = m_state != Checking ? _("Failed to download the latest version of Wharfside.")
                                              : _("Failed to check for newer version of Wharfside.");
    m_state = Failed;
    m_view.StopProgressTimer();
    m_view.ShowFailure(text, m_log, false);
}

bool CUpdateWizardLogic::ChooseTarget(const wxString& chosenPath, const wxString& defaultDirectory, wxString& error) {
    CLocalPathName directory;
    wxString file;
    if (!directory.SetPath(chosenPath, &file) || file.empty()) {
        error = _("Error, file name cannot be parsed.");
        return false;
    }
    const CLocalPathName defaultPath(defaultDirectory);
    // The default directory is stored as an empty string, so the option follows the default if
    // that changes later.
    m_options.SetOptionText(OPTION_UPDATECHECK_DOWNLOADDIR,
                            directory.GetPath() == defaultPath.GetPath() ? wxString() : directory.GetPath());
    // An existing file stays until the checked download replaces it by the final rename.
    const wxString target = directory.GetPath() + file;
    if (wxFileName::DirExists(target)) {
        error = _("Error, local file exists but cannot be removed");
        return false;
    }
    // The download writes to this temporary name; FinishDownload derives the final one from it
    // with FinalNameOf.
    m_localFile = FreeTemporaryName(target);
    return true;
}

void CUpdateWizardLogic::StartDownload() {
    m_state = Downloading;
    wxString text = wxString::Format(_("Downloading %s"),
                                     CServerRecord::GetPrefixFromProtocol(m_protocol) + L"://" + m_host + m_path);
    text.Replace(L"&", L"&&");
    m_view.SetDownloadText(text);
    m_transferStarted = false;
    const CServerRecord server(m_protocol, DEFAULT, m_host, m_port);
    const int result = m_engine.Command(CConnectCommand(server, true));
    if (result == WH_REPLY_WOULDBLOCK)
        return;
    if (result != WH_REPLY_OK) {
        ShowFailurePage();
        return;
    }
    m_view.SetDownloadProgress(_("Connecting to server"), -1);
    const int request = RequestFile();
    if (request != WH_REPLY_WOULDBLOCK)
        ShowFailurePage();
}

void CUpdateWizardLogic::ShowTransferProgress(const CTransferStatus* status) {
    if (!status) {
        m_view.StopProgressTimer();
        return;
    }
    // A gauge of -1 leaves the bar in place unless FormatDownloadProgress sets a value.
    int gauge = -1;
    const wxString line = FormatDownloadProgress(*status, wxGetUTCTimeMillis().GetValue(), gauge);
    m_view.SetDownloadProgress(line, gauge);
    if (!m_view.ProgressTimerRunning())
        m_view.StartProgressTimer();
}

// Polls between status notifications. The timer stops when there is no status or nothing changed,
// and the next status notification starts it again.
void CUpdateWizardLogic::OnProgressTimer() {
    CTransferStatus status;
    bool changed = false;
    if (!m_engine.GetTransferStatus(status, changed))
        ShowTransferProgress(nullptr);
    else if (changed)
        ShowTransferProgress(&status);
    else
        m_view.StopProgressTimer();
}

void CUpdateWizardLogic::FinishDownload() {
    m_view.StopProgressTimer();
    // An empty checksum counts as a mismatch. This path bypasses ShowFailurePage because it needs
    // its own text and the mismatch flag.
    if (!ChecksumMatches(m_checksum, m_localFile) || m_checksum.empty()) {
        m_transferStarted = false;
        RemoveQuietly(m_localFile);
        m_state = Failed;
        m_view.ShowFailure(_("Checksum mismatch of downloaded file."), m_log, true);
        return;
    }
    const wxString final = FinalNameOf(m_localFile);
    if (std::rename(static_cast<const char*>(m_localFile.fn_str()), static_cast<const char*>(final.fn_str())) != 0) {
        AddLog(1, wxString::Format(_("Could not move the download to %s"), final));
        ShowFailurePage();
        return;
    }
    m_localFile = final;
    m_packageFile = final;
    // Keeps Cancel, which may still run when the wizard closes, from deleting the finished
    // package.
    m_downloadComplete = true;
    m_view.ShowDownloadComplete(
        _("The most recent version has been downloaded. Please install it the same way you installed this version."));
}

void CUpdateWizardLogic::Cancel() {
    m_view.StopProgressTimer();
    if (!m_localFile.empty() && !m_downloadComplete)
        RemoveQuietly(m_localFile);
}
