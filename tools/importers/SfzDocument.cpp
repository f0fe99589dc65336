#include "SfzDocument.h"

#include "QuotedInput.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <sstream>
#include <unordered_map>

namespace
{
constexpr int maximumIncludeDepth = 16;
constexpr size_t maximumTextBytes = 64u << 20;   // the text with its includes, as expanded
constexpr size_t maximumDefineBytes = 64u << 10; // one #define's value
constexpr size_t maximumDefines = 4096;
constexpr size_t maximumIncludedFiles = 1024;     // files read for one document, the instrument's own included
constexpr size_t maximumRegions = 100000;
constexpr size_t maximumRegionOpcodes = 1000000; // over all regions, inherited ones included

struct Line
{
    std::string text;
    std::string where;
};

bool isNameCharacter(char c)
{
    return std::isalnum((unsigned char) c) || c == '_';
}

// #define names ('$' and name characters) in a trie: the longest name at a
// '$' is found by one walk along the text's name characters, so expanding
// costs time linear in the text whatever the number of defines.
class Defines
{
public:
    size_t size() const { return values.size(); }

    // The text with every name replaced in one pass from left to right: a
    // replacement is not searched again, so expansion cannot run away.
    std::string expand(const std::string& text) const
    {
        if (values.empty() || text.find('$') == std::string::npos)
            return text;
        std::string out;
        out.reserve(text.size());
        const int dollar = child(0, '$');
        for (size_t at = 0; at < text.size();)
        {
            if (text[at] != '$')
            {
                const size_t next = std::min(text.find('$', at), text.size());
                out.append(text, at, next - at);
                at = next;
                continue;
            }
            if (at + 1 < text.size() && isNameCharacter(text[at + 1]))
            {
                // The longest name that the text spells from here ($NOTE2
                // before $NOTE); the walk stops at the first character that
                // is not a name character, which no later '$' walks again.
                int node = dollar, longestValue = -1;
                size_t length = 0, i = at + 1;
                for (; node >= 0 && i < text.size() && isNameCharacter(text[i]); ++i)
                {
                    node = child(node, text[i]);
                    if (node >= 0 && nodes[(size_t) node] >= 0)
                    {
                        longestValue = nodes[(size_t) node];
                        length = i + 1 - at;
                    }
                }
                if (longestValue >= 0)
                {
                    out += values[(size_t) longestValue];
                    at += length;
                    continue;
                }
            }
            out += text[at++];
        }
        return out;
    }

    // A name is '$' followed by name characters; false for any other.
    bool set(const std::string& name, const std::string& value)
    {
        if (name.size() < 2 || name[0] != '$' || ! std::all_of(name.begin() + 1, name.end(), isNameCharacter))
            return false;
        int node = 0;
        for (const char c : name)
        {
            int next = child(node, c);
            if (next < 0)
            {
                next = (int) nodes.size();
                nodes.push_back(-1);
                edges.emplace(key(node, c), next);
            }
            node = next;
        }
        if (nodes[(size_t) node] >= 0)
            values[(size_t) nodes[(size_t) node]] = value;
        else
        {
            nodes[(size_t) node] = (int) values.size();
            values.push_back(value);
        }
        return true;
    }

private:
    static uint64_t key(int node, char c) { return ((uint64_t) (uint32_t) node << 8) | (unsigned char) c; }
    int child(int node, char c) const
    {
        const auto found = edges.find(key(node, c));
        return found == edges.end() ? -1 : found->second;
    }

