#pragma once

#include "editor/ScopeAppChrome.h"
#include "theme/TavrinLookAndFeel.h"

#include <benchmark/benchmark.h>

namespace kelvra::bench
{

/** The editor's chrome with its four tabs at 1080 x 605, one of them showing a view and its
    control strip (the others blank), painted whole into a software image once per iteration. */
struct ChromeBench
{
    static constexpr int kWidth = 1080, kHeight = 605;
    static constexpr const char* kTabNames[] = { "Spectrum", "Scope", "Stereo", "The Room" };

    TavrinLookAndFeel lookAndFeel;
    ScopeAppChrome chrome;
    juce::Component blank[4];

    ChromeBench (int tab, juce::Component& view, juce::Component* strip)
    {
        chrome.setLookAndFeel (&lookAndFeel);

        for (int i = 0; i < 4; ++i)
            chrome.addTab (kTabNames[i], i == tab ? view : blank[i], i == tab ? strip : nullptr, i == 3);

        chrome.setContextText ("MASTER - 48 kHz - 2 ch");
        chrome.setLoudnessText ("-14.2");
        chrome.setPeakText ("-1.0");
        chrome.setBounds (0, 0, kWidth, kHeight);
        chrome.setActiveTab (tab);
    }

    ~ChromeBench() { chrome.setLookAndFeel (nullptr); }

    void run (benchmark::State& state)
    {
        juce::Image image (juce::Image::RGB, kWidth, kHeight, true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);
            chrome.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (500, 300));
        }
    }
};

} // namespace kelvra::bench
