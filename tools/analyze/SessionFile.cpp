/*
 * Reads the Room's session file within bounds before any JSON parser touches it. readBounded opens
 * the file without blocking, refuses anything but a regular file, and counts bytes as it reads
 * them. firstOversizedContainer then scans the text for an object or array with too many members.
 * read parses the text, turns a bare array into an object's "tracks", and accepts it only if
 * roomStateFromMessage finds at least one track. Every failure leaves one line in error that names
 * the file.
 */
#include "SessionFile.h"

#include "bridge/BridgeProtocol.h"
#include "bridge/SessionCodec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvra::analyze
{

namespace
{
/** The file's bytes, at most kMaxBytes of them; false with the reason in error. */
bool readBounded (const juce::File& file, std::string& bytes, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting; the
    // S_ISREG check below then refuses it.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        // errno is saved first, since building the message strings may change it.
        const auto reason = errno;
        error = reason == ENOENT ? name + " does not exist" : name + " cannot be opened: " + juce::String (std::strerror (reason));
        return false;
    }

    struct stat status {};
    auto ok = ::fstat (fd, &status) == 0;

    if (! ok)
        error = name + " cannot be opened: " + juce::String (std::strerror (errno));
    else if (S_ISDIR (status.st_mode))
        error = name + " is a directory", ok = false;
    else if (! S_ISREG (status.st_mode))
        error = name + " is not a regular file (a device, pipe or socket cannot be a session)", ok = false;

    char chunk[65536];

    // The loop runs only if fstat and the type checks passed; close below runs on every path once
    // open has succeeded.
    while (ok)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n == 0)
            break;

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            error = name + " cannot be read: " + juce::String (std::strerror (errno));
            ok = false;
        }
        else if ((juce::int64) (bytes.size() + (size_t) n) > SessionFile::kMaxBytes)
        {
            // kMaxBytes / (1024 * 1024) gives 16, so the message says "larger than 16 MB".
            error = name + " is larger than " + juce::String (SessionFile::kMaxBytes / (1024 * 1024)) + " MB, more than a session holds";
            ok = false;
        }
        else
        {
            bytes.append (chunk, (size_t) n);
        }
    }

    ::close (fd);
    return ok;
}

/** The first container of the text with more members than its bound allows, as a message;
    empty when there is none. Reads the characters juce::JSON's parser reads, so a quote or a
    bracket cannot hide from it; nesting past the bridge's depth is left to parseJson, which
    refuses it. */
juce::String firstOversizedContainer (const juce::String& text)
{
    struct Level
    {
        bool object;
        bool empty;
        int members;
    };

    std::vector<Level> levels;
    auto p = text.getCharPointer();
    // While inside a string, quote holds the character that opened it; brackets and commas in the
    // string are then ignored.
    juce::juce_wchar quote = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c == 0)
            return {};

        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && p.getAndAdvance() == 0)
                return {};

            continue;
        }

        if (juce::CharacterFunctions::isWhitespace (c))
            continue;

        // The first thing after an opening bracket: a member, unless the container closes.
        if (! levels.empty() && levels.back().empty && c != ']' && c != '}')
        {
            levels.back().empty = false;
            // The first member counts 1 and each comma adds one. "[1,2,3]" ends with 3 members,
            // while "[]" stays at 0.
            levels.back().members = 1;
        }

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '[':
            case '{':
                if ((int) levels.size() >= tavrin::bridge::kMaxNestingDepth)
                    return {};

                levels.push_back ({ c == '{', true, 0 });
                break;

            case ']':
            case '}':
                // An unmatched closer is ignored here; parseJson rejects the malformed text later.
                if (! levels.empty())
                    levels.pop_back();
                break;

            case ',':
                if (! levels.empty())
                {
                    auto& level = levels.back();
                    ++level.members;

                    if (level.object && level.members > SessionFile::kMaxObjectMembers)
                        return "an object in it has more than " + juce::String (SessionFile::kMaxObjectMembers) + " members";

                    // The bound applies to every array at any depth, not only the track list. 1025
                    // elements need 1024 commas, which makes members 1025 > 1024.
                    if (! level.object && level.members > SessionFile::kMaxTracks)
                        return "it holds more than " + juce::String (SessionFile::kMaxTracks) + " tracks, the most a session may hold";
                }
                break;

            default:
                break;
        }
    }
}
} // namespace

bool SessionFile::read (const juce::File& file, juce::var& session, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    std::string bytes;

    if (! readBounded (file, bytes, error))
        return false;

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    if (const auto oversized = firstOversizedContainer (text); oversized.isNotEmpty())
    {
        error = name + " is not a session Kelvra reads: " + oversized;
        return false;
    }

    juce::var json;

    if (! tavrin::bridge::parseJson (text, json))
    {
        error = name + " is not a JSON session";
        return false;
    }

    // A bare track list is the session's "tracks".
    if (json.isArray())
    {
        // The var takes ownership of the new object, so that roomStateFromMessage sees an object
        // with "tracks".
        auto* object = new juce::DynamicObject();
        object->setProperty ("tracks", json);
        json = juce::var (object);
    }

    if (! tavrin::bridge::isJsonObject (json) || tavrin::session::roomStateFromMessage (json).tracks.empty())
    {
        error = name + " holds no tracks";
        return false;
    }

    // session is assigned only after every check passes, so a failed read leaves the caller's
    // value untouched.
    session = json;
    return true;
}

} // namespace kelvra::analyze
