/*
 * Starts the opener program, found on PATH by posix_spawnp with this process's environment, and
 * gives it the URL as its only argument. The program name is a function-local static that
 * setUrlOpenerProgram replaces.
 */
#include "platform/UrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vesk
{
namespace
{
juce::String& openerProgram()
{
    static juce::String program ("xdg-open");
    return program;
}
} // namespace

void setUrlOpenerProgram (const juce::String& program)
{
    openerProgram() = program;
}

bool openUrlInBrowser (const juce::String& url)
{
    if (url.isEmpty())
        return false;

    const auto program = openerProgram();
    std::string programText (program.toStdString());
    std::string urlText (url.toStdString());
    // argv wants mutable char pointers, so these point into local copies that outlive the spawn.
    char* argv[] = {programText.data(), urlText.data(), nullptr};

    pid_t child = 0;
    if (::posix_spawnp (&child, programText.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    // Reap the opener in the background so it leaves no zombie behind.
    std::thread (
        [child]
        {
            int status = 0;
            ::waitpid (child, &status, 0);
        })
        .detach();
    return true;
}
} // namespace vesk
