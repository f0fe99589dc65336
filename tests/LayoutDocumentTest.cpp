// The layout reader: what it builds from the text layouts use, and what it
// refuses, in one pass over the text.

#include "LayoutDocument.h"

#include <gtest/gtest.h>

namespace
{
// The tree as compact text: <tag a="v">children</tag>, text nodes in [brackets].
juce::String shape(const juce::XmlElement& e)
{
    // A text node has no tag name to print, so it returns here in its own form. Text and values
    // print decoded and unescaped, so an expected string may hold a bare < or & where the input
    // held a reference.
    if (e.isTextElement())
        return "[" + e.getText() + "]";
    juce::String out = "<" + e.getTagName();
    // Attributes print in the order the element stores them, so a case checks their order and
    // number as well as their values.
    for (int i = 0; i < e.getNumAttributes(); ++i)
        out << " " << e.getAttributeName(i) << "=\"" << e.getAttributeValue(i) << "\"";
    out << ">";
    // The recursion goes as deep as the tree does, which stays shallow because parse refuses more
    // than 32 levels.
    for (const auto* child : e.getChildIterator())
        out << shape(*child);
    // Both tags are printed even for an element without children, so <knob/> and <knob></knob>
    // have the same shape. The closing tag repeats the opening one's spelling, whatever the input
    // closed it with.
    return out + "</" + e.getTagName() + ">";
}

// Zero times gives an empty string. The cases use it to build input that lies just past a limit,
// or is megabytes long.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}
} // namespace

