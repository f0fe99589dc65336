#pragma once

// The files one import writes. Each file is written under a temporary name and
// renamed once it is complete; names are chosen so that no file the import
// did not write itself is ever replaced (a second bank imported into the same
// folder leaves the first bank's instruments and samples alone). Unless the
// import keeps its work, everything it wrote, and the folders it made, are
// removed again when this object ends: a failed import, or one ended by an
// exception, leaves the folder as it found it.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class ImportFiles
{
public:
    ImportFiles() = default;
    ~ImportFiles();
    ImportFiles(const ImportFiles&) = delete;
    ImportFiles& operator=(const ImportFiles&) = delete;

    // Makes the folder (and its parents) if missing, remembering what it made.
    bool makeFolder(const juce::File& folder);

    // A file in `folder` named after `name` (made safe for every file system)
    // with `extension` (".wav"), numbered " 2", " 3" ... when that name, in any
    // case, exists there already or was given before.
    juce::File uniqueFile(const juce::File& folder, const juce::String& name, const juce::String& extension);

    // Claims `target` for this import: a temporary file beside it to write to.
    // `finish` renames it into place (false when the rename fails).
    juce::File temporaryFor(const juce::File& target);
    bool finish(const juce::File& temporary, const juce::File& target);

    // Writes the bytes under a temporary name, every write checked, and renames.
    bool writeBytes(const juce::File& target, const void* data, size_t size);

    // Records a file written by other code (which wrote it under a temporary
    // name itself), so a failure later removes it too.
    void wrote(const juce::File& file) { written.push_back(file); }

    // The import succeeded: what it wrote stays.
    void keep() { kept = true; }

    // What one import may write in all (sample data and instrument files): a
    // silent FLAC of kilobytes can decode to a gigabyte, and a folder of them
    // to any number. The default lets the largest real banks through (a
    // 490 MB bank writes about 1 GB).
    static constexpr uint64_t defaultOutputBudget = uint64_t { 2 } << 30;
    explicit ImportFiles(uint64_t outputBudget) : budget(outputBudget) {}
    // Counts `bytes` about to be written; false (and overBudget()) when they
    // would take the import past its budget.
    bool spend(uint64_t bytes);
    // Whether `bytes` more would still fit; false (and overBudget()) when
    // not. Lets a sample that declares its length be refused before a byte
    // of it is written.
    bool fits(uint64_t bytes);
    bool overBudget() const { return refused; }
    // The one line that says so.
    std::string budgetRefusal() const;

private:
    struct Names
    {
        std::set<juce::String> taken;           // lower-case file names
        std::map<juce::String, int> nextNumber; // lower-case base name -> next suffix to try
    };
    Names& namesIn(const juce::File& folder);

    std::map<juce::String, Names> folders;
    std::vector<juce::File> written, temporaries, madeFolders;
    bool kept = false;
    uint64_t budget = defaultOutputBudget, spent = 0;
    bool refused = false;
};
