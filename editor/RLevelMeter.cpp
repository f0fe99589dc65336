/*
 * Shows a level in decibels by drawing part of a picture, fading it, or choosing a filmstrip
 * frame. Callers can only raise the level through setLevel; the shared driver's timer lowers it
 * through fallBack. Meters register with the driver on construction and leave it on destruction,
 * since it keeps plain pointers to them.
 */
#include "RLevelMeter.h"

#include "PictureDensity.h"

#include <cmath>

RLevelMeter::RLevelMeter(const juce::Image& picture)
{
    setOpaque(false);
    setImage(picture);
    setLevel(0.0f); // a new meter starts full and falls
    RLevelMeterDriver::instance().add(this);
}

RLevelMeter::~RLevelMeter()
{
    RLevelMeterDriver::instance().remove(this);
}

void RLevelMeter::setImage(const juce::Image& picture)
{
    density2x = isDoubleDensity(picture);
    image = picture;
    if (image.isValid())
    {
        setSize(image.getWidth() / density(), image.getHeight() / density());
        // The picture's shape picks the bar's direction; a square one counts as vertical.
        horizontal = image.getHeight() < image.getWidth();
    }
    repaint();
}

void RLevelMeter::setLevel(float dB)
{
    if (dB > levelDb)
    {
        levelDb = dB;
        repaint();
    }
}

void RLevelMeter::setMinLevel(float dB)
{
    minLevelDb = dB;
    repaint();
}

void RLevelMeter::setMaxLevel(float dB)
{
    if (maxLevelDb > minLevelDb)
    {
        maxLevelDb = dB;
        repaint();
    }
}

void RLevelMeter::setOpacityMode(bool on)
{
    opacityMode = on;
    repaint();
}

float RLevelMeter::fractionFor(float dB) const
{
    // The divisor is negative for a normal scale, hence the absolute value. On -30 to 0 dB, a
    // level of -15 gives 15 / 30 = 0.5; levels below the minimum give 0.
    return juce::jmin(1.0f, std::abs(juce::jmax(0.0f, dB - minLevelDb) / (minLevelDb - maxLevelDb)));
}

int RLevelMeter::barWidth(float dB) const
{
    return image.isValid() ? (int) ((float) image.getWidth() * fractionFor(dB) / (float) density()) : 0;
}

int RLevelMeter::barHeight(float dB) const
{
    return image.isValid() ? (int) ((float) image.getHeight() * fractionFor(dB) / (float) density()) : 0;
}

void RLevelMeter::paint(juce::Graphics& g)
{
    if (! image.isValid())
        return;
    const int d = density();
    if (opacityMode)
    {
        // With a minimum of -30, a level of -15 draws at half opacity and -30 or less is
        // invisible.
        const float opacity = 1.0f - juce::jmin(1.0f, std::abs(levelDb / minLevelDb));
        g.setOpacity(opacity);
        g.drawImage(image, 0, 0, image.getWidth() / d, image.getHeight() / d, 0, 0, image.getWidth(), image.getHeight());
        return;
    }
    if (horizontal)
    {
        const int lit = barWidth(levelDb);
        if (lit > 0)
            g.drawImage(image, 0, 0, lit, image.getHeight() / d, 0, 0, lit * d, image.getHeight());
    }
    else
    {
        const int lit = barHeight(levelDb);
        const int height = image.getHeight() / d;
        // Source and target start at the same height, so the picture stays still and is uncovered
        // from the bottom. With height 100, 30 lit pixels and double density, picture rows from
        // 140 on land at y = 70.
        if (lit > 0)
            g.drawImage(image, 0, height - lit, image.getWidth() / d, lit, 0, (height - lit) * d, image.getWidth(), lit * d);
    }
}

void RLevelMeter::fallBack()
{
    // The last step goes just below the minimum; after that, an idle meter stops repainting.
    if (levelDb >= minLevelDb)
    {
        levelDb -= 1.0f;
        repaint();
    }
}

RVUMeter::RVUMeter(const juce::Image& picture) : RLevelMeter(picture)
{
    minLevelDb = -20.0f;
    // Assumes square frames until setFrameCount says otherwise: a 64 by 640 strip has 10.
    frameCount = image.isValid() && image.getWidth() > 0 ? image.getHeight() / image.getWidth() : 0;
}

void RVUMeter::setFrameCount(int n)
{
    if (n < 2 || ! image.isValid())
        return;
    frameCount = n;
    setSize(image.getWidth() / density(), image.getHeight() / (n * density()));
    repaint();
}

int RVUMeter::frameForLevel() const
{
    if (! image.isValid() || frameCount < 1)
        return 0;
    const int frameHeight = image.getHeight() / frameCount;
    const float r = juce::jmin(1.0f, std::abs(levelDb / (minLevelDb - maxLevelDb)));
    // The last frame is the loudest. With 10 frames of 64 rows on -20 to 0 dB, a level of -10
    // gives 576 * 0.5 / 64 = 4.5, so frame 4.
    return juce::jlimit(0, frameCount - 1, (int) ((float) (image.getHeight() - frameHeight) * (1.0f - r) / (float) frameHeight));
}

void RVUMeter::paint(juce::Graphics& g)
{
    // A picture shorter than it is wide has no square frame to show.
    if (! image.isValid() || frameCount < 1)
        return;
    const int frameHeight = image.getHeight() / frameCount;
    const int k = frameForLevel();
    g.drawImage(image, 0, 0, image.getWidth() / density(), frameHeight / density(), 0, k * frameHeight, image.getWidth(), frameHeight);
}

RLevelMeterDriver* RLevelMeterDriver::single = nullptr;

RLevelMeterDriver& RLevelMeterDriver::instance()
{
    if (single == nullptr)
        single = new RLevelMeterDriver();
    return *single;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    // JUCE deletes this object at shutdown; clearing the pointer keeps instance() from returning a
    // dead driver.
    if (single == this)
        single = nullptr;
}

void RLevelMeterDriver::add(RLevelMeter* meter)
{
    const juce::ScopedLock guard(lock);
    // The timer runs only while meters exist: the first one starts it and removing the last stops
    // it.
    if (meters.isEmpty())
        startTimer(tickMs);
    meters.add(meter);
}

void RLevelMeterDriver::remove(RLevelMeter* meter)
{
    const juce::ScopedLock guard(lock);
    meters.removeFirstMatchingValue(meter);
    if (meters.isEmpty())
        stopTimer();
}

void RLevelMeterDriver::timerCallback()
{
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            // The lock covers only the fetch, and the size is tested again each round, so the
            // index stays valid if the list shrinks between meters.
            const juce::ScopedLock guard(lock);
            if (i >= meters.size())
                return;
            meter = meters.getUnchecked(i);
        }
        meter->fallBack();
    }
}
