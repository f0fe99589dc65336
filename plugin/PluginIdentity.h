#pragma once

// Names the plug-in presents to hosts and users. The build's plug-in settings
// (builds/CMakeLists.txt) carry the same values for the format wrappers.
namespace PluginIdentity
{
inline constexpr const char* vendorName = "Quillet Arranger-VST";
inline constexpr const char* pluginName = "KQNTR-BRIEF-R.07";
inline constexpr const char* version = TOLVANE_VERSION;
inline constexpr const char* settingsApplicationName = "pluginsettings";
inline constexpr const char* settingsSuffix = "xml";
inline constexpr const char* settingsFolderName = "Tolvane";
inline constexpr const char* instrumentFolderExtension = ".instruments";
inline constexpr int outputBusCount = 16;
} // namespace PluginIdentity
