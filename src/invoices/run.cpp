// The invoice download: through the portal's REST services or its pages.
#include "invoices/fatture.h"

#include "base/unicode.h"

namespace vesmo {

std::string dettaglioId(std::string_view href) {
  std::string_view s = unicode::trimSpace(href);
  s = s.substr(0, s.find('?'));
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s.substr(s.rfind('/') + 1));
}

Status FattureDownload::ScaricaFatture(bool api) { return api ? FattureAPI() : Fatture(); }

}  // namespace vesmo
