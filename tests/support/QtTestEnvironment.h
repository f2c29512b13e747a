// One offscreen Qt application for a whole test run; each test makes its own
// program application object on top. Linking this library registers it.
#pragma once

#include "ProgressWait.h"

#include <functional>

namespace qttest {

// The command line the application objects are made with.
int& Argc();
char** Argv();

// Waits, running the event loop, until `done` holds; gives up only when
// `progress` stood still for a long time (see ProgressWait.h).
bool WaitInLoop(const std::function<bool()>& done, const testwait::Progress& progress = {});

}  // namespace qttest
