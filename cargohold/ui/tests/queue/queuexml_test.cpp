/*
 * Checks that a transfer queue keeps its content when it is written as XML and read back. Some
 * tests fill a queue in memory, commit it, save it to a scratch directory and compare the text or
 * the items that a second queue loads from it. Others build a small document around one element
 * and hand it straight to the import, which shows what is accepted, what is skipped and which
 * fields are ignored. FillQueue supplies the content shared by the golden file, the round trip and
 * the double write, so a change to it changes what all three expect.
 */
#include "app/xmlfunctions.h"
#include "queue/queuefile.h"
#include "queue/queuexml.h"
#include "queuetestsupport.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string rather than an error, so a missing golden file shows up as a text mismatch.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// gtest builds a new fixture object for each test, so each has its own directory and file names
// such as queue.xml can be used again.
class QueueXml : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/queuexml-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    wxString Path(const char* name) const { return wxString::FromUTF8(m_dir + "/" + name); }

    static CServerRecord Server() {
        CServerRecord server;
        server.SetHost(L"127.0.0.1", 2121);
        return server;
    }
    // The type goes in before the path, so SetPath already finds it when it is given a text such
    // as DISK:[DIR.SUB].
    static CServerPath Remote(const wxString& path, ServerTypeId type = DEFAULT) {
        CServerPath remote;
        remote.SetType(type);
        remote.SetPath(path);
        return remote;
    }
    // Loads a queue element from text into a fresh queue.
    static int Import(CQueueFixture& f, const std::string& serverContent) {
        // The host and port match Server(). The content is spliced in just before the closing
        // Server tag, so it must be complete child elements.
        const std::string text = "<Queue><Server><Host>127.0.0.1</Host><Port>2121</Port><Protocol>0</Protocol>"
                                 "<Type>0</Type><Logontype>0</Logontype>" +
                                 serverContent + "</Server></Queue>";
        TiXmlDocument document;
        document.Parse(text.c_str());
        return ImportQueueXml(f.queue, document.FirstChildElement("Queue"), false);
    }
    // Flattens the children of all servers in queue order, which lets tests address items by
    // index. The cast is unchecked, so it may be used only on queues whose children are CFileItem
    // objects; imported folders are such objects too.
    static std::vector<CFileItem*> Files(CQueueProcessor& queue) {
        std::vector<CFileItem*> files;
        for (CServerItem* server : queue.ServerItems())
            for (CQueueItem* child : server->Children())
                files.push_back(static_cast<CFileItem*>(child));
        return files;
    }

    std::string m_dir;
};

// One of every kind of item: a download with every optional field, an upload of unknown size, folders of both
// directions, and a view download that belongs to this run only.
void FillQueue(CQueueProcessor& queue, const CServerRecord& server) {
    CServerPath pub;
    pub.SetPath(L"/pub/dir");
    // The first name is the source and the second the target: this download reads "remote
    // name.bin" and writes "local.bin". An empty target, as in the upload below, keeps the same
    // name on both sides.
    queue.QueueFile(true, true, L"remote name.bin", L"local.bin", CLocalPathName(L"/home/u/dl/"), pub, server, 1234);
    CFileItem* first = static_cast<CFileItem*>(queue.ServerItems()[0]->GetChild(0, false));
    // QueueFile is not given these three values, so they are set on the item directly, before the
    // queue is committed.
    first->errorCount = 1;
    first->SetPriority(3);
    first->defaultFileExistsAction = 5;
    queue.QueueFile(true, false, L"up.txt", wxString(), CLocalPathName(L"/home/u/"), pub, server, -1);
    // An empty source name makes a folder item. For a download the target is appended to the local
    // path, so this one comes back as /home/u/dl/newdir/; for the upload below only the remote
    // path counts.
    queue.QueueFile(true, true, wxString(), L"newdir", CLocalPathName(L"/home/u/dl/"), pub, server, -1);
    queue.QueueFile(true, false, wxString(), wxString(), CLocalPathName(), pub, server, -1);
    // The edit kind keeps this item out of the file: five items are queued here, but a saved file
    // loads as four.
    queue.QueueFile(true, true, L"view.txt", wxString(), CLocalPathName(L"/tmp/"), pub, server, 10, EDITKIND_REMOTE);
    queue.CommitQueuedItems(false);
}

