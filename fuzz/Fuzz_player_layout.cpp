// The player layout reader on arbitrary text: the panel built from it (images
// decoded, every control made and bound), refreshed from the engine and drawn.

#include "CPlayerGUI.h"
#include "KInstrument.h"

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's GUI services stay up until the process ends: shutting them down from a
// static destructor would run after JUCE's own statics are gone.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KInstrument engine;
    engine.layout.assign(reinterpret_cast<const char*>(data), size);
    CPlayerGUI panel(&engine, nullptr);
    panel.showAlerts = false;
    panel.loadLayout();
    panel.refreshControls();
    // Drawn at a bounded size: a layout may ask for any panel size.
    juce::Image canvas(juce::Image::ARGB, 64, 64, true, juce::SoftwareImageType());
    juce::Graphics g(canvas);
    panel.paintEntireComponent(g, false);
    return 0;
}
