/*
 * Switches on Ardour's OSC surface by editing its XML configuration and its recent session files
 * as plain text, so that only the attribute or element concerned changes. `findTag` finds the span
 * of a tag by text search, `withAttribute` rewrites that tag, and `replaceRange` splices it back.
 * `juce::XmlDocument` parses the text only to check it, once before editing and once after, so
 * that an edit counts only if the parser reads the surface as on. `run` first handles the
 * configuration, creating it or editing it through `enableInConfig`, then edits each recent
 * session through `enableInSession`. Every changed file goes through `replaceFile`, which makes a
 * backup before writing.
 */
#include "ArdourSetup.h"

#include "SessionFile.h"

namespace kelvra::ardour
{

namespace
{
/** The start and end (one past '>') of the first tag that begins with `opening` and whose
    attribute `name` has the value `value`; -1 when there is none.
*/
juce::Range<int> findTag (const juce::String& text, const juce::String& opening, const juce::String& name,
                          const juce::String& value, int from = 0)
{
    // For example, name "name" and value "osc-port" give `name="osc-port"`.
    const auto wanted = name + "=\"" + value + "\"";

    // Each later match is searched for from one past the last start, so overlapping candidates are
    // still tried in order.
    for (auto start = text.indexOf (from, opening); start >= 0; start = text.indexOf (start + 1, opening))
    {
        const auto end = text.indexOfChar (start, '>');

        // An opening with no '>' after it ends the whole search.
        if (end < 0)
            return { -1, -1 };

        const auto tag = text.substring (start, end + 1);

        // The character after the opening must end the element's name.
        const auto after = tag[opening.length()];

        // This rejects longer element names, such as "<Options" when "<Option" is wanted. The
        // attribute must be preceded by a single space.
        if ((after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '/' || after == '>')
            && tag.contains (" " + wanted))
            return { start, end + 1 };
    }

    return { -1, -1 };
}

/** The tag with the attribute set to the value: replaced when present, added otherwise. */
juce::String withAttribute (const juce::String& tag, const juce::String& name, const juce::String& value)
{
    const auto key = " " + name + "=\"";
    // The leading space in the key keeps an attribute such as "xactive" from matching "active".
    const auto at = tag.indexOf (key);

    if (at >= 0)
    {
        const auto valueStart = at + key.length();
        const auto valueEnd = tag.indexOfChar (valueStart, '"');

        if (valueEnd >= 0)
            return tag.substring (0, valueStart) + value + tag.substring (valueEnd);
    }

    // An absent attribute goes just before "/>" or ">". For example, `<Option name="osc-port"/>`
    // becomes `<Option name="osc-port" value="3819"/>`.
    const auto close = tag.endsWith ("/>") ? tag.length() - 2 : tag.length() - 1;
    return tag.substring (0, close).trimEnd() + key + value + "\"" + tag.substring (close);
}

juce::String replaceRange (const juce::String& text, juce::Range<int> range, const juce::String& replacement)
{
    // The range end is exclusive, which matches `findTag` returning one past the '>'.
    return text.substring (0, range.getStart()) + replacement + text.substring (range.getEnd());
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    return juce::XmlDocument::parse (text);
}

bool oscIsOn (const juce::XmlElement& root)
{
    // The first Protocol with the surface's name decides; both "1" and "yes" count as on.
    if (const auto* protocols = root.getChildByName ("ControlProtocols"))
        for (const auto* p : protocols->getChildWithTagNameIterator ("Protocol"))
            if (p->getStringAttribute ("name") == ArdourSetup::kProtocolName)
                return p->getStringAttribute ("active") == "1" || p->getStringAttribute ("active") == "yes";

    return false;
}

juce::String backupName (const juce::File& file)
{
    // The backup is named after the file with a time stamp to the second appended.
    return file.getFileName() + ".kelvra-backup-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
}

/** Backs the file up next to itself and writes the new text in its place, atomically. */
bool replaceFile (const juce::File& file, const juce::String& text, juce::String& backup, juce::String& error)
{
    // `getNonexistentSibling` gives two backups made in the same second different names.
    const auto copy = file.getSiblingFile (backupName (file)).getNonexistentSibling();

    // If the backup fails, the original is not touched.
    if (! file.copyFileTo (copy))
    {
        error = "cannot back up " + file.getFullPathName();
        return false;
    }

    // The text is written to a temporary file beside the target and then moved over it, so a
    // failed write leaves the original in place. The text is written as it is, with no byte-order
    // mark and no change to line endings.
    juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithText (text, false, false, nullptr)
        || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    // The backup path is reported only when the write has succeeded.
    backup = copy.getFullPathName();
    return true;
}
} // namespace

juce::String ArdourSetup::freshConfig (int oscPort)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Ardour>\n"
           "  <Config>\n"
           "    <Option name=\"osc-port\" value=\"" + juce::String (oscPort) + "\"/>\n"
           "  </Config>\n"
           "  <ControlProtocols>\n"
           "    <Protocol name=\"" + juce::String (kProtocolName) + "\" active=\"1\"/>\n"
           "  </ControlProtocols>\n"
           "</Ardour>\n";
}