    std::vector<int> nodes { -1 };               // per node: its value's index, or -1; node 0 is the root
    std::unordered_map<uint64_t, int> edges;      // (node, character) -> node
    std::vector<std::string> values;
};

// What one document may read: include files in all, counted however often
// each is included (a few files including each other repeatedly would
// otherwise read millions of times within the depth limit).
struct ReadBudget
{
    size_t files = 0;
    size_t total = 0; // bytes of text, with includes and expanded defines
};

// Appends the file's lines to `lines` with #include files in place and
// #define names replaced; comments are removed.
bool expand(const juce::File& file, const juce::File& root, int depth, Defines& defines, std::vector<Line>& lines, ReadBudget& budget,
            std::string& error)
{
    size_t& total = budget.total;
    if (++budget.files > maximumIncludedFiles)
    {
        error = "the instrument reads more than " + std::to_string(maximumIncludedFiles) + " files with its #includes";
        return false;
    }
    if (depth > maximumIncludeDepth)
    {
        error = "#include nests deeper than " + std::to_string(maximumIncludeDepth) + " files at " + quotedInput(file.getFileName().toStdString());
        return false;
    }
    // Only regular files: a device would read forever, a FIFO wait forever.
    if (! platform::isRegularFile(file.getFullPathName().toStdString()) || file.getSize() > (juce::int64) maximumTextBytes)
    {
        error = "cannot read " + quotedInput(file.getFullPathName().toStdString()) + (file.exists() && ! platform::isRegularFile(file.getFullPathName().toStdString()) ? " (not a regular file)" : "");
        return false;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData(bytes) || bytes.getSize() > maximumTextBytes)
    {
        error = "cannot read " + quotedInput(file.getFullPathName().toStdString());
        return false;
    }
    // A NUL byte does not end the text: it reads as a space.
    std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    std::replace(text.begin(), text.end(), '\0', ' ');
    // Text that is not UTF-8 is taken as Latin-1 (as older Windows tools wrote
    // it), so every later step works on valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString(text.data(), (int) std::min<size_t>(text.size(), INT32_MAX)))
    {
        std::string converted;
        converted.reserve(text.size() * 2);
        for (const unsigned char c : text)
        {
            if (c < 0x80)
                converted += (char) c;
            else
            {
                converted += (char) (0xC0 | (c >> 6));
                converted += (char) (0x80 | (c & 0x3F));
            }
        }
        text.swap(converted);
    }
    total += text.size();
    if (total > maximumTextBytes)
    {
        error = "the instrument's text (with its includes) is larger than 64 MB";
        return false;
    }

    // Block comments may span lines: removed first, keeping the line breaks.
    for (size_t at = text.find("/*"); at != std::string::npos; at = text.find("/*", at))
    {
        const size_t end = text.find("*/", at + 2);
        const size_t stop = end == std::string::npos ? text.size() : end + 2;
        for (size_t i = at; i < stop; ++i)
            if (text[i] != '\n')
                text[i] = ' ';
        at = stop;
    }

    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        if (const size_t comment = line.find("//"); comment != std::string::npos)
            line.erase(comment);
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        // Only a directive's line is made into a text to take apart.
        const size_t first = line.find_first_not_of(" \t\r\f\v");
        const bool directive = first != std::string::npos && line[first] == '#';
        const auto trimmed = directive ? juce::String::fromUTF8(line.data(), (int) line.size()).trim() : juce::String();
        const std::string where = quotedInput(file.getFileName().toStdString()) + ":" + std::to_string(number);
        if (trimmed.startsWith("#define"))
        {
            const auto rest = trimmed.substring(7).trim();
            const auto name = rest.upToFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf("\t", false, false);
            if (name.startsWithChar('$'))
            {
                // A value may use the names defined before it.
                auto value = defines.expand(rest.substring(name.length()).trim().toStdString());
                if (value.size() > maximumDefineBytes || defines.size() >= maximumDefines)
                {
                    error = where + ": a #define longer than 64 KB, or more than 4096 of them";
                    return false;
                }
                // A name of other characters than letters, digits and '_' is
                // no name a '$' in the text could spell: it is not defined.
                defines.set(name.toStdString(), value);
            }
            continue;
        }
        if (trimmed.startsWith("#include"))
        {
            const auto name = trimmed.fromFirstOccurrenceOf("\"", false, false).upToLastOccurrenceOf("\"", false, false);
            // Included files are found from the instrument's own folder.
            const auto included = root.getParentDirectory().getChildFile(name.replaceCharacter('\\', '/'));
            if (name.isEmpty() || ! expand(included, root, depth + 1, defines, lines, budget, error))
            {
                if (error.empty())
                    error = where + ": #include names no file";
                return false;
            }
            continue;
        }
        auto expanded = defines.expand(line);
        total += expanded.size() > line.size() ? expanded.size() - line.size() : 0;
        if (total > maximumTextBytes)
        {
            error = "the instrument's text (with its includes and defines) is larger than 64 MB";
            return false;
        }
        lines.push_back({ std::move(expanded), where });
    }
    return true;
}

} // namespace

