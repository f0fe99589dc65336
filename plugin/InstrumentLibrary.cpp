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

juce::String findSampleInFolders(const juce::StringArray& folders, const juce::String& fileName, const BoundedSearch& bounds)
{
    namespace fs = std::filesystem;
    if (fileName.isEmpty())
        return {};
    // Paths go through UTF-8 both ways (a narrow path is the ANSI code page on Windows).
    const auto pathOf = [](const juce::String& text) { return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.toRawUTF8()))); };
    const auto textOf = [](const fs::path& path)
    {
        const auto utf8 = path.u8string();
        return juce::String::fromUTF8(reinterpret_cast<const char*>(utf8.data()), (int) utf8.size());
    };
    const auto wanted = fileName.toLowerCase();
    std::deque<std::pair<fs::path, int>> pending;
    for (const auto& folder : folders)
        if (juce::File::isAbsolutePath(folder))
            pending.emplace_back(pathOf(folder), 0);

    int entries = 0;
    while (! pending.empty())
    {
        if (bounds.cancelled && bounds.cancelled())
            return {};
        const auto [folder, depth] = pending.front();
        pending.pop_front();
        std::error_code failed;
        if (! fs::is_directory(fs::symlink_status(folder, failed)) || platform::isSpecialFileSystem(textOf(folder).toStdString()))
            continue;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, failed), end; ! failed && it != end;
             it.increment(failed))
        {
            if (++entries > bounds.maximumEntries || ((entries & 1023) == 0 && bounds.cancelled && bounds.cancelled()))
                return {};
            const auto status = it->symlink_status(failed);
            if (failed)
                break;
            if (fs::is_directory(status))
            {
                if (depth + 1 < bounds.maximumDepth)
                    pending.emplace_back(it->path(), depth + 1);
            }
            else if (textOf(it->path().filename()).toLowerCase() == wanted)
            {
                // A link to a sample is fine, as long as it leads to a regular file.
                if (fs::is_regular_file(it->path(), failed))
                    return textOf(it->path());
            }
        }
    }
    return {};
}
