// A small JSON reader and the quoting of strings, for the run log. Numbers
// are kept as doubles and as whole numbers where they are whole; the reader
// refuses anything that is not one complete JSON value (RFC 8259), nesting
// beyond a fixed depth included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type GetType() const { return m_Type; }
    bool IsObject() const { return m_Type == Type::Object; }

    // The member `name` of an object; null when absent or not an object.
    const JsonValue* Member(std::string_view name) const;
    // Typed look-ups of a member: none when absent or of another type.
    std::optional<std::string> String(std::string_view name) const;
    std::optional<bool> Bool(std::string_view name) const;
    // A whole number that fits 64 bits.
    std::optional<int64_t> Integer(std::string_view name) const;

    const std::string& Text() const { return m_Text; }
    bool BoolValue() const { return m_Bool; }
    double Number() const { return m_Number; }
    const std::vector<JsonValue>& Items() const { return m_Items; }
    const std::vector<std::pair<std::string, JsonValue>>& Members() const { return m_Members; }

private:
    friend class JsonParser;
    Type m_Type = Type::Null;
    bool m_Bool = false;
    double m_Number = 0;
    std::optional<int64_t> m_Integer;
    std::string m_Text;
    std::vector<JsonValue> m_Items;
    std::vector<std::pair<std::string, JsonValue>> m_Members; // in the order read
};

// The value of the whole text; none when it is not exactly one JSON value
// (blanks around it allowed). `error` (when given) says what is wrong.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error = nullptr);

// `text` as a JSON string with its quotes. Valid UTF-8 passes as it is;
// control characters (C0, DEL, C1) become \u00NN and a byte that is not
// UTF-8 becomes the lone surrogate \udcNN, which ParseJson reads back as
// that byte: two different texts never give the same string.
std::string JsonQuote(std::string_view text);

} // namespace qd
