#ifndef CARGOHOLD_ENGINE_TESTS_TESTSERVERS_H
#define CARGOHOLD_ENGINE_TESTS_TESTSERVERS_H

#include <string>
#include <vector>

#include <sys/types.h>

// A server program the test starts on 127.0.0.1 and stops again: python3's http.server for a directory, or
// the scripted fixture server of testbed/httpfixture. Port() is 0 when it did not come up.
class CTestServer {
public:
    static CTestServer HttpServer(const std::string& directory);
    static CTestServer Fixture();
    // Any stand-in whose first output line is "NAME=PORT" (or the port alone); the rest is not read.
    static CTestServer Script(const std::vector<std::string>& arguments);

    CTestServer(CTestServer&& other) noexcept;
    CTestServer& operator=(CTestServer&&) = delete;
    ~CTestServer();

    int Port() const { return m_port; }

private:
    CTestServer() = default;
    void Start(const std::vector<std::string>& arguments, bool portIsFirstLine);

    pid_t m_pid{-1};
    int m_stdin{-1};
    int m_port{0};
};

// A fresh directory under /tmp, removed with everything in it at the end.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Names of the entries of a directory, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);

#endif
