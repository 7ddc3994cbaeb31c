// libFuzzer target for the settings file's text: the reader (IniLookup),
// the writer (IniReplace) and the integer values. Input: text, section,
// entry, value, a second section and entry, cut at zero bytes. Checks that
// what is read back is what was written, that writing again changes
// nothing, that every other entry reads as before, and that the writer
// changes at most the one line and adds at most a section and the line.
#include "fuzz_check.h"
#include "platform/ini_text.h"
#include "platform/settings_store.h"

#include <algorithm>
#include <cctype>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        qdfuzz::Broken("settings_fuzz", what);
}

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

size_t CountLineFeeds(const std::string& s, size_t from, size_t to)
{
    return static_cast<size_t>(std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0; // a settings file is small; longer inputs only slow the search
    std::vector<std::string> f = qdfuzz::SplitFields(data, size);
    f.resize(std::max<size_t>(f.size(), 6));
    const std::string& text = f[0];
    const std::string& section = f[1];
    const std::string& entry = f[2];
    const std::string& value = f[3];
    const std::string& section2 = f[4];
    const std::string& entry2 = f[5];

    std::string before2;
    const bool had2 = qd::IniLookup(text, section2, entry2, &before2);

    // Integer values: what is read is a plain int, and an int written reads back.
    int n = 0;
    if (qd::ParseIntSetting(value, &n)) {
        int again = 0;
        Check(qd::ParseIntSetting(std::to_string(n), &again) && again == n, "an integer does not read back");
    }

    if (!qd::IniNameIsValid(section) || !qd::IniNameIsValid(entry) || !qd::IniValueIsValid(value))
        return 0; // the store refuses these before any writing

    const std::string out = qd::IniReplace(text, section, entry, value);
    std::string read;
    Check(qd::IniLookup(out, section, entry, &read), "written entry not found");
    Check(read == value, "written value reads back different");
    Check(qd::IniReplace(out, section, entry, value) == out, "writing the same value twice changes the file");

    std::string after2;
    const bool has2 = qd::IniLookup(out, section2, entry2, &after2);
    if (!(SameName(section2, section) && SameName(entry2, entry))) {
        Check(has2 == had2, "another entry appeared or vanished");
        Check(!had2 || after2 == before2, "another entry's value changed");
    }

    // Other lines kept: out is text with one stretch replaced; the stretch
    // taken out is at most one line, the one put in at most a section line,
    // the entry's line and a line break to end the text before them.
    size_t p = 0;
    while (p < text.size() && p < out.size() && text[p] == out[p])
        ++p;
    size_t q = 0;
    while (q < text.size() - p && q < out.size() - p && text[text.size() - 1 - q] == out[out.size() - 1 - q])
        ++q;
    const size_t removedEnd = text.size() - q;
    const size_t insertedEnd = out.size() - q;
    Check(CountLineFeeds(text, p, removedEnd) <= 1, "more than one line taken out");
    Check(CountLineFeeds(out, p, insertedEnd) <= 3, "more than a section and an entry put in");
    Check(out.size() <= text.size() + section.size() + entry.size() + value.size() + 6, "the file grew too much");
    return 0;
}
