// --setup: Ardour's OSC surface switched on in its configuration and in the recent sessions.

#include "ArdourSetup.h"
#include "SessionFile.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
using kelvra::ardour::ArdourSetup;

// Returns a copy of the first Protocol under ControlProtocols whose name equals
// ArdourSetup::kProtocolName. It returns null when the text does not parse, has no
// ControlProtocols element, or lists no such protocol. The copy lets the result outlive the parsed
// document that owns p.
std::unique_ptr<juce::XmlElement> osc (const juce::String& text)
{
    auto root = juce::XmlDocument::parse (text);

    if (root == nullptr)
        return {};

    if (auto* protocols = root->getChildByName ("ControlProtocols"))
        for (auto* p : protocols->getChildWithTagNameIterator ("Protocol"))
            if (p->getStringAttribute ("name") == ArdourSetup::kProtocolName)
                return std::make_unique<juce::XmlElement> (*p);

    return {};
}

// Reads the value of the first Option named osc-port under Config. It gives an empty string when
// the text fails to parse or no such option exists, so a missing port shows up differently from a
// wrong one.
juce::String portOf (const juce::String& text)
{
    const auto root = juce::XmlDocument::parse (text);
    if (root != nullptr)
        if (auto* config = root->getChildByName ("Config"))
            for (auto* o : config->getChildWithTagNameIterator ("Option"))
                if (o->getStringAttribute ("name") == "osc-port")
                    return o->getStringAttribute ("value");
    return {};
}

// XML declaration and opening Ardour root shared by the configuration cases; each case appends its
// own body and the closing tag.
const juce::String kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n";

struct ConfigCase
{
    const char* name;
    juce::String text;
};

TEST (ArdourSetup, TheConfigurationGetsTheSurfaceOnAndTheRestStaysAsItWas)
{
    // The cases cover a surface that is off, one without an active attribute, one absent from the
    // list, an empty list, no list at all, a root with no children, and one already on. Every case
    // must end with the surface active and osc-port at 3819.
    const std::vector<ConfigCase> cases {
        { "surface off", kHead + "  <Config>\n    <Option name=\"osc-port\" value=\"3819\"/>\n  </Config>\n"
                                 "  <ControlProtocols>\n    <Protocol name=\"Mackie\" active=\"0\"/>\n"
                                 "    <Protocol name=\"Open Sound Control (OSC)\" active=\"0\" feedback=\"0\"/>\n"
                                 "  </ControlProtocols>\n</Ardour>\n" },
        { "surface without an active attribute", kHead + "  <Config/>\n  <ControlProtocols>\n"
                                                         "    <Protocol name=\"Open Sound Control (OSC)\"/>\n  </ControlProtocols>\n</Ardour>\n" },
        { "no surface listed", kHead + "  <Config>\n    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n"
                                       "  <ControlProtocols>\n    <Protocol name=\"Mackie\" active=\"1\"/>\n  </ControlProtocols>\n</Ardour>\n" },
        { "empty surface list", kHead + "  <Config/>\n  <ControlProtocols/>\n</Ardour>\n" },
        { "no surface list, another port", kHead + "  <Config>\n    <Option name=\"osc-port\" value=\"8000\"/>\n  </Config>\n"
                                                   "  <Extra><A b=\"c\"/></Extra>\n</Ardour>\n" },
        { "no Config element", kHead + "</Ardour>\n" },
        { "already on", kHead + "  <Config>\n    <Option name=\"osc-port\" value=\"3819\"/>\n  </Config>\n"
                                "  <ControlProtocols>\n    <Protocol name=\"Open Sound Control (OSC)\" active=\"1\"/>\n"
                                "  </ControlProtocols>\n</Ardour>\n" },
    };

    for (const auto& c : cases)
    {
        juce::String edited;
        // ASSERT returns from the whole test on the first failing case, so later checks never
        // parse an empty edited string.
        ASSERT_TRUE (ArdourSetup::enableInConfig (c.text, 3819, edited)) << c.name;

        // The second case has no active attribute to start with, so this proves the attribute is
        // added and not only rewritten.
        const auto surface = osc (edited);
        ASSERT_NE (surface, nullptr) << c.name << "\n" << edited;
        EXPECT_EQ (surface->getStringAttribute ("active"), "1") << c.name;
        // portOf reads only the first osc-port option. If the 8000 case had a second option
        // appended instead of the existing one overwritten, this would still read 8000 and fail.
        EXPECT_EQ (portOf (edited), "3819") << c.name;

        // Everything else is kept: the other surfaces and options.
        const auto before = juce::XmlDocument::parse (c.text);
        const auto after = juce::XmlDocument::parse (edited);
        ASSERT_NE (after, nullptr) << c.name;

        // Checks only that every top-level tag of the original survives, such as Extra in the
        // fifth case. For the case with an empty root, the loop checks nothing.
        for (const auto* child : before->getChildIterator())
            EXPECT_NE (after->getChildByName (child->getTagName()), nullptr) << c.name << ": " << child->getTagName();

        // Mackie appears in the first case, inactive, and the third, active; its Protocol element
        // must remain in the text either way.
        if (c.text.contains ("Mackie"))
        {
            EXPECT_TRUE (edited.contains ("<Protocol name=\"Mackie\"")) << c.name;
        }

        // Only the first case carries feedback="0", and switching the surface on must leave that
        // sibling attribute as it was.
        if (c.text.contains ("feedback=\"0\""))
        {
            EXPECT_TRUE (edited.contains ("feedback=\"0\"")) << c.name;
        }

        // A second run must return true and give byte-identical text. enableInConfig therefore
        // reports success even when nothing changes, unlike enableInSession below.
        juce::String again;
        ASSERT_TRUE (ArdourSetup::enableInConfig (edited, 3819, again)) << c.name;
        EXPECT_EQ (again, edited) << c.name << ": a second run changes nothing";
    }

    juce::String edited;
    // Text that does not parse and a document whose root is not Ardour are both refused.
    EXPECT_FALSE (ArdourSetup::enableInConfig ("not xml", 3819, edited));
    EXPECT_FALSE (ArdourSetup::enableInConfig ("<Session/>", 3819, edited));
}

