#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648). Stateless.

#include <string>

class Base64 {
public:
    static std::string encode64(const std::string& data);
    // Decoding stops at the first "="; characters outside the alphabet are skipped.
    static std::string decode64(const std::string& text);
};
