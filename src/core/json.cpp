/*
 * Reads JSON text into a tree of JsonValue by recursive descent and writes strings back as JSON.
 * ParseJson runs one JsonParser over the text: Document calls Value, which picks a reader by the
 * first character, and Object and Array call Value again for what they hold. The readers share the
 * position m_At, and the first failure stops them all through their false returns. The finished
 * tree owns its strings, so it may outlive the text. JsonQuote is the counterpart of the parser's
 * String: whatever bytes it is given, String reads the same bytes back.
 */
#include "core/json.h"

#include "core/utf8.h"

#include <cmath>
#include <cstdlib>

namespace qd {

namespace {

// Bounds the recursion of Value. The outermost value has depth 0, so 33 arrays may nest if the
// innermost is empty; an item inside that one would be at depth 33 and is refused.
constexpr int MAX_DEPTH = 32;

// Appends one code point as one to four UTF-8 bytes: the lead byte carries the top bits, each
// further byte six more. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. The caller must
// keep surrogates out, as nothing here checks for them.
void AppendUtf8(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | cp >> 6));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | cp >> 12));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | cp >> 18));
        out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : m_Text(text) {}

    // Accepts exactly one value: anything but blanks after it is an error, so "1 2" fails at byte
    // 3.
    bool Document(JsonValue* v)
    {
        Blanks();
        if (!Value(v, 0))
            return false;
        Blanks();
        return m_At == m_Text.size() || Fail("text after the value");
    }
    std::string m_Error;