TEST(LayoutDocument, BuildsWhatLayoutsUse)
{
    struct Case { const char* name; std::string text; const char* built; };
    // Text split by a comment joins into one node, so 2<!--c-->3 gives [23]. A carriage return
    // with its line feed becomes one line feed, and so does a lone carriage return. In the last
    // case <!--> opens a comment that runs to the --> inside the quotes, so <x never becomes an
    // element.
    const Case cases[] = {
        { "names that begin with digits", "<player><images><5 2x=\"1\">4.AAAA</5></images><knob 1=\"5\" 2='101'/></player>",
          "<player><images><5 2x=\"1\">[4.AAAA]</5></images><knob 1=\"5\" 2=\"101\"></knob></player>" },
        { "declaration, comments, instructions and a byte-order mark",
          "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand --><player><?pi x?>2<!--c-->3<knob/></player>",
          "<player>[23]<knob></knob></player>" },
        { "references in text and values, any case for the five names",
          "<player><label 8=\"&lt;a&AMP;b&gt; &#65;&#x42;&quot;&apos;\"/>x&#x20AC;</player>",
          "<player><label 8=\"<a&b> AB\"'\"></label>[x\xE2\x82\xAC]</player>" },
        { "white space alone is no text; line ends read as line feeds", "<player>\r\n  <a>one\r\ntwo\rthree</a>\n</player>",
          "<player><a>[one\ntwo\nthree]</a></player>" },
        { "CDATA is text as it stands", "<player><![CDATA[<not a tag> &amp;]]></player>", "<player>[<not a tag> &amp;]</player>" },
        { "quotes and brackets inside values", "<player x=\"<<'>>\" y='\"'/>", "<player x=\"<<'>>\" y=\"\"\"></player>" },
        { "the first of two equal attributes counts", "<player a=\"1\" a=\"2\"/>", "<player a=\"1\"></player>" },
        { "closing tags in another letter case", "<Player><KNOB></knob></PLAYER>", "<Player><KNOB></KNOB></Player>" },
        { "what follows the root is not read", "<player/>junk <!DOCTYPE x>", "<player></player>" },
        { "a comment opener that looks closed hides what follows it", "<!--><x y='--><player/>", "<player></player>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = layout_document::parse(c.text);
        // A null root must end the test here, since the next line dereferences it.
        ASSERT_NE(result.root, nullptr) << result.error;
        // The expected text is decoded as UTF-8 because one case holds the three bytes of U+20AC.
        EXPECT_EQ(shape(*result.root), juce::String::fromUTF8(c.built));
    }
}

TEST(LayoutDocument, RefusesWhatItCannotBuildWithinTheLimits)
{
    struct Case { const char* name; std::string text; const char* says; };
    // The counts sit one past each limit: 4096 <a/> and the player around them make 4097 elements.
    // The 257 attributes share one name, so repeats count towards the limit although only the
    // first is kept. The 33 levels are all closed properly, which leaves depth as the only reason
    // to refuse them.
    const Case cases[] = {
        { "empty", "", "no element" },
        { "text only", "this is no layout", "text before" },
        { "a document type", "<!DOCTYPE p [<!ENTITY a \"&a;\">]><player>&a;</player>", "document type" },
        { "a document type behind a declaration with an unclosed quote",
          "<?xml version='1.0?><!DOCTYPE p [<!ENTITY a \"&a;\">]><player>&a;</player>", "document type" },
        { "a document type behind a comment opener that looks closed",
          "<!--><x y='--><!DOCTYPE p [<!ENTITY a \"&a;&a;\">]><player/>", "document type" },
        { "30,000 levels behind a comment opener that looks closed",
          "<!--><x y='--><player>" + repeated("<a>", 30000) + "</player>", "nests elements more than 32 deep" },
        { "33 levels", repeated("<a>", 33) + repeated("</a>", 33), "nests elements more than 32 deep" },
        { "4097 elements", "<player>" + repeated("<a/>", 4096) + "</player>", "more than 4096 elements" },
        { "257 attributes", "<player " + repeated("a=\"1\" ", 257) + "/>", "more than 256 attributes" },
        { "an unknown entity", "<player>&nbsp;</player>", "unknown entity" },
        { "a bare ampersand", "<player>a & b</player>", "starts no entity" },
        { "a reference to no character", "<player>&#0;&#xD800;</player>", "illegal character reference" },
        { "a tag left open", "<player><knob>", "ends inside <knob>" },
        { "a closing tag that closes another", "<player><a></b></player>", "unmatched tags" },
        { "an unterminated comment", "<player><!-- </player>", "unterminated comment" },
        { "an unterminated value", "<player x=\"1/>", "unterminated attribute value" },
        { "an attribute without a value", "<player x/>", "no '='" },
        { "a value without quotes", "<player x=1/>", "without quotes" },
        { "a tag without a name", "<player>< /></player>", "without a name" },
        { "other markup", "<player><!ELEMENT x ANY></player>", "markup a layout cannot hold" },
        { "a long name is quoted short", "<player><" + std::string(100000, 'n') + ">", "ends inside <nnnn" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = layout_document::parse(c.text);
        EXPECT_EQ(result.root, nullptr);
        // Only a fragment of the message is compared, so its wording around that may change.
        EXPECT_TRUE(result.error.contains(c.says)) << result.error;
        // The case with a name of 100,000 letters needs this bound: the message may quote only the
        // start of such a name.
        EXPECT_LT(result.error.length(), 200);
    }
}

TEST(LayoutDocument, ReadsHostileTextInOnePass)
{
    // Megabytes of text that a reader scanning back and forth would take hours
    // over (the suite's time-out would end it); each is read in one pass.
    // bench/LayoutBench.cpp measures the times.
    struct Case { std::string text; bool builds; };
    // Each text is about 8 MB. The dashes are followed by < and no <? ever meets a ?>, so a reader
    // that searched ahead for the end again at each opener would take quadratic time. The <
    // characters inside the closed value are plain data, so that case builds.
    const Case cases[] = {
        { "<player>" + std::string(8 << 20, '&') + "</player>", false },
        { "<player>" + repeated("&#65;&amp;text ", 500000) + "</player>", true },
        { "<player><!--" + std::string(8 << 20, '-') + "</player>", false },
        { "<player x=\"" + std::string(8 << 20, '<') + "\"/>", true },
        { "<player>" + repeated("<?", 4 << 20) + "</player>", false },
    };
    // Only whether a tree was built is checked; comparing shapes would mean printing megabytes.
    for (const auto& c : cases)
        EXPECT_EQ(layout_document::parse(c.text).root != nullptr, c.builds);
}
