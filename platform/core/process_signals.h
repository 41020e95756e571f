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
// exit path. Further requests while that quit runs are absorbed (a closed terminal sends SIGHUP twice,
// a logout TERM then HUP); only once the exit path has run 5 s since the first one does a further
// request end the process by the signal's default action.
// Needs the application object; call once, on the main thread.
void quitOnTerminationRequest(std::function<void()> quit);

}  // namespace morvex