private:
    // Returns false in every case, so a reader can report and give up in one statement. The byte
    // position counts from 1.
    bool Fail(const char* what)
    {
        if (m_Error.empty())
            m_Error = std::string(what) + " at byte " + std::to_string(m_At + 1);
        return false;
    }
    void Blanks()
    {
        while (m_At < m_Text.size() &&
               (m_Text[m_At] == ' ' || m_Text[m_At] == '\t' || m_Text[m_At] == '\n' || m_Text[m_At] == '\r'))
            ++m_At;
    }
    // Near the end of the text substr gives a shorter piece, so "tru" simply fails to match. What
    // follows the word is left to the caller: in "truex" Document refuses the x.
    bool Literal(std::string_view word)
    {
        if (m_Text.substr(m_At, word.size()) != word)
            return Fail("not a JSON value");
        m_At += word.size();
        return true;
    }
    // Expects m_At on the value's first character, blanks already skipped, and `v` freshly
    // constructed: String appends to the text it finds, and Number sets m_Integer only for some
    // numbers.
    bool Value(JsonValue* v, int depth)
    {
        if (depth > MAX_DEPTH)
            return Fail("nested too deep");
        if (m_At >= m_Text.size())
            return Fail("the text ends where a value should be");
        const char c = m_Text[m_At];
        switch (c) {
        case '{': return Object(v, depth);
        case '[': return Array(v, depth);
        case '"': v->m_Type = JsonValue::Type::String; return String(&v->m_Text);
        case 't': v->m_Type = JsonValue::Type::Bool; v->m_Bool = true; return Literal("true");
        case 'f': v->m_Type = JsonValue::Type::Bool; v->m_Bool = false; return Literal("false");
        case 'n': v->m_Type = JsonValue::Type::Null; return Literal("null");
        // Any other character lands here too, so a stray ']' or a letter gets Number's "not a JSON
        // value".
        default: return Number(v);
        }
    }
    // Entered with m_At on the '{' and left just past the matching '}'. The empty object is
    // handled before the loop because inside it a name is required; that is also why {"a":1,}
    // fails after its comma.
    bool Object(JsonValue* v, int depth)
    {
        v->m_Type = JsonValue::Type::Object;
        ++m_At;
        Blanks();
        if (m_At < m_Text.size() && m_Text[m_At] == '}') {
            ++m_At;
            return true;
        }
        for (;;) {
            Blanks();
            if (m_At >= m_Text.size() || m_Text[m_At] != '"')
                return Fail("a member name should be here");
            std::string name;
            if (!String(&name))
                return false;
            Blanks();
            if (m_At >= m_Text.size() || m_Text[m_At] != ':')
                return Fail("':' should be here");
            ++m_At;
            Blanks();
            JsonValue member;
            if (!Value(&member, depth + 1))
                return false;
            // Names stay unique within an object, so Member can stop at its first match.
            for (const auto& m : v->m_Members)
                if (m.first == name)
                    return Fail("a member name is given twice");
            v->m_Members.emplace_back(std::move(name), std::move(member));
            Blanks();
            if (m_At < m_Text.size() && m_Text[m_At] == ',') {
                ++m_At;
                continue;
            }
            if (m_At < m_Text.size() && m_Text[m_At] == '}') {
                ++m_At;
                return true;
            }
            return Fail("',' or '}' should be here");
        }
    }
    // Works like Object: "[]" is settled before the loop, and after a comma a value must follow,
    // so "[1,]" fails when Value meets the ']'.
    bool Array(JsonValue* v, int depth)
    {
        v->m_Type = JsonValue::Type::Array;
        ++m_At;
        Blanks();
        if (m_At < m_Text.size() && m_Text[m_At] == ']') {
            ++m_At;
            return true;
        }
        for (;;) {
            Blanks();
            JsonValue item;
            if (!Value(&item, depth + 1))
                return false;
            v->m_Items.push_back(std::move(item));
            Blanks();
            if (m_At < m_Text.size() && m_Text[m_At] == ',') {
                ++m_At;
                continue;
            }
            if (m_At < m_Text.size() && m_Text[m_At] == ']') {
                ++m_At;
                return true;
            }
            return Fail("',' or ']' should be here");
        }
    }
    bool Hex4(uint32_t* out)
    {
        if (m_At + 4 > m_Text.size())
            return Fail("a \\u escape is cut short");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_Text[m_At++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("a \\u escape needs four hex digits");
        }
        *out = v;
        return true;
    }
    // Decodes a string into `out`, with m_At on the opening quote at entry and past the closing
    // one on success. On failure `out` may hold the part read so far.
    bool String(std::string* out)
    {
        ++m_At; // the opening quote
        for (;;) {
            if (m_At >= m_Text.size())
                return Fail("a string is not closed");
            const unsigned char c = static_cast<unsigned char>(m_Text[m_At]);
            if (c == '"') {
                ++m_At;
                return true;
            }
            if (c < 0x20)
                return Fail("a control character in a string");
            // A multi-byte character is checked and copied as a unit, so the byte tests here only
            // ever see the start of a character.
            if (c >= 0x80) {
                const size_t n = Utf8Length(m_Text, m_At);
                if (n == 0)
                    return Fail("a string is not UTF-8");
                out->append(m_Text.substr(m_At, n));
                m_At += n;
                continue;
            }
            ++m_At;
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (m_At >= m_Text.size())
                return Fail("a string is not closed");
            const char e = m_Text[m_At++];
            switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                uint32_t cp = 0;
                if (!Hex4(&cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_Text.substr(m_At, 2) != "\\u")
                        return Fail("a lone surrogate");
                    m_At += 2;
                    if (!Hex4(&low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return Fail("a lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
                    // A byte that was not UTF-8, as JsonQuote keeps it.
                    out->push_back(static_cast<char>(cp - 0xDC00));
                    // Leaves the switch without AppendUtf8, which would turn the single byte into
                    // a three-byte sequence.
                    break;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return Fail("a lone surrogate");
                }
                AppendUtf8(out, cp);
                break;
            }
            default: return Fail("an unknown escape in a string");
            }
        }
    }
    // Walks the JSON number grammar by hand and converts only afterwards, because strtod alone
    // would also take forms JSON does not have, such as "+1", ".5" or "0x10".
    bool Number(JsonValue* v)
    {
        const size_t start = m_At;
        auto digits = [this] {
            const size_t from = m_At;
            while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9')
                ++m_At;
            return m_At - from;
        };
        if (m_At < m_Text.size() && m_Text[m_At] == '-')
            ++m_At;
        const size_t intStart = m_At;
        const size_t intDigits = digits();
        if (intDigits == 0)
            return Fail("not a JSON value");
        // The sign is not counted in intDigits, so "0" and "-0" pass while "01" and "-01" fail.
        if (intDigits > 1 && m_Text[intStart] == '0')
            return Fail("a number with a leading zero");
        bool whole = true;
        if (m_At < m_Text.size() && m_Text[m_At] == '.') {
            ++m_At;
            whole = false;
            if (digits() == 0)
                return Fail("a number needs digits after '.'");
        }
        if (m_At < m_Text.size() && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E')) {
            ++m_At;
            whole = false;
            if (m_At < m_Text.size() && (m_Text[m_At] == '+' || m_Text[m_At] == '-'))
                ++m_At;
            if (digits() == 0)
                return Fail("a number needs digits in its exponent");
        }
        // strtod and strtoll need a terminating null, which a piece of a string_view does not
        // have.
        const std::string text(m_Text.substr(start, m_At - start));
        v->m_Type = JsonValue::Type::Number;
        v->m_Number = std::strtod(text.c_str(), nullptr);
        // Any 18 digits fit an int64_t, whose largest value has 19, so strtoll cannot overflow
        // here. Longer numbers, and those with a fraction or an exponent such as 1.0 or 1e3, keep
        // only their double.
        if (whole && intDigits <= 18)
            v->m_Integer = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }

    std::string_view m_Text;
    size_t m_At = 0;
};

