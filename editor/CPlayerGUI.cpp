/*
 * Builds the instrument's panel from its XML layout and shows the engine's settings on it.
 * loadLayout parses the text, checks limits, decodes the pictures in use, then has createControl
 * make a component for each known element and applyAttributes configure it. A control's function
 * number stays in its properties, where refreshControls finds it to fetch the matching setting.
 * User changes go to the owning editor as listener, not to this class. targetGroups decides which
 * groups a control stands for, from its mask or the current group.
 */
#include "CPlayerGUI.h"

#include <algorithm>
#include <set>

#include "BuiltInPictures.h"
#include "KInstrument.h"
#include "LayoutDocument.h"
#include "LayoutLimits.h"
#include "PictureDecoding.h"
#include "PictureDensity.h"
#include "PlayerFunctions.h"

namespace
{
bool isTag(const juce::XmlElement& element, const char* name)
{
    return element.getTagName().equalsIgnoreCase(name);
}

// A control has an image id when attribute "1" is present and not -1.
bool hasImageId(const juce::XmlElement& element)
{
    return element.hasAttribute("1") && element.getIntAttribute("1", -1) != -1;
}

// The controls that draw a layout picture: knobs, buttons, faders and meters.
bool usesLayoutImage(const juce::XmlElement& element)
{
    return hasImageId(element)
        && (isTag(element, "knob") || isTag(element, "Button") || isTag(element, "fader") || isTag(element, "meter")
            || isTag(element, "vu"));
}

// "a,b": the text before the first comma and the text after it, each read as a
// decimal integer (a non-number reads 0).
std::pair<int, int> readRange(const juce::String& text)
{
    const int comma = text.indexOfChar(',');
    if (comma < 0)
        return { text.getIntValue(), 0 };
    return { text.substring(0, comma).getIntValue(), text.substring(comma + 1).getIntValue() };
}

// The left half of a two-frame button strip, or the right half.
juce::Image buttonFrame(const juce::Image& strip, bool lit)
{
    // A strip too narrow to split, or no picture at all, is returned as it is.
    if (! strip.isValid() || strip.getWidth() < 2)
        return strip;
    // An 80 by 40 strip gives two 40 by 40 frames, unlit from x 0 and lit from x 40; with an odd
    // width the last column belongs to neither.
    const int half = strip.getWidth() / 2;
    return strip.getClippedImage({ lit ? half : 0, 0, half, strip.getHeight() });
}
} // namespace

// The colours a layout may set. applyAttributes looks for each one on every control, whether or
// not that kind of control draws with it, so adding an id here is enough to make it settable.
const std::array<int, 15> CPlayerGUI::layoutColourIds {
    juce::Slider::rotarySliderOutlineColourId,
    juce::Slider::rotarySliderFillColourId,
    juce::TextButton::buttonColourId,
    juce::TextButton::buttonOnColourId,
    juce::Label::textColourId,
    juce::MidiKeyboardComponent::whiteNoteColourId,
    juce::MidiKeyboardComponent::blackNoteColourId,
    juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
    juce::MidiKeyboardComponent::keyDownOverlayColourId,
    juce::MidiKeyboardComponent::keySeparatorLineColourId,
    juce::ComboBox::textColourId,
    juce::ComboBox::outlineColourId,
    juce::ComboBox::buttonColourId,
    juce::ComboBox::arrowColourId,
    juce::ComboBox::backgroundColourId,
};

// The owner is a plain component that is cast to each listener interface where one is needed. An
// owner that lacks an interface, or a null owner, simply gets no callbacks of that kind.
CPlayerGUI::CPlayerGUI(KInstrument* instrument, juce::Component* owner) : engine(instrument), editor(owner)
{
    if (auto* listener = dynamic_cast<juce::MidiKeyboardState::Listener*>(editor))
        keyboardState.addListener(listener);
    setOpaque(true);
}

CPlayerGUI::~CPlayerGUI()
{
    // The keyboards were built on keyboardState, so they go before the listener is taken off it.
    // The owner is cast again below and must therefore outlive the panel.
    clearLayout();
    if (auto* listener = dynamic_cast<juce::MidiKeyboardState::Listener*>(editor))
        keyboardState.removeListener(listener);
}

