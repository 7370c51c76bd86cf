// The program's entry and start-up: `main_entry` calls `run`, which loads the
// rule pack once, takes the single-instance guard (a second launch hands its
// arguments over and ends with exit code 0), builds the configuration on a
// thread with an 8 MiB stack and runs the shell's event loop.
//
// Fatal errors end the process with exit code 101 after one line on
// standard error.
//
// Thread rules: the main thread only.
#pragma once

namespace velmora {

// Never returns.
[[noreturn]] void run();

[[noreturn]] void main_entry();

}  // namespace velmora
