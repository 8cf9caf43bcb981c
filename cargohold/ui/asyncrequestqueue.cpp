/*
 * Answers engine requests on the spot with a refusal. AddRequest takes ownership of the
 * notification, lets Refuse write the negative answer into it, hands it to the engine as the reply
 * and frees it on return.
 */
#include "asyncrequestqueue.h"

#include "engine.h"
#include "notification.h"

#include <memory>

void CAsyncRequestQueue::Refuse(CAsyncRequestNotification& notification) {
    // The request ID decides the concrete type, so each cast is valid only while ID and class
    // match.
    switch (notification.GetRequestID()) {
    case reqId_fileexists:
        static_cast<CFileExistsNotification&>(notification).overwriteAction = CFileExistsNotification::skip;
        break;
    case reqId_interactiveLogin:
        static_cast<CInteractiveLoginNotification&>(notification).passwordSet = false;
        break;
    case reqId_hostkey:
    case reqId_hostkeyChanged: {
        auto& hostKey = static_cast<CHostKeyNotification&>(notification);
        hostKey.m_trust = false;
        hostKey.m_alwaysTrust = false;
        break;
    }
    case reqId_certificate:
        static_cast<CCertificateNotification&>(notification).m_trusted = false;
        break;
    default:
        break;
    }
}

bool CAsyncRequestQueue::AddRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) {
    std::unique_ptr<CAsyncRequestNotification> owned(notification);
    if (!owned)
        return false;
    Refuse(*owned);
    if (engine)
        engine->SetAsyncRequestReply(owned.get());
    return false;
}