int CPlayerGUI::functionId(const juce::Component& control)
{
    // applyAttributes stores an integer here when the attribute starts with a digit and a string
    // otherwise, so -1 means either no function or one given as text.
    const auto& value = control.getProperties()["2"];
    return value.isInt() || value.isInt64() ? (int) value : -1;
}

juce::String CPlayerGUI::functionText(const juce::Component& control)
{
    // The counterpart of functionId: empty for a control without a function and also for one with
    // a number.
    const auto& value = control.getProperties()["2"];
    return value.isString() ? value.toString() : juce::String();
}

juce::String CPlayerGUI::textFrom(const std::string& bytes)
{
    // Bytes that are not valid UTF-8 are taken as Latin-1, where a byte's value is its code point:
    // a lone 0xE9 becomes U+00E9. The cast to unsigned char matters where char is signed, since
    // such a byte would otherwise turn negative.
    if (juce::CharPointer_UTF8::isValidString(bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8(bytes.data(), (int) bytes.size());
    juce::String latin1;
    for (const char c : bytes)
        latin1 += juce::String::charToString((juce::juce_wchar) (unsigned char) c);
    return latin1;
}

// The order of the texts is part of the contract: refreshControls selects an entry by the index
// that listIndex returns, so reordering a list would show the wrong setting. A function without a
// list gives a combo box with no entries.
juce::StringArray CPlayerGUI::optionsFor(int function)
{
    static const juce::StringArray delayDivisions { "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
                                                    "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
                                                    "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)" };
    switch (function)
    {
        case 1: return { "Low", "Mid", "High" };
        case 2: return { "Normal", "Weak", "Strong" };
        case 3: return { "Poly", "Mono", "Legato" };
        case 4: return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5: return { "None", "Pitch", "Expression", "Pan" };
        case 6: return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7: return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            juce::StringArray buses;
            for (int i = 1; i <= 16; ++i)
                buses.add(juce::String(i));
            return buses;
        }
        case 200:
        case 201: return delayDivisions;
        default: return {};
    }
}

void CPlayerGUI::clearLayout()
{
    // The controls are detached first, then allControls drops its pointers before the lists by
    // type delete the components they point to.
    removeAllChildren();
    allControls.clear();
    labels.clear();
    keyboards.clear();
    knobs.clear();
    combos.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    images.clear();
    // The masks are keyed by control address. A stale entry could be picked up by a later control
    // that happens to be allocated at the same address.
    maskGroups.clear();
}

// The title and message are kept even when no alert is shown, so the failure can still be read
// afterwards. The alert is asynchronous and does not hold up the load.
void CPlayerGUI::reportError(const juce::String& title, const juce::String& message)
{
    layoutErrorTitle = title;
    layoutErrorMessage = message;
    if (showAlerts)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, title, message);
}

