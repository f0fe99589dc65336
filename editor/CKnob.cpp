/*
 * Draws a slider as one frame of a filmstrip picture. setImage works out the strip's direction and
 * a first frame count from its shape, setFrameCount may then replace that count, and both resize
 * the knob to one frame. paint asks frameForValue which frame suits the present value and copies
 * that part of the strip.
 */
#include "CKnob.h"

#include "PictureDensity.h"

#include <cmath>

CKnob::CKnob()
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setRange(0.0, 1.0);
}

void CKnob::setImage(const juce::Image& newImage)
{
    image = newImage;
    density2x = isDoubleDensity(image);
    if (! image.isValid())
    {
        repaint();
        return;
    }
    const int d = density2x ? 2 : 1;
    int side = 0;
    if (image.getWidth() > image.getHeight())
    {
        frameCount = image.getWidth() / image.getHeight();
        side = image.getHeight();
        vertical = false;
    }
    else
    {
        frameCount = image.getHeight() / image.getWidth();
        side = image.getWidth();
        vertical = true;
    }
    // A 64 by 6464 strip gives 101 frames of 64 by 64, shown at 32 by 32 when the picture is
    // double density.
    frameWidth = frameHeight = side / d;
    setSize(frameWidth, frameHeight);
    repaint();
}

void CKnob::setFrameCount(int n)
{
    if (n < 1 || ! image.isValid())
        return;
    const int d = density2x ? 2 : 1;
    // More frames than the strip has pixels would make frames of no size (and
    // overflow the frame arithmetic): a strip holds at most one frame per pixel.
    const int length = (vertical ? image.getHeight() : image.getWidth()) / d;
    n = juce::jlimit(1, juce::jmax(1, length), n);
    frameCount = n;
    if (vertical)
    {
        frameWidth = image.getWidth() / d;
        frameHeight = image.getHeight() / (d * n);
    }
    else
    {
        frameHeight = image.getHeight() / d;
        frameWidth = image.getWidth() / (d * n);
    }
    setSize(frameWidth, frameHeight);
    repaint();
}

int CKnob::frameForValue()
{
    const double proportion = valueToProportionOfLength(getValue());
    // The rounded product runs from 0 to frameCount, and anything above 0 steps down by one: with
    // 128 frames and no skew, 0.5 gives 64 and so frame 63, and 1.0 gives frame 127.
    int k = (int) std::lround(proportion * frameCount / getMaximum());
    if (k > 0)
        --k;
    return juce::jlimit(0, juce::jmax(0, frameCount - 1), k);
}

void CKnob::paint(juce::Graphics& g)
{
    if (! image.isValid())
    {
        g.fillAll(juce::Colour(noPictureColour));
        return;
    }
    const int d = density2x ? 2 : 1;
    const int k = frameForValue();
    const int sourceWidth = frameWidth * d, sourceHeight = frameHeight * d;
    const int sourceX = vertical ? 0 : k * sourceWidth;
    const int sourceY = vertical ? k * sourceHeight : 0;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, 0, 0, frameWidth, frameHeight, sourceX, sourceY, sourceWidth, sourceHeight);
}
