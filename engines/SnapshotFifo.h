#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** A single-producer, single-consumer queue of fixed-size records.

    One thread pushes, one other thread pops; neither ever waits, locks or allocates after
    construction. Like every juce::AbstractFifo it keeps one slot free, so a queue of
    NumSlots holds at most NumSlots - 1 pending records. A full queue drops new records
    rather than overwriting one that has not been read.
*/
template <typename Record, int NumSlots>
class SnapshotFifo
{
public:
    static_assert (NumSlots >= 2, "A queue needs one free slot plus at least one record");

    static constexpr int capacity = NumSlots;

    SnapshotFifo() = default;

    /** Producer: copies the record into the next free slot, or drops it when the queue is full. */
    bool push (const Record& record) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (1, start1, size1, start2, size2);

        if (size1 + size2 < 1)
            return false;

        slots[(size_t) (size1 > 0 ? start1 : start2)] = record;
        fifo.finishedWrite (1);
        return true;
    }

    /** Consumer: copies out the oldest pending record. Leaves the destination untouched when empty. */
    bool popOne (Record& destination) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (1, start1, size1, start2, size2);

        if (size1 + size2 < 1)
            return false;

        destination = slots[(size_t) (size1 > 0 ? start1 : start2)];
        fifo.finishedRead (1);
        return true;
    }

    /** Consumer: takes every pending record and keeps the newest. Returns false, leaving the
        destination untouched, when nothing was pending. */
    bool readLatest (Record& destination) noexcept
    {
        bool gotOne = false;

        // Older records would be overwritten by the newest anyway: skip them without copying.
        for (auto pending = fifo.getNumReady(); pending > 0; pending = fifo.getNumReady())
        {
            fifo.finishedRead (pending - 1);
            gotOne = popOne (destination) || gotOne;
        }

        return gotOne;
    }

    /** Consumer: releases every pending record without copying it. */
    void discardAll() noexcept
    {
        fifo.finishedRead (fifo.getNumReady());
    }

    /** Only while no other thread uses the queue (construction or prepareToPlay). */
    void reset() noexcept
    {
        fifo.reset();
    }

    int getNumPending() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { NumSlots };
    std::array<Record, (size_t) NumSlots> slots {};

    JUCE_DECLARE_NON_COPYABLE (SnapshotFifo)
};
