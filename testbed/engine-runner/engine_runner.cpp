/*
 * Runs a queue of commands one after another on a client engine and turns its notifications into
 * text lines for a sink. A command's result comes either as the return value of the call or later
 * as an operation notification; both routes meet in Ended, which queues the next command or stops
 * at the first failure. Questions from the engine are answered at once from answers fixed before
 * the run. Listings are fetched from the engine's cache and take a faster route when the sink is
 * plain standard output. The parsers at the end turn words into the commands that a runner is
 * built with.
 */
#include "engine_runner.h"

#include "enginehelpers.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Indexed by the message type of a log notification, 0 to 8: types 4 to 7 all print as a trace and
// 8 as a listing. The caller must check the range first.
const wchar_t* const kindNames[] = {L"Status:", L"Error:", L"Command:", L"Response:", L"Trace:",
                                    L"Trace:",  L"Trace:", L"Trace:",   L"Listing:"};

// The table's order must match the numeric command ids, since the id is the index. An id outside
// it is printed as its number, so 12 gives "12".
wxString CommandName(int id) {
    static const wchar_t* const names[] = {L"none",   L"connect",   L"disconnect", L"cancel", L"list",  L"transfer",
                                           L"delete", L"removedir", L"mkdir",      L"rename", L"chmod", L"raw"};
    return id >= 0 && id <= 11 ? wxString(names[id]) : wxString::Format(L"%d", id);
}

// A remote name: absolute, or relative to the directory of the URL.
bool SplitRemote(const wxString& text, const CServerPath& base, CServerPath& path, wxString& file) {
    file = text;
    path = base;
    // An absolute name starts from the root but keeps the server type of the base, because the
    // type decides how path text is read.
    if (text.StartsWith(L"/"))
        path = CServerPath(L"/", base.GetType());
    // ChangePath is told that the text ends in a file name and leaves just that name in file:
    // "/pub/a.txt" gives the directory /pub and the file a.txt. Text without a file name is
    // refused.
    return path.ChangePath(file, true) && !file.empty();
}

// Returns an empty path when the text can't be applied to the base, which the ls command uses to
// report a bad path.
CServerPath RemoteDir(const wxString& text, const CServerPath& base) {
    CServerPath path = base;
    if (!path.ChangePath(text))
        return CServerPath();
    return path;
}

} // namespace

