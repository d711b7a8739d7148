// Operations whose implementation has not landed yet. Each one fails, and
// says so in the log, rather than pretending to have done its work.
#include "vesmo/session.h"

namespace vesmo {

namespace {

inline constexpr const char* kNotAvailable = "operazione non disponibile in questa versione";

std::unexpected<Error> notAvailable(const logger::LoggerPtr& log, const char* operation) {
  Error e(kNotAvailable);
  if (log) log->error().err(e).msg(operation);
  return std::unexpected<Error>(std::move(e));
}

}  // namespace

Result<std::string> Vesmo::Richiesta() { return notAvailable(Logme, "Richiesta"); }
Status Vesmo::Risposta(bool) { return notAvailable(Logme, "Risposta"); }
Status Vesmo::PrintTable() { return notAvailable(Logme, "PrintTable"); }
Status Vesmo::ExportCSV() { return notAvailable(Logme, "ExportCSV"); }
Status Vesmo::ExportJSON() { return notAvailable(Logme, "ExportJSON"); }
Status Vesmo::ScaricaFatture(bool api) { return api ? FattureAPI() : Fatture(); }

}  // namespace vesmo
