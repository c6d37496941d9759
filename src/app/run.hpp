#pragma once

namespace plovex {

// The program: builds the application and runs its event loop; returns the exit code.
int run(int argc, char** argv);

}  // namespace plovex
