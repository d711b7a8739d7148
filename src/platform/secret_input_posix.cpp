// Secrets from a terminal without echo (termios), or from a pipe as they
// come.
#include <termios.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/secret_input.h"

namespace vesmo::os {

Result<std::optional<std::string>> readSecretLine(std::FILE* in, std::string_view prompt, std::FILE* promptTo) {
  const int fd = ::fileno(in);
  termios saved{};
  bool quiet = false;
  uint64_t restoreOnSignal = 0;
  if (fd >= 0 && ::isatty(fd) != 0) {
    // Echo off before the prompt: nothing typed after the prompt shows.
    if (::tcgetattr(fd, &saved) == 0) {
      termios noEcho = saved;
      noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      restoreOnSignal = addTerminationCleanup([fd, saved] { ::tcsetattr(fd, TCSANOW, &saved); });
      quiet = ::tcsetattr(fd, TCSAFLUSH, &noEcho) == 0;
      if (!quiet) removeTerminationCleanup(restoreOnSignal);
    }
    if (promptTo != nullptr) {
      std::fwrite(prompt.data(), 1, prompt.size(), promptTo);
      std::fflush(promptTo);
    }
  }
  auto line = readPlainLine(in);
  if (quiet) {
    ::tcsetattr(fd, TCSANOW, &saved);
    removeTerminationCleanup(restoreOnSignal);
    // The line end the person typed was not echoed either.
    if (promptTo != nullptr) {
      std::fputc('\n', promptTo);
      std::fflush(promptTo);
    }
  }
  return line;
}

}  // namespace vesmo::os