// The comparison covers element order, indentation and line ends as well as values, so any change
// in the writer's layout needs a new golden file.
TEST_F(QueueXml, GoldenFile) {
    CQueueFixture f;
    FillQueue(f.queue, Server());
    ASSERT_TRUE(SaveQueueFile(f.queue, Path("queue.xml")));
    EXPECT_EQ(ReadText(m_dir + "/queue.xml"), ReadText(QUEUE_GOLDEN_FILE));
    EXPECT_FALSE(wxFileExists(Path("queue.xml.tmp"))) << "the temporary file was renamed";
    // With --noout xmllint prints no document and only its exit status counts, which is 0 for
    // well-formed XML.
    EXPECT_EQ(std::system(("/usr/bin/xmllint --noout '" + m_dir + "/queue.xml'").c_str()), 0);
}

TEST_F(QueueXml, RoundTripOfEveryField) {
    CQueueFixture f;
    FillQueue(f.queue, Server());
    ASSERT_TRUE(SaveQueueFile(f.queue, Path("queue.xml")));

    CQueueFixture g;
    ASSERT_EQ(LoadQueueFile(g.queue, Path("queue.xml")), 4) << "the view download is not in the file";
    ASSERT_EQ(g.queue.ServerItems().size(), 1u);
    EXPECT_TRUE(g.queue.ServerItems()[0]->GetServer() == Server());
    const std::vector<CFileItem*> files = Files(g.queue);
    // Fatal on a wrong count, because the checks below index files[0] to files[3] without looking.
    ASSERT_EQ(files.size(), 4u);
    const CFileItem* download = files[0];
    EXPECT_EQ(download->GetType(), QUEUEITEM_FILE);
    EXPECT_TRUE(download->Download());
    EXPECT_EQ(download->GetLocalPath().GetPath(), L"/home/u/dl/");
    EXPECT_EQ(download->GetLocalFile(), L"local.bin");
    EXPECT_EQ(download->GetRemoteFile(), L"remote name.bin");
    EXPECT_EQ(download->GetRemotePath().GetPath(), L"/pub/dir");
    EXPECT_EQ(download->size, 1234);
    EXPECT_EQ(download->errorCount, 1);
    EXPECT_EQ(download->GetPriority(), 3);
    EXPECT_TRUE(download->binary);
    EXPECT_EQ(download->defaultFileExistsAction, -1) << "a file never says to replace a local file";
    const CFileItem* upload = files[1];
    EXPECT_FALSE(upload->Download());
    EXPECT_EQ(upload->GetLocalFile(), L"up.txt");
    EXPECT_EQ(upload->GetRemoteFile(), L"up.txt");
    // An empty target name means that both sides use up.txt, which is why the local and remote
    // names above are equal.
    EXPECT_TRUE(upload->GetTargetFile().empty());
    EXPECT_EQ(upload->size, -1);
    EXPECT_EQ(files[2]->GetType(), QUEUEITEM_FOLDER);
    EXPECT_EQ(files[2]->GetLocalPath().GetPath(), L"/home/u/dl/newdir/");
    EXPECT_EQ(files[3]->GetType(), QUEUEITEM_FOLDER);
    EXPECT_FALSE(files[3]->Download());
    EXPECT_EQ(files[3]->GetRemotePath().GetPath(), L"/pub/dir");
    for (const CFileItem* file : files)
        EXPECT_TRUE(file->Queued()) << "imported items wait for the whole queue to be processed";
    // Only the download has a known size. The upload of size -1 is the one unknown, and the two
    // folders count in neither figure.
    EXPECT_EQ(g.queue.TotalSize(), 1234);
    EXPECT_EQ(g.queue.UnknownSizeCount(), 1);

    // Written again it is the same text, less the file-exists action that the import does not take.
    ASSERT_TRUE(SaveQueueFile(g.queue, Path("again.xml")));
    std::string expected = ReadText(m_dir + "/queue.xml");
    const std::string action = "                <OverwriteAction>5</OverwriteAction>\n";
    // Must be fatal: erasing at npos would throw instead of reporting a failed check.
    ASSERT_NE(expected.find(action), std::string::npos);
    expected.erase(expected.find(action), action.size());
    EXPECT_EQ(ReadText(m_dir + "/again.xml"), expected);
}

