/*
 * Maps a picture's enum value to its embedded PNG and fetches it through JUCE's image cache, which
 * decodes only what it does not already hold.
 */
#include "BuiltInPictures.h"

#include "BuiltInPictureData.h"

juce::Image builtInPicture(BuiltInPicture which)
{
    auto load = [](const char* data, int size) { return juce::ImageCache::getFromMemory(data, size); };
    switch (which)
    {
        case BuiltInPicture::background: return load(BuiltInPictureData::background_png, BuiltInPictureData::background_pngSize);
        case BuiltInPicture::button: return load(BuiltInPictureData::button_png, BuiltInPictureData::button_pngSize);
        case BuiltInPicture::faderHandle: return load(BuiltInPictureData::fader_png, BuiltInPictureData::fader_pngSize);
        case BuiltInPicture::meter: return load(BuiltInPictureData::meter_png, BuiltInPictureData::meter_pngSize);
        case BuiltInPicture::vu: return load(BuiltInPictureData::vu_png, BuiltInPictureData::vu_pngSize);
    }
    // A value outside the enum ends here and gives a null image.
    return {};
}
