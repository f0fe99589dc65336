/*
 * Turns a folder of recordings into zones with key ranges, velocity ranges and round robins, then
 * prints them as a table or builds a JSON manifest from them. Data runs one way: walk the folders,
 * read each name, settle the root key, assign velocity layers, drop clashes, split the keyboard.
 * The order matters, since clashes are judged by the layer numbers and key ranges need distinct
 * root keys. Files that cannot be used go to `skipped`, undecidable ones to `problems` and choices
 * made to `notes`, so a true result does not mean that every file was mapped.
 */
#include "SampleFolderMap.h"

#include "ImportedSample.h"
#include "PitchDetector.h"
#include "QuotedInput.h"
#include "RecordFields.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace
{
constexpr int maximumDepth = 4;             // folders below the one given
constexpr int maximumNameBytes = 1024;      // of a path relative to the folder
constexpr double detectionSeconds = 3.0;    // read for a pitch, at most

// What a file's name says.
struct NameReading
{
    // Empty when the name states no key; mapSampleFolder then turns to the sampler chunk and the
    // recording itself.
    std::optional<int> note;
    // The conventions a name can use for its layer: "v2" is an ordinal, "vel100" a value and "mf"
    // a dynamic. Their numbers lie on different scales, so assignLayers does not mix them.
    enum class Layer { none, ordinal, value, dynamic } layerKind = Layer::none;
    int layerValue = 0;
    int roundRobin = 1;
    bool release = false;
    std::string ambiguity; // why the name cannot be read, when it cannot
};

// Three digits at most, which keeps atoi far from overflow and makes readName pass over longer
// numbers such as "44100".
bool isDigits(const std::string& s) { return ! s.empty() && s.size() <= 3 && std::all_of(s.begin(), s.end(), ::isdigit); }

// A note name: letter, optional sharp or flat, octave (-1 ... 9); the MIDI
// note or nothing.
std::optional<int> noteName(const std::string& token, int middleCOctave)
{
    // Expects lower case, which readName provides. A single letter is refused, so "f" on its own
    // stays free to be read as a dynamic.
    if (token.size() < 2 || token[0] < 'a' || token[0] > 'g')
        return std::nullopt;
    static const int semitones[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    int note = semitones[token[0] - 'a'];
    size_t at = 1;
    // The length test needs a character left over for the octave: "bb3" is B flat 3, while "bb"
    // has no octave and is no note.
    if (token.size() > 2 && (token[1] == '#' || token[1] == 's' || token[1] == 'b'))
    {
        note += token[1] == 'b' ? -1 : 1;
        at = 2;
    }
    const std::string octave = token.substr(at);
    int value;
    // "m1" is what readName makes of "-1", because a minus would otherwise split the token.
    if (octave == "-1" || octave == "m1")
        value = -1;
    else if (octave.size() == 1 && std::isdigit((unsigned char) octave[0]))
        value = octave[0] - '0';
    else
        return std::nullopt;
    // With middleCOctave 4, "a4" gives 60 + 0 + 9 = 69. The octave belongs to the letter, not to
    // the sounding pitch, so "cb4" gives 59 and "b#4" gives 72.
    const int midi = 60 + (value - middleCOctave) * 12 + note;
    if (midi < 0 || midi > 127)
        return std::nullopt;
    return midi;
}

// Zero means that the token is no dynamic, which lets readName use the result as a condition. The
// levels serve for ordering alone: a set with just "p" and "f" still becomes layers 0 and 1.
int dynamicLevel(const std::string& token)
{
    static const std::map<std::string, int> levels { { "ppp", 1 }, { "pp", 2 }, { "p", 3 }, { "mp", 4 },
                                                     { "mf", 5 }, { "f", 6 }, { "ff", 7 }, { "fff", 8 } };
    const auto found = levels.find(token);
    return found == levels.end() ? 0 : found->second;
}

NameReading readName(const juce::String& baseName, int middleCOctave)
{
    // A minus before an octave of -1 belongs to the note, not between tokens.
    std::string text = baseName.toLowerCase().toStdString();
    // Without this "c-1" would split into "c" and "1" and be taken for key 1. The 1 must not be
    // followed by another digit, so "c-12" still splits, and the second test lets an accidental
    // stand between letter and minus, as in "c#-1".
    for (size_t i = 1; i + 2 < text.size() + 1; ++i)
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '1' && (i + 2 == text.size() || ! std::isdigit((unsigned char) text[i + 2]))
            && (std::strchr("abcdefg", text[i - 1]) != nullptr || ((text[i - 1] == '#' || text[i - 1] == 'b' || text[i - 1] == 's') && i >= 2 && std::strchr("abcdefg", text[i - 2]) != nullptr)))
            text[i] = 'm';

    std::vector<std::string> tokens;
    std::string current;
    for (const char c : text)
    {
        // The sharp sign is not a separator, so "c#4" stays one token.
        if (std::strchr(" _-.,()[]{}+", c) != nullptr)
        {
            if (! current.empty())
                tokens.push_back(current);
            current.clear();
        }
        else
            current += c;
    }
    if (! current.empty())
        tokens.push_back(current);

    NameReading r;
    std::vector<int> notes, numbers;
    // A second layer token makes the name ambiguous even if both could agree, as in "v1_mf".
    // Reading goes on, but mapSampleFolder drops any candidate with an ambiguity, so the values
    // left in the reading do not matter.
    auto setLayer = [&](NameReading::Layer kind, int value)
    {
        if (r.layerKind != NameReading::Layer::none)
            r.ambiguity = "names two velocity layers";
        r.layerKind = kind;
        r.layerValue = value;
    };
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string& t = tokens[i];
        // Lets a keyword and its number be separate tokens. The branches that use it advance `i`
        // past the number, or it would be collected as a possible key: "60_rr_2" would then hold
        // two numbers and be refused instead of giving key 60, round robin 2.
        const bool numberFollows = i + 1 < tokens.size() && isDigits(tokens[i + 1]);
        auto numberAfter = [&](size_t prefix) { return std::atoi(t.c_str() + prefix); };
        if (auto note = noteName(t, middleCOctave))
            notes.push_back(*note);
        else if (isDigits(t))
            numbers.push_back(std::atoi(t.c_str()));
        else if (t.rfind("rr", 0) == 0 && isDigits(t.substr(2)))
            r.roundRobin = numberAfter(2);
        else if (t == "rr" && numberFollows)
            r.roundRobin = std::atoi(tokens[++i].c_str());
        else if (t.rfind("velocity", 0) == 0 && isDigits(t.substr(8)))
            setLayer(NameReading::Layer::value, numberAfter(8));
        else if (t.rfind("vel", 0) == 0 && isDigits(t.substr(3)))
            setLayer(NameReading::Layer::value, numberAfter(3));
        else if ((t == "vel" || t == "velocity") && numberFollows)
            setLayer(NameReading::Layer::value, std::atoi(tokens[++i].c_str()));
        else if ((t.rfind("vl", 0) == 0 && isDigits(t.substr(2))) || (t[0] == 'v' && isDigits(t.substr(1))))
            setLayer(NameReading::Layer::ordinal, numberAfter(t[1] == 'l' ? 2 : 1));
        else if (const int level = dynamicLevel(t))
            setLayer(NameReading::Layer::dynamic, level);
        else if (t == "rel" || t == "release")
            r.release = true;
    }
    // A note name outranks bare numbers, so "01_c4" is read as c4, and the same note named twice
    // is accepted. A lone number counts as a MIDI key up to 127; a larger one is ignored and
    // leaves the note empty.
    if (notes.size() > 1 && std::any_of(notes.begin(), notes.end(), [&](int n) { return n != notes[0]; }))
        r.ambiguity = "names more than one note";
    else if (! notes.empty())
        r.note = notes[0];
    else if (numbers.size() == 1 && numbers[0] <= 127)
        r.note = numbers[0];
    else if (numbers.size() > 1)
        r.ambiguity = "holds more than one number and no note name";
    // Ordinals need no range check because just their order is used, while a velocity value
    // becomes the edge of a range.
    if (r.layerKind == NameReading::Layer::value && (r.layerValue < 1 || r.layerValue > 127))
        r.ambiguity = "names a velocity outside 1-127";
    if (r.roundRobin < 1 || r.roundRobin > 128)
        r.ambiguity = "names a round robin outside 1-128";
    return r;
}

