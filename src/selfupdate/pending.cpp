// Stand-in until the release lookup and installation land: fails, and says
// so on standard error (the self-update has no log of its own).
#include <cstdio>

#include "selfupdate/selfupdate.h"

namespace vesmo::selfupdate {

Status runSelfUpdate(const ContextPtr&, const std::string&) {
  Error e("operazione non disponibile in questa versione");
  std::fprintf(stderr, "self-update: %s\n", e.message().c_str());
  return std::unexpected<Error>(std::move(e));
}

}  // namespace vesmo::selfupdate