// Replaces the whole panel. The checks run from cheap to costly, and the early ones come before
// the panel is resized or a control is made. A refused layout leaves a panel with its colour and
// background but no controls.
void CPlayerGUI::loadLayout()
{
    clearLayout();
    // paint rebuilds the backdrop only when its pixel size changes, so without this reset a new
    // colour or background at the same size would not appear.
    backdrop = {};
    layoutErrorTitle.clear();
    layoutErrorMessage.clear();

    // Painting uses the colour as it is now: a later load rewrites the
    // engine's record while this panel may still be on screen.
    colour = engine != nullptr ? juce::Colour(engine->record.colour) : juce::Colour(noEngineColour);
    if (engine == nullptr || engine->imageLength() < 1)
        background = builtInPicture(BuiltInPicture::background);
    else
        background = picture_decoding::decodePicture(engine->image.data(), engine->image.size());

    const std::string bytes = engine != nullptr ? engine->layout : std::string();
    // The UTF-8 check stops at the first zero byte, so the separate search is what catches a
    // layout with one inside it.
    if (! juce::CharPointer_UTF8::isValidString(bytes.data(), (int) bytes.size())
        || bytes.find('\0') != std::string::npos)
    {
        refuseLayout("the layout is not UTF-8 text");
        return;
    }
    auto document = layout_document::parse(bytes);
    const auto& root = document.root;
    if (root == nullptr)
    {
        refuseLayout(document.error);
        return;
    }
    if (! isTag(*root, "Player"))
    {
        reportError("Tolvane", "No Player Node found");
        repaint();
        return;
    }
    // This comes before readImages and setSize, so an oversized layout is turned down before its
    // pictures are decoded or its size is applied.
    if (const auto problem = exceededLimit(*root); problem.isNotEmpty())
    {
        refuseLayout(problem);
        return;
    }
    // Some pictures may already be stored when a later one exceeds the budget, hence the clearing
    // before the refusal.
    if (const auto problem = readImages(*root); problem.isNotEmpty())
    {
        images.clear();
        refuseLayout(problem);
        return;
    }

    // The defaults must stay the same as those in exceededLimit; otherwise a layout that omits its
    // size would be checked at one size and shown at another.
    setSize(root->getIntAttribute("width", 600), root->getIntAttribute("height", 250));
    website = root->getStringAttribute("website");
    if (background.isValid())
        background.getProperties()->set(doubleDensityProperty, root->getBoolAttribute("2x"));

    for (const auto* child : root->getChildIterator())
    {
        if (isTag(*child, "Images"))
            continue;
        // An element with an unknown tag gives null and is skipped, so it does not spoil the rest
        // of the layout.
        auto* control = createControl(*child);
        if (control == nullptr)
            continue;
        applyAttributes(*control, *child);
        control->setVisible(true);
        addChildComponent(control);
        // Each new control goes on top, so elements later in the document cover earlier ones.
        // Passing false keeps the keyboard focus where it is.
        control->toFront(false);
        allControls.add(control);
    }

    // A repaint draws every control: what they cover in all is bounded, so no
    // layout within the other limits can make one repaint take seconds.
    juce::int64 drawn = 0;
    for (const auto* control : allControls)
    {
        // Parts outside the panel cost nothing, while overlaps count once for each control: two
        // 100 by 100 controls in the same place add 20000 pixels.
        const auto visible = control->getBounds().getIntersection(getLocalBounds());
        drawn += (juce::int64) visible.getWidth() * visible.getHeight();
    }
    // The minimum lets a very small panel still hold a fair number of controls, where a multiple
    // of its area alone would allow hardly any.
    const auto budget = juce::jmax(layout_limits::minimumControlAreaBudget,
                                   (juce::int64) getWidth() * getHeight() * layout_limits::maximumControlAreaMultiple);
    if (drawn > budget)
    {
        // The controls are already children of the panel at this point, so they have to be removed
        // or they would still be painted.
        clearLayout();
        refuseLayout("the layout's controls cover " + juce::String(drawn) + " pixels; they may cover at most "
                     + juce::String(budget) + " (" + juce::String(layout_limits::maximumControlAreaMultiple)
                     + " times the panel's area)");
        return;
    }

    // The default look-and-feel is shared by everything that has none of its own, so this tints
    // menus beyond this panel. A fully transparent colour leaves the previous highlight in place.
    if (engine != nullptr && juce::Colour(engine->record.colour).getAlpha() != 0)
    {
        const juce::Colour colour(engine->record.colour);
        auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
        lookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, colour);
        lookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, colour.contrasting(1.0f));
    }

    repaint();
}

// Only records the reason and repaints; the caller must already have removed any controls.
void CPlayerGUI::refuseLayout(const juce::String& reason)
{
    reportError("Layout XML Format Error", reason);
    repaint();
}

