#pragma once

#include <functional>

namespace morvex {

// How the operating system may end a deliverable from outside, made to go through the exit path.

// A write past the process's file-size limit fails (EFBIG) and is reported by its writer, as a full
// disk is, instead of ending the process on the spot. Call first thing in main. Programs that the
// process starts later get the default handling back (desktop::startDetached).
void reportFileSizeLimitAsWriteError();

// From now on a request to end the process (a desktop logout, `kill`, a closed terminal) runs `quit`
// on the main thread's event loop, as the Quit command would, so that the program ends through its
// exit path. A second request while that quit runs ends the process at once by the default action.
// Needs the application object; call once, on the main thread.
void quitOnTerminationRequest(std::function<void()> quit);

}  // namespace morvex
