#pragma once
// Certificates for TLS tests, made at run time with the openssl command (RSA 2048, SHA-256) in a folder the
// test owns: an authority, and server certificates it signs for a given subjectAltName.

#include <cstdlib>
#include <fstream>
#include <string>

namespace testcerts {

inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// dir/<name>.pem and dir/<name>.key: a self-signed authority.
inline bool make_authority(const std::string& dir, const std::string& name) {
    return run("openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout '" + dir + name + ".key' -out '" +
               dir + name + ".pem' -subj '/CN=" + name + "'");
}

// dir/<name>.pem and dir/<name>.key: a server certificate for san (e.g. "IP:127.0.0.1") signed by the authority.
inline bool make_server(const std::string& dir, const std::string& authority, const std::string& name,
                        const std::string& san) {
    {
        std::ofstream ext(dir + name + ".ext");
        ext << "subjectAltName=" << san << "\n";
    }
    return run("openssl req -newkey rsa:2048 -sha256 -nodes -keyout '" + dir + name + ".key' -out '" + dir + name +
               ".csr' -subj '/CN=" + name + "'") &&
           run("openssl x509 -req -sha256 -days 2 -in '" + dir + name + ".csr' -CA '" + dir + authority +
               ".pem' -CAkey '" + dir + authority + ".key' -CAcreateserial -out '" + dir + name + ".pem' -extfile '" +
               dir + name + ".ext'");
}

} // namespace testcerts