// Returns an empty string when the layout is within the limits, otherwise the reason to show the
// user. It reads only the parsed XML and changes nothing.
juce::String CPlayerGUI::exceededLimit(const juce::XmlElement& root) const
{
    using namespace layout_limits;
    const auto width = root.getIntAttribute("width", 600), height = root.getIntAttribute("height", 250);
    // Negative sides are refused as well. The product is taken in 64 bits so that it cannot
    // overflow before it is compared.
    if (width < 0 || height < 0 || width > maximumPanelSide || height > maximumPanelSide
        || (juce::int64) width * height > maximumPanelPixels)
        return "the panel is " + juce::String(width) + " x " + juce::String(height) + " pixels; a panel may be at most "
             + juce::String(maximumPanelSide) + " x " + juce::String(maximumPanelSide) + " and have at most "
             + juce::String(maximumPanelPixels) + " pixels";
    int controls = 0, pictures = 0;
    for (const auto* child : root.getChildIterator())
    {
        if (isTag(*child, "Images"))
        {
            // The count runs over all picture sections together, so splitting the pictures among
            // several sections does not raise the limit.
            pictures += child->getNumChildElements();
            if (pictures > maximumPictures)
                return "the layout has more than " + juce::String(maximumPictures) + " pictures";
            continue;
        }
        // Elements with an unknown tag count too, although createControl will not make anything of
        // them.
        if (++controls > maximumControls)
            return "the layout has more than " + juce::String(maximumControls) + " controls";
        if (child->getStringAttribute("8").length() > maximumTextLength)
            return "a control's text is longer than " + juce::String(maximumTextLength) + " characters";
        if (child->getStringAttribute("9").length() > maximumGroupMaskLength)
            return "a group mask is longer than " + juce::String(maximumGroupMaskLength) + " characters";
    }
    return {};
}

// Fills images and returns an empty string, or returns the reason once the pixel budget is
// exceeded. It expects images to be empty on entry, as an id already present is not read again.
juce::String CPlayerGUI::readImages(const juce::XmlElement& root)
{
    // Only the pictures that controls name are decoded; the first entry of an
    // id that decodes is the one used.
    std::set<int> wanted;
    for (const auto* child : root.getChildIterator())
        if (! isTag(*child, "Images") && usesLayoutImage(*child))
            wanted.insert(child->getIntAttribute("1", -1));

    juce::int64 pixels = 0;
    for (const auto* section : root.getChildWithTagNameIterator("Images"))
        for (const auto* entry : section->getChildIterator())
        {
            // The id is the entry's tag name read as a number, to be matched with attribute 1 of
            // the controls.
            const int id = entry->getTagName().getIntValue();
            if (wanted.count(id) == 0 || images.count(id) > 0)
                continue;
            juce::MemoryBlock bytes;
            int width = 0, height = 0;
            // An entry that cannot be read is passed over without an error, so a later entry with
            // the same id still gets its turn.
            if (! picture_decoding::decodeMemoryBlockText(entry->getAllSubText(), bytes)
                || ! picture_decoding::readPictureSize(bytes.getData(), bytes.getSize(), width, height))
                continue;
            // The size is read from the picture data before decoding, so the budget is tested
            // before memory is spent on the pixels. Pictures that then fail to decode have still
            // been counted.
            pixels += (juce::int64) juce::jmax(0, width) * juce::jmax(0, height);
            if (pixels > layout_limits::maximumPicturePixels)
                return "the layout's pictures have more than " + juce::String(layout_limits::maximumPicturePixels)
                     + " pixels in all";
            auto image = picture_decoding::decodePicture(bytes.getData(), bytes.getSize());
            if (! image.isValid())
                continue;
            // The density mark is set before the picture is stored, so it is in place when
            // createControl hands the picture to a control.
            image.getProperties()->set(doubleDensityProperty, entry->getBoolAttribute("2x"));
            images.emplace(id, image);
        }
    return {};
}

juce::Image CPlayerGUI::findImage(int id) const
{
    const auto found = images.find(id);
    return found != images.end() ? found->second : juce::Image();
}

