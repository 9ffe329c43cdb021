#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace kelvra::test
{

/** A fixture with a folder of its own under the temp directory for the files a test writes:
    created in SetUp, removed with everything in it in TearDown. The name is unique, not merely
    unused: tests of one fixture run side by side in separate processes, and two of them could
    otherwise pick, and later delete, the same folder. */
class ScratchFolder : public ::testing::Test
{
protected:
    explicit ScratchFolder (const char* name)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (juce::String (name) + "-" + juce::Uuid().toString()))
    {
    }

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

} // namespace kelvra::test
