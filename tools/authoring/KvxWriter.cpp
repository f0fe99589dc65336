/*
 * Writes an instrument description to disk: header, texts, record, picture, layout, list, then the
 * groups with their zones. writeKvx first refuses what cannot be stored, then sends the fields
 * through Output, whose ok flag remembers a failure, so the result is checked once at the end. The
 * bytes go to a side file that replaces the target only when it is complete.
 */
#include "KvxWriter.h"

#include "BuiltInLayout.h"
#include "InstrumentFileLimits.h"
#include "KWaveFile.h"
#include "platform/Platform.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

// A fresh description holds the default record and the built-in layout, which readManifestObject
// relies on for keys a manifest leaves out.
KvxDescription::KvxDescription()
{
    setInstrumentDefaults(record);
    layout = std::string(builtInLayout());
}

namespace
{
class Output
{
public:
    explicit Output(std::FILE* f) : file(f) {}
    // Once a write fails, ok stays false and later calls write nothing.
    void bytes(const void* data, size_t count) { ok = ok && std::fwrite(data, 1, count, file) == count; }
    // Up to the first NUL, which ends a string in the file.
    void string(const std::string& text) { bytes(text.c_str(), std::strlen(text.c_str()) + 1); }
    void int32(int32_t value)
    {
        // Least significant byte first on any machine: 200 is stored as C8 00 00 00.
        const uint8_t b[4] = { (uint8_t) value, (uint8_t) (value >> 8), (uint8_t) (value >> 16), (uint8_t) (value >> 24) };
        bytes(b, 4);
    }

    std::FILE* file;
    bool ok = true;
};
} // namespace

namespace
{
// A text cut to what the reader accepts, at a character boundary.
std::string limitedText(const std::string& text)
{
    if (text.size() <= InstrumentFileLimits::maxTextBytes)
        return text;
    size_t end = InstrumentFileLimits::maxTextBytes;
    // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's lead byte: a two-byte character across the limit is dropped whole, leaving the
    // text one byte short of it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // not inside a UTF-8 sequence
    return text.substr(0, end);
}
} // namespace

bool writeKvx(const std::string& path, const KvxDescription& d, std::string& error)
{
    // What the reader would refuse is cut to its limits (names and texts) or
    // not written at all (a reference cut short would name another file).
    for (const auto& group : d.groups)
        for (const auto& zone : group.zones)
            if (zone.reference.size() > InstrumentFileLimits::maxTextBytes)
            {
                error = "a sample reference is longer than " + std::to_string(InstrumentFileLimits::maxTextBytes) + " bytes";
                return false;
            }
    if (d.layout.size() > InstrumentFileLimits::maxLayoutBytes || d.image.size() > (size_t) INT32_MAX)
    {
        error = "the layout or the picture is larger than an instrument file can hold";
        return false;
    }

    const std::string partial = path + ".part";
    std::FILE* file = platform::openForWriting(partial);
    if (file == nullptr)
    {
        error = "cannot write " + path;
        return false;
    }

    Output out(file);
    out.bytes("KVX ", 4);
    out.int32(d.version);
    const uint8_t embedded = d.samplesEmbedded ? 1 : 0;
    out.bytes(&embedded, 1);
    out.string(limitedText(d.name));
    out.string(limitedText(d.vendor));
    // The record goes out as it lies in memory, so its member order, sizes and padding are part of
    // the file format.
    out.bytes(&d.record, sizeof d.record);
    out.string(limitedText(d.info));
    out.int32((int32_t) d.image.size());
    out.bytes(d.image.data(), d.image.size());
    out.string(d.layout);
    out.int32((int32_t) d.list.size());
    for (const auto& text : d.list)
        out.string(limitedText(text));

    std::set<std::string> blocksWritten;
    const int32_t storageKind = d.record.storedStream16Bit != 0 ? 2 : 4;
    out.int32((int32_t) d.groups.size());
    for (const auto& group : d.groups)
    {
        out.string(limitedText(group.name));
        out.bytes(&group.record, sizeof group.record);
        out.int32((int32_t) group.zones.size());
        for (const auto& zone : group.zones)
        {
            out.string(zone.reference);
            // insert() reports true only for a reference not seen before: zones using a, b, a
            // write two blocks. References are compared by their exact text.
            if (d.samplesEmbedded && blocksWritten.insert(zone.reference).second)
            {
                if (! zone.rawBlock.empty())
                {
                    out.bytes(zone.rawBlock.data(), zone.rawBlock.size());
                }
                else
                {
                    KWaveFile source;
                    std::fflush(file);
                    if (! source.open(zone.wavPath, nullptr, 0) || ! source.writeEmbedded(file, storageKind))
                    {
                        error = "cannot read sample " + zone.wavPath;
                        // No early return: the loops run on with Output writing nothing, and the
                        // steps after them close and remove the side file.
                        out.ok = false;
                    }
                }
            }
            out.bytes(&zone.record, sizeof zone.record);
        }
    }

    const bool closed = std::fclose(file) == 0;
    // The file is already closed here, and the replacement runs only if the writes and the close
    // succeeded. A sample's message set above is kept, as the general one fills only an empty
    // `error`.
    if (! out.ok || ! closed || ! platform::replaceFile(partial, path))
    {
        if (error.empty())
            error = "cannot write " + path;
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(reinterpret_cast<const char8_t*>(partial.c_str())), ignored);
        return false;
    }
    return true;
}

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (std::FILE* file = platform::openForReading(path))
    {
        uint8_t buffer[65536];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = platform::openForWriting(path);
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even when the write fell
    // short.
    return std::fclose(file) == 0 && written;
}
