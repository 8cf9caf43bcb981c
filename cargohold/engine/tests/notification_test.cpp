/*
 * Checks who owns what in notifications and certificates: a data block changes hands once, a
 * copied certificate carries bytes of its own, and notification types answer with set ids and
 * starting values. Each test builds its own objects and shares nothing with the others.
 */
#include "notification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(CNotification, DataNotificationHandsItsBlockOver) {
    char* const block = new char[4];
    std::memcpy(block, "abcd", 4);
    char* detached = nullptr;
    int length = 0;
    {
        CDataNotification notification(block, 4);
        EXPECT_EQ(nId_data, notification.GetID());
        detached = notification.Detach(length);
        // Starts at -1 so the 0 below proves that Detach writes the length even when no block is
        // left.
        int again = -1;
        EXPECT_EQ(nullptr, notification.Detach(again));
        EXPECT_EQ(0, again);
    }
    // Still ours after the notification is gone.
    ASSERT_EQ(block, detached);
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, std::memcmp(detached, "abcd", 4));
    // Pairs with the new[] above; had the notification's destructor freed the block too, this
    // would free it twice.
    delete[] detached;
}

TEST(CNotification, RequestIdsAndStartingAnswers) {
    EXPECT_EQ(reqId_hostkeyChanged, CHostKeyNotification(L"h", 22, L"fp", true).GetRequestID());
    EXPECT_EQ(reqId_hostkey, CHostKeyNotification(L"h", 22, L"fp", false).GetRequestID());

    CFileExistsNotification const exists;
    EXPECT_EQ(nId_asyncrequest, exists.GetID());
    EXPECT_EQ(reqId_fileexists, exists.GetRequestID());
    EXPECT_EQ(-1, exists.overwriteAction);
    EXPECT_EQ(-1, exists.localSize);
    EXPECT_EQ(-1, exists.remoteTime);
    EXPECT_FALSE(exists.canResume);

    std::unique_ptr<CNotification> status(new CTransferStatusNotification(new CTransferStatus));
    EXPECT_EQ(nId_transferstatus, status->GetID());
    EXPECT_EQ(nullptr, CTransferStatusNotification(nullptr).GetStatus());
}

TEST(CCertificate, CopiesOwnTheirRawBytes) {
    unsigned char const raw[] = {1, 2, 3};
    CCertificate const original(1, 2, raw, 3, L"01", L"RSA", 2048, L"md5", L"sha1", L"CN=s", L"CN=i");
    CCertificate copy(original);
    std::uint32_t length = 0;
    const unsigned char* const bytes = copy.GetRawData(length);
    ASSERT_EQ(3u, length);
    // Equal bytes at a different address prove a deep copy.
    EXPECT_NE(original.GetRawData(length), bytes);
    EXPECT_EQ(0, std::memcmp(raw, bytes, 3));

    CCertificate const empty(1, 2, nullptr, 0, L"", L"", 0, L"", L"", L"", L"");
    // The target already holds three bytes, so assignment has to replace an existing array with
    // none.
    copy = empty;
    EXPECT_EQ(nullptr, copy.GetRawData(length));
    EXPECT_EQ(0u, length);

    CCertificate self(original);
    CCertificate& alias = self;
    // Assigning through a reference makes source and target the same object; freeing the old array
    // before copying would lose the bytes.
    self = alias;
    EXPECT_EQ(0, std::memcmp(raw, self.GetRawData(length), 3));
    EXPECT_EQ(L"CN=i", self.GetIssuer());
}

} // namespace
