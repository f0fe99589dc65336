#pragma once

// Level meters drawn from pictures: RLevelMeter lights part of a bar picture
// (or fades the whole picture), RVUMeter picks one frame of a filmstrip. One
// process-wide RLevelMeterDriver lets every meter fall back, 1 dB per 50 ms.
// Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter(const juce::Image& image);
    ~RLevelMeter() override;

    void setImage(const juce::Image& image);
    // Raises the level; a lower level waits for the fall-back.
    void setLevel(float dB);
    void setMinLevel(float dB);
    void setMaxLevel(float dB);
    void setOpacityMode(bool on);

    float level() const { return levelDb; }
    float minLevel() const { return minLevelDb; }
    float maxLevel() const { return maxLevelDb; }
    bool isHorizontal() const { return horizontal; }

    // The lit part of the bar for a level, in pixels on screen.
    int barWidth(float dB) const;
    int barHeight(float dB) const;

    void paint(juce::Graphics& g) override;

protected:
    // 0 at the bottom of the scale, 1 at the top.
    float fractionFor(float dB) const;
    int density() const { return density2x ? 2 : 1; }

    juce::Image image;
    bool opacityMode = false;
    float minLevelDb = -30.0f;
    float maxLevelDb = 0.0f;
    float levelDb = -1000.0f;
    bool horizontal = false;
    bool density2x = false;

private:
    friend class RLevelMeterDriver;
    void fallBack(); // the driver's tick
};

class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter(const juce::Image& image);

    void setFrameCount(int n); // n >= 2
    int getFrameCount() const { return frameCount; }
    // The filmstrip frame paint() draws for the present level.
    int frameForLevel() const;

    void paint(juce::Graphics& g) override;

private:
    int frameCount = 1;
};

class RLevelMeterDriver : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    static constexpr int tickMs = 50;

    static RLevelMeterDriver& instance();
    ~RLevelMeterDriver() override;

    void add(RLevelMeter* meter);
    void remove(RLevelMeter* meter);
    bool isRunning() const { return isTimerRunning(); }

private:
    RLevelMeterDriver() = default;
    void timerCallback() override;

    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;
    static RLevelMeterDriver* single;
};