bool isAudioName(const juce::File& f)
{
    return f.hasFileExtension("wav;wave;aif;aiff;flac");
}

// The files of the folder, depth first in name order, with a line for each
// entry left out.
bool collect(const juce::File& root, const juce::File& folder, int depth, const FolderMapOptions& options,
             std::vector<juce::File>& files, int& seen, FolderMap& map, std::string& error)
{
    auto entries = folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    // Natural order puts "2" before "10". The order is kept through to clash handling, where it
    // decides which file is the first.
    std::sort(entries.begin(), entries.end(), [](const juce::File& a, const juce::File& b) { return a.getFileName().compareNatural(b.getFileName()) < 0; });
    for (const auto& entry : entries)
    {
        // `seen` is shared by the whole recursion and counts entries of every kind, so a tree full
        // of unrelated files is bounded too: with maximumFiles at 1000 the walk fails at entry
        // 4001.
        if (++seen > options.maximumFiles * 4)
        {
            error = "the folder holds more than " + std::to_string(options.maximumFiles * 4) + " entries; map a smaller folder";
            return false;
        }
        const auto relative = entry.getRelativePathFrom(root).replaceCharacter('\\', '/');
        const auto shown = quotedInput(relative.toStdString().substr(0, 200));
        // Tested before isDirectory, since a link to a parent folder would otherwise send the
        // recursion round in circles.
        if (entry.isSymbolicLink())
        {
            map.skipped.push_back(shown + ": a link, not followed");
            continue;
        }
        if (relative.getNumBytesAsUTF8() > (size_t) maximumNameBytes)
        {
            map.skipped.push_back(shown + "...: a name longer than " + std::to_string(maximumNameBytes) + " bytes");
            continue;
        }
        if (entry.isDirectory())
        {
            // The folder given is depth 0, so files in a/b/c/d are still collected and a folder
            // inside d is reported and passed over.
            if (depth >= maximumDepth)
                map.skipped.push_back(shown + ": more than " + std::to_string(maximumDepth) + " folders deep");
            else if (! collect(root, entry, depth + 1, options, files, seen, map, error))
                return false;
            continue;
        }
        if (! isAudioName(entry))
            continue; // the manifest, pictures, notes: not samples
        if (! platform::isRegularFile(entry.getFullPathName().toStdString()))
        {
            map.skipped.push_back(shown + ": not a regular file");
            continue;
        }
        if ((int) files.size() >= options.maximumFiles)
        {
            error = "the folder holds more than " + std::to_string(options.maximumFiles) + " samples; map a smaller folder";
            return false;
        }
        files.push_back(entry);
    }
    return true;
}

