#pragma once

#include "room/model/RoomTrackStore.h"

#include <juce_core/juce_core.h>

namespace tavrin
{

/** Loads a session with its measurements into a store, as a project reopened with that session
    would show it: the tracks of the message (as `session::roomStateFromMessage` reads them) replace the
    session, then every track object that holds a "measurement" object gives its track that
    measurement, read with the defaults of a track without reading from the keys "level",
    "centroid", "low", "high", "stereo", "corr" and "balance". The measurement was taken
    "age_s" seconds before `nowMs` (0 when missing). For demonstrations and pictures of a
    measured session without a DAW. Returns the number of measurements given.
*/
int loadMeasuredSession (const juce::var& message, RoomTrackStore& store, int64_t nowMs);

} // namespace tavrin
