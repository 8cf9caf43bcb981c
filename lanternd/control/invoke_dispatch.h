#pragma once
// The invoke dispatch: every invoke text (the command-line argument and each websocket invoke) enters through
// CWebControlWrapper::NoticeInvoke; PindleRemoteWrapper reads it as a RemoteInvoke, checks its access key,
// registers the caller's context under the session identifier and runs one engine API step per selected bit,
// answering each with a RemoteCallback through the one sink the service registered. Session notices come
// back through InnerCallback and go to the context last registered for their identifier.
// Invokes may run on any thread; the registry has its own lock and the sink is called with no lock held.

#include <map>
#include <mutex>
#include <string>

class RemoteCallback;

// Where every callback leaves: (reserved 0, identifier UTF-8, context or null, one-line JSON text).
using InvokeSink = void (*)(int reserved, const char* identifier, void* context, const char* json);

// Session identifier -> the context of the caller that last sent an accepted invoke naming it.
class CCallbackObjMgr {
public:
    virtual ~CCallbackObjMgr() = default;
    void addObject(const std::wstring& identifier, void* context);
    // The context, or null when the identifier has no entry.
    void* getObject(const std::wstring& identifier);
    void removeObject(const std::wstring& identifier);

private:
    std::map<std::wstring, void*> objects;
    std::mutex lock;
};

// How an invoke text fared: run, refused by the access check, or not read as an invoke at all.
enum class invoke_outcome { accepted, refused, unreadable };

class PindleRemoteWrapper {
public:
    virtual ~PindleRemoteWrapper() = default;

    // True when the text was read as an invoke and passed the access check. An accepted invoke is logged
    // whole (secrets masked); a refused or unreadable one in one line cut to a few hundred bytes, at most a
    // few such lines in a stretch of time, so that outside input cannot flood the log.
    static bool Invoke(const char* text, void* context, invoke_outcome* outcome = nullptr);
    static void InitCallback(InvokeSink sink);
    static void Callback(const wchar_t* identifier, RemoteCallback& message, void* context);
    static void GetVersion(const std::string& controlName, const std::wstring& identifier, void* context);
    // The version answer's param: {"controlName":"...", "version":"..."} with both values JSON-escaped.
    static std::string versionText(const std::string& controlName, const std::string& version);

    static InvokeSink s_callback;
    static CCallbackObjMgr m_objMgr;
};

class CWebControlWrapper {
public:
    // True when the text was read as an invoke and passed the access check; outcome says which failure.
    static bool NoticeInvoke(const std::string& text, void* context, invoke_outcome* outcome = nullptr);
    static bool InvokeMethod(const std::string& text, void* context, invoke_outcome* outcome = nullptr);
    static void InitCallback(InvokeSink sink);
};

// The engine's notice callback that every InitRemoteInfo step hands over.
void InnerCallback(void* userData, const wchar_t* identifier, int notice, const wchar_t* text);

// The refusal text of an invoke whose access key is missing or wrong.
extern const char* const kAccessRefusedText;
