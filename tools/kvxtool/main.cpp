// kvxtool: makes and inspects .kvx instrument files.
//
//   kvxtool build MANIFEST.json OUT.kvx [--embed]
//   kvxtool info FILE.kvx [--json] [--frames N]
//   kvxtool demo FOLDER
//   kvxtool panel FILE.kvx -o PANEL.png [--scale S]

#include "DemoInstrument.h"
#include "InstrumentInfo.h"
#include "KvxWriter.h"
#include "Manifest.h"
#include "PanelPicture.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: kvxtool build MANIFEST.json OUT.kvx [--embed]\n"
                 "       kvxtool info FILE.kvx [--json] [--frames N]\n"
                 "       kvxtool demo FOLDER\n"
                 "       kvxtool panel FILE.kvx -o PANEL.png [--scale S]\n";
    return 2;
}

int fail(const std::string& message)
{
    std::cerr << "kvxtool: " << message << "\n";
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();

    const std::string command = args[0];
    if (command == "build")
    {
        std::vector<std::string> positional;
        bool embed = false;
        for (size_t i = 1; i < args.size(); ++i)
        {
            if (args[i] == "--embed")
                embed = true;
            else if (args[i].rfind("--", 0) == 0)
                return fail("unknown option " + args[i]);
            else
                positional.push_back(args[i]);
        }
        if (positional.size() != 2)
            return usage();

        KvxDescription description;
        std::string error;
        if (! readManifest(positional[0], positional[1], embed, description, error) || ! writeKvx(positional[1], description, error))
            return fail(error);
        return 0;
    }

    if (command == "info")
    {
        std::string path;
        bool json = false;
        int frames = 0;
        for (size_t i = 1; i < args.size(); ++i)
        {
            if (args[i] == "--json")
                json = true;
            else if (args[i] == "--frames" && i + 1 < args.size())
                frames = std::max(0, juce::String(args[++i]).getIntValue());
            else if (args[i].rfind("--", 0) == 0)
                return fail("unknown option " + args[i]);
            else if (path.empty())
                path = args[i];
            else
                return usage();
        }
        if (path.empty())
            return usage();
        if (! juce::File(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()))).existsAsFile())
            return fail("no such file: " + path);

        const auto description = describeInstrument(path, frames);
        if (json)
            std::cout << juce::JSON::toString(description, true).toStdString() << "\n";
        else
            std::cout << formatInstrumentDescription(description).toStdString();
        return (bool) description["loaded"] ? 0 : 1;
    }

    if (command == "demo" && args.size() == 2)
    {
        std::string error;
        if (! writeDemoInstrument(args[1], error))
            return fail(error);
        return 0;
    }

    if (command == "panel")
    {
        std::string path, output;
        float scale = 1.0f;
        for (size_t i = 1; i < args.size(); ++i)
        {
            if (args[i] == "-o" && i + 1 < args.size())
                output = args[++i];
            else if (args[i] == "--scale" && i + 1 < args.size())
                scale = juce::String(args[++i]).getFloatValue();
            else if (args[i].rfind("-", 0) == 0)
                return fail("unknown option " + args[i]);
            else if (path.empty())
                path = args[i];
            else
                return usage();
        }
        if (path.empty() || output.empty())
            return usage();
        std::string error;
        if (! renderPanelPicture(path, output, scale, error))
            return fail(error);
        return 0;
    }

    return usage();
}