namespace {
// While a listing's entries go out they are flushed together, so a long listing is not one write per entry.
bool g_holdFlush = false;

// Appends text as UTF-8; ASCII, nearly every name, is narrowed as it stands.
void AppendUtf8(std::string& out, const wxString& text) {
    const wxChar* const chars = text.wx_str();
    size_t const length = text.length();
    size_t const start = out.size();
    out.resize(start + length);
    wxChar high = 0;
    for (size_t i = 0; i < length; ++i) {
        // Or-ing all characters together leaves a bit at 0x80 or above exactly when at least one
        // character is not ASCII, so one test after the loop replaces a test per character.
        high |= chars[i];
        out[start + i] = static_cast<char>(chars[i]);
    }
    if (static_cast<std::uint32_t>(high) >= 0x80) {
        // The narrowed bytes are wrong once a character is not ASCII, so they are cut off again
        // and the whole text is converted; what out held before stays.
        out.resize(start);
        wxCharBuffer const utf8 = text.mb_str(ByteKeepingUtf8());
        out.append(utf8.data(), utf8.length());
    }
}

// Copies text as UTF-8 to out, which has room for four bytes per character; ASCII, nearly every name, is
// narrowed as it stands. Returns the end of what was written.
char* PutUtf8(char* out, const wxString& text) {
    const wxChar* const chars = text.wx_str();
    size_t const length = text.length();
    wxChar high = 0;
    for (size_t i = 0; i < length; ++i) {
        high |= chars[i];
        out[i] = static_cast<char>(chars[i]);
    }
    if (static_cast<std::uint32_t>(high) < 0x80)
        return out + length;
    wxCharBuffer const utf8 = text.mb_str(ByteKeepingUtf8());
    // Overwrites the narrowed attempt from the same start, so the caller must leave room for the
    // longer converted form and not just for one byte per character.
    std::memcpy(out, utf8.data(), utf8.length());
    return out + utf8.length();
}

// The entry lines of a listing, the same text the line sink would get, written to standard output in large
// blocks: a long listing is then printed in a small part of the time it takes to receive it.
void PrintEntriesToStdout(const CDirListing& listing) {
    constexpr size_t flushAt = 64 * 1024;
    // The extra 4096 bytes let an ordinary entry still fit when the buffer is just short of the
    // flush mark.
    std::vector<char> buffer(flushAt + 4096);
    size_t used = 0;
    std::string time = "-";
    wxLongLong lastTime;
    // No entry has precision -1, so the first one makes its text in any case. Later 0 means no
    // date, 1 a date and 2 a date with a time.
    int lastPrecision = -1;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        const CDirentry& entry = listing[i];
        int const precision = entry.has_date() ? (entry.has_time() ? 2 : 1) : 0;
        // The time value is read only when the entry has a date. A change of precision counts too,
        // as the same moment prints differently with and without its time.
        if (precision != lastPrecision || (precision && entry.time.GetValue() != lastTime)) {
            time.clear();
            if (precision)
                AppendUtf8(time, entry.time.Format(precision == 2 ? L"%Y-%m-%d %H:%M" : L"%Y-%m-%d"));
            else
                time = "-";
            lastPrecision = precision;
            lastTime = precision ? entry.time.GetValue() : wxLongLong();
        }
        // The fixed parts, the size's digits, and up to four bytes for each character of the texts.
        size_t const room =
            64 + time.size() + 4 * (entry.permissions.length() + entry.name.length() + entry.target.length());
        // PutUtf8 and the copies below check no bounds, so this test must cover the whole line.
        // The fixed parts need at most 38 bytes of the 64: 9 for the prefix, 1 for a missing
        // permission, 20 for the size, 3 spaces, 4 for the arrow and the newline.
        if (buffer.size() - used < room) {
            std::fwrite(buffer.data(), 1, used, stdout);
            used = 0;
            // The buffer was just written out, so growing it loses nothing. The write pointer is
            // taken only afterwards, because a resize may move the storage.
            if (buffer.size() < room)
                buffer.resize(room);
        }
        char* p = buffer.data() + used;
        std::memcpy(p, entry.is_dir() ? "Entry: d " : "Entry: - ", 9);
        p += 9;
        if (entry.permissions.empty())
            *p++ = '-';
        else
            p = PutUtf8(p, entry.permissions);
        *p++ = ' ';
        // The longest 64-bit number with its sign has 20 characters, so the limit of 24 can't be
        // hit and the error code needs no check.
        p = std::to_chars(p, p + 24, static_cast<long long>(entry.size)).ptr;
        *p++ = ' ';
        std::memcpy(p, time.data(), time.size());
        p += time.size();
        *p++ = ' ';
        p = PutUtf8(p, entry.name);
        if (entry.is_link()) {
            std::memcpy(p, " -> ", 4);
            p += 4;
        }
        p = PutUtf8(p, entry.target);
        *p++ = '\n';
        used = static_cast<size_t>(p - buffer.data());
        if (used >= flushAt) {
            std::fwrite(buffer.data(), 1, used, stdout);
            used = 0;
        }
    }
    std::fwrite(buffer.data(), 1, used, stdout);
    std::fflush(stdout);
}
} // namespace

// Lines go out at once, so that a test sees each as it happens.
void UseClientFileNames() {
    // The toolkit keeps only this pointer, so the converter must live as long as file names are
    // converted.
    wxConvFileName = const_cast<wxMBConv*>(&ByteKeepingUtf8());
}

