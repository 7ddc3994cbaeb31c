/*
 * Finds and replaces entries in INI text held in memory; reading and writing the file is left to
 * the caller. Both IniLookup and IniReplace cut the text with SplitLines and classify each line
 * with SectionOf first and EntryOf second, so they agree on what a section or an entry is.
 * IniReplace works by byte offsets into the original text, which keeps the other lines as they
 * were. The two validity checks mirror the trimming and splitting done here, and IniReplace itself
 * does not call them.
 */
#include "platform/ini_text.h"

#include "core/strings.h"

#include <vector>

namespace qd {

namespace {

// The carriage return counts as a blank, so lines ending in CR LF read the same as those ending in
// LF.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

struct Line {
    size_t begin; // offset of the line in the text
    size_t end;   // offset just past its '\n' (or the end of the text)
    std::string content; // without the line break
};

// The ranges touch and cover the whole text: "a=1\nb" gives [0,4) and [4,5). A final line feed
// does not produce an extra empty line.
std::vector<Line> SplitLines(const std::string& text)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back({pos, end, text.substr(pos, (nl == std::string::npos ? text.size() : nl) - pos)});
        pos = end;
    }
    return lines;
}

// The section name of a "[name]" line.
bool SectionOf(const std::string& line, std::string* name)
{
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// The entry name and value of an "entry=value" line.
bool EntryOf(const std::string& line, std::string* name, std::string* value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    // The first '=' splits the line, so a value may contain more of them: "a=b=c" is entry "a"
    // with value "b=c".
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *name = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    return true;
}

} // namespace

bool IniLookup(const std::string& text, const std::string& section, const std::string& entry, std::string* value)
{
    bool inSection = false;
    // The first match wins. A section that appears twice is searched in both places, because a
    // later header with the same name turns inSection on again.
    for (const Line& l : SplitLines(text)) {
        std::string name, v;
        if (SectionOf(l.content, &name))
            inSection = EqualsIgnoreCase(name, section);
        else if (inSection && EntryOf(l.content, &name, &v) && EqualsIgnoreCase(name, entry)) {
            *value = v;
            return true;
        }
    }
    return false;
}

std::string IniReplace(const std::string& text, const std::string& section, const std::string& entry,
                       const std::string& value)
{
    const std::string newLine = entry + "=" + value + "\n";
    const std::vector<Line> lines = SplitLines(text);
    bool inSection = false;
    bool sectionSeen = false;
    size_t insertAt = 0; // after the last entry of the section
    for (const Line& l : lines) {
        std::string name, v;
        if (SectionOf(l.content, &name)) {
            // Stop at the next header, even one repeating the name. A new entry then lands in the
            // first such section, where IniLookup comes across it before any later one.
            if (inSection)
                break;
            inSection = EqualsIgnoreCase(name, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = l.end;
            }
        } else if (inSection) {
            if (EntryOf(l.content, &name, &v) && EqualsIgnoreCase(name, entry))
                return text.substr(0, l.begin) + newLine + text.substr(l.end);
            // Blank lines do not move the insertion point, so a new entry goes above the gap that
            // separates this section from the next. Comment lines do move it.
            if (!Trim(l.content).empty())
                insertAt = l.end;
        }
    }
    if (sectionSeen) {
        std::string before = text.substr(0, insertAt);
        // The last line may lack its line feed: adding y=2 to "[A]\nx=1" must give
        // "[A]\nx=1\ny=2\n", not "x=1y=2".
        if (!before.empty() && before.back() != '\n')
            before += '\n';
        return before + newLine + text.substr(insertAt);
    }
    std::string out = text;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out + "[" + section + "]\n" + newLine;
}

bool IniNameIsValid(const std::string& name)
{
    // Reading trims names, so one with outer blanks would never match again.
    if (Trim(name) != name || name.empty())
        return false;
    if (name[0] == ';' || name[0] == '#' || name[0] == '[')
        return false;
    return name.find_first_of("=[]\r\n") == std::string::npos;
}

bool IniValueIsValid(const std::string& value)
{
    // An empty value passes; a line break inside would start a new line of the file.
    return Trim(value) == value && value.find_first_of("\r\n") == std::string::npos;
}

} // namespace qd
