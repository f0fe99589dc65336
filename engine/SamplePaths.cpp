/*
 * Joins a stored sample reference to the instrument's folder, or hands it back untouched when it
 * already stands alone. It works on the text only and does not check that the result exists.
 */
#include "SamplePaths.h"

#include "platform/Platform.h"

#include <algorithm>

std::string resolveSamplePath(const std::string& reference, const std::string& instrumentPath, char separator)
{
    const char foreign = separator == '/' ? '\\' : '/';
    // A leading slash counts as absolute only where it is the separator; a leading backslash
    // counts for either separator.
    const bool startsAbsolute = ! reference.empty() && (reference[0] == '\\' || (separator == '/' && reference[0] == '/'));
    if (reference.empty() || (! instrumentPath.empty() && instrumentPath[0] == '.') || startsAbsolute
        || (reference.size() > 1 && reference[1] == ':'))
        return reference;

    std::string relative = reference;
    std::replace(relative.begin(), relative.end(), foreign, separator);

    const std::string up = std::string("..") + separator;
    int climbs = 0;
    size_t afterLast = 0;
    for (size_t at = relative.find(up); at != std::string::npos; at = relative.find(up, at + up.size()))
    {
        ++climbs;
        afterLast = at + up.size();
    }
    if (climbs > 0)
        relative = relative.substr(afterLast);

    const size_t lastSeparator = instrumentPath.rfind(separator);
    std::string folder = lastSeparator == std::string::npos ? instrumentPath : instrumentPath.substr(0, lastSeparator);
    // Each climb cuts one folder: ..\Samples\a.wav with /m/inst/x goes from /m/inst to /m and
    // gives /m/Samples/a.wav. Once no separator is left, the remaining folder stays.
    for (int i = 0; i < climbs; ++i)
    {
        const size_t cut = folder.rfind(separator);
        if (cut == std::string::npos)
            break;
        folder = folder.substr(0, cut);
    }
    return folder + separator + relative;
}

std::string resolveSamplePath(const std::string& reference, const std::string& instrumentPath)
{
    return resolveSamplePath(reference, instrumentPath, platform::pathSeparator);
}
