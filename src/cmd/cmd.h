// The command line of vesmo: the command tree, start-up and the log viewer.
#pragma once

namespace vesmo::cmd {

// Runs the command tree on the process arguments and returns the exit
// status: 0 on success, 1 on any error.
int Execute(int argc, char** argv);

}  // namespace vesmo::cmd
