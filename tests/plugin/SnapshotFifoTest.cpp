/*
 * Exercises SnapshotFifo, a fixed-slot queue, used here by one producer and one consumer, through
 * single-threaded cases and one two-thread race. The single-threaded tests pin its behaviour: it
 * holds one record less than its slot count and drops pushes when full, popOne returns records in
 * order, and readLatest takes the newest and empties the queue. They also set discardAll and reset
 * apart from requestReset, whose stale records are released only at the consumer's next call. The
 * race checks that records copied out under concurrency are never torn or out of order.
 */
#include "engines/SnapshotFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct Record
{
    // -1 marks a default-constructed record that no push has filled.
    int64_t sequence = -1;
    int64_t check = 0;   // sequence * 3 + 1: a torn copy would break the pair
};

// Builds the matching pair; sequence 4 gives check 13.
Record makeRecord (int64_t sequence) { return { sequence, sequence * 3 + 1 }; }
}

TEST (SnapshotFifo, HoldsOneLessThanItsSlotsAndDropsWhenFull)
{
    // Four slots, three usable.
    SnapshotFifo<Record, 4> fifo;

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (fifo.push (makeRecord (i))) << "push " << i;

    EXPECT_FALSE (fifo.push (makeRecord (99))) << "a full queue must drop, not overwrite";
    EXPECT_EQ (fifo.getNumPending(), 3);

    Record r;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (fifo.popOne (r));
        EXPECT_EQ (r.sequence, i) << "records come out in order, the dropped one never";
    }

    r = makeRecord (42);
    EXPECT_FALSE (fifo.popOne (r));
    EXPECT_EQ (r.sequence, 42) << "an empty pop leaves the destination untouched";
}

TEST (SnapshotFifo, ReadLatestKeepsTheNewestAndEmptiesTheQueue)
{
    SnapshotFifo<Record, 8> fifo;
    Record r = makeRecord (-5);

    EXPECT_FALSE (fifo.readLatest (r));
    EXPECT_EQ (r.sequence, -5);

    for (int i = 0; i < 5; ++i)
        fifo.push (makeRecord (i));

    // Five records in eight slots: readLatest returns record 4 and releases 0 to 3 along with it.
    ASSERT_TRUE (fifo.readLatest (r));
    EXPECT_EQ (r.sequence, 4);
    EXPECT_EQ (fifo.getNumPending(), 0);
    EXPECT_FALSE (fifo.readLatest (r));
}

TEST (SnapshotFifo, DiscardAllAndResetFreeEverySlot)
{
    SnapshotFifo<Record, 4> fifo;
    for (int i = 0; i < 3; ++i)
        fifo.push (makeRecord (i));

    fifo.discardAll();
    EXPECT_EQ (fifo.getNumPending(), 0);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (fifo.push (makeRecord (10 + i)));

    // reset frees every slot at once, so the next three pushes all succeed.
    fifo.reset();
    EXPECT_EQ (fifo.getNumPending(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (fifo.push (makeRecord (20 + i))) << "after reset every slot is free again";
}

// A reset on the producer's side moves neither position: the records pushed before it are
// released by the consumer at its next call, and only the ones pushed after are ever read.
TEST (SnapshotFifo, RequestResetLeavesTheStaleRecordsToTheConsumer)
{
    SnapshotFifo<Record, 4> fifo;
    for (int i = 0; i < 3; ++i)
        fifo.push (makeRecord (i));

    // The three stale records still occupy every usable slot, so the next push fails even though
    // getNumPending already reports zero.
    fifo.requestReset();
    EXPECT_EQ (fifo.getNumPending(), 0);
    EXPECT_FALSE (fifo.push (makeRecord (3))) << "stale records keep their slots until the consumer's next call";

    Record r = makeRecord (-5);
    // This pop finds no fresh record, releases the three stale ones and returns false.
    EXPECT_FALSE (fifo.popOne (r));
    EXPECT_EQ (r.sequence, -5) << "a stale record is never copied out";

    struct Case
    {
        const char* what;
        std::vector<int64_t> before, after;   // pushed before and after the reset
        int64_t expected;                      // what readLatest gives, -5 for nothing
    };

    // Each case starts from an empty queue, because the previous pop or readLatest released
    // everything. The 'only stale' case pushes three records, the full capacity.
    const Case cases[] = {
        { "fresh after stale", { 10, 11 }, { 12 }, 12 },
        { "only stale", { 20, 21, 22 }, {}, -5 },
        { "only fresh", {}, { 30, 31 }, 31 },
    };

    for (const auto& c : cases)
    {
        for (auto s : c.before)
            ASSERT_TRUE (fifo.push (makeRecord (s))) << c.what;
        fifo.requestReset();
        for (auto s : c.after)
            ASSERT_TRUE (fifo.push (makeRecord (s))) << c.what;

        EXPECT_EQ (fifo.getNumPending(), (int) c.after.size()) << c.what;
        r = makeRecord (-5);
        EXPECT_EQ (fifo.readLatest (r), c.expected >= 0) << c.what;
        EXPECT_EQ (r.sequence, c.expected) << c.what;
        EXPECT_EQ (fifo.getNumPending(), 0) << c.what;
    }

    // discardAll releases stale and fresh records alike; the count stays right after it.
    fifo.push (makeRecord (40));
    fifo.requestReset();
    fifo.push (makeRecord (41));
    fifo.discardAll();
    EXPECT_EQ (fifo.getNumPending(), 0);
    fifo.push (makeRecord (42));
    ASSERT_TRUE (fifo.popOne (r));
    EXPECT_EQ (r.sequence, 42);
}

TEST (SnapshotFifo, ProducerAndConsumerThreadsNeverSeeTornOrReorderedRecords)
{
    // A small queue, so drops on a full queue are expected during the race.
    SnapshotFifo<Record, 16> fifo;
    constexpr int64_t kRecords = 200000;
    std::atomic<bool> producerDone { false };
    // Written only by the producer and read only after join, which orders the two accesses.
    int64_t pushed = 0;

    std::thread producer ([&]
    {
        for (int64_t i = 0; i < kRecords; ++i)
            if (fifo.push (makeRecord (i)))
                ++pushed;
        producerDone = true;
    });

    int64_t received = 0, last = -1, tornOrReordered = 0;
    Record r;
    int round = 0;

    // Keeps consuming until the producer has finished and nothing is pending, so the final records
    // are drained.
    while (! producerDone.load() || fifo.getNumPending() > 0)
    {
        // Alternate the two consumer operations so both race the producer.
        const bool got = (++round % 3 == 0) ? fifo.readLatest (r) : fifo.popOne (r);

        if (! got)
            continue;

        // A torn copy breaks check = sequence * 3 + 1; a repeated or reordered record fails the
        // strictly increasing sequence.
        if (r.check != r.sequence * 3 + 1 || r.sequence <= last)
            ++tornOrReordered;

        last = r.sequence;
        ++received;
    }

    producer.join();
    EXPECT_EQ (tornOrReordered, 0);
    EXPECT_GT (received, 0);
    // received can fall short of pushed, because readLatest discards all but the newest record.
    EXPECT_LE (received, pushed);
}
