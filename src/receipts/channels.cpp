#include "receipts/channels.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode.h"

namespace vesmo::receipts {

namespace {

constexpr std::string_view kBase = "/cons/cons-services/rs/corrispettivi";

constexpr std::array<Channel, 5> kChannels{{
    {"RT", "registratoriInvii", "registratori telematici", false, true},
    {"MC", "multicassaInvii", "server multicassa", false, true},
    {"DA", "distributoriInvii", "distributori automatici", true, true},
    {"CA", "carburantiInvii", "distributori di carburante", false, true},
    {"DC", "documentiCommerciali", "documenti commerciali online", false, false},
}};

// Percent-encoding of everything but letters, digits and "-._~".
std::string escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::span<const Channel> channels() { return kChannels; }

const Channel* findChannel(std::string_view code) {
  for (const Channel& c : kChannels) {
    if (unicode::equalFold(code, c.code)) return &c;
  }
  return nullptr;
}

Result<std::vector<std::string>> parseChannels(std::string_view list) {
  std::vector<bool> chosen(kChannels.size(), false);
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view code = unicode::trimSpace(list.substr(at, comma - at));
    at = comma + 1;
    if (code.empty()) continue;
    const Channel* c = findChannel(code);
    if (c == nullptr) return failf("canale {} sconosciuto: i canali sono RT, MC, DA, CA, DC", quote(code));
    chosen[static_cast<size_t>(c - kChannels.data())] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < kChannels.size(); ++i) {
    if (chosen[i]) out.emplace_back(kChannels[i].code);
  }
  return out;
}

std::string summaryPath(std::string_view dal, std::string_view al, std::string_view piva) {
  return fmt::format("{}/sintesi/dal/{}/al/{}/piva/{}", kBase, escape(dal), escape(al), escape(piva));
}

std::string listPath(const Channel& c, std::string_view dal, std::string_view al, std::string_view piva) {
  if (!c.listedByType)
    return fmt::format("{}/dc/ricerca/dal/{}/al/{}/piva/{}", kBase, escape(dal), escape(al), escape(piva));
  return fmt::format("{}/sintesi/elenco/dal/{}/al/{}/piva/{}/tipoCorrispettivo/{}", kBase, escape(dal), escape(al),
                     escape(piva), c.code);
}

Result<std::string> detailPath(const Channel& c, std::string_view id) {
  if (id.empty() || id == "." || id == "..") return failf("identificativo di invio non valido: {}", quote(id));
  if (c.code == "DC") return fmt::format("{}/dc/dettaglio/{}", kBase, escape(id));
  if (c.code == "CA") return fmt::format("{}/dettagliocarburanti/CA{}", kBase, escape(id));
  return fmt::format("{}/dettaglio/{}{}", kBase, c.code, escape(id));
}

}  // namespace vesmo::receipts
