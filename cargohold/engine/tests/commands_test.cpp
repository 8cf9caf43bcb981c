/*
 * Checks command objects on their own, with no engine or connection behind them. Commands are
 * built directly, copied through Clone() and read back by way of the CCommand base, as code
 * holding only a base pointer sees them. Clone() hands out a raw pointer that the caller must
 * free, so each result goes straight into a unique_ptr.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The dynamic_cast to a reference throws std::bad_cast if a clone lost its derived class, so a
// sliced copy fails the test before its fields are compared.
TEST(CCommand, ClonesKeepTheirClassAndFields) {
    CServerRecord server(FTP, UNIX, L"example.test", 2121, L"user", L"secret");
    server.SetPostLoginCommands({L"SITE A", L"SITE B"});
    CConnectCommand const connect(server, false);
    std::unique_ptr<CCommand> connectClone(connect.Clone());
    ASSERT_EQ(cmd_connect, connectClone->GetId());
    auto const& connectCopy = dynamic_cast<const CConnectCommand&>(*connectClone);
    EXPECT_EQ(server, connectCopy.GetServer());
    EXPECT_EQ(server.GetPostLoginCommands(), connectCopy.GetServer().GetPostLoginCommands());
    EXPECT_FALSE(connectCopy.RetryConnecting());

    // The names are not in sorted order, so a copy that sorted them would fail the comparison.
    CDeleteCommand const remove(CServerPath(L"/pub"), {L"c", L"a", L"b"});
    std::unique_ptr<CCommand> removeClone(remove.Clone());
    ASSERT_EQ(cmd_delete, removeClone->GetId());
    auto const& removeCopy = dynamic_cast<const CDeleteCommand&>(*removeClone);
    EXPECT_EQ(CServerPath(L"/pub"), removeCopy.GetPath());
    EXPECT_EQ((std::vector<wxString>{L"c", L"a", L"b"}), removeCopy.GetFiles());

    CCargoholdCommand const transfer(L"/tmp/a", CServerPath(L"/r"), L"a", true, {false});
    std::unique_ptr<CCommand> transferClone(transfer.Clone());
    auto const& transferCopy = dynamic_cast<const CCargoholdCommand&>(*transferClone);
    EXPECT_EQ(L"/tmp/a", transferCopy.GetLocalFile());
    EXPECT_TRUE(transferCopy.Download());
    EXPECT_FALSE(transferCopy.GetTransferSettings().binary);
}

TEST(CCommand, IdsFollowTheCommandTable) {
    CServerPath const path(L"/a");
    std::unique_ptr<CCommand> const commands[] = {
        std::make_unique<CConnectCommand>(CServerRecord()),
        std::make_unique<CDisconnectCommand>(),
        std::make_unique<CCancelCommand>(),
        std::make_unique<CListCommand>(),
        std::make_unique<CCargoholdCommand>(L"/l", path, L"f", false),
        std::make_unique<CDeleteCommand>(path, std::vector<wxString>{L"f"}),
        std::make_unique<CRemoveDirCommand>(path, L"d"),
        std::make_unique<CMkdirCommand>(path),
        std::make_unique<CRenameCommand>(path, L"f", path, L"g"),
        std::make_unique<CChmodCommand>(path, L"f", L"644"),
        std::make_unique<CRawCommand>(L"NOOP"),
    };
    // The array is in id order starting at 1, so the position gives the expected value: the fourth
    // entry, CListCommand, must report 4.
    int id = 1;
    for (const auto& command : commands) {
        EXPECT_EQ(id, command->GetId());
        std::unique_ptr<CCommand> clone(command->Clone());
        EXPECT_EQ(id, clone->GetId());
        ++id;
    }
}

TEST(CCommand, ListFromFlagsAloneNamesTheCurrentDirectory) {
    CListCommand const list(LIST_REFRESH);
    EXPECT_TRUE(list.GetPath().IsEmpty());
    EXPECT_TRUE(list.GetSubDir().empty());
    EXPECT_EQ(LIST_REFRESH, list.GetFlags());
}

} // namespace
