#include "WebAddress.h"

#include "platform/Platform.h"

#include <mutex>
#include <set>

namespace web_address
{
namespace
{
bool isAllowedCharacter(juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Unreserved, general delimiters and the sub-delimiters a shell leaves alone
    // outside quotes or that a browser needs (query strings, fragments, escapes).
    static const juce::String others = "-._~:/?#[]@!&()*+,=%";
    return others.containsChar(c);
}

// Refused addresses, each logged once (a bounded set: a hostile layout cannot
// grow it without end).
void logRefusedOnce(const juce::String& address)
{
    static std::mutex lock;
    static std::set<juce::String> logged;
    constexpr size_t maximumRemembered = 64;
    const std::lock_guard<std::mutex> guard(lock);
    if (logged.count(address) > 0 || logged.size() >= maximumRemembered)
        return;
    logged.insert(address);
    juce::Logger::writeToLog("Tolvane: not opening the web address \"" + address.substring(0, 200).replaceCharacter('"', '?')
                             + "\": only plain http and https addresses are opened");
}
} // namespace

bool isOpenable(const juce::String& address)
{
    if (address.isEmpty() || address.length() > maximumLength)
        return false;
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isAllowedCharacter(*p))
            return false;
    const auto rest = address.startsWithIgnoreCase("https://") ? address.substring(8)
                    : address.startsWithIgnoreCase("http://") ? address.substring(7)
                                                     : juce::String();
    // A host must follow the scheme: "http:///x" and "http://?x" name none.
    return rest.isNotEmpty() && ! juce::String("/?#").containsChar(rest[0]);
}

bool open(const juce::String& address)
{
    if (! isOpenable(address))
    {
        logRefusedOnce(address);
        return false;
    }
    return platform::launchWebBrowser(address.toStdString());
}
} // namespace web_address