// Keeps the sample next to what its name said, because assignLayers needs the layer convention and
// value until it has turned them into a range.
struct Candidate
{
    MappedSample sample;
    NameReading reading;
};

// The first seconds of a sample, mixed to one channel.
std::vector<float> openingFrames(ImportedSample& source)
{
    std::vector<float> mono;
    const size_t wanted = (size_t) (detectionSeconds * source.sampleRate());
    const int channels = source.channels();
    std::string ignored;
    // The callback returns false once enough frames are held, which ends the read early. A read
    // error is not reported: detectPitch finds no pitch in too few frames, and the caller then
    // skips the file.
    source.read([&](const int32_t* frames, size_t count)
    {
        for (size_t f = 0; f < count && mono.size() < wanted; ++f)
        {
            double sum = 0.0;
            // Dividing by 2^31 brings full-scale 32-bit values into -1 to 1; averaging the
            // channels keeps the mix in that range.
            for (int c = 0; c < channels; ++c)
                sum += frames[f * (size_t) channels + (size_t) c] / 2147483648.0;
            mono.push_back((float) (sum / channels));
        }
        return mono.size() < wanted; // enough: stop reading
    }, INT64_MAX / 4, ignored);
    return mono;
}

juce::String describeLayer(const NameReading& r)
{
    switch (r.layerKind)
    {
        case NameReading::Layer::ordinal: return "v" + juce::String(r.layerValue);
        case NameReading::Layer::value: return "vel" + juce::String(r.layerValue);
        case NameReading::Layer::dynamic: return "a dynamic";
        case NameReading::Layer::none: break;
    }
    return "no layer";
}
// Velocity ranges for samples of one trigger. Samples
// that name no layer where others do, or another convention, become problems.
void assignLayers(std::vector<Candidate>& candidates, FolderMap& map)
{
    std::set<NameReading::Layer> kinds;
    for (const auto& c : candidates)
        kinds.insert(c.reading.layerKind);
    // False just when no sample names a layer. An empty list counts as layered, which is harmless
    // because the loops do not run and `byValue` tests for emptiness before it looks at the first
    // candidate.
    const bool layered = kinds.size() > 1 || kinds.count(NameReading::Layer::none) == 0;
    std::vector<int> values;
    if (layered)
    {
        // When several conventions are present, the one declared first in the enum is kept,
        // whatever the number of files using each: a single "v1" among many "vel" names turns the
        // "vel" files into problems.
        std::set<NameReading::Layer> named(kinds);
        named.erase(NameReading::Layer::none);
        std::vector<Candidate> kept;
        for (auto& c : candidates)
        {
            const auto shown = quotedInput(c.sample.name.toStdString());
            if (c.reading.layerKind == NameReading::Layer::none)
                map.problems.push_back(shown + ": names no velocity layer, where the other samples do");
            else if (named.size() > 1 && c.reading.layerKind != *named.begin())
                map.problems.push_back(shown + ": names its layer as " + describeLayer(c.reading).toStdString()
                                       + ", where other samples use another convention");
            else
                kept.push_back(std::move(c));
        }
        candidates = std::move(kept);
        // Distinct values become ranks, so v1, v3 and v7 are layers 0, 1 and 2. They are gathered
        // over all keys, not key by key: a key that has just v3 still gets the middle range alone.
        std::set<int> distinct;
        for (const auto& c : candidates)
            distinct.insert(c.reading.layerValue);
        values.assign(distinct.begin(), distinct.end());
    }
    const int layers = std::max<int>(1, (int) values.size());
    const bool byValue = ! candidates.empty() && candidates[0].reading.layerKind == NameReading::Layer::value;
    // Decides whether the numbers name the upper or the lower edge of their layers. A highest
    // value of 127 or a lowest above 1 means upper edges, as in 64 and 127; 1 and 64 are lower
    // edges.
    const bool valuesAreTops = byValue && (values.back() == 127 || values.front() > 1);
    for (auto& c : candidates)
    {
        auto& s = c.sample;
        s.layer = layered ? (int) (std::lower_bound(values.begin(), values.end(), c.reading.layerValue) - values.begin()) : 0;
        if (! layered)
            s.lowVelocity = 0, s.highVelocity = 127;
        else if (! byValue)
        {
            // Splits the velocities evenly, with integer division on both edges so that neighbours
            // meet without gap or overlap: three layers give 0-42, 43-84 and 85-127.
            s.lowVelocity = s.layer == 0 ? 0 : s.layer * 127 / layers + 1;
            s.highVelocity = (s.layer + 1) * 127 / layers;
        }
        else if (valuesAreTops)
        {
            // Each layer begins one above the top of the layer below: 40, 80 and 127 give 0-40,
            // 41-80 and 81-127. The last is stretched to 127 even if its name says less.
            s.lowVelocity = s.layer == 0 ? 0 : values[(size_t) s.layer - 1] + 1;
            s.highVelocity = s.layer + 1 == layers ? 127 : values[(size_t) s.layer];
        }
        else
        {
            // Each layer ends one below the start of the next: 1, 50 and 100 give 0-49, 50-99 and
            // 100-127.
            s.lowVelocity = s.layer == 0 ? 0 : values[(size_t) s.layer];
            s.highVelocity = s.layer + 1 == layers ? 127 : values[(size_t) s.layer + 1] - 1;
        }
    }
}
} // namespace

