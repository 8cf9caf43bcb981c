/*
 * Checks the trusted certificate store through its XML file, its answers in memory and its text
 * helpers. The fixture gives each test a settings directory and an options store, and all
 * certificates come from one five-byte blob, so the hexadecimal Data in the file and the bytes of
 * a request describe the same certificate. A store is told or asked to trust a request, then the
 * file is counted with XmllintCount or a second store plays the restarted client. Requests carry
 * times in milliseconds, the file in seconds.
 */
#include "app/options.h"
#include "notification.h"
#include "state/trustedcerts.h"
#include "uitestsupport.h"

#include <ctime>

namespace trustedcerts_test {

namespace {

// Must stay in step with the text 308201ABFF in the tests. 0x01 shows that a leading zero is kept,
// 0xAB and 0xFF that letters come out in upper case.
const unsigned char certBytes[] = {0x30, 0x82, 0x01, 0xAB, 0xFF};

// The certificate became valid one day (86400000 ms) ago, so expirationMs alone decides whether it
// is valid now.
CCertificateNotification Request(const wxString& host, int port, std::int64_t expirationMs) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    CCertificate cert(now - 86400000, expirationMs, certBytes, sizeof(certBytes), L"01", L"RSA", 2048, L"md5",
                      L"sha1", L"CN=h", L"CN=ca");
    return CCertificateNotification(host, port, L"AES", L"SHA1", {cert});
}

// Both times are in seconds. The strings go in unescaped, so a caller must pass text that is valid
// inside XML.
std::string Entry(const std::string& data, const std::string& host, const std::string& port, long long activation,
                  long long expiration) {
    return "<Certificate><Data>" + data + "</Data><ActivationTime>" + std::to_string(activation) +
           "</ActivationTime><ExpirationTime>" + std::to_string(expiration) + "</ExpirationTime><Host>" + host +
           "</Host><Port>" + port + "</Port></Certificate>";
}

class TrustedCertsTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }
    std::string File() const { return SettingsDir() + "/trustedcerts.xml"; }
};

TEST_F(TrustedCertsTest, BadEntriesAreDroppedFromTheFile) {
    // Read once, so that all entries and the requests below count from the same second.
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string good = "308201ABFF";
    // Apart from its port, each bad entry but the duplicate has a single flaw, so one rule that
    // stops working raises the count above 1.
    WriteFileText(File(), "<?xml version=\"1.0\"?>\n<Wharfside3><TrustedCerts>" +
                              Entry(good, "h", "990", now - 10, now + 1000) +     // kept
                              Entry("308201abff", "h", "991", now - 10, now + 1000) + // lower-case hex
                              Entry(good, "h", "0", now - 10, now + 1000) +       // port 0
                              Entry(good, "h", "992", now - 1000, now - 10) +     // expired
                              Entry(good, "h", "990", now - 10, now + 1000) +     // duplicate
                              Entry(good, "h", "993", now + 1000, now + 2000) +   // not yet valid
                              Entry(good, "", "994", now - 10, now + 1000) +      // no host
                              Entry("308201ABF", "h", "995", now - 10, now + 1000) + // odd length
                              Entry(good, "h", "996", 0, now + 1000) +            // no activation time
                              "</TrustedCerts></Wharfside3>\n");
    CTrustedCerts certs;
    certs.LoadTrustedCerts();
    EXPECT_EQ(certs.TrustedCount(), 1u);
    EXPECT_EQ(XmllintCount(File(), "//Certificate"), 1);
    // Both copies of the duplicate use port 990, so a count of 1 also shows that only one of them
    // stayed.
    EXPECT_EQ(XmllintCount(File(), "//Certificate[Port='990']"), 1);
    // The request repeats the expiry of the kept entry in milliseconds, hence the factor 1000.
    EXPECT_TRUE(certs.IsTrusted(Request(L"h", 990, (now + 1000) * 1000)));
    // Another port, or the host written differently, is another certificate.
    EXPECT_FALSE(certs.IsTrusted(Request(L"h", 991, (now + 1000) * 1000)));
    EXPECT_FALSE(certs.IsTrusted(Request(L"H", 990, (now + 1000) * 1000)));
}