// Makes the component for one element and stores it in the list for its type, which owns it; the
// returned pointer is for set-up only. Returns null for an unknown tag.
juce::Component* CPlayerGUI::createControl(const juce::XmlElement& element)
{
    const int imageId = hasImageId(element) ? element.getIntAttribute("1", -1) : -1;
    // The built-in picture stands in both when the control names no picture and when the named one
    // was not found or did not decode.
    const auto layoutImageOr = [&](BuiltInPicture fallback)
    {
        const auto found = imageId != -1 ? findImage(imageId) : juce::Image();
        return found.isValid() ? found : builtInPicture(fallback);
    };

    if (isTag(element, "Label"))
    {
        auto* label = labels.add(new juce::Label({}, {}));
        // Labels have no listener of their own here, so the editor receives their mouse events
        // directly. Passing false leaves out events from a label's children.
        if (editor != nullptr)
            label->addMouseListener(editor, false);
        return label;
    }
    if (isTag(element, "keyboard"))
        return keyboards.add(new CPlayerKeyboard(keyboardState));
    if (isTag(element, "knob"))
    {
        juce::Slider* knob = nullptr;
        // A knob has no built-in fallback: with an id whose picture is missing it becomes a CKnob
        // that paints its plain square, and without an id it is an ordinary JUCE slider.
        if (imageId != -1)
        {
            auto* imageKnob = new CKnob();
            imageKnob->setImage(findImage(imageId));
            knob = imageKnob;
        }
        else
        {
            knob = new juce::Slider();
        }
        knob->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        // CKnob already has this range, but a plain juce::Slider starts with 0 to 10, and the
        // settings are shown on 0 to 1.
        knob->setRange(0.0, 1.0);
        knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        if (auto* listener = dynamic_cast<juce::Slider::Listener*>(editor))
            knob->addListener(listener);
        return knobs.add(knob);
    }
    if (isTag(element, "Combo"))
    {
        auto* combo = combos.add(new juce::ComboBox(juce::String()));
        combo->setBounds(element.getIntAttribute("x"), element.getIntAttribute("y"), element.getIntAttribute("width", 50),
                         element.getIntAttribute("height", 50));
        const auto options = optionsFor(element.getIntAttribute("2"));
        // Item ids start at 1 because JUCE keeps 0 for no selection; index 0 therefore has id 1.
        for (int i = 0; i < options.size(); ++i)
            combo->addItem(options[i], i + 1);
        if (auto* listener = dynamic_cast<juce::ComboBox::Listener*>(editor))
            combo->addListener(listener);
        return combo;
    }
    if (isTag(element, "Button"))
    {
        juce::Button* button = nullptr;
        if (imageId != -1)
        {
            auto* imageButton = new juce::ImageButton("button");
            const auto strip = layoutImageOr(BuiltInPicture::button);
            // The left half is the normal picture and the right half serves while the button is
            // pressed or toggled on. The empty hover picture makes ImageButton fall back on the
            // normal one.
            imageButton->setImages(false, true, true, buttonFrame(strip, false), 1.0f, {}, {}, 1.0f, {},
                                   buttonFrame(strip, true), 1.0f, {}, 0.0f);
            button = imageButton;
        }
        else
        {
            button = new juce::TextButton(juce::String());
        }
        if (auto* listener = dynamic_cast<juce::Button::Listener*>(editor))
            button->addListener(listener);
        return buttons.add(button);
    }
    if (isTag(element, "fader"))
    {
        auto* fader = faders.add(new RFader());
        fader->setImage(layoutImageOr(BuiltInPicture::faderHandle));
        // The starting value is set before the delegate, so it cannot reach the editor as if the
        // user had moved the fader.
        fader->setValue(1.0f, false, false);
        fader->setDefaultValue(1.0f);
        fader->setDelegate(dynamic_cast<RFaderDelegate*>(editor));
        return fader;
    }
    if (isTag(element, "meter"))
        return meters.add(new RLevelMeter(layoutImageOr(BuiltInPicture::meter)));
    if (isTag(element, "vu"))
        return meters.add(new RVUMeter(layoutImageOr(BuiltInPicture::vu)));
    return nullptr;
}