void PrintLineToStdout(const wxString& line) {
    // ASCII lines, nearly all of them, are written without a conversion.
    const wxChar* const text = line.wx_str();
    size_t const length = line.length();
    // Static so that its storage is reused from line to line instead of being allocated for each.
    static std::string bytes;
    // One byte more than the text, so that an ASCII line and its newline go out in a single write.
    bytes.resize(length + 1);
    wxChar high = 0;
    for (size_t i = 0; i < length; ++i) {
        high |= text[i];
        bytes[i] = static_cast<char>(text[i]);
    }
    if (static_cast<std::uint32_t>(high) < 0x80) {
        bytes[length] = '\n';
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else {
        wxCharBuffer const utf8 = line.mb_str(ByteKeepingUtf8());
        std::fwrite(utf8.data(), 1, utf8.length(), stdout);
        std::fputc('\n', stdout);
    }
    if (!g_holdFlush)
        std::fflush(stdout);
}

CEngineRunner::CEngineRunner(COptionsBase& options, const CServerRecord& server,
                             std::vector<std::unique_ptr<CCommand>> commands, const CAnswers& answers, CLineSink sink)
    : m_server(server), m_answers(answers), m_sink(std::move(sink)) {
    // Connecting goes first, ahead of the caller's commands; if it fails, Ended stops the run and
    // none of them is sent.
    m_commands.push_back(std::make_unique<CConnectCommand>(server, false));
    for (auto& command : commands)
        m_commands.push_back(std::move(command));
    m_engine.Init(this, &options);
    Bind(whEVT_NOTIFICATION, &CEngineRunner::OnNotification, this);
}

int CEngineRunner::Run() {
    // Next is queued rather than called, so that it runs inside the loop: it may end in Finish,
    // which exits the loop and needs it to be running.
    CallAfter(&CEngineRunner::Next);
    m_loop.Run();
    return m_exitCode;
}

void CEngineRunner::Next() {
    if (m_commands.empty()) {
        // Reached only when every command ended with an OK reply, as Ended queues no further call
        // after a failure.
        Finish(0);
        return;
    }
    // Held in a member so that the command object outlives this call while the engine works on it;
    // the next command replaces it.
    m_running = std::move(m_commands.front());
    m_commands.pop_front();
    int const result = m_engine.Command(*m_running);
    // A would-block reply means the result follows as an operation notification. Reporting it here
    // as well would end the same command twice.
    if (result != WH_REPLY_WOULDBLOCK)
        Ended(result, m_running->GetId());
}

void CEngineRunner::Ended(int code, int id) {
    // The code is printed in decimal and hex, so 66 appears as "66 (0x0042)", which makes combined
    // flag bits readable.
    m_sink(wxString::Format(L"Finished: %s, reply code %d (0x%04x)", CommandName(id), code, code));
    if (code != WH_REPLY_OK) {
        Finish(1);
        return;
    }
    // Queued instead of called directly, so that OnNotification can first drain what is waiting
    // and a row of commands that finish at once does not nest ever deeper.
    CallAfter(&CEngineRunner::Next);
}

void CEngineRunner::Finish(int exitCode) {
    if (m_finished)
        return;
    // Set before the disconnect below, so that an operation it reports is not taken for the end of
    // a queued command. The first exit code stands.
    m_finished = true;
    m_exitCode = exitCode;
    m_engine.Command(CDisconnectCommand());
    m_loop.Exit(exitCode);
}

void CEngineRunner::OnNotification(wxEvent&) {
    // One event may stand for several notifications, so the queue is read until it is empty. Each
    // object is owned here and deleted at the end of its round.
    while (CNotification* raw = m_engine.GetNextNotification()) {
        std::unique_ptr<CNotification> notification(raw);
        switch (notification->GetID()) {
        case nId_logmsg: {
            auto const& message = static_cast<CLogmsgNotification&>(*notification);
            int const kind = message.msgType >= 0 && message.msgType <= 8 ? message.msgType : 0;
            m_sink(wxString(kindNames[kind]) + L" " + message.msg);
            break;
        }
        case nId_operation: {
            auto const& operation = static_cast<COperationNotification&>(*notification);
            // An operation without a command is a lost connection, not the end of the running
            // command, and it fails the run unless that is already over.
            if (operation.commandId == cmd_none) {
                m_sink(wxString::Format(L"Connection lost, reply code %d (0x%04x)", operation.nReplyCode,
                                        operation.nReplyCode));
                if (!m_finished)
                    Finish(1);
            } else if (!m_finished)
                Ended(operation.nReplyCode, operation.commandId);
            break;
        }
        case nId_listing:
            PrintListing(static_cast<CDirectoryListingNotification&>(*notification));
            break;
        case nId_asyncrequest:
            // Answer only borrows the request; it must have replied by the time it returns, as the
            // object is deleted right after.
            Answer(static_cast<CAsyncRequestNotification*>(notification.get()));
            break;
        case nId_local_dir_created:
            m_sink(L"Created local directory: " +
                   static_cast<CLocalDirCreatedNotification&>(*notification).dir.GetPath());
            break;
        default:
            break;
        }
    }
}

void CEngineRunner::PrintListing(const CDirectoryListingNotification& notification) {
    if (notification.Failed()) {
        m_sink(L"Listing failed: " + notification.GetPath().GetPath());
        return;
    }
    CDirListing listing;
    // The notification names just the directory; the entries come from the engine's cache. When
    // the lookup fails, no line is printed.
    if (m_engine.CacheLookup(notification.GetPath(), listing) != 0)
        return;
    m_sink(wxString::Format(L"Listing of %s: %u entries", listing.m_path.GetPath(), listing.GetEntryCount()));
    if (!m_printEntries)
        return;
    // The target is found only if the sink holds a plain function pointer. Any other sink, such as
    // a lambda, gets its entries line by line below, so both routes must build the same text.
    if (const auto* target = m_sink.target<void (*)(const wxString&)>(); target && *target == PrintLineToStdout) {
        PrintEntriesToStdout(listing);
        return;
    }
    g_holdFlush = true;
    // Built by appending rather than by a format per entry: long listings print many thousands. Neighbouring
    // entries mostly share their time, so its text is made again only when it changes.
    wxString line;
    wxString time = L"-";
    wxLongLong lastTime;
    int lastPrecision = -1;
    wchar_t size[24];
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        const CDirentry& entry = listing[i];
        int const precision = entry.has_date() ? (entry.has_time() ? 2 : 1) : 0;
        if (precision != lastPrecision || (precision && entry.time.GetValue() != lastTime)) {
            time = precision ? entry.time.Format(precision == 2 ? L"%Y-%m-%d %H:%M" : L"%Y-%m-%d") : wxString(L"-");
            lastPrecision = precision;
            lastTime = precision ? entry.time.GetValue() : wxLongLong();
        }
        // The size argument counts wide characters, not bytes, so the array's byte size is divided
        // by that of one element.
        std::swprintf(size, sizeof(size) / sizeof(size[0]), L"%lld", static_cast<long long>(entry.size));
        line.assign(L"Entry: ");
        line += entry.is_dir() ? L"d " : L"- ";
        line += entry.permissions.empty() ? wxString(L"-") : entry.permissions;
        line += L' ';
        line += size;
        line += L' ';
        line += time;
        line += L' ';
        line += entry.name;
        if (entry.is_link())
            line += L" -> ";
        line += entry.target;
        m_sink(line);
    }
    g_holdFlush = false;
    std::fflush(stdout);
}