bool mapSampleFolder(const juce::File& folder, const FolderMapOptions& options, FolderMap& map, std::string& error)
{
    // Clears the results of an earlier call. When the walk fails the map can already hold
    // `skipped` lines, but no samples, as those are added at the very end.
    map = FolderMap();
    if (! folder.isDirectory())
    {
        error = "not a folder: " + quotedInput(folder.getFullPathName().toStdString());
        return false;
    }
    std::vector<juce::File> files;
    int seen = 0;
    if (! collect(folder, folder, 0, options, files, seen, map, error))
        return false;

    std::vector<Candidate> candidates;
    for (const auto& file : files)
    {
        Candidate c;
        c.sample.file = file;
        c.sample.name = file.getRelativePathFrom(folder).replaceCharacter('\\', '/');
        const auto shown = quotedInput(c.sample.name.toStdString());
        ImportedSample source;
        std::string why;
        if (! source.open(file, why))
        {
            map.skipped.push_back(shown + ": not audio this tool reads");
            continue;
        }
        c.sample.channels = source.channels();
        c.sample.sampleRate = source.sampleRate();
        c.sample.bitsPerSample = source.bitsPerSample();
        c.sample.frames = source.declaredFrames();
        c.reading = readName(file.getFileNameWithoutExtension(), options.middleCOctave);
        // Dropped before layers and key ranges are worked out, so an unreadable name does not
        // shift the zones of its neighbours.
        if (! c.reading.ambiguity.empty())
        {
            map.problems.push_back(shown + ": the name " + c.reading.ambiguity);
            continue;
        }
        // The name wins over the sampler chunk, and the pitch is measured last because it means
        // reading audio. A chunk note outside 0-127 is passed over in favour of the measurement.
        if (c.reading.note)
        {
            c.sample.rootKey = *c.reading.note;
            c.sample.rootFrom = MappedSample::RootFrom::name;
            if (source.unityNote >= 0 && source.unityNote != *c.reading.note)
                map.notes.push_back(shown + ": the name gives key " + std::to_string(*c.reading.note) + ", its sampler chunk "
                                    + std::to_string(source.unityNote) + "; the name is taken");
        }
        else if (source.unityNote >= 0 && source.unityNote <= 127)
        {
            c.sample.rootKey = source.unityNote;
            c.sample.rootFrom = MappedSample::RootFrom::samplerChunk;
        }
        else
        {
            const auto pitch = detectPitch(openingFrames(source), source.sampleRate());
            if (! pitch.found || pitch.midiNote < -0.5 || pitch.midiNote > 127.49)
            {
                map.skipped.push_back(shown + ": names no note and no pitch could be found in it; left out");
                continue;
            }
            c.sample.rootFrom = MappedSample::RootFrom::pitch;
            // The nearest key is taken and the rest becomes tuning: a measured 69.2 gives key 69
            // and -20 cents, 68.7 gives key 69 and +30 cents.
            c.sample.rootKey = (int) std::lround(pitch.midiNote);
            // The zone plays the key's pitch: tuned by the cents the recording is off it.
            c.sample.fineTuneCents = (float) ((c.sample.rootKey - pitch.midiNote) * 100.0);
            c.sample.detectedHz = pitch.hz;
            c.sample.confidence = pitch.confidence;
        }
        c.sample.release = c.reading.release;
        // Names count round robins from 1, the map from 0; readName has already refused values
        // below 1.
        c.sample.roundRobin = c.reading.roundRobin - 1;
        candidates.push_back(std::move(c));
    }

    // Velocity layers, for notes and release samples apart: one convention
    // for each.
    std::vector<Candidate> assigned;
    // Taken together, notes in three layers and a release set without layers would count as
    // inconsistent, and the release samples would be reported as problems.
    for (const bool release : { false, true })
    {
        std::vector<Candidate> part;
        for (auto& c : candidates)
            if (c.sample.release == release)
                part.push_back(std::move(c));
        assignLayers(part, map);
        for (auto& c : part)
            assigned.push_back(std::move(c));
    }
    candidates = std::move(assigned);

    // Clashes: two files on one key of one layer, round robin and trigger.
    std::map<std::tuple<bool, int, int, int>, std::vector<Candidate*>> sets;
    // Holds pointers into `candidates`, so that vector must not grow, shrink or be reordered until
    // the columns have been built.
    for (auto& c : candidates)
        sets[{ c.sample.release, c.sample.layer, c.sample.roundRobin, c.sample.rootKey }].push_back(&c);
    std::set<const Candidate*> dropped;
    for (const auto& [key, clash] : sets)
        if (clash.size() > 1)
        {
            juce::StringArray names;
            for (const auto* c : clash)
                names.add(quotedInput(c->sample.name.toStdString()));
            const auto line = "clash: " + names.joinIntoString(", ").toStdString() + " all map to key " + std::to_string(std::get<3>(key))
                              + ", layer " + std::to_string(std::get<1>(key) + 1) + ", round robin " + std::to_string(std::get<2>(key) + 1)
                              + (std::get<0>(key) ? " (release)" : "");
            if (options.takeFirst)
                map.notes.push_back(line + "; the first is taken");
            else
                map.problems.push_back(line);
            // The extra files are dropped even when the clash is reported as a problem. This
            // leaves one sample for each key in a column, on which the range split below relies.
            for (size_t i = 1; i < clash.size(); ++i)
                dropped.insert(clash[i]);
        }

    // Key ranges: halfway to the neighbours of the same layer, round robin and trigger.
    std::map<std::tuple<bool, int, int>, std::vector<MappedSample>> columns;
    for (const auto& c : candidates)
        if (dropped.count(&c) == 0)
            columns[{ c.sample.release, c.sample.layer, c.sample.roundRobin }].push_back(c.sample);
    int lastRound = 0;
    for (auto& [key, column] : columns)
    {
        std::sort(column.begin(), column.end(), [](const MappedSample& a, const MappedSample& b) { return a.rootKey < b.rootKey; });
        for (size_t i = 0; i < column.size(); ++i)
        {
            // Depends on the sort and on the previous zone's highKey being set already. Roots 60
            // and 65 give 0-62 and 63-127, as 60 + 5 / 2 = 62; roots 60 and 61 meet at 60 and 61,
            // so a zone always contains its own root. The outer zones reach to the ends of the
            // keyboard.
            column[i].lowKey = i == 0 ? 0 : column[i - 1].highKey + 1;
            column[i].highKey = i + 1 == column.size() ? 127 : column[i].rootKey + (column[i + 1].rootKey - column[i].rootKey) / 2;
        }
        lastRound = std::max(lastRound, std::get<2>(key));
    }
    map.roundRobins = lastRound > 0;

    // The engine's round robin starts on a key's second zone: the last round
    // goes first, so that a key's first note plays round robin 1.
    std::vector<int> rounds;
    // With three rounds the order becomes 2, 0, 1; with a single one the loop below adds just 0.
    if (lastRound > 0)
        rounds.push_back(lastRound);
    for (int round = 0; round < std::max(1, lastRound); ++round)
        rounds.push_back(round);
    // Zones are emitted round by round rather than key by key, which gives every key its rounds in
    // that same order. Notes come before release samples, and a round without columns adds
    // nothing.
    for (const bool release : { false, true })
        for (const int round : rounds)
            for (const auto& [key, column] : columns)
                if (std::get<0>(key) == release && std::get<2>(key) == round)
                    map.samples.insert(map.samples.end(), column.begin(), column.end());
    return true;
}

