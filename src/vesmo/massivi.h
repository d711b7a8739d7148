// Bulk requests on the services host: the request form, the list of
// responses and the file the portal produces for a processed request.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser/message.h"
#include "vesmo/browser_download.h"
#include "vesmo/risposta.h"

namespace vesmo {

// The whole browser session of Richiesta and of Risposta (its download
// included).
inline constexpr std::chrono::seconds kMassiviTimeout{300};
// Richiesta: the generated XML, then the identifier after the upload.
inline constexpr std::chrono::seconds kXmlGeneratoTimeout{10};
inline constexpr std::chrono::seconds kIdentificativoTimeout{15};
// Risposta: the list narrowed to the identifier.
inline constexpr std::chrono::seconds kFiltroRispostaTimeout{5};

inline constexpr const char* kRichiestePath = "/cons/mass-web/#/richieste/fatture";
inline constexpr const char* kRispostePath = "/cons/mass-web/#/risposte/elenco";

// The time limits of Richiesta; a test passes shorter ones.
struct richiestaLimits {
  Duration session = kMassiviTimeout;
  Duration xml = kXmlGeneratoTimeout;
  Duration identificativo = kIdentificativoTimeout;
};

// The time limits of Risposta and of the download it may hand over to.
struct rispostaLimits {
  Duration session = kMassiviTimeout;
  Duration filtro = kFiltroRispostaTimeout;
  Duration download = kBulkDownloadTimeout;
};

// The script that reads the rows of the list: an array of objects with
// "id", "tipo", "dataInserimento" and "stato". The list's placeholder for
// "nothing to show" (one row of a single cell across the table) gives an
// empty array; any other row with fewer than four cells throws.
extern const char* const kLeggiRisposteScript;

// The rows as the reading script gives them.
Result<std::vector<Risposta>> parseRisposte(const browser::Json& v);

}  // namespace vesmo
