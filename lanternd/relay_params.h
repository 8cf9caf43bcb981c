#pragma once
// Reading the "key=value&..." texts that relay messages and data events carry.

#include "common/remote_utils.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace relay_params {

using params = std::map<std::string, std::string>;

inline params parse(const std::string& text) {
    params out;
    CRemoteUtils::ParseUrlParam(text, out);
    return out;
}

// The value of a key, or empty when the text does not carry it.
inline std::string value(const params& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// Decimal up to the first non-digit; empty or non-numeric reads as 0.
inline long number(const params& p, const char* key) {
    return std::strtol(value(p, key).c_str(), nullptr, 10);
}

inline bool flag(const params& p, const char* key) {
    return value(p, key) == "1";
}

// A pair id; a missing or zero id means the main pair (1).
inline uint32_t pair_id(const params& p, const char* key) {
    const auto id = static_cast<uint32_t>(std::strtoul(value(p, key).c_str(), nullptr, 10));
    return id == 0 ? 1 : id;
}

} // namespace relay_params