std::string mappingTable(const FolderMap& map)
{
    std::string out;
    int width = 6;
    // Width is capped at 60 and longer names are cut to match when printed, so the columns stay
    // aligned.
    for (const auto& s : map.samples)
        width = std::max(width, std::min(60, (int) s.name.length()));
    auto pad = [](juce::String text, int w) { return text.paddedRight(' ', w) + "  "; };
    out += (pad("sample", width) + pad("root", 4) + pad("keys", 7) + pad("vel", 7) + pad("rr", 3) + pad("trigger", 7) + "root from\n").toStdString();
    for (const auto& s : map.samples)
    {
        juce::String from;
        switch (s.rootFrom)
        {
            case MappedSample::RootFrom::name: from = "name"; break;
            case MappedSample::RootFrom::samplerChunk: from = "sampler chunk"; break;
            case MappedSample::RootFrom::pitch:
                // fineTuneCents is the correction, so its sign is turned to show how far off the
                // recording is: a tuning of -20 prints as 20.0 cents.
                from = "pitch " + juce::String(s.detectedHz, 1) + " Hz (" + juce::String(-s.fineTuneCents, 1) + " cents), confidence "
                       + juce::String(s.confidence, 2);
                break;
        }
        out += (pad(s.name.substring(0, 60), width) + pad(juce::String(s.rootKey), 4) + pad(juce::String(s.lowKey) + "-" + juce::String(s.highKey), 7)
                + pad(juce::String(s.lowVelocity) + "-" + juce::String(s.highVelocity), 7) + pad(juce::String(s.roundRobin + 1), 3)
                + pad(s.release ? "release" : "note", 7) + from + "\n").toStdString();
    }
    return out;
}

