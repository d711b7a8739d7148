// The invoice download: through the portal's REST services or its pages.
#include "invoices/fatture.h"

namespace vesmo {

Status FattureDownload::ScaricaFatture(bool api) { return api ? FattureAPI() : Fatture(); }

}  // namespace vesmo