bool ArdourSetup::enableInConfig (const juce::String& text, int oscPort, juce::String& result)
{
    const auto root = parse (text);

    // Text that does not parse, or whose root is not "Ardour", is left unedited.
    if (root == nullptr || ! root->hasTagName ("Ardour"))
        return false;

    auto edited = text;

    // The surface.
    if (const auto tag = findTag (edited, "<Protocol", "name", kProtocolName); tag.getStart() >= 0)
    {
        // An existing Protocol tag only has its "active" attribute set to "1".
        edited = replaceRange (edited, tag, withAttribute (edited.substring (tag.getStart(), tag.getEnd()), "active", "1"));
    }
    else
    {
        const auto protocol = juce::String ("<Protocol name=\"") + kProtocolName + "\" active=\"1\"/>";
        const auto open = edited.indexOf ("<ControlProtocols>");
        const auto empty = edited.indexOf ("<ControlProtocols/>");

        // 18 is the length of "<ControlProtocols>", so the new Protocol goes right after the
        // opening tag. An empty element (19 characters) is replaced by an open one. With neither,
        // a new block goes before the last "</Ardour>".
        if (open >= 0)
            edited = edited.replaceSection (open + 18, 0, "\n    " + protocol);
        else if (empty >= 0)
            edited = edited.replaceSection (empty, 19, "<ControlProtocols>\n    " + protocol + "\n  </ControlProtocols>");
        else
            edited = edited.replaceSection (edited.lastIndexOf ("</Ardour>"), 0,
                                            "  <ControlProtocols>\n    " + protocol + "\n  </ControlProtocols>\n");
    }

    // The port.
    const auto port = juce::String (oscPort);

    // An existing Option keeps its place and gets the new value.
    if (const auto tag = findTag (edited, "<Option", "name", "osc-port"); tag.getStart() >= 0)
    {
        edited = replaceRange (edited, tag, withAttribute (edited.substring (tag.getStart(), tag.getEnd()), "value", port));
    }
    else
    {
        const auto option = "<Option name=\"osc-port\" value=\"" + port + "\"/>";
        const auto open = edited.indexOf ("<Config>");
        const auto empty = edited.indexOf ("<Config/>");

        // The offsets 8 and 9 are the lengths of "<Config>" and "<Config/>". Without either, a new
        // Config goes right after the root's start tag.
        if (open >= 0)
        {
            edited = edited.replaceSection (open + 8, 0, "\n    " + option);
        }
        else if (empty >= 0)
        {
            edited = edited.replaceSection (empty, 9, "<Config>\n    " + option + "\n  </Config>");
        }
        else
        {
            const auto start = edited.indexOf ("<Ardour");
            edited = edited.replaceSection (edited.indexOfChar (start, '>') + 1, 0,
                                            "\n  <Config>\n    " + option + "\n  </Config>");
        }
    }

    // Only what Ardour will read counts.
    const auto check = parse (edited);

    // A tag found by text search is not necessarily one the parser sees. So the edited text counts
    // only if it parses with the surface on and the port set.
    if (check == nullptr || ! oscIsOn (*check))
        return false;

    const auto* config = check->getChildByName ("Config");
    bool portSet = false;

    if (config != nullptr)
        for (const auto* o : config->getChildWithTagNameIterator ("Option"))
            portSet = portSet || (o->getStringAttribute ("name") == "osc-port" && o->getStringAttribute ("value") == port);

    if (! portSet)
        return false;

    result = edited;
    return true;
}