TEST_F(QueueXml, Utf8AndVmsPaths) {
    CQueueFixture f;
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" would be read as one.
    const wxString name = wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F"
                                             "e \xE6\x97\xA5\xE6\x9C\xAC.txt");
    f.queue.QueueFile(true, true, name, wxString(), CLocalPathName(wxString::FromUTF8("/home/\xC3\xBC/")),
                      Remote(L"DISK:[DIR.SUB]", VMS), Server(), 7);
    f.queue.CommitQueuedItems(false);
    ASSERT_TRUE(SaveQueueFile(f.queue, Path("q.xml")));
    EXPECT_NE(ReadText(m_dir + "/q.xml")
                  .find("Gr\xC3\xBC\xC3\x9F"
                        "e"),
              std::string::npos)
        << "stored as UTF-8";

    CQueueFixture g;
    ASSERT_EQ(LoadQueueFile(g.queue, Path("q.xml")), 1);
    const CFileItem* file = Files(g.queue).at(0);
    EXPECT_EQ(file->GetRemoteFile(), name);
    EXPECT_EQ(file->GetLocalPath().GetPath(), wxString::FromUTF8("/home/\xC3\xBC/"));
    EXPECT_EQ(file->GetRemotePath().GetType(), VMS);
    EXPECT_EQ(file->GetRemotePath().GetPath(), L"DISK:[DIR.SUB]");
    // A VMS path takes the file name directly after the closing bracket, with no slash between
    // them.
    EXPECT_EQ(file->GetRemotePath().FormatFilename(file->GetRemoteFile()), L"DISK:[DIR.SUB]" + name);
}

TEST_F(QueueXml, SkipRules) {
    // Shared valid remainder of a file element, so that in the rows using it the local file, size
    // or priority alone decides the result.
    const std::string remote = "<RemoteFile>r</RemoteFile><RemotePath>1 0 3 pub</RemotePath><Download>1</Download>";
    struct Row {
        const char* what;
        std::string element;
        int imported;
    };
    const Row rows[] = {
        {"valid", "<File><LocalFile>/home/u/a</LocalFile>" + remote + "</File>", 1},
        {"no local file", "<File>" + remote + "</File>", 0},
        {"relative local file", "<File><LocalFile>home/u/a</LocalFile>" + remote + "</File>", 0},
        {"dot-dot segment", "<File><LocalFile>/home/u/../../etc/a</LocalFile>" + remote + "</File>", 0},
        {"dot segment", "<File><LocalFile>/home/./a</LocalFile>" + remote + "</File>", 0},
        {"doubled separator", "<File><LocalFile>/home//a</LocalFile>" + remote + "</File>", 0},
        {"no local name", "<File><LocalFile>/home/u/</LocalFile>" + remote + "</File>", 0},
        {"no remote file",
         "<File><LocalFile>/home/u/a</LocalFile><RemotePath>1 0 3 pub</RemotePath><Download>1</Download></File>", 0},
        {"bad remote path",
         "<File><LocalFile>/home/u/a</LocalFile><RemoteFile>r</RemoteFile><RemotePath>nonsense</RemotePath></File>", 0},
        {"size below -1", "<File><LocalFile>/home/u/a</LocalFile>" + remote + "<Size>-2</Size></File>", 0},
        {"priority 5", "<File><LocalFile>/home/u/a</LocalFile>" + remote + "<Priority>5</Priority></File>", 0},
        {"priority -1", "<File><LocalFile>/home/u/a</LocalFile>" + remote + "<Priority>-1</Priority></File>", 0},
        {"download folder", "<Folder><LocalFile>/home/u/new</LocalFile><Download>1</Download></Folder>", 1},
        {"relative download folder", "<Folder><LocalFile>new</LocalFile><Download>1</Download></Folder>", 0},
        {"download folder outside", "<Folder><LocalFile>/home/../x</LocalFile><Download>1</Download></Folder>", 0},
        {"upload folder", "<Folder><RemotePath>1 0 3 pub</RemotePath><Download>0</Download></Folder>", 1},
        {"upload folder without path", "<Folder><Download>0</Download></Folder>", 0},
        {"folder priority 5",
         "<Folder><RemotePath>1 0 3 pub</RemotePath><Download>0</Download><Priority>5</Priority></Folder>", 0},
    };
    for (const Row& row : rows) {
        // A fresh queue for each row keeps the counts independent of the rows before.
        CQueueFixture f;
        EXPECT_EQ(Import(f, row.element), row.imported) << row.what;
        // A skipped element must not leave its server behind. An imported one gives an item count
        // of 2, the server and its child.
        EXPECT_EQ(f.queue.ServerItems().size(), row.imported ? 1u : 0u) << row.what << ": no empty server row";
        EXPECT_EQ(f.queue.ItemCount(), row.imported ? 2 : 0) << row.what;
    }

    // A server element that cannot be read skips everything in it.
    CQueueFixture f;
    // Port 99999 is above 65535, the highest possible port. The file inside has a proper local
    // path and the same valid remainder, so the zero below is due to the server alone.
    TiXmlDocument document;
    document.Parse(("<Queue><Server><Host>127.0.0.1</Host><Port>99999</Port><File><LocalFile>/a/b</LocalFile>" +
                    remote + "</File></Server></Queue>")
                       .c_str());
    EXPECT_EQ(ImportQueueXml(f.queue, document.FirstChildElement("Queue"), true), 0);
    EXPECT_TRUE(f.queue.ServerItems().empty());
}

