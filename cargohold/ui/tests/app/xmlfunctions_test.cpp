/*
 * Checks the XML helpers on small TinyXML documents held in memory, and the storing of server
 * records that builds on them. The helper tests parse a text or add children, then compare what
 * the getters return. The server tests write a record into a Server element and read that same
 * tree back, or feed the reader hand-written elements; where the stored form matters, the tree is
 * also printed and the text searched. Server tests rely on the settings directory and options set
 * up before each of them, because the password key is a file in that directory and kiosk mode is
 * an option.
 */
#include "app/options.h"
#include "app/passwordcrypt.h"
#include "app/xmlfunctions.h"
#include "uitestsupport.h"

#include <filesystem>

namespace xmlfunctions_test {

namespace {

// The returned root belongs to the document and dies with it, so the caller keeps the document
// alive while using the element. It is null when the text holds no element.
TiXmlElement* Parse(TiXmlDocument& document, const std::string& text) {
    // This switch is static in TinyXML, so it has to be off before Parse runs and it stays off for
    // later documents. With condensing on, the parser would shrink runs of blanks and the
    // untrimmed text "  padded  " could not be checked.
    TiXmlBase::SetCondenseWhiteSpace(false);
    document.Parse(text.c_str());
    return document.FirstChildElement();
}

TEST(XmlFunctions, ChildNumbers) {
    struct Row {
        const char* text;
        int expected;
    };
    // The default passed below is 99, so a row expecting 99 is one whose text is refused or whose
    // child is not found. A lone minus sign is accepted and gives 0, while a plus sign, an inner
    // blank or a trailing letter spoils the whole number. In the last row a comment node stands
    // before the digits, and the default is returned although text follows.
    const Row rows[] = {
        {"<v>42</v>", 42},  {"<v>-42</v>", -42}, {"<v>0042</v>", 42},        {"<v></v>", 99},
        {"<v>-</v>", 0},    {"<v>4 2</v>", 99},  {"<v>+42</v>", 99},         {"<v>42x</v>", 99},
        {"<v>--4</v>", 99}, {"<w>1</w>", 99},    {"<v><!-- c -->1</v>", 99},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TiXmlDocument document;
        TiXmlElement* root = Parse(document, std::string("<r>") + row.text + "</r>");
        EXPECT_EQ(XmlGetChildInt(root, "v", 99), row.expected);
        // The 64-bit getter has to agree with the int getter on every row, defaults included.
        EXPECT_EQ(XmlGetChildInt64(root, "v", 99), row.expected);
    }
    // An element without text is the empty text, which reads as 0 ("<v></v>" has no text node at all).
    TiXmlDocument document;
    TiXmlElement* root = Parse(document, "<r/>");
    XmlAddTextChildUtf8(root, "v", "");
    EXPECT_EQ(XmlGetChildInt(root, "v", 99), 0);
    // This value is below the 32-bit minimum of -2147483648, so it survives only if the parsing is
    // 64 bits wide throughout.
    XmlAddTextChildUtf8(root, "big", "-9000000000");
    EXPECT_EQ(XmlGetChildInt64(root, "big"), -9000000000LL);
}

TEST(XmlFunctions, ChildBool) {
    TiXmlDocument document;
    TiXmlElement* root = Parse(document, "<r><a>10</a><b>0x</b><c>yes</c></r>");
    // For "a" and "b" the default is the opposite of the expected answer, so the text itself must
    // decide. "10" is true and "0x" is false, which shows that characters after the leading digit
    // do not spoil the value.
    EXPECT_TRUE(XmlGetChildBool(root, "a", false));
    EXPECT_FALSE(XmlGetChildBool(root, "b", true));
    EXPECT_TRUE(XmlGetChildBool(root, "c", true));
    EXPECT_FALSE(XmlGetChildBool(root, "missing", false));
}

TEST(XmlFunctions, TextsAndAttributes) {
    TiXmlDocument document;
    // The bytes in "d" can occur nowhere in UTF-8. In "b" an element stands before the text, which
    // separates the two getters: the child getter gives an empty text, the element getter skips
    // the element and finds "x".
    TiXmlElement* root = Parse(document, "<r>  own text  <a>  padded  </a><b><c/>x</b><d>\xff\xfe</d></r>");
    EXPECT_EQ(XmlGetChildText(root, "a"), L"  padded  ");
    EXPECT_EQ(XmlGetChildTextTrimmed(root, "a"), L"padded");
    EXPECT_EQ(XmlGetChildText(root, "b"), L"");
    EXPECT_EQ(XmlGetElementText(root->FirstChildElement("b")), L"x");
    EXPECT_EQ(XmlGetElementTextTrimmed(root), L"own text");
    EXPECT_EQ(XmlGetChildText(root, "d"), L""); // not UTF-8

    TiXmlElement* e = XmlAddTextChild(root, "e", L"\u00e9");
    // Setting the text replaces what the element held; if it appended, the old letter would still
    // be in front.
    XmlSetElementText(e, L"replaced");
    EXPECT_EQ(XmlGetChildText(root, "e"), L"replaced");
    XmlSetAttributeText(e, "name", L"\u00fcber");
    XmlSetAttributeInt(e, "n", -12);
    EXPECT_EQ(XmlGetAttributeText(e, "name"), L"\u00fcber");
    EXPECT_EQ(XmlGetAttributeInt(e, "n"), -12);
    // An attribute that is not a number reads as 0, the same as an absent one, so a caller cannot
    // tell either from a stored 0.
    EXPECT_EQ(XmlGetAttributeInt(e, "name"), 0);
    EXPECT_EQ(XmlGetAttributeInt(e, "absent"), 0);
    // The attribute value to search for is passed as UTF-8, hence the conversion of the non-ASCII
    // name.
    EXPECT_EQ(XmlFindChildWithAttribute(root, "e", "name", XmlToUtf8(L"\u00fcber").c_str()), e);
    // A null element name matches children of any name, so the attribute alone selects the
    // element.
    EXPECT_EQ(XmlFindChildWithAttribute(root, nullptr, "n", "-12"), e);
    EXPECT_EQ(XmlFindChildWithAttribute(root, "a", "name", "x"), nullptr);
    EXPECT_EQ(XmlAddNumberChild(root, "num", -5)->FirstChild()->ValueStr(), "-5");
}

class ServerXmlTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }

