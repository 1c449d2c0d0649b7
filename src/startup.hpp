#pragma once
// The program from its command line to its exit status.

namespace orvane::startup {

/// Runs the program; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace orvane::startup
