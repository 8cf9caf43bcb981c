/*
 * Moves values between JSON and the members of a message through a table of key, address and type
 * code. Both directions walk that table by index and cast the stored void pointer according to the
 * code, so a wrong code would read or write memory as the wrong type. Writing skips codes it does
 * not handle, while reading checks that a value converts before assigning it. The static helpers
 * turn text into a parsed value and a value into text.
 */
#include "control/json_object_base.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>

namespace {

// Says whether asUInt64 may be called on the value. Negative numbers, strings, arrays and objects
// do not fit; a fractional 1.5 does and is read as 1.
bool fits_uint64(const Json::Value& v) {
    if (v.isNull() || v.isBool())
        return true;
    if (v.isUInt64())
        return true;
    return v.isDouble() && v.asDouble() >= 0.0 &&
           v.asDouble() <= static_cast<double>(std::numeric_limits<std::uint64_t>::max());
}

} // namespace

Json::Value CJsonObjectBase::DoSpecialArraySerialize(const std::string&) {
    return Json::Value("");
}

CJsonObjectBase* CJsonObjectBase::GenerateJsonObjForDeSerialize(const std::string&) {
    return nullptr;
}

// The three lists are parallel: index i describes one member in all of them, so they must grow
// together.
void CJsonObjectBase::RegisterProperty(const std::string& key, void* address, CEnumJsonTypeMap type) {
    m_listName.push_back(key);
    m_listPropertyAddr.push_back(address);
    m_listType.push_back(type);
}

Json::Value CJsonObjectBase::DoSerialize() const {
    Json::Value root;
    for (std::size_t i = 0; i < m_listName.size(); ++i) {
        void* addr = m_listPropertyAddr[i];
        const std::string& key = m_listName[i];
        switch (m_listType[i]) {
        case asBool:
            root[key] = *static_cast<bool*>(addr);
            break;
        case asInt:
            root[key] = *static_cast<std::int32_t*>(addr);
            break;
        case asUInt:
            root[key] = *static_cast<std::uint32_t*>(addr);
            break;
        case asString:
            root[key] = *static_cast<std::string*>(addr);
            break;
        case asDouble:
            root[key] = *static_cast<double*>(addr);
            break;
        case asUInt64:
            root[key] = Json::UInt64(*static_cast<std::uint64_t*>(addr));
            break;
        case asJsonObj:
            // The cast from void does not adjust the pointer, so a nested message has to be
            // registered by the address of its CJsonObjectBase part.
            root[key] = static_cast<CJsonObjectBase*>(addr)->DoSerialize();
            break;
        // asJsonObjReadOnly also ends here: such a member is read from JSON but left out when
        // writing.
        default:
            break;
        }
    }
    return root;
}

bool CJsonObjectBase::DoDeSerialize(const Json::Value& root) {
    // Null passes and acts like an object without keys, so the text null becomes an invoke with an
    // empty authKey, which the access check then refuses.
    if (!root.isNull() && !root.isObject())
        return false;
    try {
        for (std::size_t i = 0; i < m_listName.size(); ++i) {
            void* addr = m_listPropertyAddr[i];
            const std::string& key = m_listName[i];
            // find yields null for an absent key, which keeps it apart from a key present with the
            // value null.
            const Json::Value* found = root.isObject() ? root.find(key.data(), key.data() + key.size()) : nullptr;
            // An absent key overwrites its member with 0, false or empty text, so initial values
            // in the class do not survive reading.
            const Json::Value absentNumber(0);
            const Json::Value absentText("");
            switch (m_listType[i]) {
            case asBool: {
                const Json::Value& v = found ? *found : absentNumber;
                if (!v.isConvertibleTo(Json::booleanValue))
                    return false;
                *static_cast<bool*>(addr) = v.asBool();
                break;
            }
            case asInt: {
                // A fraction is cut off, 2.7 becoming 2, but 3000000000 exceeds 32 signed bits and
                // fails the whole message.
                const Json::Value& v = found ? *found : absentNumber;
                if (!v.isConvertibleTo(Json::intValue))
                    return false;
                *static_cast<std::int32_t*>(addr) = v.asInt();
                break;
            }
            case asUInt: {
                // A negative number is refused here rather than wrapped around.
                const Json::Value& v = found ? *found : absentNumber;
                if (!v.isConvertibleTo(Json::uintValue))
                    return false;
                *static_cast<std::uint32_t*>(addr) = v.asUInt();
                break;
            }
            case asString: {
                // Numbers and booleans convert as well, so 5 is read as the text 5; an array or
                // object fails.
                const Json::Value& v = found ? *found : absentText;
                if (!v.isConvertibleTo(Json::stringValue))
                    return false;
                *static_cast<std::string*>(addr) = v.asString();
                break;
            }
            case asDouble: {
                const Json::Value& v = found ? *found : absentNumber;
                if (!v.isConvertibleTo(Json::realValue))
                    return false;
                *static_cast<double*>(addr) = v.asDouble();
                break;
            }
            case asUInt64: {
                const Json::Value& v = found ? *found : absentNumber;
                if (!fits_uint64(v))
                    return false;
                *static_cast<std::uint64_t*>(addr) = v.isNull() ? 0 : v.asUInt64();
                break;
            }
            case asJsonObj:
            case asJsonObjReadOnly:
                // Unlike the plain members, a nested message keeps its current content when its
                // key is absent or null.
                if (found && !found->isNull() && !static_cast<CJsonObjectBase*>(addr)->DoDeSerialize(*found))
                    return false;
                break;
            default:
                break;
            }
        }
    } catch (const std::exception&) {
        return false; // a conversion the checks above did not foresee
    }
    return true;
}

std::string CJsonObjectBase::writeCompact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

bool CJsonObjectBase::parse(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    // Lets a bare value such as 5 parse; DoDeSerialize then turns it down for not being an object.
    builder["strictRoot"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The reader can throw instead of returning false, for instance on nesting beyond its stack
    // limit.
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}