void CEngineRunner::Answer(CAsyncRequestNotification* request) {
    switch (request->GetRequestID()) {
    case reqId_fileexists: {
        auto* const question = static_cast<CFileExistsNotification*>(request);
        // The new name is passed along with every answer, though it is given only for a rename.
        question->overwriteAction = m_answers.fileExists;
        question->newName = m_answers.newName;
        m_sink(wxString::Format(L"Request: file exists: %s, answered %d", question->localFile,
                                question->overwriteAction));
        break;
    }
    case reqId_interactiveLogin: {
        auto* const login = static_cast<CInteractiveLoginNotification*>(request);
        if (m_answers.havePassword) {
            login->server.SetUser(login->server.GetUser(), m_answers.password);
            login->passwordSet = true;
        }
        m_sink(wxString(L"Request: password, ") + (m_answers.havePassword ? L"given" : L"refused"));
        break;
    }
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        auto* const hostKey = static_cast<CHostKeyNotification*>(request);
        // The answer "yes" sets both flags, "once" only the first and "no" neither.
        hostKey->m_trust = m_answers.hostKey != L"no";
        hostKey->m_alwaysTrust = m_answers.hostKey == L"yes";
        m_sink(wxString::Format(L"Request: %s %s of %s:%d, answered %s",
                                request->GetRequestID() == reqId_hostkeyChanged ? L"changed host key" : L"host key",
                                hostKey->GetFingerprint(), hostKey->GetHost(), hostKey->GetPort(),
                                m_answers.hostKey));
        break;
    }
    case reqId_certificate: {
        auto* const question = static_cast<CCertificateNotification*>(request);
        std::string own;
        wxString subject;
        if (!question->GetCertificates().empty()) {
            std::uint32_t length = 0;
            const unsigned char* const data = question->GetCertificates().front().GetRawData(length);
            // The raw bytes of the first certificate serve as its identity; without them own stays
            // empty and the answer "once" refuses.
            if (data)
                own.assign(reinterpret_cast<const char*>(data), length);
            subject = question->GetCertificates().front().GetSubject();
        }
        // A certificate the engine has verified is accepted whatever the answer is, even "no"; the
        // answers decide only about unverified ones.
        if (question->m_verified)
            question->m_trusted = true;
        else if (m_answers.certificate == L"always")
            question->m_trusted = true;
        else if (m_answers.certificate == L"once" && !own.empty()) {
            // "once" remembers the first unverified certificate and then accepts only
            // byte-identical ones, so a second connection with the same certificate passes and a
            // different one is refused.
            if (m_acceptedCertificate.empty())
                m_acceptedCertificate = own;
            question->m_trusted = own == m_acceptedCertificate;
        } else
            question->m_trusted = false;
        m_sink(wxString::Format(L"Request: certificate of %s:%d (%s; %s, %s), %s, %s", question->GetHost(),
                                question->GetPort(), subject, question->GetSessionCipher(),
                                question->GetSessionMac(),
                                question->m_verified ? wxString(L"verified") : question->m_verificationError,
                                question->m_trusted ? L"accepted" : L"refused"));
        break;
    }
    default:
        break;
    }
    // Reached for unknown request types too, which go back unchanged, so no request stays
    // unanswered.
    m_engine.SetAsyncRequestReply(request);
}