juce::var manifestFor(const FolderMap& map, const juce::File& manifestFolder, const juce::String& name)
{
    // The var on the next line takes shared ownership of the object; `root` is just a handle for
    // filling it and stays valid while `manifest` lives.
    auto* root = new juce::DynamicObject();
    juce::var manifest(root);
    root->setProperty("name", name);
    root->setProperty("colour", "ff3b6e8f");

    uint64_t bytes = 0;
    // Estimates the size at two bytes per value, whatever the bit depth of the files. Streaming is
    // switched on above 256 MiB: 67108864 stereo frames come to exactly that and leave it off.
    for (const auto& s : map.samples)
        bytes += (uint64_t) std::max<int64_t>(0, s.frames) * (uint64_t) s.channels * 2;
    auto* instrument = new juce::DynamicObject();
    instrument->setProperty("diskStreaming", bytes > (uint64_t { 256 } << 20) ? 1 : 0);
    root->setProperty("instrument", instrument);

    juce::Array<juce::var> groups;
    for (const bool release : { false, true })
    {
        juce::Array<juce::var> zones;
        for (const auto& s : map.samples)
        {
            if (s.release != release)
                continue;
            auto* zone = new juce::DynamicObject();
            // Relative to the folder passed in, so the manifest has to be saved there for the
            // paths to resolve.
            zone->setProperty("sample", s.file.getRelativePathFrom(manifestFolder).replaceCharacter('\\', '/'));
            zone->setProperty("rootKey", s.rootKey);
            zone->setProperty("lowKey", s.lowKey);
            zone->setProperty("highKey", s.highKey);
            zone->setProperty("lowVelocity", s.lowVelocity);
            zone->setProperty("highVelocity", s.highVelocity);
            // Left out when there is no tuning, and otherwise kept to a tenth of a cent: -12.34 is
            // written as -12.3.
            if (s.fineTuneCents != 0.0f)
                zone->setProperty("fineTuneCents", std::round(s.fineTuneCents * 10.0f) / 10.0f);
            zones.add(zone);
        }
        // A trigger without samples gets no group, so a map without samples yields an empty
        // `groups` array.
        if (zones.isEmpty())
            continue;
        auto* group = new juce::DynamicObject();
        group->setProperty("name", release ? "Release" : "Notes");
        group->setProperty("active", 1);
        // The flag covers the whole map: round robins among the release samples set it for the
        // notes group as well.
        group->setProperty("playback", map.roundRobins ? 1 : 0);
        if (release)
            group->setProperty("releaseTrigger", 1);
        group->setProperty("zones", zones);
        groups.add(group);
    }
    root->setProperty("groups", groups);
    return manifest;
}
