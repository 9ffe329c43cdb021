#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

/** A single-producer, single-consumer queue of fixed-size records.

    One thread pushes, one other thread pops; neither ever waits, locks or allocates after
    construction. Like every juce::AbstractFifo it keeps one slot free, so a queue of
    NumSlots holds at most NumSlots - 1 pending records. A full queue drops new records
    rather than overwriting one that has not been read.

    The producer's side empties the queue with `requestReset`, which moves no position: it
    marks the records pushed so far stale, and the consumer drops them at its next call. So the
    write position is only ever moved by the producer and the read position by the consumer,
    even when an engine is prepared again while a view is reading.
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
        ++pushed;
        return true;
    }

    /** Producer side, or prepareToPlay while no block runs: every record pushed so far is stale
        and will never be read; the consumer releases them at its next call. */
    void requestReset() noexcept
    {
        staleBefore.store (pushed, std::memory_order_release);
    }

    /** Consumer: copies out the oldest pending record. Leaves the destination untouched when empty. */
    bool popOne (Record& destination) noexcept
    {
        for (;;)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead (1, start1, size1, start2, size2);

            if (size1 + size2 < 1)
                return false;

            // Read after the record became visible: a reset that came before its push is seen.
            const auto stale = popped < staleBefore.load (std::memory_order_acquire);

            if (! stale)
                destination = slots[(size_t) (size1 > 0 ? start1 : start2)];

            fifo.finishedRead (1);
            ++popped;

            if (! stale)
                return true;
        }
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
            popped += (uint64_t) (pending - 1);
            gotOne = popOne (destination) || gotOne;
        }

        return gotOne;
    }

    /** Consumer: releases every pending record without copying it. */
    void discardAll() noexcept
    {
        const auto pending = fifo.getNumReady();
        fifo.finishedRead (pending);
        popped += (uint64_t) pending;
    }

    /** Only while no other thread uses the queue at all: both positions return to the start.
        An engine prepared again while a view may read uses `requestReset` instead. */
    void reset() noexcept
    {
        fifo.reset();
        pushed = popped = 0;
        staleBefore.store (0, std::memory_order_relaxed);
    }

    /** Consumer: the records a pop would return. */
    int getNumPending() const noexcept
    {
        const auto ready = fifo.getNumReady();
        const auto stale = staleBefore.load (std::memory_order_acquire);
        const auto staleLeft = stale > popped ? stale - popped : (uint64_t) 0;
        return ready - (int) std::min ((uint64_t) ready, staleLeft);
    }

private:
    juce::AbstractFifo fifo { NumSlots };

    // Records start on a cache line: a record copied in or out at an address a few bytes off
    // the copy's word size takes the processor's slow path (half again the cost of a capture).
    alignas (64) std::array<Record, (size_t) NumSlots> slots {};

    uint64_t pushed = 0;                      // producer: records published so far
    uint64_t popped = 0;                      // consumer: records released so far
    std::atomic<uint64_t> staleBefore { 0 };  // records numbered below this are stale

    JUCE_DECLARE_NON_COPYABLE (SnapshotFifo)
};
