#pragma once

#include <cstdint>
#include <string>

namespace kelvra::test
{

/** Counts what the calling thread does that a real-time audio thread must never do:
    heap allocation or release, taking a mutex, waiting, sleeping or plain file I/O.
    Only calls made while a RealtimeScope is alive on that thread are counted. */
struct RealtimeViolations
{
    int64_t allocations = 0;
    int64_t releases = 0;
    int64_t locks = 0;
    int64_t blockingCalls = 0;
    std::string firstViolation;   // "malloc from <symbol>" for the first one seen

    int64_t total() const { return allocations + releases + locks + blockingCalls; }
};

class RealtimeScope
{
public:
    RealtimeScope();
    ~RealtimeScope();

    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};

/** Violations counted since the last reset, on every thread. */
RealtimeViolations realtimeViolations();
void resetRealtimeViolations();

} // namespace kelvra::test
