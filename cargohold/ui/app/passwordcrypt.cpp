/*
 * Encrypts and decrypts single passwords with OpenSSL. Protect and Unprotect both fetch the key
 * through GetKey, which serves it from a cache tied to the key file's path, else reads the file,
 * and makes a new one only for Protect. Both directions compute their offsets from the same size
 * constants, so a change to one of these makes stored passwords unreadable. Failures come back as
 * false with the output argument left untouched.
 */
#include "app/passwordcrypt.h"

#include "app/settingsdir.h"

#include <wx/base64.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char* const CPasswordCrypt::markerAttribute = "encoding";
const char* const CPasswordCrypt::markerValue = "aes-256-gcm";

namespace {

constexpr size_t keySize = 32;
// This is OpenSSL's default IV length for GCM, which is why neither direction sets a length on its
// context.
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

using Key = std::array<unsigned char, keySize>;

struct CachedKey {
    wxString path;
    Key key;
    bool valid = false;
};

CachedKey cache;

// Loops because read may deliver fewer bytes than asked for. A file that is too short fails in the
// loop, where read returns 0 early; one that is too long fails at the extra read, which must meet
// the end of the file.
bool ReadAll(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    // The key file holds exactly the key.
    unsigned char extra;
    return read(fd, &extra, 1) == 0;
}

bool WriteAll(int fd, const unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadKeyFile(const wxString& path, Key& key) {
    // O_NOFOLLOW refuses a symbolic link in place of the key file, and O_CLOEXEC keeps the
    // descriptor out of programs the client starts.
    const int fd = open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd == -1)
        return false;
    const bool ok = ReadAll(fd, key.data(), key.size());
    close(fd);
    return ok;
}

// Writes a new key to a private temporary file and links it into place, so that two processes making a key
// at once agree on one and nobody reads a half-written key.
bool MakeKeyFile(const wxString& path, Key& key) {
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return false;
    // The temporary file lies beside the target because link cannot cross file systems. mkstemp
    // replaces the six X in the string itself, so templ holds the real name afterwards.
    std::string templ = static_cast<const char*>((path + L".XXXXXX").fn_str());
    const int fd = mkstemp(&templ[0]);
    if (fd == -1)
        return false;
    // The data is synced before the file gets its final name, so that name does not appear ahead
    // of the key's bytes.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Unlike rename, link fails when the target exists, so a key made meanwhile by another process
    // survives and is read below in place of ours.
    if (ok && link(templ.c_str(), path.fn_str()) != 0)
        ok = false;
    unlink(templ.c_str());
    if (!ok)
        return ReadKeyFile(path, key); // another process was first
    return true;
}

// The result points into the cache and holds until ForgetKey or a call under another path.
// Unprotect passes false for create, since a fresh key could not open existing text.
const Key* GetKey(bool create) {
    const wxString path = GetSettingsFilePath(L"passwordkey");
    if (path.empty())
        return nullptr;
    if (cache.valid && cache.path == path)
        return &cache.key;
    Key key;
    if (!ReadKeyFile(path, key)) {
        // lstat also finds a dangling symbolic link, which stat would report as absent.
        struct stat info;
        if (!create || lstat(path.fn_str(), &info) == 0)
            return nullptr; // never replace a key that exists but cannot be read: it would orphan passwords
        if (!MakeKeyFile(path, key))
            return nullptr;
    }
    cache.path = path;
    cache.key = key;
    cache.valid = true;
    return &cache.key;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

} // namespace

bool CPasswordCrypt::Protect(const wxString& password, std::string& protectedText) {
    const Key* key = GetKey(true);
    if (!key)
        return false;
    const wxScopedCharBuffer plain = password.utf8_str();
    // GCM adds no padding: a password of 8 UTF-8 bytes gives 12 + 8 + 16 = 36 bytes, or 48 Base64
    // characters.
    std::vector<unsigned char> out(nonceSize + plain.length() + tagSize);
    // A new nonce for each call is essential, as GCM loses its protection when one repeats under
    // the same key.
    if (RAND_bytes(out.data(), nonceSize) != 1)
        return false;

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data() + nonceSize, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.length())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + nonceSize + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            out.data() + nonceSize + length + finalLength) != 1)
        return false;
    protectedText = wxBase64Encode(out.data(), out.size()).ToStdString();
    return true;
}

bool CPasswordCrypt::Unprotect(const std::string& protectedText, wxString& password) {
    const Key* key = GetKey(false);
    if (!key)
        return false;
    size_t errorPos = 0;
    const wxMemoryBuffer data = wxBase64Decode(protectedText.c_str(), wxNO_LEN, wxBase64DecodeMode_Strict, &errorPos);
    // Text that is not valid Base64 decodes to an empty buffer and ends here too. The check also
    // keeps the subtraction below from wrapping around.
    if (data.GetDataLen() < nonceSize + tagSize)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data.GetData());
    const size_t cipherLength = data.GetDataLen() - nonceSize - tagSize;
    // The extra byte gives data() a real address even for an empty password, where cipherLength is
    // 0.
    std::vector<unsigned char> plain(cipherLength + 1);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    std::array<unsigned char, tagSize> tag;
    std::copy(bytes + nonceSize + cipherLength, bytes + data.GetDataLen(), tag.begin());
    // The tag must be set before the final step, which compares it; until that succeeds the
    // decrypted bytes are unverified and must not be handed out.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytes) != 1 ||
        EVP_DecryptUpdate(context.get(), plain.data(), &length, bytes + nonceSize, static_cast<int>(cipherLength)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) != 1)
        return false;
    password = wxString::FromUTF8(reinterpret_cast<const char*>(plain.data()), length + finalLength);
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

void CPasswordCrypt::ForgetKey() {
    // Wiped before the reset, because OPENSSL_cleanse is not optimised away as a plain overwrite
    // might be.
    OPENSSL_cleanse(cache.key.data(), cache.key.size());
    cache = CachedKey();
}