// Whatever an element says about data type, transfer mode or overwriting, the imported item is
// binary and has action -1. The empty entry is the plain element for comparison.
TEST_F(QueueXml, EveryTransferIsBinaryAndNoActionComesFromTheFile) {
    const std::string base = "<LocalFile>/home/u/a</LocalFile><RemoteFile>a</RemoteFile>"
                             "<RemotePath>1 0 3 pub</RemotePath><Download>1</Download>";
    for (const char* extra :
         {"<DataType>0</DataType>", "<TransferMode>0</TransferMode>", "",
          "<DataType>1</DataType><OverwriteAction>1</OverwriteAction>", "<OverwriteAction>0</OverwriteAction>"}) {
        CQueueFixture f;
        ASSERT_EQ(Import(f, "<File>" + base + extra + "</File>"), 1) << extra;
        const CFileItem* file = Files(f.queue).at(0);
        EXPECT_TRUE(file->binary) << extra;
        EXPECT_EQ(file->defaultFileExistsAction, -1) << extra;
        EXPECT_TRUE(file->GetTargetFile().empty()) << "same local and remote name";
    }
}

// The second write finds the Queue element left by the first and adds to it. Equal servers are not
// merged, so the result is one Queue with two Server elements.
TEST_F(QueueXml, WritingTwiceAppends) {
    CQueueFixture f;
    FillQueue(f.queue, Server());
    TiXmlElement root("Wharfside3");
    WriteQueueXml(f.queue, &root);
    WriteQueueXml(f.queue, &root);
    const TiXmlElement* queue = root.FirstChildElement("Queue");
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(root.FirstChildElement("Queue")->NextSiblingElement("Queue"), nullptr);
    int servers = 0;
    for (const TiXmlElement* s = queue->FirstChildElement("Server"); s; s = s->NextSiblingElement("Server"))
        ++servers;
    EXPECT_EQ(servers, 2);

    // Not a file of this program, or none: nothing is imported.
    CQueueFixture g;
    // -1 tells a missing or foreign file apart from a readable queue with nothing to import, which
    // gives 0.
    EXPECT_EQ(LoadQueueFile(g.queue, Path("missing.xml")), -1);
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the load.
    std::ofstream(m_dir + "/other.xml") << "<Other/>";
    EXPECT_EQ(LoadQueueFile(g.queue, Path("other.xml")), -1);
}

} // namespace