bool ArdourSetup::enableInSession (const juce::String& text, juce::String& result)
{
    const auto root = parse (text);

    // A session whose surface is already on gives false, so `run` leaves that file alone.
    if (root == nullptr || ! root->hasTagName ("Session") || oscIsOn (*root))
        return false;

    // The Protocol tag is searched for only from the first "<ControlProtocols" onward, so earlier
    // tags with the same name are not changed.
    const auto protocols = text.indexOf ("<ControlProtocols");
    const auto tag = protocols >= 0 ? findTag (text, "<Protocol", "name", kProtocolName, protocols)
                                    : juce::Range<int> (-1, -1);

    if (tag.getStart() < 0)
        return false;   // no node: the configuration decides

    auto edited = replaceRange (text, tag, withAttribute (text.substring (tag.getStart(), tag.getEnd()), "active", "1"));
    const auto check = parse (edited);

    if (check == nullptr || ! oscIsOn (*check))
        return false;

    result = edited;
    return true;
}

ArdourSetup::Result ArdourSetup::run (const juce::File& configDirectory, int oscPort, bool ardourIsRunning)
{
    Result r;

    // Nothing is read or written while Ardour runs.
    if (ardourIsRunning)
    {
        r.lines.add ("Ardour is running. Quit it first, then run kelvra-ardour-link --setup again:"
                     " Ardour writes its configuration when it quits, which would undo the change.");
        return r;
    }

    const auto config = configDirectory.getChildFile ("config");

    if (! config.existsAsFile())
    {
        // A configuration that does not exist yet is written whole, with no backup since there is
        // nothing to keep.
        if (! configDirectory.createDirectory() || ! config.replaceWithText (freshConfig (oscPort), false, false, nullptr))
        {
            r.lines.add ("Cannot write " + config.getFullPathName() + ".");
            return r;
        }

        r.lines.add ("Wrote " + config.getFullPathName() + " with Ardour's OSC surface on, port "
                     + juce::String (oscPort) + ".");
    }
    else
    {
        juce::String edited, backup, error;

        if (! enableInConfig (config.loadFileAsString(), oscPort, edited))
        {
            r.lines.add (config.getFullPathName() + " is not an Ardour configuration that the link can change;"
                         " switch the surface on in Ardour: Preferences > Control Surfaces > Open Sound Control.");
            return r;
        }

        // When the edit changed nothing, nothing is written and no backup is made.
        if (edited == config.loadFileAsString())
        {
            r.lines.add ("Ardour's OSC surface is already on, port " + juce::String (oscPort) + ", in "
                         + config.getFullPathName() + ".");
        }
        else if (! replaceFile (config, edited, backup, error))
        {
            r.lines.add (error + ".");
            return r;
        }
        else
        {
            r.lines.add ("Switched Ardour's OSC surface on, port " + juce::String (oscPort) + ", in "
                         + config.getFullPathName()
                         + " (backup: " + backup + ").");
        }
    }

    // Sessions saved with the surface off would keep it off whatever the configuration says.
    for (const auto& folder : recentSessionFolders (configDirectory))
    {
        // Only files ending in ".ardour" directly inside each folder are considered; subfolders
        // are not searched.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.ardour", juce::File::findFiles))
        {
            const auto file = entry.getFile();

            // Session files larger than `kMaxSessionFileBytes` are skipped without a line.
            if (file.getSize() > kMaxSessionFileBytes)
                continue;

            juce::String edited, backup, error;

            // A file that is not a session, has no OSC node, or already has the surface on is
            // skipped without a line.
            if (! enableInSession (file.loadFileAsString(), edited))
                continue;

            // A session that cannot be written gets a line, but `run` still succeeds.
            if (replaceFile (file, edited, backup, error))
                r.lines.add ("The session " + file.getFullPathName() + " kept the OSC surface off; switched it on (backup: "
                             + backup + ").");
            else
                r.lines.add (error + ": open that session and switch the surface on in Preferences > Control Surfaces.");
        }
    }

    r.lines.add ("Start Ardour, then kelvra-ardour-link (or: systemctl --user start kelvra-ardour-link).");
    // Success depends only on the configuration step; sessions that failed are reported in their
    // own lines.
    r.succeeded = true;
    return r;
}

} // namespace kelvra::ardour
