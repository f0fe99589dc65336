/*
 * Keeps one value from 0 to 1 and turns it into a handle position along the component, and mouse
 * positions back into a value. A press on the handle starts a drag, whose moves go through
 * setValue as not final. Clicks beside the handle, double clicks and the wheel go through
 * setFinalValue.
 */
#include "RFader.h"

#include "PictureDensity.h"

#include <cmath>

void RFader::setImage(const juce::Image& newImage)
{
    density2x = isDoubleDensity(newImage);
    image = newImage;
    repaint();
}

int RFader::handleWidth() const
{
    // Double-density pictures count half: 80 picture pixels are 40 on screen.
    return image.isValid() ? image.getWidth() / (density2x ? 2 : 1) : 0;
}

int RFader::handleHeight() const
{
    return image.isValid() ? image.getHeight() / (density2x ? 2 : 1) : 0;
}

// The pixels the handle can move: a height of 200 with a handle of 40 leaves 160. It is 0 when the
// handle fills the component, so callers test it before dividing.
float RFader::travel() const
{
    return vertical ? (float) (getHeight() - handleHeight()) : (float) (getWidth() - handleWidth());
}

juce::Rectangle<int> RFader::handleBounds() const
{
    // Screen y grows downward, hence the inversion: with a travel of 160, position 0.25 puts the
    // top at 120.
    if (vertical)
        return { 0, (int) ((float) (getHeight() - handleHeight()) * (1.0f - position)), handleWidth(), handleHeight() };
    return { (int) ((float) (getWidth() - handleWidth()) * position), 0, handleWidth(), handleHeight() };
}

void RFader::setValue(float v, bool final, bool notify)
{
    if (v == position)
        return;
    position = juce::jlimit(0.0f, 1.0f, v);
    repaint();
    if (notify && delegate != nullptr)
        delegate->faderValueChanged(this, final);
}

void RFader::setFinalValue(float v)
{
    // Limiting before comparing makes a wheel turn past either end a no-op that tells the delegate
    // nothing.
    const float limited = juce::jlimit(0.0f, 1.0f, v);
    if (limited == position)
        return;
    position = limited;
    repaint();
    if (delegate != nullptr)
        delegate->faderValueChanged(this, true);
}

void RFader::mouseDown(const juce::MouseEvent& e)
{
    if (dragging)
        return;
    const auto handle = handleBounds();
    const int pressed = vertical ? juce::roundToInt(e.position.y) : juce::roundToInt(e.position.x);
    const int start = vertical ? handle.getY() : handle.getX();
    const int length = vertical ? handle.getHeight() : handle.getWidth();
    if (start <= pressed && pressed <= start + length)
    {
        // Remembers the handle's edge, not the pointer, so the handle doesn't jump when grabbed.
        // From edge 120, dragging 40 pixels up gives 80, and 1 - 80 / 160 = 0.5.
        grabPosition = start;
        dragging = true;
    }
}

void RFader::mouseDrag(const juce::MouseEvent& e)
{
    if (! dragging || travel() == 0.0f)
        return;
    if (vertical)
    {
        const int y = juce::roundToInt(e.position.y - e.mouseDownPosition.y) + grabPosition;
        setValue(1.0f - (float) y / travel(), false, true);
    }
    else
    {
        const int x = juce::roundToInt(e.position.x - e.mouseDownPosition.x) + grabPosition;
        setValue((float) x / travel(), false, true);
    }
}

void RFader::mouseUp(const juce::MouseEvent& e)
{
    // A click beside the handle puts the handle's top (or left) edge there.
    if (! dragging && travel() != 0.0f)
        setFinalValue(vertical ? 1.0f - e.position.y / travel() : e.position.x / travel());
    dragging = false;
}

void RFader::mouseDoubleClick(const juce::MouseEvent&)
{
    setFinalValue(defaultValue);
}

void RFader::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    if (! vertical && std::abs(wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    setFinalValue(position + delta);
}

void RFader::paint(juce::Graphics& g)
{
    const auto* parent = getParentComponent();
    if (! image.isValid() || ! isEnabled() || (parent != nullptr && ! parent->isEnabled()))
        return;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, handleBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
