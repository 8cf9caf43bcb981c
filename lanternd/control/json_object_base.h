#pragma once
// A small reflective base of the JSON messages: a message registers each member once (key, address, type
// code) in SetPropertys; the base writes them into one JSON object and reads them back from a parsed value.
// Registered addresses point into the object itself, so a message is never copied or moved once registered.
// A message belongs to the one call that made it.

#include <json/value.h>

#include <string>
#include <vector>

class CJsonObjectBase {
public:
    enum CEnumJsonTypeMap {
        asBool = 1,
        asInt = 2,
        asUInt = 3,
        asString = 4,
        asInt64 = 5, // neither written nor read
        asDouble = 6,
        asUInt64 = 7,
        asJsonObj = 8,
        asSpecialArray = 9, // neither written nor read
        asVectorArray = 10, // neither written nor read
        asJsonObjReadOnly = 11,
    };

    CJsonObjectBase() = default;
    virtual ~CJsonObjectBase() = default;
    CJsonObjectBase(const CJsonObjectBase&) = delete;
    CJsonObjectBase& operator=(const CJsonObjectBase&) = delete;

    // Registers the members; called exactly once, right after construction.
    virtual void SetPropertys() = 0;
    virtual Json::Value DoSpecialArraySerialize(const std::string& key);
    virtual CJsonObjectBase* GenerateJsonObjForDeSerialize(const std::string& key);

    // One object member per registered entry (null when nothing is registered).
    Json::Value DoSerialize() const;
    // Fills every registered member; false when a value does not fit its member (members read before keep
    // their new values) or the value is neither an object nor null. Never throws.
    bool DoDeSerialize(const Json::Value& root);

    // The compact one-line text of a value, keys in byte order, ending with a line feed.
    static std::string writeCompact(const Json::Value& value);
    // Parses text leniently (comments allowed); false when it is not JSON.
    static bool parse(const std::string& text, Json::Value& out);

protected:
    void RegisterProperty(const std::string& key, void* address, CEnumJsonTypeMap type);

private:
    std::vector<std::string> m_listName;
    std::vector<void*> m_listPropertyAddr;
    std::vector<CEnumJsonTypeMap> m_listType;
};