TEST_F(TrustedCertsTest, PermanentTrustSurvivesARestartSessionTrustDoesNot) {
    // A whole number of seconds times 1000, so dividing by 1000 below gives back exactly the value
    // expected in the file.
    const std::int64_t expiration = (static_cast<std::int64_t>(std::time(nullptr)) + 3600) * 1000;
    const CCertificateNotification request = Request(L"example.test", 990, expiration);
    {
        // The inner block destroys this store before the file is inspected, as the end of a client
        // would.
        CTrustedCerts certs;
        EXPECT_FALSE(certs.IsTrusted(request));
        certs.SetPermanentlyTrusted(request);
        certs.SetPermanentlyTrusted(request); // not written twice
        EXPECT_TRUE(certs.IsTrusted(request));
    }
    EXPECT_EQ(XmllintCount(File(), "/Wharfside3/TrustedCerts/Certificate"), 1);
    EXPECT_EQ(XmllintCount(File(), "//Certificate[Data='308201ABFF']"), 1);
    EXPECT_EQ(XmllintCount(File(), "//Certificate[ExpirationTime='" + std::to_string(expiration / 1000) + "']"), 1);
    EXPECT_EQ(XmllintCount(File(), "//Certificate[Host='example.test' and Port='990']"), 1);
    // LoadTrustedCerts is not called in this test: a new store is expected to find the saved
    // entries without it.
    CTrustedCerts restarted;
    EXPECT_TRUE(restarted.IsTrusted(request));

    // An expired certificate can be trusted for the session only.
    const CCertificateNotification expired = Request(L"example.test", 991, 1000);
    // The request expires 1000 ms after the epoch, long ago, and is still accepted for the
    // session.
    restarted.SetSessionTrusted(expired);
    EXPECT_TRUE(restarted.IsTrusted(expired));
    CTrustedCerts again;
    EXPECT_FALSE(again.IsTrusted(expired));
}

TEST_F(TrustedCertsTest, KioskModeKeepsTrustInMemory) {
    // The order matters: the defaults are written first, the options restart with them, and only
    // then is the store created.
    WriteDefaultsFile(m_temp.Path() + "/defaults", {{"Kiosk mode", "2"}});
    RestartOptions(m_temp.Path() + "/defaults");
    const CCertificateNotification request =
        Request(L"h", 990, (static_cast<std::int64_t>(std::time(nullptr)) + 3600) * 1000);
    CTrustedCerts certs;
    certs.SetPermanentlyTrusted(request);
    EXPECT_TRUE(certs.IsTrusted(request));
    // Any result but 1 passes, so the check does not depend on what the count gives for a file
    // that was never written.
    EXPECT_NE(XmllintCount(File(), "//Certificate"), 1);
}

TEST(TrustedCertsText, Hex) {
    EXPECT_EQ(CTrustedCerts::ConvertToHex(certBytes, sizeof(certBytes)), L"308201ABFF");
    // The length counts bytes, two digits each, so ten digits give 5. Empty text also has length 0
    // but succeeds, so only ok tells it from a failure.
    const struct {
        const wchar_t* text;
        bool ok;
        std::size_t length;
    } cases[] = {
        {L"308201ABFF", true, 5}, {L"", true, 0},     {L"308201abff", false, 0},
        {L"3082F", false, 0},     {L"30 82", false, 0}, {L"G0", false, 0},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a conversion that never sets ok fails
        // the test.
        bool ok = !c.ok;
        const auto bytes = CTrustedCerts::ConvertFromHex(c.text, ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(bytes.size(), c.length) << c.text;
    }
}

TEST(TrustedCertsText, DistinguishedNames) {
    using Fields = std::vector<std::pair<wxString, wxString>>;
    // The parser sees b\,c, where the backslash keeps the comma inside the value instead of ending
    // it.
    EXPECT_EQ(CTrustedCerts::ParseDN(L"CN=a,O=b\\,c,OU=d"),
              (Fields{{L"Common name:", L"a"}, {L"Organization:", L"b,c"}, {L"Unit:", L"d"}}));
    // Repeated attributes stand on separate lines; unknown ones end under "Other:".
    EXPECT_EQ(CTrustedCerts::ParseDN(L"OU=x,CN=a,X=1,OU=y,Y=2"),
              (Fields{{L"Common name:", L"a"}, {L"Unit:", L"x\ny"}, {L"Other:", L"X=1,Y=2"}}));
    // A hex-encoded postal code is decoded.
    EXPECT_EQ(CTrustedCerts::ParseDN(L"2.5.4.17=#130531323334350A"), (Fields{{L"Postal code:", L"12345"}}));

    EXPECT_EQ(CTrustedCerts::DecodeValue(L"plain"), L"plain");
    // After the # come a type byte (0C, a UTF-8 string), a length (03) and the bytes 61 62 63,
    // which spell abc.
    EXPECT_EQ(CTrustedCerts::DecodeValue(L"#0C03616263"), L"abc");
    // The length 04 includes the control byte 1f, so four bytes give three characters.
    EXPECT_EQ(CTrustedCerts::DecodeValue(L"#0C0461621f63"), L"abc") << "control bytes dropped, either case";
}

} // namespace

} // namespace trustedcerts_test
