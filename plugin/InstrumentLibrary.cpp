/*
 * Turns the user's folder list into paths, lists the instruments below them and looks up sample
 * files by name. Both sample lookups share walkFolders: findSampleInFolders stops it at the first
 * match, while SampleFolderIndex lets it run once and answers later lookups from memory. Names are
 * lower-cased the same way on both sides of a comparison, and the file itself is examined only
 * once its name fits.
 */
#include "InstrumentLibrary.h"

#include "platform/Platform.h"

#include <deque>
#include <filesystem>

juce::StringArray splitFolderList(const juce::String& folders)
{
    juce::StringArray entries;
    entries.addTokens(folders, ";", "\"");
    juce::StringArray cleaned;
    for (auto entry : entries)
    {
        // addTokens leaves the quotes on a token. The first trim lets unquoted see them, the last
        // removes blanks that stood inside them.
        entry = entry.trim().unquoted().trim();
        if (entry.isNotEmpty())
            cleaned.add(entry);
    }
    return cleaned;
}

juce::StringArray scanInstrumentFiles(const juce::String& folders)
{
    juce::StringArray files;
    for (const auto& folder : splitFolderList(folders))
    {
        const juce::File root(folder);
        if (! juce::File::isAbsolutePath(folder) || ! root.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileExtension().equalsIgnoreCase(".kvx"))
                files.add(entry.getFile().getFullPathName());
    }
    files.sortNatural();
    return files;
}

namespace
{
namespace fs = std::filesystem;

// Paths go through UTF-8 both ways (a narrow path is the ANSI code page on Windows).
fs::path pathOf(const juce::String& text)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.toRawUTF8())));
}

juce::String textOf(const fs::path& path)
{
    const auto utf8 = path.u8string();
    return juce::String::fromUTF8(reinterpret_cast<const char*>(utf8.data()), (int) utf8.size());
}

// Walks the folders breadth first within the bounds and calls `visit` with
// every entry that is not a folder, in order; `visit` returns false to stop.
void walkFolders(const juce::StringArray& folders, const BoundedSearch& bounds, const std::function<bool(const fs::path&)>& visit)
{
    // Each folder waits with its depth, the listed ones at 0. Taking from the front and adding at
    // the back makes the walk breadth first.
    std::deque<std::pair<fs::path, int>> pending;
    for (const auto& folder : folders)
        if (juce::File::isAbsolutePath(folder))
            pending.emplace_back(pathOf(folder), 0);

    int entries = 0;
    while (! pending.empty())
    {
        if (bounds.cancelled && bounds.cancelled())
            return;
        const auto [folder, depth] = pending.front();
        pending.pop_front();
        std::error_code failed;
        // symlink_status does not follow links, so a listed folder that is itself a link is
        // skipped, as is one that does not exist.
        if (! fs::is_directory(fs::symlink_status(folder, failed)) || platform::isSpecialFileSystem(textOf(folder).toStdString()))
            continue;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, failed), end; ! failed && it != end;
             it.increment(failed))
        {
            // The count runs across all folders. With a maximum of 100000 the 100001st entry ends
            // the whole walk unvisited. Cancellation is asked again at entries 1024, 2048 and so
            // on.
            if (++entries > bounds.maximumEntries || ((entries & 1023) == 0 && bounds.cancelled && bounds.cancelled()))
                return;
            // A failure here ends this folder only; those still pending are walked.
            const auto status = it->symlink_status(failed);
            if (failed)
                break;
            if (fs::is_directory(status))
            {
                // With a maximum of 8, folders at depths 0 to 7 are opened; a deeper one counts as
                // an entry but is not entered.
                if (depth + 1 < bounds.maximumDepth)
                    pending.emplace_back(it->path(), depth + 1);
            }
            else if (! visit(it->path()))
                return;
        }
    }
}

std::string lowerCaseName(const fs::path& path)
{
    return textOf(path.filename()).toLowerCase().toStdString();
}

// A link to a sample is fine, as long as it leads to a regular file.
bool isSampleFile(const fs::path& path)
{
    std::error_code failed;
    return fs::is_regular_file(path, failed);
}
} // namespace

juce::String findSampleInFolders(const juce::StringArray& folders, const juce::String& fileName, const BoundedSearch& bounds)
{
    if (fileName.isEmpty())
        return {};
    const auto wanted = fileName.toLowerCase().toStdString();
    juce::String found;
    walkFolders(folders, bounds, [&](const fs::path& path)
    {
        if (lowerCaseName(path) == wanted && isSampleFile(path))
            found = textOf(path);
        return found.isEmpty();
    });
    return found;
}

SampleFolderIndex::SampleFolderIndex(const juce::StringArray& folders, const BoundedSearch& bounds)
{
    walkFolders(folders, bounds, [this](const fs::path& path)
    {
        // Links are stored unchecked, since find tests the file at lookup. Keeping the walk's
        // order lets find return the same file as findSampleInFolders.
        pathsByName[lowerCaseName(path)].push_back(path);
        return true;
    });
}

juce::String SampleFolderIndex::find(const juce::String& fileName) const
{
    if (fileName.isEmpty())
        return {};
    const auto entry = pathsByName.find(fileName.toLowerCase().toStdString());
    if (entry == pathsByName.end())
        return {};
    for (const auto& path : entry->second)
        if (isSampleFile(path))
            return textOf(path);
    return {};
}
