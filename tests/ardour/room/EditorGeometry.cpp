// kelvra_editor_geometry: where the user clicks in Kelvra's window, for the GUI test that drives
// the real window in Ardour with xdotool. Builds the editor as the host does (headless, never on
// the desktop) and prints, relative to its top-left corner, one line per target:
//     <name> <x> <y> <width> <height>
// for the editor itself, the four tabs, and The Room's track picker and MEASURE button.

#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"
#include "room/RoomControls.h"

#include <cstdlib>
#include <iostream>

namespace
{
void print (const char* name, juce::Rectangle<int> r)
{
    std::cout << name << " " << r.getX() << " " << r.getY() << " " << r.getWidth() << " " << r.getHeight() << "\n";
}
} // namespace

int main()
{
    // No display is needed, and none is opened.
    setenv ("DISPLAY", ":32767", 1);
    juce::ScopedJuceInitialiser_GUI juce;

    KelvraAudioProcessor processor;

    {
        // A port nobody serves: the editor's bridge only retries in the background.
        KelvraAudioProcessorEditor editor (processor, 9);
        auto& chrome = editor.getChrome();
        chrome.setActiveTab (3);

        print ("editor", editor.getLocalBounds());

        for (int i = 0; i < chrome.getNumTabs(); ++i)
            print (("tab" + std::to_string (i)).c_str(), editor.getLocalArea (&chrome, chrome.getTabBounds (i)));

        auto& controls = editor.getRoomControls();
        print ("picker", editor.getLocalArea (&controls, controls.trackPicker.getBounds()));
        print ("measure", editor.getLocalArea (&controls, controls.measureButton.getBounds()));
    }

    std::cout << std::flush;
    return 0;
}
