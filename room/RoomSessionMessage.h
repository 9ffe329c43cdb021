#pragma once

#include "room/RoomTrackStore.h"

#include <juce_core/juce_core.h>

namespace tavrin
{

/** The session snapshot of a "room_state" message (the whole message).

    The track list is the "tracks" array of the "payload" when the payload is an object, otherwise
    of the message itself. Every element that is an object becomes one track, in order; elements
    that are not objects are skipped, and a missing key reads as 0, an empty string or false.
    Without a "tracks" array the snapshot has no tracks, so applying it empties the session.

    Numbers outside the range of a field (a "lom_id" of 1e300, a NaN "pan") never reach an
    undefined conversion: they are clamped to the field's range, NaN reading as 0.
*/
RoomState roomStateFromMessage (const juce::var& message);

/** Loads a session with its measurements into a store, as a project reopened with that session
    would show it: the tracks of the message (as `roomStateFromMessage` reads them) replace the
    session, then every track object that holds a "measurement" object gives its track that
    measurement, read with the defaults of a track without reading from the keys "level",
    "centroid", "low", "high", "stereo", "corr" and "balance". The measurement was taken
    "age_s" seconds before `nowMs` (0 when missing). For demonstrations and pictures of a
    measured session without a DAW. Returns the number of measurements given.
*/
int loadMeasuredSession (const juce::var& message, RoomTrackStore& store, int64_t nowMs);

} // namespace tavrin