TEST (ArdourSetup, ASessionSavedWithTheSurfaceOffIsSwitchedOn)
{
    // As Ardour 7.3 saves a session while the surface is off.
    const auto saved = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Session version=\"7002\" name=\"probe\">\n"
                                     "  <Routes/>\n  <ControlProtocols>\n    <Protocol name=\"Ableton Push 2\" active=\"0\"/>\n"
                                     "    <Protocol name=\"Open Sound Control (OSC)\" active=\"0\"/>\n"
                                     "    <Protocol name=\"PreSonus FaderPort\" active=\"0\"/>\n  </ControlProtocols>\n</Session>\n");

    juce::String edited;
    // True here means the text was changed.
    ASSERT_TRUE (ArdourSetup::enableInSession (saved, edited));
    EXPECT_EQ (osc (edited)->getStringAttribute ("active"), "1");
    // Only one active="1" is followed by the PreSonus line, so reverting it restores the saved
    // text exactly. This proves the other protocols, their active="0" and the formatting are kept
    // byte for byte.
    EXPECT_EQ (edited.replace ("active=\"1\"/>\n    <Protocol name=\"PreSonus", "active=\"0\"/>\n    <Protocol name=\"PreSonus"), saved)
        << "only the one attribute changed";

    // False here means there is nothing left to change, since the surface is already on.
    EXPECT_FALSE (ArdourSetup::enableInSession (edited, edited)) << "already on";
    // A session without ControlProtocols is left alone, so the configuration's setting applies to
    // it.
    EXPECT_FALSE (ArdourSetup::enableInSession ("<Session><Routes/></Session>", edited)) << "no node: the configuration decides";
    EXPECT_FALSE (ArdourSetup::enableInSession ("<Ardour/>", edited));
}

// Tests below build their configuration and session folders inside the inherited folder member.
class ArdourSetupRun : public kelvra::test::ScratchFolder
{
protected:
    ArdourSetupRun() : ScratchFolder ("kelvra-ardour-setup") {}
};