// Applies an element's numbered attributes to a control of any kind: each block tests the kind by
// cast and skips the others. What was applied is mostly also stored in the control's properties
// under the same number.
void CPlayerGUI::applyAttributes(juce::Component& control, const juce::XmlElement& element)
{
    auto& properties = control.getProperties();
    auto* label = dynamic_cast<juce::Label*>(&control);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*>(&control);
    auto* button = dynamic_cast<juce::Button*>(&control);
    auto* meter = dynamic_cast<RLevelMeter*>(&control);
    auto* fader = dynamic_cast<RFader*>(&control);
    // The VU meter shares the list of level meters, so the cast above matches it too; only the tag
    // tells them apart when attribute 3 is read.
    const bool isMeterTag = isTag(element, "meter");

    control.setBounds(element.getIntAttribute("x"), element.getIntAttribute("y"), element.getIntAttribute("width", 50),
                      element.getIntAttribute("height", 50));

    if (label != nullptr)
    {
        label->setJustificationType(juce::Justification(element.getIntAttribute("5", 0)));
        if (element.hasAttribute("5"))
            properties.set("5", element.getIntAttribute("5"));
        const auto typeface = element.getStringAttribute("6");
        const auto height = (float) juce::jlimit(0.1, 10000.0, element.getDoubleAttribute("7", 12.0));
        label->setFont(typeface.isEmpty() ? juce::Font(height, juce::Font::plain)
                                          : juce::Font(typeface, height, juce::Font::plain));
        if (element.hasAttribute("6"))
            properties.set("6", typeface);
        if (element.hasAttribute("7"))
            properties.set("7", height);
    }

    const auto range = element.getStringAttribute("4");
    if (range.isNotEmpty() && (keyboard != nullptr || meter != nullptr))
    {
        // For a keyboard, "48,72" gives keys 48 to 72. "72,48" is held to the single key 72, and
        // "48" alone reads as 48 and 0, which leaves the single key 48.
        const auto [low, high] = readRange(range);
        if (keyboard != nullptr)
        {
            // A reversed range is not a keyboard: the high key is kept at the low one.
            const int first = juce::jlimit(0, 127, low);
            keyboard->setAvailableRange(first, juce::jlimit(first, 127, high));
        }
        else
        {
            meter->setMinLevel((float) low);
            meter->setMaxLevel((float) high);
        }
        properties.set("4", range);
    }

    if (button != nullptr && element.hasAttribute("10"))
    {
        const auto text = element.getStringAttribute("10");
        if (text.isNotEmpty())
        {
            // Zero, which getIntValue also returns for text that is not a number, becomes 60. An
            // empty attribute sets no note at all.
            const int note = text.getIntValue();
            properties.set("10", note != 0 ? note : 60);
        }
    }

    for (const int id : layoutColourIds)
    {
        // The attribute is named by the JUCE colour id plus 100 in decimal:
        // TextButton::buttonColourId is 0x1000100, or 16777472, so its attribute is 16777572.
        const juce::String name(id + 100);
        if (! element.hasAttribute(name))
            continue;
        // The value is hexadecimal with alpha first: ff00ff00 is opaque green, while 00ff00 has
        // alpha 0 and is invisible.
        const auto argb = (juce::uint32) element.getStringAttribute(name).getHexValue32();
        control.setColour(id, juce::Colour(argb));
        properties.set(name, juce::String::toHexString((int) argb));
    }

    if (element.hasAttribute("8"))
    {
        // For a label with function 1, 2 or 3 this text lasts only until refreshControls replaces
        // it with a name.
        const auto text = element.getStringAttribute("8");
        if (button != nullptr)
            button->setButtonText(text);
        if (label != nullptr)
            label->setText(text, juce::dontSendNotification);
        if (button != nullptr || label != nullptr)
            properties.set("8", text);
    }

    if (element.hasAttribute("3"))
    {
        // The same flag means something different for each kind: a toggling button, note names on
        // a keyboard, opacity mode on a level meter, and a fader that is not vertical. Other
        // controls ignore it and do not store it.
        const bool flag = element.getBoolAttribute("3");
        bool applies = true;
        if (button != nullptr)
            button->setClickingTogglesState(flag);
        else if (keyboard != nullptr)
        {
            keyboard->showNoteNames = flag;
            keyboard->repaint();
        }
        else if (meter != nullptr && isMeterTag)
            meter->setOpacityMode(flag);
        else if (fader != nullptr)
            fader->setVertical(! flag);
        else
            applies = false;
        if (applies)
            properties.set("3", flag);
    }

    if (element.hasAttribute("2"))
    {
        const auto text = element.getStringAttribute("2");
        // Only a leading digit makes a number, so "-5" is kept as text. An empty string has a zero
        // first character and falls through both branches.
        if (juce::CharacterFunctions::isDigit(text[0]))
        {
            const int number = text.getIntValue();
            properties.set("2", number);
            // The channel is held within 1 to 16, so 0 becomes 1 and 20 becomes 16, while the
            // stored property keeps the number as written.
            if (keyboard != nullptr)
                keyboard->setMidiChannel(juce::jlimit(1, 16, number));
        }
        else if (text.isNotEmpty())
        {
            properties.set("2", text);
        }
    }
    // A mask of -1 means the same as no mask, and the control then follows the current group.
    const auto mask = element.getStringAttribute("9", "-1");
    if (element.hasAttribute("9") && mask != "-1")
    {
        properties.set("9", mask);
        // Read once here, not on every refresh or control move.
        maskGroups[&control] = layout_limits::readGroupMask(mask);
    }

    if (hasImageId(element) && (dynamic_cast<juce::Slider*>(&control) != nullptr || button != nullptr
                                || fader != nullptr || meter != nullptr))
        properties.set("1", element.getIntAttribute("1"));

    const int frames = element.getIntAttribute("11", 0);
    // This has to come after setBounds, because setFrameCount resizes the knob to one frame: a
    // knob laid out at 80 by 80 with a 64 by 6464 strip and 101 frames ends up 64 by 64.
    if (auto* knob = dynamic_cast<CKnob*>(&control); knob != nullptr && frames >= 1)
    {
        knob->setFrameCount(frames);
        properties.set("11", frames);
    }
    // A count below 2 leaves the meter's frame count as it was.
    if (auto* vu = dynamic_cast<RVUMeter*>(&control); vu != nullptr && frames >= 2)
    {
        vu->setFrameCount(frames);
        properties.set("11", frames);
    }
}

