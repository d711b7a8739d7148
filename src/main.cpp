/*
 * Passes the command line to Execute; its result is the exit status.
 */
#include "cmd/cmd.h"

int main(int argc, char** argv) { return vesmo::cmd::Execute(argc, argv); }