int sfzKey(const std::string& text)
{
    const auto trimmed = juce::String(text).trim().toLowerCase();
    if (trimmed.isEmpty())
        return -1;
    if (trimmed.containsOnly("0123456789-"))
    {
        if (trimmed.length() > 4)
            return -1;
        const int value = trimmed.getIntValue();
        return value >= 0 && value <= 127 ? value : -1;
    }
    static const int steps[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const auto letter = trimmed[0];
    if (letter < 'a' || letter > 'g')
        return -1;
    int key = steps[letter - 'a'];
    int at = 1;
    if (trimmed[at] == '#')
        ++key, ++at;
    else if (trimmed[at] == 'b')
        --key, ++at;
    const auto octave = trimmed.substring(at);
    if (octave.isEmpty() || ! octave.containsOnly("0123456789-") || octave.length() > 3)
        return -1;
    key += (octave.getIntValue() + 1) * 12; // c4 = 60
    return key >= 0 && key <= 127 ? key : -1;
}

bool readSfzDocument(const juce::File& file, SfzDocument& document, std::string& error)
{
    std::vector<Line> lines;
    Defines defines;
    ReadBudget budget;
    if (! expand(file, file, 0, defines, lines, budget, error))
        return false;

    enum class Section { none, control, global, master, group, region, other } section = Section::none;
    std::map<std::string, std::string> global, master, group;
    SfzRegion* region = nullptr;
    int groupOrdinal = 0;
    size_t opcodeCount = 0;
    auto target = [&]() -> std::map<std::string, std::string>*
    {
        switch (section)
        {
            case Section::control: return &document.control;
            case Section::global: return &global;
            case Section::master: return &master;
            case Section::group: return &group;
            case Section::region: return region != nullptr ? &region->opcodes : nullptr;
            default: return nullptr;
        }
    };

    for (const auto& [text, where] : lines)
    {
        size_t at = 0;
        while (at < text.size())
        {
            if (std::isspace((unsigned char) text[at]))
            {
                ++at;
                continue;
            }
            if (text[at] == '<')
            {
                const size_t close = text.find('>', at);
                if (close == std::string::npos)
                {
                    error = where + ": a header without its '>' (column " + std::to_string(at + 1) + ")";
                    return false;
                }
                const std::string header = juce::String(text.substr(at + 1, close - at - 1)).trim().toLowerCase().toStdString();
                at = close + 1;
                region = nullptr;
                if (header == "control")
                    section = Section::control;
                else if (header == "global")
                {
                    section = Section::global;
                    global.clear();
                    master.clear();
                    group.clear();
                    ++groupOrdinal;
                }
                else if (header == "master")
                {
                    section = Section::master;
                    master.clear();
                    group.clear();
                    ++groupOrdinal;
                }
                else if (header == "group")
                {
                    section = Section::group;
                    group.clear();
                    ++groupOrdinal;
                }
                else if (header == "region")
                {
                    section = Section::region;
                    // A region starts with what its <global>, <master> and
                    // <group> set, the nearer header winning.
                    if (document.regions.size() >= maximumRegions || opcodeCount > maximumRegionOpcodes)
                    {
                        error = where + ": more than " + std::to_string(maximumRegions) + " regions or "
                                + std::to_string(maximumRegionOpcodes) + " opcodes over all regions";
                        return false;
                    }
                    SfzRegion fresh;
                    for (const auto* inherited : { &global, &master, &group })
                        for (const auto& [name, value] : *inherited)
                            fresh.opcodes[name] = value;
                    fresh.group = groupOrdinal;
                    fresh.where = where;
                    opcodeCount += fresh.opcodes.size();
                    document.regions.push_back(std::move(fresh));
                    region = &document.regions.back();
                }
                else
                {
                    section = Section::other;
                    ++document.ignoredHeaders["<" + header + ">"];
                }
                continue;
            }
            // name=value; the value runs to the next name= or header on the line
            // (sample paths may hold spaces).
            size_t nameEnd = at;
            while (nameEnd < text.size() && isNameCharacter(text[nameEnd]))
                ++nameEnd;
            if (nameEnd == at || nameEnd >= text.size() || text[nameEnd] != '=')
            {
                error = where + ": cannot read the text at column " + std::to_string(at + 1) + " (not name=value or a <header>)";
                return false;
            }
            const std::string name = juce::String(text.substr(at, nameEnd - at)).toLowerCase().toStdString();
            size_t valueEnd = nameEnd + 1;
            size_t next = text.size();
            for (size_t i = valueEnd; i < text.size(); ++i)
            {
                if (text[i] == '<')
                {
                    next = i;
                    break;
                }
                if (std::isspace((unsigned char) text[i]))
                {
                    size_t j = i;
                    while (j < text.size() && std::isspace((unsigned char) text[j]))
                        ++j;
                    size_t k = j;
                    while (k < text.size() && isNameCharacter(text[k]))
                        ++k;
                    if (j < text.size() && (text[j] == '<' || (k > j && k < text.size() && text[k] == '=')))
                    {
                        next = i;
                        break;
                    }
                    // The rest of the run cannot start a name either: each
                    // character of the line is looked at a bounded number of times.
                    i = (k > j ? k : j) - 1;
                }
            }
            valueEnd = next;
            const std::string value = juce::String(text.substr(nameEnd + 1, valueEnd - nameEnd - 1)).trim().toStdString();
            if (auto* opcodes = target())
                (*opcodes)[name] = value;
            at = valueEnd;
        }
    }
    return true;
}
