#ifndef CARGOHOLD_ENGINE_ENGINE_H
#define CARGOHOLD_ENGINE_ENGINE_H

#include "engineprivate.h"

// The one object through which the owner drives a connection: it takes commands and reports everything as
// notifications, fetched after each whEVT_NOTIFICATION event until GetNextNotification returns null. A
// command that returns anything but WH_REPLY_WOULDBLOCK has ended; after WH_REPLY_WOULDBLOCK exactly one
// COperationNotification reports its end. GUI thread only.
class CWharfsideEngine final : public CWharfsideEnginePrivate {
public:
    CWharfsideEngine() = default;
    ~CWharfsideEngine() override = default;

    // Owner of the events and the settings; always 0.
    int Init(wxEvtHandler* eventHandler, COptionsBase* options) {
        return CWharfsideEnginePrivate::Init(eventHandler, options);
    }
    // The engine works on its own clone; the caller keeps its command.
    int Command(const CCommand& command) { return CWharfsideEnginePrivate::Command(command); }

    bool IsBusy() const { return CWharfsideEnginePrivate::IsBusy(); }
    bool IsConnected() const { return CWharfsideEnginePrivate::IsConnected(); }

    // The caller owns what it gets; null ends the current drain.
    CNotification* GetNextNotification() { return CWharfsideEnginePrivate::GetNextNotification(); }

    // Answers a request by handing back the very object, its answer fields filled in; a stale answer is
    // ignored (false). The caller keeps the object.
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification) {
        return CWharfsideEnginePrivate::SetAsyncRequestReply(notification);
    }
    bool IsPendingAsyncRequestReply(const CAsyncRequestNotification* notification) {
        return CWharfsideEnginePrivate::IsPendingAsyncRequestReply(notification);
    }

    bool GetTransferStatus(CTransferStatus& status, bool& changed) {
        return CWharfsideEnginePrivate::GetTransferStatus(status, changed);
    }
    // After Command returned a local failure (WH_REPLY_WRITEFAILED), the system's reason; empty otherwise.
    const wxString& GetFailureReason() const { return CWharfsideEnginePrivate::GetFailureReason(); }
    // 0 when the cache holds a listing of the path for the connected server (outdated or not), 2 otherwise.
    int CacheLookup(const CServerPath& path, CDirListing& listing) {
        return CWharfsideEnginePrivate::CacheLookup(path, listing);
    }
};

#endif
