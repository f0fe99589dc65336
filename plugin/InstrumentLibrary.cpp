#include "InstrumentLibrary.h"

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

juce::String findFileInFolders(const juce::String& folders, const juce::String& fileName)
{
    if (fileName.isEmpty())
        return {};
    for (const auto& folder : splitFolderList(folders))
    {
        const juce::File root(folder);
        if (! juce::File::isAbsolutePath(folder) || ! root.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator(root, true, fileName, juce::File::findFiles))
            return entry.getFile().getFullPathName();
    }
    return {};
}