const JsonValue* JsonValue::Member(std::string_view name) const
{
    for (const auto& m : m_Members)
        if (m.first == name)
            return &m.second;
    return nullptr;
}

std::optional<std::string> JsonValue::String(std::string_view name) const
{
    const JsonValue* m = Member(name);
    if (!m || m->m_Type != Type::String)
        return std::nullopt;
    return m->m_Text;
}

std::optional<bool> JsonValue::Bool(std::string_view name) const
{
    const JsonValue* m = Member(name);
    if (!m || m->m_Type != Type::Bool)
        return std::nullopt;
    return m->m_Bool;
}

std::optional<int64_t> JsonValue::Integer(std::string_view name) const
{
    const JsonValue* m = Member(name);
    if (!m || m->m_Type != Type::Number)
        return std::nullopt;
    // Still none for a number that Number kept only as a double.
    return m->m_Integer;
}

// `error` is written only on failure; on success it keeps what it held.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error)
{
    JsonParser p(text);
    JsonValue v;
    if (!p.Document(&v)) {
        if (error)
            *error = p.m_Error;
        return std::nullopt;
    }
    return v;
}

std::string JsonQuote(std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    auto escaped = [&out](const char* prefix, unsigned char b) {
        out += prefix;
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 15]);
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t n = 0;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x80) {
            escaped("\\u00", c);
            // Utf8Length also supplies `cp`, which the C1 test below needs; a length of 0 marks a
            // byte that starts no valid character.
            ++i;
        } else if ((n = Utf8Length(text, i, &cp)) == 0) {
            // A byte that is not UTF-8 becomes \udcNN (0x80 <= NN <= 0xFF),
            // a lone surrogate that no valid text can give: two different
            // names never give the same string, and the reader (and Python's
            // surrogateescape) gets the byte back.
            escaped("\\udc", c);
            // Moves on by one byte only, so a valid character right after the bad byte is still
            // recognised.
            ++i;
        } else if (cp <= 0x9F) {
            // C1 controls (an 8-bit CSI) as the characters they are.
            escaped("\\u00", static_cast<unsigned char>(cp));
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out.push_back('"');
    return out;
}

} // namespace qd
