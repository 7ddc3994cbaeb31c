/*
 * Feeds plain text to FindLinks and checks the spans it returns, first as the pieces of text they
 * cut out, then as bare offsets. The table test goes through LinkTexts, so a wrong offset shows up
 * there as wrong text. A span is half open: its end is one past the last byte of the link.
 */
#include "framework/qt/link_text.h"

#include <gtest/gtest.h>

namespace {

using fw::qt::FindLinks;
using fw::qt::LinkSpan;

struct LinkCase {
    const char* name;
    std::string text;
    std::vector<std::string> links;
};

std::vector<std::string> LinkTexts(const std::string& text)
{
    std::vector<std::string> out;
    for (const LinkSpan& s : FindLinks(text))
        out.push_back(text.substr(s.start, s.end - s.start));
    return out;
}

TEST(LinkText, FindsWhatTheRichTextControlMarks)
{
    const LinkCase cases[] = {
        {"contact block", "(403) 555-0147\n(403) 555-0148\nmailto:support@x.example\nwww.x.example\n8:00 AM",
         {"mailto:support@x.example", "www.x.example"}},
        {"schemes any case", "HTTP://a.b Mailto:c@d FTP://e", {"HTTP://a.b", "Mailto:c@d", "FTP://e"}},
        {"www inside a line", "see www.a.example for more", {"www.a.example"}},
        {"sentence punctuation left out", "Go to www.a.example. Or http://b.example/x),", {"www.a.example", "http://b.example/x"}},
        {"a scheme alone is no link", "mailto: www. http:", {}},
        {"no prefix no link", "support@x.example a.www.b", {}},
        {"empty", "", {}},
        {"link at the very end", "x\nwww.end", {"www.end"}},
    };
    for (const LinkCase& c : cases)
        EXPECT_EQ(LinkTexts(c.text), c.links) << c.name;
}

TEST(LinkText, SpansCountBytesFromTheStart)
{
    const std::string text = "ab\nmailto:q@r\n  www.s";
    const std::vector<LinkSpan> spans = FindLinks(text);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (LinkSpan{3, 13}));
    EXPECT_EQ(spans[1], (LinkSpan{16, 21}));
}

} // namespace
