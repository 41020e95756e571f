#pragma once

#include <functional>

namespace morvex {

// How both deliverables end: background jobs are never joined (a preview copy of a long file cannot be
// cancelled), so the process ends with _Exit, which runs no static destructors. What must still happen
// before the end (settings on disk, temporary files gone) is an exit step that its owner adds here.

// Adds a step to the exit path; steps run in the order they were added. Any thread.
void addExitStep(std::function<void()> step);

// Runs every exit step once, without waiting for any job. Also run by a normal exit().
void runExitSteps();

// The exit path: runs the exit steps, flushes the standard streams and ends the process at once.
[[noreturn]] void endProcess(int status);

// From now on an exit() that a library makes in place of returning (Qt's X11 platform and Xlib do when
// the display connection breaks, as at a logout) takes the exit path with its status, before static
// destructors could join a background job. What registered itself at exit after this call still runs
// before it: call it just before the event loop, once the program's objects exist. Main thread.
void takeTheExitPathOnExit();

}  // namespace morvex