    // Reads from the same tree it wrote, without printing and parsing in between; the printed text
    // is just for the caller to inspect. A failed read is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    CServerRecord RoundTrip(const CServerRecord& server, std::string* printed = nullptr) {
        TiXmlDocument document;
        auto* element = new TiXmlElement("Server");
        // The document takes ownership of the element here, so nothing deletes it by hand.
        document.LinkEndChild(element);
        XmlWriteServer(element, server);
        if (printed) {
            TiXmlPrinter printer;
            // Stream printing leaves out indentation and line breaks, which lets tests search for
            // several neighbouring elements as one string.
            printer.SetStreamPrinting();
            document.Accept(&printer);
            *printed = printer.CStr();
        }
        CServerRecord read;
        EXPECT_TRUE(XmlReadServer(element, read));
        return read;
    }
};

TEST_F(ServerXmlTest, RecordsRoundTrip) {
    std::vector<CServerRecord> records;
    records.emplace_back(FTP, UNIX, L"ftp.example", 21);
    CServerRecord normal(FTPES, VMS, L"secure.example", 990, L"bob", L"b0b-pass");
    normal.SetTimezoneOffset(-90);
    normal.SetPasvMode(MODE_ACTIVE);
    normal.SetMaximumMultipleConnections(3);
    normal.SetPostLoginCommands({L"SITE ONE", L"SITE TWO"});
    normal.SetBypassProxy(true);
    normal.SetName(L"My site");
    records.push_back(normal);
    CServerRecord account(FTP, DEFAULT, L"acct.example", 2121, L"carol", L"c-pass", L"");
    account.SetLogonType(ACCOUNT);
    account.SetAccount(L"billing");
    account.SetPasvMode(MODE_PASSIVE);
    records.push_back(account);
    CServerRecord ask(SFTP, UNIX, L"::1", 22);
    ask.SetLogonType(ASK);
    ask.SetUser(L"dave");
    records.push_back(ask);

    for (const CServerRecord& record : records) {
        SCOPED_TRACE(record.FormatServer(true).ToStdString());
        const CServerRecord read = RoundTrip(record);
        EXPECT_EQ(read, record);
        // Name, connection limit and account are compared one by one as well, so a lost value
        // shows up even if record equality does not look at it.
        EXPECT_EQ(read.GetName(), record.GetName());
        EXPECT_EQ(read.GetMaximumMultipleConnections(), record.GetMaximumMultipleConnections());
        EXPECT_EQ(read.GetAccount(), record.GetAccount());
    }
}

