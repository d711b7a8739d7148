// Child processes that talk to us over a private pair of pipes, and the
// process-wide handling of termination signals.
//
// The browser is the one user today: it reads our messages from its fd 3 and
// writes its own to fd 4 (POSIX), or gets the two pipe handles named on its
// command line (Windows). How the pipes reach the child is this layer's
// business; the caller only sees read/write of bytes.
//
// The child never outlives us: on Linux it gets PR_SET_PDEATHSIG(SIGKILL)
// tied to a thread of ours that lives exactly as long as the child does, and
// it runs in its own process group so that kill() takes its helpers too. On
// Windows the same promise is kept by a job object that kills on close.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesmo::os {

struct PipedProcessOptions {
  std::string program;            // a path; no PATH search is done here
  std::vector<std::string> args;  // without the program itself
  // Variables set (or replaced) in the child's environment; the rest is
  // inherited.
  std::vector<std::pair<std::string, std::string>> env;
};

class PipedProcess {
 public:
  virtual ~PipedProcess() = default;

  // Starts the child with the switches that tell a browser where its pipes
  // are put before options.args: "--remote-debugging-pipe" (POSIX: fds 3
  // and 4), plus "--remote-debugging-io-pipes=<in>,<out>" on Windows.
  static Result<std::unique_ptr<PipedProcess>> start(const PipedProcessOptions& options);

  // The full command line the child was started with, program first.
  virtual const std::vector<std::string>& commandLine() const = 0;

  virtual int pid() const = 0;

  // Blocks until some bytes arrive; 0 means the child closed its end (or
  // shutdownPipes() was called).
  virtual Result<size_t> read(char* buf, size_t size) = 0;
  // Writes all of `data` (thread-safe with respect to other writers only if
  // the caller serialises them).
  virtual Status writeAll(std::string_view data) = 0;
  // Ends both directions: a blocked read() returns 0 and the child sees
  // end-of-file on its input. Safe to call from any thread, any number of
  // times.
  virtual void shutdownPipes() = 0;

  // Waits until the child has exited or `timeout` has passed; true when it
  // has exited.
  virtual bool waitExit(std::chrono::milliseconds timeout) = 0;
  virtual bool exited() const = 0;
  // A short description of how it ended ("exit status 1", "killed by signal 9").
  virtual std::string exitDescription() const = 0;
  // Registers `cb` to run (on an internal thread) when the child exits; runs
  // at once if it already has. One callback at most.
  virtual void onExit(std::function<void()> cb) = 0;

  // Kills the child and everything it started, without waiting.
  virtual void kill() = 0;

  // The last few kilobytes the child wrote on its standard error; waits up
  // to `settle` for the end of that output (for a child that has exited, so
  // that its last words are in).
  virtual std::string stderrTail(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) const = 0;
};

// Runs `cleanup` when the process gets SIGINT or SIGTERM (Ctrl+C or Ctrl+Break
// and console close on Windows), then ends the process with exit status 1.
// The handlers are installed on the first call; every call adds one cleanup,
// and the returned handle removes it again (removeTerminationCleanup).
// Cleanups run on a dedicated thread, never inside a signal handler.
uint64_t addTerminationCleanup(std::function<void()> cleanup);
void removeTerminationCleanup(uint64_t handle);

// Kills (SIGKILL) every process of this user whose command line contains
// `needle` and waits, at most `limit`, until they are gone; returns how many
// it found. Linux reads /proc; elsewhere it finds none.
int killProcessesMentioning(const std::string& needle, std::chrono::milliseconds limit);

// True while a process with this id exists.
bool processAlive(int pid);
// The id of this process.
int currentPid();

// True when an executable file exists at `path`.
bool isExecutable(const std::string& path);
// The first executable named `name` in the folders of PATH, or "".
std::string lookPath(const std::string& name);

}  // namespace vesmo::os