TEST_F (ArdourSetupRun, RefusesWhileArdourRunsAndChangesNothing)
{
    const auto config = folder.getChildFile ("ardour7/config");
    ASSERT_TRUE (config.create());
    ASSERT_TRUE (config.replaceWithText (kHead + "</Ardour>\n", false, false, "\n"));

    // With true, which the test name takes as Ardour running, run must refuse with a message
    // asking to quit it first, and leave the file untouched.
    const auto result = ArdourSetup::run (config.getParentDirectory(), 3819, true);
    EXPECT_FALSE (result.succeeded);
    EXPECT_TRUE (result.lines.joinIntoString ("\n").contains ("Quit it first"));
    EXPECT_EQ (config.loadFileAsString(), kHead + "</Ardour>\n");
    // Only config itself is in the folder, so no backup was written before refusing.
    EXPECT_EQ (config.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no backup either";
}

TEST_F (ArdourSetupRun, BacksUpAndSwitchesOnTheConfigurationAndTheRecentSessions)
{
    const auto configDir = folder.getChildFile ("ardour7");
    const auto sessionDir = folder.getChildFile ("session one");
    ASSERT_TRUE (configDir.createDirectory());
    ASSERT_TRUE (sessionDir.createDirectory());

    const auto configText = kHead + "  <Config>\n    <Option name=\"osc-port\" value=\"3819\"/>\n  </Config>\n</Ardour>\n";
    ASSERT_TRUE (configDir.getChildFile ("config").replaceWithText (configText, false, false, "\n"));
    // recent holds pairs of lines: a session name, then its folder.
    ASSERT_TRUE (configDir.getChildFile ("recent").replaceWithText ("one\n" + sessionDir.getFullPathName() + "\n", false, false, "\n"));

    const auto off = juce::String ("<Session><ControlProtocols><Protocol name=\"Open Sound Control (OSC)\" active=\"0\"/>"
                                   "</ControlProtocols></Session>\n");
    // Both .ardour files in the recent folder are edited, not only the one whose name is listed in
    // recent.
    ASSERT_TRUE (sessionDir.getChildFile ("one.ardour").replaceWithText (off, false, false, "\n"));
    ASSERT_TRUE (sessionDir.getChildFile ("snapshot.ardour").replaceWithText (off, false, false, "\n"));

    const auto result = ArdourSetup::run (configDir, 3819, false);
    ASSERT_TRUE (result.succeeded) << result.lines.joinIntoString ("\n");

    EXPECT_EQ (osc (configDir.getChildFile ("config").loadFileAsString())->getStringAttribute ("active"), "1");
    EXPECT_EQ (osc (sessionDir.getChildFile ("one.ardour").loadFileAsString())->getStringAttribute ("active"), "1");
    EXPECT_EQ (osc (sessionDir.getChildFile ("snapshot.ardour").loadFileAsString())->getStringAttribute ("active"), "1");

    // Each changed file has its backup with the old text.
    const auto configBackups = configDir.findChildFiles (juce::File::findFiles, false, "config.kelvra-backup-*");
    ASSERT_EQ (configBackups.size(), 1);
    EXPECT_EQ (configBackups[0].loadFileAsString(), configText);
    const auto sessionBackups = sessionDir.findChildFiles (juce::File::findFiles, false, "*.kelvra-backup-*");
    ASSERT_EQ (sessionBackups.size(), 2);
    for (const auto& b : sessionBackups)
        EXPECT_EQ (b.loadFileAsString(), off);

    // Run again: nothing left to do, no more backups.
    const auto again = ArdourSetup::run (configDir, 3819, false);
    ASSERT_TRUE (again.succeeded);
    EXPECT_EQ (configDir.findChildFiles (juce::File::findFiles, false, "config.kelvra-backup-*").size(), 1);
    EXPECT_EQ (sessionDir.findChildFiles (juce::File::findFiles, false, "*.kelvra-backup-*").size(), 2);
}

TEST_F (ArdourSetupRun, AMissingConfigurationIsWrittenWithTheSurfaceOn)
{
    // Neither fresh nor ardour7 exists, so run must create the folder and write a config from
    // nothing.
    const auto configDir = folder.getChildFile ("fresh/ardour7");
    const auto result = ArdourSetup::run (configDir, 3820, false);
    ASSERT_TRUE (result.succeeded);

    const auto text = configDir.getChildFile ("config").loadFileAsString();
    EXPECT_EQ (osc (text)->getStringAttribute ("active"), "1");
    // 3820 differs from the 3819 used elsewhere, showing the written port comes from the argument.
    EXPECT_EQ (portOf (text), "3820");
}

} // namespace
