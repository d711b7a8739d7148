// One row of the portal's list of responses to bulk requests.
#pragma once

#include <string>

namespace vesmo {

// Read from the list page by key ("id", "tipo", "dataInserimento",
// "stato") and written back with the same keys by the JSON export.
struct Risposta {
  std::string IdRichiesta;      // "id": first cell, trimmed
  std::string Tipo;             // "tipo": second cell, trimmed
  std::string DataInserimento;  // "dataInserimento": third cell, trimmed
  std::string Stato;            // "stato": fourth cell; "Elaborata" marks a processed request
};

}  // namespace vesmo