// Relative paths are resolved against the base, not against earlier commands. On failure the
// commands parsed so far stay in the vector, so the caller must drop them.
bool ParseCommandWords(const std::vector<wxString>& words, size_t position, const CServerPath& base,
                       std::vector<std::unique_ptr<CCommand>>& commands, std::string& error) {
    // Counts from behind the command's name. With the words "get" and "/a/b", position is 1 and 1
    // + 2 exceeds 2, so the chain falls through to the same "bad command" error as an unknown
    // name.
    auto need = [&](size_t count) { return position + count <= words.size(); };
    while (position < words.size()) {
        wxString const name = words[position++];
        CServerPath path, target;
        wxString file;
        if (name == L"ls" && need(1)) {
            path = RemoteDir(words[position++], base);
            if (path.IsEmpty()) {
                error = "bad remote path";
                return false;
            }
            commands.push_back(std::make_unique<CListCommand>(path, wxString(), LIST_REFRESH));
        } else if (name == L"get" && need(2)) {
            if (!SplitRemote(words[position], base, path, file)) {
                error = "bad remote file";
                return false;
            }
            commands.push_back(std::make_unique<CCargoholdCommand>(words[position + 1], path, file, true));
            position += 2;
        } else if (name == L"put" && need(2)) {
            // The local file comes first for put, so the remote name is the second word, the
            // reverse of get.
            if (!SplitRemote(words[position + 1], base, path, file)) {
                error = "bad remote file";
                return false;
            }
            commands.push_back(std::make_unique<CCargoholdCommand>(words[position], path, file, false));
            position += 2;
        } else if (name == L"mkdir" && need(1)) {
            path = RemoteDir(words[position++], base);
            commands.push_back(std::make_unique<CMkdirCommand>(path));
        } else if ((name == L"rm" || name == L"rmdir") && need(2)) {
            path = RemoteDir(words[position], base);
            if (name == L"rm")
                commands.push_back(std::make_unique<CDeleteCommand>(path, std::vector<wxString>{words[position + 1]}));
            else
                commands.push_back(std::make_unique<CRemoveDirCommand>(path, words[position + 1]));
            position += 2;
        } else if (name == L"mv" && need(4)) {
            path = RemoteDir(words[position], base);
            target = RemoteDir(words[position + 2], base);
            commands.push_back(std::make_unique<CRenameCommand>(path, words[position + 1], target, words[position + 3]));
            position += 4;
        } else if (name == L"chmod" && need(3)) {
            path = RemoteDir(words[position], base);
            commands.push_back(std::make_unique<CChmodCommand>(path, words[position + 1], words[position + 2]));
            position += 3;
        } else if (name == L"raw" && need(1)) {
            // Takes a single word, so a raw command with spaces must arrive as one quoted word.
            commands.push_back(std::make_unique<CRawCommand>(words[position++]));
        } else {
            error = "bad command " + std::string(name.utf8_str());
            return false;
        }
    }
    return true;
}

// Splits at white space outside double quotes: put "my file" /pub gives three words. A blank line
// succeeds with no words; an unclosed quote fails.
bool SplitScriptLine(const wxString& line, std::vector<wxString>& words) {
    words.clear();
    wxString word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < line.length(); ++i) {
        wxUniChar const c = line[i];
        if (quoted) {
            // A backslash escapes the next character only inside quotes, so \" there gives a
            // quote; outside it is an ordinary character.
            if (c == '\\' && i + 1 < line.length())
                word += line[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // Marking the word as begun here makes "" an empty word instead of nothing. Quotes may
            // also open in mid-word: a"b c"d is the one word ab cd.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return false;
    // The last word has no white space behind it to end it.
    if (inWord)
        words.push_back(word);
    return true;
}