void CPlayerGUI::paint(juce::Graphics& g)
{
    // The colour and the background stretched over the panel are drawn once
    // at the display's pixel scale and kept: a repaint copies them.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::roundToInt((float) getWidth() * scale), height = juce::roundToInt((float) getHeight() * scale);
    // A panel without area has nothing to draw, and an image of that size could not be created.
    if (width <= 0 || height <= 0)
        return;
    // A new panel size and a move to a display with another scale both show up here as a changed
    // pixel size: 600 by 250 at scale 1.5 needs 900 by 375.
    if (backdrop.getWidth() != width || backdrop.getHeight() != height)
    {
        // The image is cleared on creation because a translucent colour blends with what is
        // already there.
        backdrop = juce::Image(colour.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics canvas(backdrop);
        canvas.addTransform(juce::AffineTransform::scale(scale));
        canvas.fillAll(colour);
        if (background.isValid())
            canvas.drawImageWithin(background, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
    }
    // The inverse scale cancels the display's own, so the backdrop's pixels land one to one on the
    // screen's.
    g.drawImageTransformed(backdrop, juce::AffineTransform::scale(1.0f / scale));
}

// Copies the engine's present settings to the controls. Values are set without notification, as a
// callback to the editor would otherwise look like a user's move and write the setting back.
void CPlayerGUI::refreshControls()
{
    if (engine == nullptr)
        return;
    auto& engine = *this->engine;
    auto& panel = *this;
    using namespace player_functions;

    // The settings as they play from the engine's next block on.
    InstrumentRecord record;
    std::vector<GroupRecord> groupRecords;
    engine.settings().read(record);
    engine.settings().readGroups(groupRecords);
    // A control that stands for several groups shows the first of them. The result is null when
    // there is no group, or when the snapshot holds fewer groups than the engine's list; the
    // pointer stays valid because groupRecords is not changed after this.
    const auto displayGroup = [&](const juce::Component& control) -> const GroupRecord*
    {
        const auto groups = targetGroups(control);
        return groups.empty() || groups.front() >= (int) groupRecords.size() ? nullptr : &groupRecords[(size_t) groups.front()];
    };

    for (auto* knob : panel.knobs)
    {
        const int id = CPlayerGUI::functionId(*knob);
        const GroupRecord* group = displayGroup(*knob);
        // A skew of 0.2 gives small values more of the knob's travel: the value 1/32 sits at the
        // middle, since 1/32 to the power 0.2 is 0.5.
        if (id == 1 || id == 10)
            knob->setSkewFactor(0.2);
        if (isControllerFunction(id))
        {
            // The id less 200 is the controller number. A controller value of 127 puts the knob at
            // 1.0 and 64 at about 0.504.
            knob->setValue(engine.controller(id - 200) / 127.0, juce::dontSendNotification);
            knob->setDoubleClickReturnValue(false, 0.0);
            continue;
        }
        knob->setValue(functionValue(engine, record, isGroupFunction(id) ? group : nullptr, id), juce::dontSendNotification);
        // With a default, a double click or an Alt-click returns the knob to it; without one, both
        // are turned off.
        if (const auto reset = functionDefault(id))
            knob->setDoubleClickReturnValue(true, *reset, juce::ModifierKeys::altModifier);
        else
            knob->setDoubleClickReturnValue(false, 0.0);
    }

    for (auto* fader : panel.faders)
    {
        const int id = CPlayerGUI::functionId(*fader);
        const float value = (float) juce::jlimit(0.0, 1.0, functionValue(engine, record, displayGroup(*fader), id));
        // An unchanged fader is left alone, so frequent refreshes do not cause needless repaints.
        if (value != fader->value())
        {
            fader->setValue(value, false, false);
            fader->repaint();
        }
    }

    for (auto* combo : panel.combos)
    {
        const int id = CPlayerGUI::functionId(*combo);
        const int index = listIndex(record, displayGroup(*combo), id);
        // A negative index clears the selection for functions 100 to 102. In the other combo boxes
        // it leaves the present choice standing.
        if (index >= 0 || (id >= 100 && id <= 102))
            combo->setSelectedItemIndex(index, juce::dontSendNotification);
    }

    for (auto* button : panel.buttons)
    {
        const int id = CPlayerGUI::functionId(*button);
        // A button whose function has no on or off state keeps its toggle as it is.
        if (const auto state = buttonState(record, displayGroup(*button), id))
            button->setToggleState(*state, juce::dontSendNotification);
    }

    for (auto* label : panel.labels)
    {
        const int id = CPlayerGUI::functionId(*label);
        if (id == 1)
            label->setText(textFrom(engine.name), juce::dontSendNotification);
        else if (id == 2)
        {
            // Refreshing can change the engine here: when no group is current, the first one is
            // selected so that the label has a name to show.
            if (engine.currentGroup() == nullptr && engine.groupCount() > 0)
                engine.setCurrentGroup(0);
            const auto* current = engine.currentGroup();
            label->setText(current != nullptr ? textFrom(current->name) : juce::String(),
                           juce::dontSendNotification);
        }
        else if (id == 3)
        {
            juce::String names;
            // The loop is bounded by both lists, as the snapshot and the engine's own group list
            // can differ in length.
            for (int i = 0; i < engine.groupCount() && i < (int) groupRecords.size(); ++i)
                if (groupRecords[(size_t) i].active != 0)
                    names << textFrom(engine.groupAt(i)->name) << " ";
            label->setText(names, juce::dontSendNotification);
        }
    }
}

// Returns positions in ascending order, which is why displayGroup's first entry is the lowest
// group. The result is empty only without an engine, or when neither the mask nor the current
// group yields one.
std::vector<int> CPlayerGUI::targetGroups(const juce::Component& control) const
{
    std::vector<int> groups;
    if (this->engine == nullptr)
        return groups;
    auto& engine = *this->engine;
    if (const auto found = maskGroups.find(&control); found != maskGroups.end())
    {
        // Mask bits beyond the last group are ignored: a mask for groups 1 and 3 in an instrument
        // with two groups gives just group 1.
        const int last = std::min(engine.groupCount(), found->second.bitCount());
        for (int i = 0; i < last; ++i)
            if (found->second.selects(i))
                groups.push_back(i);
    }
    // A mask that selects none of the existing groups ends up here too, so such a control acts on
    // the current group.
    if (groups.empty() && engine.currentGroupIndex() >= 0)
        groups.push_back(engine.currentGroupIndex());
    return groups;
}