TEST_F(ServerXmlTest, PasswordsAreNeverWrittenInClear) {
    CServerRecord server(FTP, UNIX, L"h.example", 21, L"user", L"Very-Secret-Pa55");
    std::string printed;
    const CServerRecord read = RoundTrip(server, &printed);
    EXPECT_EQ(read.GetPass(), L"Very-Secret-Pa55");
    EXPECT_EQ(printed.find("Very-Secret-Pa55"), std::string::npos);
    EXPECT_NE(printed.find("<Pass encoding=\"aes-256-gcm\">"), std::string::npos);

    // Each write uses a new nonce.
    std::string again;
    RoundTrip(server, &again);
    // Both texts come from the same record, so the encrypted password is the one part that can
    // differ.
    EXPECT_NE(printed, again);
}

TEST_F(ServerXmlTest, ProtectedPasswordsOpenOnlyWithTheirKey) {
    TiXmlDocument document;
    auto* element = new TiXmlElement("Server");
    document.LinkEndChild(element);
    XmlWriteServer(element, CServerRecord(FTP, UNIX, L"h.example", 21, L"user", L"pw"));
    TiXmlElement* pass = element->FirstChildElement("Pass");
    ASSERT_NE(pass, nullptr);
    // This must be a copy, because clearing the element below deletes the text node that owns the
    // string.
    std::string text = pass->FirstChild()->ValueStr();

    // Altered cipher text: the tag check fails and the password is empty, never garbage.
    std::string altered = text;
    // Picking the letter by the present one guarantees a real change: 'A' becomes 'B', and
    // everything else becomes 'A'.
    altered[2] = altered[2] == 'A' ? 'B' : 'A';
    pass->Clear();
    pass->LinkEndChild(new TiXmlText(altered));
    CServerRecord read;
    // A password that cannot be opened does not refuse the record; the read succeeds and just the
    // password is empty.
    ASSERT_TRUE(XmlReadServer(element, read));
    EXPECT_EQ(read.GetPass(), L"");

    // Another user's key (a new settings directory) cannot open it either.
    pass->Clear();
    pass->LinkEndChild(new TiXmlText(text));
    std::filesystem::remove(SettingsDir() + "/passwordkey");
    // Deleting the file is not enough while the key is still held in memory, as the restored
    // cipher text would then open again.
    CPasswordCrypt::ForgetKey();
    ASSERT_TRUE(XmlReadServer(element, read));
    EXPECT_EQ(read.GetPass(), L"");

    // A "Pass" without the marking is taken as it stands.
    pass->RemoveAttribute("encoding");
    pass->Clear();
    pass->LinkEndChild(new TiXmlText("legacy"));
    ASSERT_TRUE(XmlReadServer(element, read));
    EXPECT_EQ(read.GetPass(), L"legacy");
}

TEST_F(ServerXmlTest, KioskModeLeavesPasswordsOut) {
    COptions::Instance()->SetOptionNumber(OPTION_DEFAULT_KIOSKMODE, 1);
    CServerRecord server(FTP, UNIX, L"h.example", 21, L"user", L"secret");
    std::string printed;
    const CServerRecord read = RoundTrip(server, &printed);
    EXPECT_NE(printed.find("<User>user</User>"), std::string::npos);
    // The search leaves the tag open so that it also finds a Pass element with attributes. It
    // cannot hit PasvMode, which differs in the fourth letter.
    EXPECT_EQ(printed.find("<Pass"), std::string::npos);
    // The record went in with a normal logon; with the password left out, the stored type becomes
    // 2, which reads back as ASK.
    EXPECT_NE(printed.find("<Logontype>2</Logontype>"), std::string::npos);
    EXPECT_EQ(read.GetLogonType(), ASK);
    EXPECT_EQ(read.GetPass(), L"");
}

