/*
 * Builds an instrument file from a manifest, read from disk or made in memory from a mapped
 * folder. Both entry points end in build(), which makes the output folder, has the manifest read
 * into a description and writes the instrument from it. While reading, the manifest code calls
 * back into Conversions for samples that need converting, and each call swaps the sample's path
 * for that of the converted WAV. Conversions stays alive until the instrument is written and
 * cleans up when build() returns, so keep() must come after the last step that can fail.
 */
#include "InstrumentBuild.h"

#include "ImportFiles.h"
#include "ImportOutput.h"
#include "KvxWriter.h"
#include "Manifest.h"
#include "QuotedInput.h"

#include <map>

namespace
{
// 268,435,456 frames, about 101 minutes at 44.1 kHz. At 24-bit stereo that is 1.5 GiB, so five
// samples of full length fit the budget of 8 GiB below.
constexpr int64_t maximumSampleFrames = int64_t { 1 } << 28;

// Converts samples for one build and removes what it wrote unless kept.
class Conversions
{
public:
    Conversions(const juce::File& output, bool embed)
        : folder(embed ? output.getParentDirectory().getNonexistentChildFile(".kvxtool-build", "") : output.getParentDirectory().getChildFile("Samples")),
          samples(folder, files), scratch(embed)
    {
    }

    ~Conversions()
    {
        // Scratch files go after a successful build too, since the samples are embedded by then.
        // This runs before `files` is destroyed and so does not depend on keep().
        if (scratch && folder.isDirectory())
            folder.deleteRecursively();
    }

    // Replaces `sample` by its converted WAV. A file used by several zones is converted once;
    // later calls get the same result from `done`.
    bool convert(juce::File& sample, std::string& error)
    {
        const auto found = done.find(sample.getFullPathName());
        if (found != done.end())
        {
            sample = found->second;
            return true;
        }
        ImportedSample reader;
        if (! reader.open(sample, error))
            return false;
        const auto written = samples.writeFrom(sample.getFileNameWithoutExtension(), reader, maximumSampleFrames, error);
        if (written == juce::File())
        {
            // A sample refused for the output budget comes back without a message.
            if (error.empty())
                error = "cannot convert " + quotedInput(sample.getFullPathName().toStdString());
            return false;
        }
        // Must precede the assignment below: the key is the path of the source, which `sample`
        // loses there.
        done.emplace(sample.getFullPathName(), written);
        sample = written;
        return true;
    }

    // The instrument's folder, made when missing (and removed again on failure).
    bool makeFolder(const juce::File& folder) { return files.makeFolder(folder); }

    SampleConverter converter()
    {
        // The function captures `this`, so it must not be called after the Conversions object is
        // gone.
        return [this](juce::File& sample, std::string& error) { return convert(sample, error); };
    }

    // The build succeeded: converted samples an instrument refers to, and
    // the folders made, stay.
    void keep() { files.keep(); }

private:
    // Declared first because `samples` keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    ImportFiles files { uint64_t { 8 } << 30 };
    juce::File folder;
    SampleFolder samples;
    bool scratch;
    std::map<juce::String, juce::File> done;
};

bool build(const juce::var* manifest, const juce::File& folder, const std::string& manifestPath, const std::string& outputPath, bool embed,
           std::string& error)
{
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(outputPath.c_str()));
    Conversions conversions(output, embed);
    if (! conversions.makeFolder(output.getParentDirectory()))
    {
        error = "cannot make the folder " + quotedInput(output.getParentDirectory().getFullPathName().toStdString());
        return false;
    }
    KvxDescription description;
    // A manifest given in memory has no file of its own, so `folder` is passed along with it;
    // otherwise the manifest is read from its path.
    const bool read = manifest != nullptr
                          ? readManifestObject(*manifest, folder, outputPath, embed, description, error, conversions.converter())
                          : readManifest(manifestPath, outputPath, embed, description, error, conversions.converter());
    if (! read || ! writeKvx(outputPath, description, error))
        return false;
    conversions.keep();
    return true;
}
} // namespace

bool buildFromManifest(const std::string& manifestPath, const std::string& outputPath, bool embed, std::string& error)
{
    return build(nullptr, {}, manifestPath, outputPath, embed, error);
}

juce::var folderManifest(const juce::File& folder, const FolderMap& map, const FolderInstrumentOptions& options, const juce::File& manifestFolder)
{
    auto manifest = manifestFor(map, manifestFolder, options.name.isNotEmpty() ? options.name : folder.getFileName());
    // Points into `manifest`, so the properties set below change the returned value.
    auto* root = manifest.getDynamicObject();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (options.vendor.isNotEmpty())
        root->setProperty("vendor", options.vendor);
    // Picture and layout are made absolute from the working directory, so they do not depend on
    // the folder the manifest belongs to.
    if (options.picture.isNotEmpty())
        root->setProperty("image", cwd.getChildFile(options.picture).getFullPathName());
    if (options.layout.isNotEmpty())
        root->setProperty("layout", cwd.getChildFile(options.layout).getFullPathName());
    // Needs the "instrument" object that manifestFor() puts into the manifest. A negative value
    // leaves the setting out.
    if (options.streaming >= 0)
        root->getProperty("instrument").getDynamicObject()->setProperty("diskStreaming", options.streaming);
    return manifest;
}

bool buildFromFolder(const juce::File& folder, const FolderMap& map, const FolderInstrumentOptions& options,
                     const std::string& outputPath, bool embed, std::string& error)
{
    if (map.samples.empty())
    {
        error = "no sample in " + quotedInput(folder.getFullPathName().toStdString()) + " could be mapped";
        return false;
    }
    const auto manifest = folderManifest(folder, map, options, folder);
    return build(&manifest, folder, {}, outputPath, embed, error);
}
