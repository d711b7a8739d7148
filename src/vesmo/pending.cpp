// The invoice download: through the portal's REST services or its pages.
#include "vesmo/session.h"

namespace vesmo {

Status Vesmo::ScaricaFatture(bool api) { return api ? FattureAPI() : Fatture(); }

}  // namespace vesmo
