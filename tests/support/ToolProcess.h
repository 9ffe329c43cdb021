#pragma once

#include <chrono>
#include <csignal>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvra::test
{

/** What a command-line tool did: its exit code (128 + signal when it was killed), what it
    wrote on each stream, how long it ran and its peak resident memory. */
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
    double seconds = 0.0;
    long peakResidentKiB = 0;
};

/** Bounds a run of a tool, so that a regression fails the test instead of hanging it or
    swapping the machine: the child's address space (an allocation past it fails, which the
    tool must survive or die of), and a wall-clock limit after which SIGALRM, which survives
    exec, ends it (exit code 128 + 14). */
struct ToolLimits
{
    static constexpr int kKilledByAlarm = 128 + SIGALRM;

    size_t addressSpaceBytes = 0;   // 0: unbounded
    unsigned seconds = 0;           // 0: unbounded

    /** Run without the capabilities that let root read any file, so that a file's permission
        bits apply to the tool even when the tests run as root. */
    bool withoutReadOverride = false;
};

inline std::string readToEnd (int fd)
{
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);
    return text;
}

/** Runs the program with the arguments, keeping stdout and stderr apart. stdout is read to the
    end before stderr, which must stay within a pipe's buffer (our tools write a line at most). */
inline ToolRun runTool (const std::string& executable, const std::vector<std::string>& arguments, const ToolLimits& limits = {})
{
    int out[2], err[2];
    if (::pipe (out) != 0 || ::pipe (err) != 0)
        return {};

    const auto start = std::chrono::steady_clock::now();
    const auto child = ::fork();
    if (child == 0)
    {
        if (limits.addressSpaceBytes > 0)
        {
            const rlimit bound { limits.addressSpaceBytes, limits.addressSpaceBytes };
            ::setrlimit (RLIMIT_AS, &bound);
        }

        // Dropped from the bounding set, so root's exec does not give them back.
        if (limits.withoutReadOverride)
        {
            ::prctl (PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl (PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }

        if (limits.seconds > 0)
            ::alarm (limits.seconds);

        ::dup2 (out[1], STDOUT_FILENO);
        ::dup2 (err[1], STDERR_FILENO);
        ::close (out[0]); ::close (out[1]); ::close (err[0]); ::close (err[1]);

        std::vector<char*> argv { const_cast<char*> (executable.c_str()) };
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    ::close (out[1]);
    ::close (err[1]);
    ToolRun run;
    run.out = readToEnd (out[0]);
    run.err = readToEnd (err[0]);
    ::close (out[0]);
    ::close (err[0]);

    int status = 0;
    rusage usage {};
    ::wait4 (child, &status, 0, &usage);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    run.peakResidentKiB = usage.ru_maxrss;
    return run;
}

#ifdef KELVRA_ANALYZE_EXECUTABLE
inline ToolRun runAnalyze (const std::vector<std::string>& arguments, const ToolLimits& limits = {})
{
    return runTool (KELVRA_ANALYZE_EXECUTABLE, arguments, limits);
}
#endif

} // namespace kelvra::test
