#pragma once

// Memory bounds that fail instead of swapping: the test runs again in a child process of this
// executable (just that case), which caps its own address space before it starts. A regression
// that allocates past the cap gets std::bad_alloc or a null from malloc and dies, and the parent
// reports the child's failure.
//
//     TEST (Thing, StaysWithinItsMemory)
//     {
//         if (! kelvra::test::inMemoryLimitedChild())
//             return kelvra::test::expectPassesUnderMemoryLimit ("Thing.StaysWithinItsMemory", 200);
//
//         ... the subject, in the child ...
//     }

#include "support/ToolProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kelvra::test
{

inline constexpr const char* kMemoryBudgetVariable = "KELVRA_TEST_MEMORY_BUDGET_MB";

/** This process's address space, in bytes, from /proc/self/status (VmSize). */
inline long long addressSpaceBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string key;

    while (status >> key)
    {
        if (key == "VmSize:")
        {
            long long kib = 0;
            status >> kib;
            return kib * 1024;
        }

        status.ignore (4096, '\n');
    }

    return 0;
}

/** True inside the child: the address space is then capped at what it is now plus the budget. */
inline bool inMemoryLimitedChild()
{
    const auto* budget = std::getenv (kMemoryBudgetVariable);

    if (budget == nullptr)
        return false;

    const auto limit = (rlim_t) (addressSpaceBytes() + std::atoll (budget) * 1024LL * 1024LL);
    const rlimit cap { limit, limit };
    return ::setrlimit (RLIMIT_AS, &cap) == 0;
}

/** Runs one test of this executable in a child whose address space may grow by at most
    `budgetMb` from where it is when the test starts, and expects it to pass within `seconds`.
    Each thread the subject starts reserves its stack (8 MiB) out of the budget.
*/
inline void expectPassesUnderMemoryLimit (const std::string& testName, int budgetMb, unsigned seconds = 120)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    // One malloc arena: each arena reserves 64 MiB of address space, which would count against
    // the budget without holding anything.
    ::setenv ("MALLOC_ARENA_MAX", "1", 1);
    ::setenv (kMemoryBudgetVariable, std::to_string (budgetMb).c_str(), 1);
    ToolLimits limits;
    limits.seconds = seconds;
    const auto run = runTool (self, { "--gtest_filter=" + testName }, limits);
    ::unsetenv (kMemoryBudgetVariable);
    ::unsetenv ("MALLOC_ARENA_MAX");

    EXPECT_EQ (run.exitCode, 0) << testName << " failed or died under a limit of " << budgetMb
                                << " MB more address space:\n" << run.out.substr (run.out.size() > 4000 ? run.out.size() - 4000 : 0)
                                << run.err.substr (0, 2000);
    EXPECT_NE (run.out.find ("[  PASSED  ] 1 test"), std::string::npos) << testName << " did not run:\n" << run.out;
}

} // namespace kelvra::test
