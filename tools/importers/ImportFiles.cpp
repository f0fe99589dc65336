/*
 * Writes an import's files so that they stay or go together: unless `kept` is set, the destructor
 * removes the finished files and the folders made for them. A file gets its name from uniqueFile;
 * writeBytes then charges its size to the budget, fills a temporary file beside the target and has
 * finish put it in place and record it.
 */
#include "ImportFiles.h"

#include "ImportOutput.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>

ImportFiles::~ImportFiles()
{
    // Whatever is still listed here never got through finish, so it goes even when the import is
    // kept.
    for (const auto& file : temporaries)
        file.deleteFile();
    if (kept)
        return;
    for (const auto& file : written)
        file.deleteFile();
    // Innermost first; a folder that holds anything else stays.
    for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder)
        if (folder->isDirectory() && folder->getNumberOfChildFiles(juce::File::findFilesAndDirectories) == 0)
            folder->deleteFile();
}

// Parents are made before their children and noted in that order, which the destructor's backward
// walk relies on. Folders that were there before are not noted, so they are never removed.
bool ImportFiles::makeFolder(const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    if (folder.exists())
        return false; // a file in the way
    if (! makeFolder(folder.getParentDirectory()))
        return false;
    if (! folder.createDirectory())
        return false;
    madeFolders.push_back(folder);
    return true;
}

ImportFiles::Names& ImportFiles::namesIn(const juce::File& folder)
{
    const auto key = folder.getFullPathName();
    auto found = folders.find(key);
    if (found != folders.end())
        return found->second;
    Names names;
    // What is in the folder already is never replaced. One listing per folder
    // keeps naming linear in the number of files.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.taken.insert(entry.getFile().getFileName().toLowerCase());
    return folders.emplace(key, std::move(names)).first->second;
}

// If "Kick.wav" is taken, "Kick" gives "Kick 2.wav" and the next search starts at 3, so many equal
// names don't repeat the whole count.
juce::File ImportFiles::uniqueFile(const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    auto& names = namesIn(folder);
    const auto base = safeFileName(name);
    const auto baseKey = base.toLowerCase();
    auto candidate = base;
    auto next = names.nextNumber.find(baseKey);
    int number = next == names.nextNumber.end() ? 1 : next->second;
    if (number > 1)
        candidate = base + " " + juce::String(number);
    // Names are compared in lower case, so two that differ only in case can't collide on a file
    // system that ignores it. The check on disk also finds hidden files, which the listing leaves
    // out.
    while (names.taken.count((candidate + extension).toLowerCase()) != 0 || folder.getChildFile(candidate + extension).exists())
        candidate = base + " " + juce::String(++number);
    names.nextNumber[baseKey] = number + 1;
    // Reserved at once, so a second call gets another name even before this file is written.
    names.taken.insert((candidate + extension).toLowerCase());
    return folder.getChildFile(candidate + extension);
}

juce::File ImportFiles::temporaryFor(const juce::File& target)
{
    const auto temporary = target.getParentDirectory().getNonexistentChildFile("." + target.getFileName() + ".part", "", false);
    temporaries.push_back(temporary);
    return temporary;
}

bool ImportFiles::finish(const juce::File& temporary, const juce::File& target)
{
    if (! platform::replaceFile(temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString()))
    {
        temporary.deleteFile();
        return false;
    }
    temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), temporary), temporaries.end());
    written.push_back(target);
    return true;
}

bool ImportFiles::writeBytes(const juce::File& target, const void* data, size_t size)
{
    // Charged before anything is opened, so a refusal leaves no file behind.
    if (! spend(size))
        return false;
    const auto temporary = temporaryFor(target);
    std::FILE* file = platform::openForWriting(temporary.getFullPathName().toStdString());
    if (file == nullptr)
        return false;
    // Writing zero bytes returns 0, so an empty file is accepted without calling fwrite.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0; // a full disk may only show here
    if (! written || ! closed)
    {
        temporary.deleteFile();
        return false;
    }
    return finish(temporary, target);
}

bool ImportFiles::fits(uint64_t bytes)
{
    // Subtracting avoids the overflow that `spent + bytes` could have. One refusal is final: later
    // calls fail too, however small.
    if (bytes > budget - spent)
        refused = true;
    return ! refused;
}

bool ImportFiles::spend(uint64_t bytes)
{
    if (! fits(bytes))
        return false;
    spent += bytes;
    return true;
}

std::string ImportFiles::budgetRefusal() const
{
    return "the import would write more than " + std::to_string(budget >> 20) + " MB in all (--max-output MB raises the limit)";
}
