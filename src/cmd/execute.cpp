#include <cstdio>
#include <cstring>

#include "build_info.h"
#include "cmd/cmd.h"
#include "platform/os.h"

namespace vesmo::cmd {

// Bootstrap entry until the command tree lands: only `version` works.
int Execute(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "version") == 0) {
    std::printf("vesmo %s compiled with %s on %s/%s\n", build::kVersion, build::kCompiler, os::osName(),
                os::archName());
    return 0;
  }
  return 1;
}

}  // namespace vesmo::cmd
