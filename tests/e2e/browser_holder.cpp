// Opens a browser, prints "<browser pid> <profile folder>" and waits until it
// is killed or signalled: what the signal tests do to vesmo.
#include <unistd.h>

#include <cstdio>

#include "browser/tab.h"
#include "e2e_support.h"

int main() {
  using namespace vesmo;
  browser::Tab tab(e2e::launchOptions());
  auto page = tab.page(Context::background());
  if (!page) {
    std::fprintf(stderr, "%s\n", page.error().message().c_str());
    return 2;
  }
  auto b = tab.browser();
  std::printf("%d %s\n", b->pid(), b->profileDir().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