TEST_F(ServerXmlTest, WrittenLayout) {
    CServerRecord sftp(SFTP, UNIX, L"s.example", 22, L"u", L"p");
    std::string printed;
    RoundTrip(sftp, &printed);
    EXPECT_EQ(printed.find("PostLoginCommands"), std::string::npos);
    EXPECT_EQ(printed.find("<Name>"), std::string::npos);
    // The order of the elements is part of the check. The expectation is split in two around the
    // password, whose cipher text differs from write to write.
    EXPECT_NE(printed.find("<Host>s.example</Host><Port>22</Port><Protocol>1</Protocol><Type>1</Type><User>u</User>"
                           "<Pass encoding=\"aes-256-gcm\">"),
              std::string::npos);
    EXPECT_NE(
        printed.find("<Logontype>1</Logontype><TimezoneOffset>0</TimezoneOffset><PasvMode>MODE_DEFAULT</PasvMode>"
                     "<MaximumMultipleConnections>0</MaximumMultipleConnections><EncodingType>UTF-8</EncodingType>"
                     "<BypassProxy>0</BypassProxy>"),
        std::string::npos);

    CServerRecord anonymous(FTP, UNIX, L"a.example", 21);
    RoundTrip(anonymous, &printed);
    EXPECT_EQ(printed.find("<User>"), std::string::npos);
    EXPECT_EQ(printed.find("<Pass"), std::string::npos);
}

TEST_F(ServerXmlTest, RefusedElements) {
    // Added to rows that have no logon type of their own. Type 0 needs no user, as the accepted
    // first row shows, so the other rows fail for the value they are about.
    const char* tail = "<Logontype>0</Logontype>";
    struct Row {
        std::string body;
        bool accepted;
    };
    // The first row is the control: the others leave out or change one of its values, or add an
    // element to it. Several values lie just outside a range: ports 0 and 65536 enclose 1 to
    // 65535, and 1441 is one more than 24 * 60.
    const Row rows[] = {
        {"<Host>h</Host><Port>21</Port>", true},
        {"<Port>21</Port>", false},
        {"<Host>h</Host><Port>0</Port>", false},
        {"<Host>h</Host><Port>65536</Port>", false},
        {"<Host>h</Host><Port>21</Port><Type>10</Type>", false},
        {"<Host>h</Host><Port>21</Port><Type>-1</Type>", false},
        {"<Host>h</Host><Port>21</Port><Protocol>-1</Protocol>", false},
        {"<Host>h</Host><Port>21</Port><TimezoneOffset>1441</TimezoneOffset>", false},
        {"<Host>h</Host><Port>21</Port><EncodingType>Custom</EncodingType>", false},
        {"<Host>h</Host><Port>21</Port><Logontype>-1</Logontype>", false},
        {"<Host>h</Host><Port>21</Port><Logontype>1</Logontype>", false},               // normal logon without user
        {"<Host>h</Host><Port>21</Port><Logontype>4</Logontype><User>u</User>", false}, // account missing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        TiXmlDocument document;
        const bool hasLogon = row.body.find("Logontype") != std::string::npos;
        TiXmlElement* element = Parse(document, "<Server>" + row.body + (hasLogon ? "" : tail) + "</Server>");
        CServerRecord read;
        EXPECT_EQ(XmlReadServer(element, read), row.accepted);
    }
}

TEST_F(ServerXmlTest, NameFromOwnTextAndPostLoginCommands) {
    TiXmlDocument document;
    TiXmlElement* element = Parse(document, "<Server><Host>h</Host><Port>21</Port><Protocol>0</Protocol>"
                                            "<PostLoginCommands><Command>ONE</Command><Command></Command>"
                                            "<Command><x/></Command><Command>TWO</Command></PostLoginCommands>"
                                            "  Padded name  </Server>");
    CServerRecord read;
    ASSERT_TRUE(XmlReadServer(element, read));
    EXPECT_EQ(read.GetName(), L"Padded name");
    // The empty Command and the one holding just an element contribute nothing, and the order of
    // the other two is kept.
    EXPECT_EQ(read.GetPostLoginCommands(), (std::vector<wxString>{L"ONE", L"TWO"}));
    // Neither element is in the text, so these are the values the reader falls back to.
    EXPECT_EQ(read.GetPasvMode(), MODE_DEFAULT);
    EXPECT_EQ(read.GetLogonType(), ANONYMOUS);
}

} // namespace

} // namespace xmlfunctions_test
