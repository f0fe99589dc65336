/*
 * Turns the text of a layout into a tree of juce::XmlElement, or into a reason for refusing it.
 * One cursor runs forward through the text; parse() makes a Reader for a single run, and
 * readDocument() looks at what stands at the cursor and hands it to the method for a tag, a text
 * run or skippable markup. Open elements sit on an explicit stack instead of in recursive calls,
 * and each gets its children when its closing tag is met. A step that fails records its reason and
 * returns false, which ends the whole run, so the caller gets either a complete tree or an error.
 */
#include "LayoutDocument.h"

#include "LayoutLimits.h"

#include <unordered_set>
#include <vector>

namespace layout_document
{
namespace
{
// A name from the layout as an alert quotes it: never more than a few dozen characters.
juce::String quoted(const juce::String& name)
{
    // Counts characters, not bytes: a 65-character name comes out as its first 64 characters and
    // three dots.
    constexpr int longest = 64;
    return name.length() <= longest ? name : name.substring(0, longest) + "...";
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Name characters: letters and digits (any non-ASCII byte is part of a UTF-8
// letter), '_', '-', ':' and '.'.
bool isNameCharacter(char c)
{
    // Plain char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and fail the
    // test against 0x80.
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == ':'
        || u == '.' || u >= 0x80;
}

// Good for one read() only, as the cursor, the element count and the error are not reset. It holds
// a view of the caller's text, which must stay alive until read() returns.
class Reader
{
public:
    explicit Reader(std::string_view source) : text(source) {}

    Result read()
    {
        Result result;
        if (readDocument(result.root))
            return result;
        // The root is created early, so a failure further on leaves a half-built tree here;
        // dropping it keeps the rule that a refused text has a null root.
        result.root.reset();
        result.error = error;
        return result;
    }

private:
    std::string_view text;
    // Byte offset of the next unread character. It must not pass text.size(), because substr()
    // throws when it starts beyond the end.
    size_t at = 0;
    // Start tags met so far in the whole document, the root and empty elements included.
    int elements = 0;
    juce::String error;

    bool fail(const juce::String& reason)
    {
        // The first reason wins, so a later call cannot replace the one closest to the cause.
        if (error.isEmpty())
            error = reason;
        return false;
    }

    bool failAt(const juce::String& reason)
    {
        int line = 1;
        for (size_t i = 0; i < at && i < text.size(); ++i)
            line += text[i] == '\n' ? 1 : 0;
        return fail(reason + " (line " + juce::String(line) + ")");
    }

    // Near the end substr() returns fewer characters than asked for, so a prefix longer than the
    // remaining text compares unequal.
    bool startsWith(std::string_view prefix) const { return text.substr(at, prefix.size()) == prefix; }

    bool startsWithIgnoringCase(std::string_view prefix) const
    {
        if (text.size() - at < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (juce::CharacterFunctions::toUpperCase((juce::juce_wchar) (unsigned char) text[at + i])
                != juce::CharacterFunctions::toUpperCase((juce::juce_wchar) (unsigned char) prefix[i]))
                return false;
        return true;
    }

    void skipSpace()
    {
        while (at < text.size() && isSpace(text[at]))
            ++at;
    }

    // Moves past `terminator`; false when the text ends first.
    bool skipPast(std::string_view terminator, size_t from)
    {
        // Callers pass a `from` beyond the opening characters, so that these cannot serve as part
        // of the terminator: "<!-->" does not count as a finished comment. On failure the cursor
        // stays put.
        const size_t found = text.find(terminator, from);
        if (found == std::string_view::npos)
            return false;
        at = found + terminator.size();
        return true;
    }

    // After `skipped` the caller must look at the cursor afresh, since more markup or the end may
    // follow; after `refused` the error is already set.
    enum class Markup { none, skipped, refused };

    // A comment or processing instruction at `at` is skipped; a document type
    // is refused; anything else is left where it is.
    Markup skipMarkup()
    {
        // The comma expression calls failAt() for the error it records, drops its false and yields
        // `refused`.
        if (startsWith("<!--"))
            return skipPast("-->", at + 4) ? Markup::skipped : (failAt("an unterminated comment"), Markup::refused);
        if (startsWith("<?"))
            return skipPast("?>", at + 2) ? Markup::skipped : (failAt("an unterminated processing instruction"), Markup::refused);
        if (startsWithIgnoringCase("<!DOCTYPE") || startsWithIgnoringCase("<!ENTITY"))
            return fail("the layout declares a document type, which layouts may not"), Markup::refused;
        return Markup::none;
    }

    std::string_view readName()
    {
        // An empty result means that no name character stands at the cursor; the callers decide
        // what that means. The view points into the layout's text and copies nothing.
        const size_t start = at;
        while (at < text.size() && isNameCharacter(text[at]))
            ++at;
        return text.substr(start, at - start);
    }

    // An entity or character reference at `at` (on its '&'), appended as UTF-8.
    bool readReference(juce::MemoryOutputStream& out)
    {
        // A reference is short: the ';' is looked for among the next few
        // characters only, so text full of '&' is still read in one pass.
        const size_t semicolon = text.substr(at + 1, 16).find(';');
        if (semicolon == std::string_view::npos)
            return failAt("an '&' that starts no entity");
        // `semicolon` counts from the character after the '&'. For "&lt;" at offset 10 it is 2, so
        // `end` is 13, the name is the two characters from 11, and reading goes on at 14.
        const size_t end = at + 1 + semicolon;
        const auto name = text.substr(at + 1, end - at - 1);
        const auto is = [&](const char* entity)
        {
            return juce::String(juce::CharPointer_UTF8(name.data()), name.size()).equalsIgnoreCase(entity);
        };
        if (! name.empty() && name[0] == '#')
        {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const auto digits = name.substr(hex ? 2 : 1);
            // Eight digits are at most 0xFFFFFFFF in hex, which fits the 64-bit `code`; the range
            // check below thus sees the true value and not one that has wrapped round.
            if (digits.empty() || digits.size() > 8)
                return failAt("an illegal character reference");
            juce::int64 code = 0;
            for (const char c : digits)
            {
                const int value = hex ? juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (unsigned char) c)
                                      : (c >= '0' && c <= '9' ? c - '0' : -1);
                if (value < 0)
                    return failAt("an illegal character reference");
                // For "&#x41;" the code goes from 4 to 4 * 16 + 1 = 65, the letter A.
                code = code * (hex ? 16 : 10) + value;
            }
            // Refuses zero, which would end a null-terminated string early, values above the last
            // Unicode code point, and the surrogates, which are no characters by themselves.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return failAt("an illegal character reference");
            out.appendUTF8Char((juce::juce_wchar) code);
        }
        else if (is("lt"))
            out << '<';
        else if (is("gt"))
            out << '>';
        else if (is("amp"))
            out << '&';
        else if (is("quot"))
            out << '"';
        else if (is("apos"))
            out << '\'';
        else
            return failAt("an unknown entity");
        // Moves on only after success. The decoded character went to `out` and is not read again,
        // so "&#38;lt;" gives the four characters "&lt;" and not '<'.
        at = end + 1;
        return true;
    }

    // The cursor must be on the opening quote, which the caller has checked.
    bool readAttributeValue(juce::MemoryOutputStream& out)
    {
        const char quote = text[at++];
        for (;;)
        {
            // Stops at the closing quote or a reference, so the other kind of quote is ordinary
            // text. The value "a&amp;b" is written as "a", then the decoded '&', then "b".
            const size_t stop = text.find_first_of(quote == '"' ? std::string_view("\"&") : std::string_view("'&"), at);
            if (stop == std::string_view::npos)
                return failAt("an unterminated attribute value");
            out.write(text.data() + at, stop - at);
            at = stop;
            if (text[at] == quote)
            {
                ++at;
                return true;
            }
            if (! readReference(out))
                return false;
        }
    }

    // Reads a start tag at `at` (on its '<'): a new element, and whether it
    // is empty ("<a/>").
    bool readStartTag(std::unique_ptr<juce::XmlElement>& element, bool& empty, int depth)
    {
        // Checked before anything is allocated: element 4097 is refused without being created.
        if (++elements > layout_limits::maximumElements)
            return fail("the layout has more than " + juce::String(layout_limits::maximumElements) + " elements");
        if (depth > layout_limits::maximumDepth)
            return fail("the layout nests elements more than " + juce::String(layout_limits::maximumDepth) + " deep");
        ++at;
        const auto name = readName();
        if (name.empty())
            return failAt("a tag without a name");
        element = std::make_unique<juce::XmlElement>(juce::String(juce::CharPointer_UTF8(name.data()), name.size()));
        // Repeated names count towards the limit too, as the count goes up before the look-up of
        // duplicates.
        int attributes = 0;
        std::unordered_set<std::string_view> names;
        for (;;)
        {
            // White space between attributes is optional: a="1"b="2" reads as two.
            skipSpace();
            if (at >= text.size())
                return failAt("an unterminated tag");
            if (text[at] == '>')
            {
                ++at;
                empty = false;
                return true;
            }
            if (startsWith("/>"))
            {
                at += 2;
                empty = true;
                return true;
            }
            const auto attribute = readName();
            if (attribute.empty())
                return failAt("an illegal character in the tag " + quoted(element->getTagName()));
            if (++attributes > layout_limits::maximumAttributes)
                return fail("an element of the layout has more than " + juce::String(layout_limits::maximumAttributes) + " attributes");
            skipSpace();
            if (at >= text.size() || text[at] != '=')
                return failAt("no '=' after the attribute " + quoted(juce::String(juce::CharPointer_UTF8(attribute.data()), attribute.size())));
            ++at;
            skipSpace();
            if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
                return failAt("an attribute value without quotes");
            // A repeated attribute's value is read as well, because the cursor has to get past it
            // and an error inside it still refuses the layout.
            juce::MemoryOutputStream value;
            if (! readAttributeValue(value))
                return false;
            // As the framework's reader did: the first of two equal names
            // counts. (Names are looked up here, not in the element, whose
            // look-up walks its list: quadratic in its attributes.)
            if (! names.insert(attribute).second)
                continue;
            const juce::Identifier attributeName(juce::String(juce::CharPointer_UTF8(attribute.data()), attribute.size()));
            element->setAttribute(attributeName, value.toUTF8());
        }
    }

    // Text up to the next tag, CDATA section or end: references decoded, line
    // ends as line feeds, comments and processing instructions skipped.
    bool readText(std::vector<std::unique_ptr<juce::XmlElement>>& children)
    {
        // Gathers the whole run across comments, so "ab<!-- x -->cd" becomes one text element,
        // "abcd".
        juce::MemoryOutputStream content;
        // Set once anything but white space turns up. From then on the run is kept whole, with its
        // leading and trailing blanks.
        bool meaningful = false;
        while (at < text.size())
        {
            const char c = text[at];
            if (c == '<')
            {
                if (startsWith("<![CDATA["))
                    break;
                if (startsWith("<!--") || startsWith("<?"))
                {
                    if (skipMarkup() == Markup::refused)
                        return false;
                    continue;
                }
                break;
            }
            if (c == '&')
            {
                // Only the bytes this reference added are tested: "&#32;" still counts as white
                // space, while "&#160;" decodes to bytes that do not.
                const auto before = content.getDataSize();
                if (! readReference(content))
                    return false;
                for (auto i = before; i < content.getDataSize(); ++i)
                    meaningful = meaningful || ! isSpace(static_cast<const char*>(content.getData())[i]);
                continue;
            }
            if (c == '\r')
            {
                content << '\n';
                at += startsWith("\r\n") ? 2 : 1;
                continue;
            }
            // The character at the cursor is none of these three, so the run is at least one byte
            // long and the loop moves forward.
            const size_t stop = text.find_first_of("<&\r", at);
            const size_t end = stop == std::string_view::npos ? text.size() : stop;
            for (size_t i = at; i < end && ! meaningful; ++i)
                meaningful = ! isSpace(text[i]);
            content.write(text.data() + at, end - at);
            at = end;
        }
        if (meaningful)
            children.emplace_back(juce::XmlElement::createTextElement(content.toUTF8()));
        return true;
    }

    bool readDocument(std::unique_ptr<juce::XmlElement>& root)
    {
        // Steps over a UTF-8 byte order mark, which would otherwise be taken for text before the
        // first element.
        if (startsWith("\xEF\xBB\xBF"))
            at += 3;
        for (;;)
        {
            skipSpace();
            if (at >= text.size())
                return fail(elements == 0 ? "the layout holds no element" : "unmatched tags");
            const auto markup = skipMarkup();
            if (markup == Markup::refused)
                return false;
            if (markup == Markup::skipped)
                continue;
            if (text[at] != '<')
                return failAt("text before the layout's first element");
            break;
        }

        // The open elements, outermost first, each with the children read so
        // far. Children are handed to their element when it closes, in one
        // go (an element's own append walks its whole list each time).
        struct Open
        {
            // Not owned here: the element belongs to `root` or to its parent's `children`, and its
            // address holds when those vectors grow.
            juce::XmlElement* element;
            std::vector<std::unique_ptr<juce::XmlElement>> children;
        };
        const auto close = [](Open& open)
        {
            // Prepending from last to first restores document order: for a, b, c it adds c, then
            // b, then a. release() passes ownership to the element; children not yet handed over
            // are freed with the stack if reading fails.
            for (auto child = open.children.rbegin(); child != open.children.rend(); ++child)
                open.element->prependChildElement(child->release());
        };
        std::vector<Open> open;
        bool empty = false;
        if (! readStartTag(root, empty, 1))
            return false;
        if (empty)
            return true;
        open.push_back({ root.get(), {} });

        // Ends when the root's closing tag empties the stack.
        while (! open.empty())
        {
            if (at >= text.size())
                return fail("unmatched tags: the layout ends inside <" + quoted(open.back().element->getTagName()) + ">");
            if (text[at] != '<')
            {
                if (! readText(open.back().children))
                    return false;
                continue;
            }
            if (startsWith("</"))
            {
                at += 2;
                const auto name = readName();
                skipSpace();
                if (at >= text.size() || text[at] != '>')
                    return failAt("an unterminated closing tag");
                ++at;
                const juce::String closing(juce::CharPointer_UTF8(name.data()), name.size());
                // Ignores letter case, so "</PANEL>" closes "<Panel>".
                if (! closing.equalsIgnoreCase(open.back().element->getTagName()))
                    return failAt("unmatched tags: </" + quoted(closing) + "> closes <" + quoted(open.back().element->getTagName()) + ">");
                close(open.back());
                open.pop_back();
                continue;
            }
            if (startsWith("<![CDATA["))
            {
                const size_t start = at + 9;
                if (! skipPast("]]>", start))
                    return failAt("an unterminated CDATA section");
                open.back().children.emplace_back(juce::XmlElement::createTextElement(
                    juce::String(juce::CharPointer_UTF8(text.data() + start), at - 3 - start)));
                continue;
            }
            const auto markup = skipMarkup();
            if (markup == Markup::refused)
                return false;
            if (markup == Markup::skipped)
                continue;
            // Catches other declarations, such as "<!ELEMENT", which readStartTag() would report
            // as a tag without a name.
            if (startsWith("<!"))
                return failAt("markup a layout cannot hold");
            std::unique_ptr<juce::XmlElement> child;
            // The root is at depth 1, so with two elements open a child is at depth 3. Empty
            // elements are held to the depth limit too.
            if (! readStartTag(child, empty, (int) open.size() + 1))
                return false;
            // Taken before the move empties `child`. The push onto `open` comes last because it
            // may reallocate the stack; an empty element is not pushed, as no closing tag will
            // follow.
            auto* element = child.get();
            open.back().children.push_back(std::move(child));
            if (! empty)
                open.push_back({ element, {} });
        }
        return true;
    }
};
} // namespace

Result parse(std::string_view text)
{
    return Reader(text).read();
}
} // namespace layout_document
