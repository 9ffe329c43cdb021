#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvra::test
{

/** What a command-line tool did: its exit code (128 + signal when it was killed) and what it
    wrote on each stream. */
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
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
inline ToolRun runTool (const std::string& executable, const std::vector<std::string>& arguments)
{
    int out[2], err[2];
    if (::pipe (out) != 0 || ::pipe (err) != 0)
        return {};

    const auto child = ::fork();
    if (child == 0)
    {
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
    ::waitpid (child, &status, 0);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}

#ifdef KELVRA_ANALYZE_EXECUTABLE
inline ToolRun runAnalyze (const std::vector<std::string>& arguments)
{
    return runTool (KELVRA_ANALYZE_EXECUTABLE, arguments);
}
#endif

} // namespace kelvra::test
