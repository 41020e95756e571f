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

}  // namespace morvex
