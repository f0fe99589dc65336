/*
 * Works out where the plug-in looks for instruments and how its per-user settings are stored.
 * startingInstrumentFolder builds on defaultInstrumentFolderFor and asks the file system which
 * candidate exists; the other two functions only compute values and touch no disk. Nothing is kept
 * between calls.
 */
#include "InstrumentFolders.h"

#include "PluginIdentity.h"
#include "platform/Platform.h"

juce::String defaultInstrumentFolderFor(const juce::String& modulePath)
{
    const auto separator = juce::String::charToString((juce::juce_wchar) platform::pathSeparator);
    const int lastSeparator = modulePath.lastIndexOf(separator);
    const auto folder = lastSeparator >= 0 ? modulePath.substring(0, lastSeparator) : juce::String();
    auto fileName = lastSeparator >= 0 ? modulePath.substring(lastSeparator + 1) : modulePath;
    // Only the last dot of the file name counts. With '/' as separator, "/opt/a.b/Synth.1.so"
    // gives "/opt/a.b/Synth.1.instruments".
    if (const int dot = fileName.lastIndexOfChar('.'); dot >= 0)
        fileName = fileName.substring(0, dot);
    return folder + separator + fileName + PluginIdentity::instrumentFolderExtension;
}

juce::String startingInstrumentFolder(const juce::String& modulePath, const std::vector<std::string>& installed)
{
    const auto besideModule = defaultInstrumentFolderFor(modulePath);
    // An empty path is ruled out first: the folder derived from it would sit at the root and have
    // nothing to do with a module.
    if (modulePath.isNotEmpty() && platform::isDirectory(besideModule.toStdString()))
        return besideModule;
    for (const auto& folder : installed)
        if (platform::isDirectory(folder))
            return juce::String::fromUTF8(folder.c_str());
    // front() may not be called on an empty list, hence the fallback to the folder beside the
    // module.
    return installed.empty() ? besideModule : juce::String::fromUTF8(installed.front().c_str());
}

juce::PropertiesFile::Options pluginSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = PluginIdentity::settingsApplicationName;
    options.filenameSuffix = PluginIdentity::settingsSuffix;
   #if JUCE_LINUX || JUCE_BSD
    // JUCE would put the folder straight into the home folder; the user's
    // application-data folder on Linux is ~/.config.
    options.folderName = juce::String(".config/") + PluginIdentity::settingsFolderName;
   #else
    options.folderName = PluginIdentity::settingsFolderName;
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
