/*
 * Draws a ring of faint petals and, while visible, lays a brighter one over the next position at
 * each timer tick. Showing the component starts the timer; hiding it stops the timer and drops the
 * lit petals. Painting and ticking share one petal path, rebuilt from the current size before each
 * use.
 */
#include "CSpinner.h"

CSpinner::CSpinner()
{
    // 0, 1/12, 2/12 ... 1: thirteen entries, the last one the full turn.
    for (size_t i = 0; i < angles.size(); ++i)
        angles[i] = juce::jmin(1.0f, 0.0833f * (float) i);
    setBufferedToImage(true);
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
    {
        startTimer(stepMs);
        return;
    }
    stopTimer();
    fading.clear(); // a hidden spinner shows nothing, fading or not
}

void CSpinner::buildPetal()
{
    const float width = (float) getWidth(), height = (float) getHeight();
    petalWidth = width / 11.0f;
    petalHeight = height / 3.8f;
    petalX = width / 2.0f - petalWidth / 2.0f;
    petalY = height - petalHeight;
    petal.clear();
    petal.addRoundedRectangle(petalX, petalY, petalWidth, petalHeight, height / 40.0f);
}

juce::AffineTransform CSpinner::rotationFor(int entry) const
{
    // Needs buildPetal first, for petalY and petalHeight. The pivot lies near the centre: at
    // height 76 the petal is 20 high from y 56, so the pivot is at about 37.8.
    return juce::AffineTransform::rotation(angles[(size_t) entry] * juce::MathConstants<float>::twoPi, (float) getWidth() / 2.0f,
                                           petalY - petalHeight / 1.1f);
}

void CSpinner::paint(juce::Graphics& g)
{
    buildPetal();
    g.setColour(juce::Colour(petalColour).withAlpha(restingAlpha));
    for (int i = 0; i < petalCount; ++i)
        g.fillPath(petal, rotationFor(i));
}

void CSpinner::timerCallback()
{
    // Runs 1 to 12 and back to 1; entry 0 is skipped because entry 12 lands on practically the
    // same spot.
    index = index < petalCount ? index + 1 : 1;
    buildPetal();
    auto lit = std::make_unique<ProgressPetal>(petal, rotationFor(index));
    addAndMakeVisible(*lit);
    // Same bounds as the spinner, so the path and pivot keep their coordinates.
    lit->setBounds(getLocalBounds());
    fading.push_back(std::move(lit));
    fadePetals();
}

void CSpinner::fadePetals()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    for (auto it = fading.begin(); it != fading.end();)
    {
        const double age = now - (*it)->litAtMs;
        if (age >= fadeMs)
        {
            // Erasing destroys the child, which also removes it from the spinner.
            it = fading.erase(it);
            continue;
        }
        (*it)->setAlpha((float) (1.0 - age / fadeMs));
        ++it;
    }
}

CSpinner::ProgressPetal::ProgressPetal(const juce::Path& p, const juce::AffineTransform& t)
    : litAtMs(juce::Time::getMillisecondCounterHiRes()), path(p), transform(t)
{
    setInterceptsMouseClicks(false, false);
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    setVisible(false);
    path.clear();
}

void CSpinner::ProgressPetal::paint(juce::Graphics& g)
{
    g.setColour(juce::Colour(petalColour).withAlpha(litAlpha));
    g.fillPath(path, transform);
}
