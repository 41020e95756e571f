#include "platform/core/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace morvex {

namespace {

// Never destroyed: the steps may run from exit(), after static destructors have begun.
struct ExitSteps {
  std::mutex lock;
  std::vector<std::function<void()>> steps;
  bool ran = false;
};

ExitSteps& exitSteps() {
  static ExitSteps* steps = [] {
    auto* s = new ExitSteps;
    std::atexit(&runExitSteps);
    return s;
  }();
  return *steps;
}

// Handlers at exit run last registered first: this one ends the process before the earlier ones.
void onExit(int status, void*) { endProcess(status); }

}  // namespace

void addExitStep(std::function<void()> step) {
  ExitSteps& s = exitSteps();
  std::lock_guard guard(s.lock);
  s.steps.push_back(std::move(step));
}

void runExitSteps() {
  ExitSteps& s = exitSteps();
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard guard(s.lock);
    if (s.ran) return;
    s.ran = true;
    steps.swap(s.steps);
  }
  for (const auto& step : steps) step();
}

void endProcess(int status) {
  runExitSteps();
  std::fflush(nullptr);
  std::_Exit(status);
}

void takeTheExitPathOnExit() {
  static const bool registered = ::on_exit(&onExit, nullptr) == 0;
  (void)registered;
}

}  // namespace morvex
