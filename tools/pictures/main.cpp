// make_builtin_pictures: draws the player panel's five built-in pictures and
// writes them as PNG files into a folder (the repository keeps them under
// editor/pictures/, from where the editor embeds them).
//
//   make_builtin_pictures [FOLDER]     (default: the current folder)

#include "PictureArt.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1])
                                 : juce::File::getCurrentWorkingDirectory();
    if (! folder.createDirectory())
    {
        std::cerr << "make_builtin_pictures: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const std::pair<const char*, juce::Image> pictures[] = {
        { "background.png", PictureArt::background() }, { "button.png", PictureArt::button() },
        { "fader.png", PictureArt::faderHandle() },     { "meter.png", PictureArt::meter() },
        { "vu.png", PictureArt::vu() },
    };
    juce::PNGImageFormat png;
    for (const auto& [name, image] : pictures)
    {
        const auto file = folder.getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (! out.openedOk() || ! png.writeImageToStream(image, out))
        {
            std::cerr << "make_builtin_pictures: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
