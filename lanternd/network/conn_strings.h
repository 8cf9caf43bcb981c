    // Connection string: kind letter, the name cut or blank-padded to 64 bytes, "==", the id, "==".
    static std::string genFullConnFlag(bool side, std::string name, std::string id, bool cmdChannel,
                                       bool directChannel);
    // Data identifier of a relayed data channel (32-byte head, then the MD5 of the GBK identifier).
    static std::string generateDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm);
    static std::string generateDataDirectIdentifier(bool flag, unsigned int first, unsigned int second,
                                                    const std::wstring& identifier, int controllerid);
    static std::string generateTransid(const std::wstring& identifier, int first, int second);
    // The same with the clock and the random number given, so that the bytes can be checked.
    static std::string formatDataIdentifier(const std::wstring& identifier, int controllerid, bool secondForm,
                                            const std::string& timeText, int64_t stampMs, int random);
    static std::string formatTransid(const std::wstring& identifier, int first, int second,
                                     const std::string& timeText);
