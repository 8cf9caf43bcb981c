/*
 * Runs helper programs as child processes for the tests and gives them scratch directories and
 * small file helpers. A start forks the program with pipes on its stdin and stdout, then blocks
 * until the first output line yields the port. The object owns the child and the write end of its
 * stdin until destruction, which stops and reaps it.
 */
#include "testservers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef HTTP_FIXTURE
#error "HTTP_FIXTURE names the fixture server script"
#endif

CTestServer CTestServer::HttpServer(const std::string& directory) {
    CTestServer server;
    // Port 0 lets the system pick a free port, so the number has to be read back from the output;
    // -u keeps that line from sitting in Python's buffer.
    server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory, "0"},
                 false);
    return server;
}

CTestServer CTestServer::Fixture() {
    CTestServer server;
    server.Start({"/usr/bin/python3", "-u", HTTP_FIXTURE}, true);
    return server;
}

CTestServer CTestServer::Script(const std::vector<std::string>& arguments) {
    CTestServer server;
    server.Start(arguments, true);
    return server;
}

// The source gives up the child and the pipe, so its destructor neither kills nor closes what the
// new object now owns.
CTestServer::CTestServer(CTestServer&& other) noexcept
    : m_pid(other.m_pid), m_stdin(other.m_stdin), m_port(other.m_port) {
    other.m_pid = -1;
    other.m_stdin = -1;
}

void CTestServer::Start(const std::vector<std::string>& arguments, bool portIsFirstLine) {
    int input[2];
    int output[2];
    // O_CLOEXEC closes the original descriptors at exec, while the dup2 copies on 0 and 1 stay
    // open. Otherwise the child would hold the write end of its own stdin and never see its end.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
        return;
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        int const null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. The exit closes the pipe, so the parent reads no line and
        // the port stays 0.
        _exit(127);
    }
    close(input[0]);
    // With this copy left open, the read below would never end for a child that dies before
    // printing a newline.
    close(output[1]);
    m_pid = pid;
    m_stdin = input[1];

    // The port: the fixture's first line, or http.server's "Serving HTTP on 127.0.0.1 port N".
    std::string line;
    char c;
    while (read(output[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(output[0]);
    // "PORT=8021" is parsed from offset 5, a bare "8021" from offset 0.
    if (portIsFirstLine)
        m_port = std::atoi(line.c_str() + (line.find('=') == std::string::npos ? 0 : line.find('=') + 1));
    else {
        std::size_t const at = line.find(" port ");
        if (at != std::string::npos)
            m_port = std::atoi(line.c_str() + at + 6);
    }
}

CTestServer::~CTestServer() {
    if (m_stdin != -1)
        close(m_stdin);
    // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

CTempDir::CTempDir() {
    // mkdtemp fills in the X characters in place, so this must be a writable array. On failure
    // m_path stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/engine-test-XXXXXX";
    if (mkdtemp(pattern))
        m_path = pattern;
}

CTempDir::~CTempDir() {
    if (!m_path.empty())
        std::system(("rm -rf '" + m_path + "'").c_str());
}

// A file that can't be opened reads as an empty string, just like an empty one.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}
