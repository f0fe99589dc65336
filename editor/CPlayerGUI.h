#pragma once

// The player panel: turns an instrument's layout document, background picture
// and colour into live controls. The editor that owns the panel receives the
// controls' events; the panel only builds, owns and paints them.

#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "LayoutLimits.h"
#include "RFader.h"
#include "RLevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

class Group;
class KInstrument;

class CPlayerGUI : public juce::Component
{
public:
    // The framework colour ids a layout may set, as attribute "id + 100".
    static const std::array<int, 15> layoutColourIds;
    static constexpr juce::uint32 noEngineColour = 0xffd3d3d3;

    // The editor, when given, listens to every control it makes (through the
    // listener interfaces it implements) and to the keyboard state.
    CPlayerGUI(KInstrument* engine, juce::Component* editor);
    ~CPlayerGUI() override;

    // Rebuilds the panel from the engine's layout, picture and colour.
    void loadLayout();
    juce::Image findImage(int id) const;

    // Sets every control from the engine, notifying no listener.
    void refreshControls();
    // The groups a control writes: those its mask ("9") selects, or the current
    // group when it selects none. The first is the group the control shows.
    std::vector<int> targetGroups(const juce::Component& control) const;

    // What went wrong in the last loadLayout (empty title when nothing did).
    // With showAlerts, the same text is shown in an alert window.
    juce::String layoutErrorTitle, layoutErrorMessage;
    bool showAlerts = true;

    void paint(juce::Graphics& g) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}

    juce::MidiKeyboardState keyboardState;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Slider> knobs;     // image knobs and plain sliders
    juce::OwnedArray<juce::ComboBox> combos;
    juce::OwnedArray<juce::Button> buttons;   // image and text buttons
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;     // level and VU meters
    juce::Array<juce::Component*> allControls;
    std::map<int, juce::Image> images; // the layout pictures controls use, by id
    juce::Image background;
    juce::String website;

    // A control's recorded function id: the number, or -1 when it is absent or a text.
    static int functionId(const juce::Component& control);
    // The recorded function text (a web address), empty when the id is a number.
    static juce::String functionText(const juce::Component& control);
    // Text from an instrument file (names, the layout): UTF-8 when it is valid
    // UTF-8, otherwise each byte as one Latin-1 character, so damaged text
    // never makes a reader run past its end.
    static juce::String textFrom(const std::string& bytes);
    // The option list of a list control bound to the given function.
    static juce::StringArray optionsFor(int function);

private:
    juce::Component* createControl(const juce::XmlElement& element);
    void applyAttributes(juce::Component& control, const juce::XmlElement& element);
    // What in the layout is over one of its limits (empty when nothing is).
    juce::String exceededLimit(const juce::XmlElement& root) const;
    // Decodes the pictures controls use; what went wrong, or empty.
    juce::String readImages(const juce::XmlElement& root);
    void refuseLayout(const juce::String& reason);
    void clearLayout();
    void reportError(const juce::String& title, const juce::String& message);

    KInstrument* engine;
    juce::Component* editor;
    juce::Colour colour { noEngineColour }; // the instrument's colour when the layout was loaded
    juce::Image backdrop;                   // colour and background as last drawn, at the display's scale
    // The groups each masked control writes, read from its mask when the layout loaded.
    std::unordered_map<const juce::Component*, layout_limits::GroupMask> maskGroups;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerGUI)
};
