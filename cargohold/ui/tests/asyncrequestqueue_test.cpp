#include "asyncrequestqueue.h"
#include "notification.h"

#include <gtest/gtest.h>

namespace {

// Until questions are asked, each request gets the answer that lets no operation go on with a guess.
TEST(AsyncRequestQueue, EveryRequestIsRefusedAtOnce) {
    CFileExistsNotification fileExists;
    fileExists.overwriteAction = CFileExistsNotification::overwrite;
    CAsyncRequestQueue::Refuse(fileExists);
    EXPECT_EQ(fileExists.overwriteAction, CFileExistsNotification::skip);

    CInteractiveLoginNotification login(CServerRecord(), L"Code:");
    login.passwordSet = true;
    CAsyncRequestQueue::Refuse(login);
    EXPECT_FALSE(login.passwordSet);

    for (bool changed : {false, true}) {
        CHostKeyNotification hostKey(L"host", 22, L"fp", changed);
        hostKey.m_trust = hostKey.m_alwaysTrust = true;
        CAsyncRequestQueue::Refuse(hostKey);
        EXPECT_FALSE(hostKey.m_trust) << changed;
        EXPECT_FALSE(hostKey.m_alwaysTrust) << changed;
    }

    CCertificateNotification certificate(L"host", 990, L"c", L"m", {});
    certificate.m_trusted = true;
    CAsyncRequestQueue::Refuse(certificate);
    EXPECT_FALSE(certificate.m_trusted);

    // Answered at once, so never queued; what it takes it deletes (the sanitizer build checks that).
    CAsyncRequestQueue queue(nullptr);
    EXPECT_FALSE(queue.AddRequest(nullptr, new CFileExistsNotification));
    EXPECT_FALSE(queue.AddRequest(nullptr, nullptr));
}

} // namespace
