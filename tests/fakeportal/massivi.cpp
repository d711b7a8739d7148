// The bulk-request pages of the practice portal: the page, the list of
// responses, the upload of a request and the produced files.
#include "massivi.h"

#include <httplib.h>

#include <array>
#include <cstdint>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakeportal.h"

namespace vesmo::fakeportal {

namespace {

// Answers signed-in clients from the scenario's list of rows and builds the zip files they
// download in memory. An upload records the form and puts a row at the head of that list, so the
// next list request shows it; the file route then answers only for a row whose state is
// "Elaborata" and whose download is not disabled. Handlers work on their own copy of the knobs,
// while the list, the recorded requests and the sequence number are changed under mu_.
constexpr const char* kListPath = "/cons/mass-web/dati/risposte";
constexpr const char* kUploadPath = "/cons/mass-web/dati/richiesta";
// The character class has no slash, so an id cannot span path segments.
constexpr const char* kFilePath = R"(/cons/mass-web/dati/file/([A-Za-z0-9_.-]+))";

// The CRC-32 that zip requires, in its reflected form. The table is built once, on the first call.
// For empty data the two inversions cancel out and the result is 0.
uint32_t crc32(const std::string& s) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Appends the low bytes of v, lowest first, as zip stores its numbers: 0x04034b50 over 4 bytes
// comes out as 50 4B 03 04, "PK" and two control bytes. bytes may be at most 4, the width of v.
void le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Local records go straight to out while the central directory grows beside them, because it needs
// each record's offset and must follow them all. Sizes and offsets have to fit in 32 bits, name
// lengths and the number of entries in 16. With no entries the result is just the 22-byte end
// record.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // What a local header and its central directory entry share: the method
  // (stored), the date (1 Jan 1980), the CRC, both sizes and the name's
  // length.
  auto common = [](std::string& out, const std::string& name, uint32_t crc, uint32_t size) {
    // Three zeros: the flags (so the sizes stand here, not after the data), the stored method, and
    // the time, midnight.
    le(out, 0, 2);
    le(out, 0, 2);
    le(out, 0, 2);
    // Day in bits 0-4, month in bits 5-8, years since 1980 above: 0x21 is month 1, day 1, year 0.
    le(out, 0x21, 2);
    le(out, crc, 4);
    // Written twice because stored data has the same compressed and uncompressed size.
    le(out, size, 4);
    le(out, size, 4);
    le(out, static_cast<uint32_t>(name.size()), 2);
    le(out, 0, 2);
  };
  std::string out, central;
  for (const auto& [name, data] : entries) {
    const uint32_t crc = crc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    // Must be taken before the header is written. After a first entry with a 10-byte name and 5
    // bytes of data, the second one's offset is 30 + 10 + 5 = 45.
    const auto offset = static_cast<uint32_t>(out.size());
    le(out, 0x04034b50, 4);  // local header
    le(out, 20, 2);
    common(out, name, crc, size);
    out += name;
    out += data;
    le(central, 0x02014b50, 4);  // central directory entry
    // The central entry has two version fields (made by, needed to extract), the local header only
    // the second.
    le(central, 20, 2);
    le(central, 20, 2);
    common(central, name, crc, size);
    le(central, 0, 2);  // comment, disk, attributes
    le(central, 0, 2);
    le(central, 0, 2);
    le(central, 0, 4);
    le(central, offset, 4);
    central += name;
  }
  // Where the central directory starts, so it is read before central is appended.
  const auto at = static_cast<uint32_t>(out.size());
  out += central;
  le(out, 0x06054b50, 4);  // end of central directory
  le(out, 0, 2);
  le(out, 0, 2);
  // Entries on this disk, then in total: the same number, as there is a single disk.
  le(out, static_cast<uint32_t>(entries.size()), 2);
  le(out, static_cast<uint32_t>(entries.size()), 2);
  le(out, static_cast<uint32_t>(central.size()), 4);
  le(out, at, 4);
  le(out, 0, 2);
  return out;
}

namespace {

void sendJson(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

}  // namespace

std::string massivoZipName(const std::string& id) { return id + "_fatture.xml"; }

// The content depends on the id alone, so repeated downloads are identical: three invoices,
// FT-00001 to FT-00003. The id is escaped because it lands in an XML attribute.
std::string massivoZip(const std::string& id) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fatture richiesta=\"" + htmlEscape(id) + "\">\n";
  for (int i = 1; i <= 3; ++i) xml += fmt::format("  <fattura numero=\"FT-{:05}\"/>\n", i);
  xml += "</fatture>\n";
  return storedZip({{massivoZipName(id), xml}});
}

// Returns a copy made under the lock, since an upload may append while the caller reads.
std::vector<MassivoRequest> Server::massiviRequests() const {
  std::lock_guard lock(mu_);
  return massiviRequests_;
}

void Server::massiviRoutes() {
  auto& h = *http_;
  h.Get(kMassiviPagesPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.set_redirect("/sam/UI/Login?realm=/agenziaentrate");
      return;
    }
    auto k = scenario().massivi;
    nlohmann::json cfg = {
        {"xmlDelay", k.xmlDelay.count()}, {"uploadDelay", k.uploadDelay.count()}, {"uploadLink", !k.noUploadLink}};
    sendPage(res, "massivi.html", {{"CONFIG", cfg.dump()}});  // numbers and booleans only
  });
  h.Get("/cons/mass-web", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(kMassiviPagesPath); });

  h.Get(kListPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) return sendJson(res, 401, {{"errore", "sessione non valida"}});
    auto k = scenario().massivi;
    // The rows were copied before this wait, so one uploaded meanwhile appears only in the next
    // answer. No lock is held while sleeping.
    std::this_thread::sleep_for(k.listDelay);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& r : k.rows) {
      rows.push_back({{"id", r.id},
                      {"tipo", r.tipo},
                      {"dataInserimento", r.dataInserimento},
                      {"stato", r.stato},
                      {"categoria", r.fatture ? "F" : "C"},
                      {"celle", r.cells},
                      {"downloadDisabilitato", r.downloadDisabled}});
    }
    sendJson(res, 200, rows);
  });

  h.Post(kUploadPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) return sendJson(res, 401, {{"errore", "sessione non valida"}});
    // A parameter the form did not send reads as "", which is how an unchecked radio is recorded.
    // The id is filled in under the lock.
    MassivoRequest r{"", req.get_param_value("dal"), req.get_param_value("al"), req.get_param_value("tipologia"),
                     req.get_param_value("tipoData")};
    {
      std::lock_guard lock(mu_);
      // The first upload gets 24011510000001: 14 digits, one more than the ids made by --massivi,
      // so the two cannot meet.
      r.id = fmt::format("2401151{:07}", ++massiviSequence_);
      massiviRequests_.push_back(r);
      MassivoRow row;
      row.id = r.id;
      row.stato = scenario_.massivi.submittedState;
      // Goes into the scenario itself, at the front, so later copies list the newest request
      // first. With the default submitted state the file route still answers 404 for it.
      scenario_.massivi.rows.insert(scenario_.massivi.rows.begin(), row);
    }
    sendJson(res, 200, {{"id", r.id}});
  });

  h.Get(kFilePath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.status = 401;
      res.set_content("sessione non valida", "text/plain");
      return;
    }
    const std::string id = req.matches[1];
    auto k = scenario().massivi;
    auto originals = receiptsBulkZip(id);
    for (const auto& r : k.rows) {
      // Rows that do not qualify are passed over, so an unknown id, an unfinished request and a
      // disabled download all end in the same 404.
      if (r.id != id || r.stato != "Elaborata" || r.downloadDisabled) continue;
      res.set_header("Content-Disposition", "attachment; filename=\"" + id + ".zip\"");
      res.set_header("Cache-Control", "no-store");
      // An archive from receiptsBulkZip takes precedence over the generated one.
      res.set_content(originals ? *originals : massivoZip(id), "application/zip");
      return;
    }
    res.status = 404;
    res.set_content("file non disponibile", "text/plain");
  });
}

}  // namespace vesmo::fakeportal
