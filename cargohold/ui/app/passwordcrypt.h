#ifndef CARGOHOLD_UI_PASSWORDCRYPT_H
#define CARGOHOLD_UI_PASSWORDCRYPT_H

#include <wx/string.h>

#include <string>

// The protected form of stored passwords: AES-256-GCM under a random key of the user, kept in the file
// "passwordkey" (mode 0600) of the settings directory and made on first use. The program holds no key, so
// a copied settings file opens nowhere else. The text is Base64 of nonce, cipher text and tag. GUI thread.
class CPasswordCrypt {
public:
    // The attribute and value with which an XML element marks its text as protected.
    static const char* const markerAttribute;
    static const char* const markerValue;

    // False when there is no settings directory or the key cannot be read or made.
    static bool Protect(const wxString& password, std::string& protectedText);
    // False when the text is malformed, was protected under another key or was altered.
    static bool Unprotect(const std::string& protectedText, wxString& password);

    // Forgets the cached key, for tests that switch settings directories.
    static void ForgetKey();
};

#endif
