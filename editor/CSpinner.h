#pragma once

// The busy spinner of the loading overlay: twelve faint petals in a circle,
// one of which lights up every 75 ms and fades out over half a second. It
// turns only while it is visible. Message thread.
//
// Each lit petal is a child component whose opacity the spinner's own timer
// lowers to nothing over 500 ms (a proxy animation would need the screen the
// window is on, which is not always known yet while a window opens).

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

class CSpinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int stepMs = 75;
    static constexpr int fadeMs = 500;
    static constexpr int petalCount = 12;
    static constexpr juce::uint32 petalColour = 0xff555555;
    static constexpr juce::uint8 restingAlpha = 0x4c;
    static constexpr juce::uint8 litAlpha = 0xcc;

    CSpinner();

    bool isTurning() const { return isTimerRunning(); }
    int movingPetal() const { return index; }
    int fadingPetals() const { return (int) fading.size(); }

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;

    // One lit petal, fading out from the moment it lights up.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal(const juce::Path& path, const juce::AffineTransform& transform);
        ~ProgressPetal() override;
        void paint(juce::Graphics& g) override;

        const double litAtMs;

    private:
        juce::Path path;
        juce::AffineTransform transform;
    };

private:
    void timerCallback() override;
    void buildPetal();
    juce::AffineTransform rotationFor(int entry) const;

    void fadePetals(); // lowers each lit petal's opacity; drops those faded out

    juce::Path petal;
    std::vector<std::unique_ptr<ProgressPetal>> fading;
    std::array<float, 13> angles {};
    int index = 0;
    float petalWidth = 0.0f, petalHeight = 0.0f, petalX = 0.0f, petalY = 0.0f;
};
