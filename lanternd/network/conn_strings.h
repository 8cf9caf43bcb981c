#pragma once
// The strings a service puts on the wire to name its channels: connection strings, the data identifiers of relayed
// and direct data channels, and transaction ids. Pure functions (the clock and the random number aside); any thread.

#include <cstdint>
#include <string>

namespace conn_strings {

// Connection string: kind letter, the name cut or blank-padded to 64 bytes, "==", the id, "==".
std::string genFullConnFlag(bool side, std::string name, std::string id, bool cmdChannel, bool directChannel);
// Data identifier of a relayed data channel (32-byte head, then the MD5 of the GBK identifier).
std::string generateDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm);
std::string generateDataDirectIdentifier(bool flag, unsigned int first, unsigned int second,
                                         const std::wstring& identifier, int controllerid);
std::string generateTransid(const std::wstring& identifier, int first, int second);
// The same with the clock and the random number given, so that the bytes can be checked.
std::string formatDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm,
                                 const std::string& timeText, int64_t stampMs, int random);
std::string formatTransid(const std::wstring& identifier, int first, int second, const std::string& timeText);

} // namespace conn_strings
