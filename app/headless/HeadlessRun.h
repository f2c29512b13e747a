// The program without a window: a loop without a display, the forwarding
// with the stored or given choices, until SIGINT or SIGTERM.
#pragma once

#include "app/CommandLine.h"

class TQuitSignals;
class TSessionClient;

// Runs until a quit signal; returns the exit code (0 then). `session` is
// the session joined, or null.
int RunHeadless(const TCommandLine& line, TSessionClient* session, TQuitSignals& quit, int argc,
                char** argv);
