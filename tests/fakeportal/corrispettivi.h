// The practice portal's REST services for daily takings (corrispettivi), on
// the shops of the scenario, under the same signed-in session, x-token and
// x-b2bcookie as the invoice services (rest.h), each address with a
// ?v=<epoch ms> cache-buster that is ignored:
//
//   GET .../corrispettivi/sintesi/dal/DDMMYYYY/al/DDMMYYYY/piva/P
//     -> 200 {"registratoriInvii": n, "multicassaInvii": n, "distributoriInvii": n,
//             "carburantiInvii": n, "documentiCommerciali": n}; 404 when the
//        range holds no send at all
//   GET .../corrispettivi/sintesi/elenco/dal/D/al/A/piva/P/tipoCorrispettivo/{RT|MC|DA|CA}
//     -> 200 {"corrispettivi": [...], "totaleCorrispettivi": n}
//   GET .../corrispettivi/dettaglio/{RT|MC|DA}<idInvio>, .../dettagliocarburanti/CA<idInvio>
//     -> 200 {"datiContabiliRT_MC": [...]} or {"datiContabiliDA": {...}}
//   GET .../corrispettivi/dc/ricerca/dal/D/al/A/piva/P
//     -> 200 {"elenco": [...], "totaleElementi": n}; .../dc/dettaglio/<id> -> {"listaAliquota": [...]}
//
//   POST /cons/mass-services/rs/file/upload?tipoRichiesta=CORR
//     the bulk request of the original files, its body an InputMassivo:
//       <InputMassivo><TipoRichiesta>CORR</TipoRichiesta>
//         <DataInizio>YYYY-MM-DD</DataInizio><DataFine>YYYY-MM-DD</DataFine>
//         <Canale>RT</Canale><PartiteIva><PartitaIva>P</PartitaIva>...</PartiteIva>
//       </InputMassivo>
//     -> 200 {"idRichiesta": id}, a row "CORRISPETTIVI" on the list of
//        responses (massivi.h); 400 {"errore": ...} for a body it cannot
//        take. Once processed, the request's file is a zip of one COR10 XML
//        per send of those shops, channel and range, "<idInvio>.xml".
//
// A range of more than three months answers 400 with kSearchTooLong; a VAT
// number that is not the working user's shop answers 403. Amounts of the
// lists are written as the portal writes them: signed, zero-padded, with a
// decimal comma ("+000000001254,00"); times as "30/03/2025 20:00".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesmo::fakeportal {

inline constexpr const char* kReceiptsPrefix = "/cons/cons-services/rs/corrispettivi/";

// One VAT rate or nature of a send's detail, amounts as "1027,91".
struct ReceiptsRow {
  std::string rate;    // "22,00"; "" for a nature
  std::string nature;  // "N4"
  bool ventilation = false;
  std::string taxable, tax = "0,00", returns = "0,00", voided = "0,00";
};

struct ReceiptsSend {
  std::string channel;  // RT, MC, DA, CA, DC
  std::string id;       // idInvio
  std::string device;   // matricolaDispositivo
  std::string day;      // dd/mm/yyyy of the reading
  std::string time = "20:00";
  // The list's "importo" as it is sent: "" to write it from the rows
  // (taxable plus tax, returns and voids taken off), else as it stands (a
  // malformed one for the tests that want it).
  std::string amount;
  std::vector<ReceiptsRow> rows;
  std::string collected;   // DA: the cumulative counter, "12300,00"
  bool cancelled = false;  // CA: statoIdInvio 1
};

struct ReceiptsShop {
  // Whose shop it is: only a session whose working user is this one finds
  // it (Server::workingUser); "" for every working user.
  std::string cliente;
  std::vector<ReceiptsSend> sends;
};

struct ReceiptsKnobs {
  std::map<std::string, ReceiptsShop> shops;  // by VAT number
  // The first N list requests (-1: every one) answer 200 with no send and
  // this message of severity WARNING, as the portal does when its data are
  // out of reach for a moment.
  std::string listWarning;
  int listWarningTimes = 0;
  // The first N list requests answer this status (a 5xx) with a short text.
  int listStatus = 0;
  int listStatusTimes = 0;
  // A list holds at most this many sends (0: all); its total counts all.
  int listCap = 0;
  // The lists answer an HTML page instead of JSON (a session the portal
  // sent to its sign-in page).
  bool listHtml = false;
  // The send whose original file states 1.00 more taxable amount in its
  // first row than its detail does.
  std::string xmlDiffers;
};

// What the services did, for the tests.
struct ReceiptsCounts {
  int summaries = 0;
  int lists = 0;
  int details = 0;
  std::vector<std::string> listPaths;  // in order, without the query
};

// A bulk request of original files, as uploaded.
struct ReceiptsBulkRequest {
  std::string id;
  std::string from, to;  // YYYY-MM-DD
  std::string channel;
  std::vector<std::string> vatNumbers;
};

// A shop with one cash register (RT, serial number `device`) that sends the
// day's takings every day of [from, to] (dd/mm/yyyy) at 20:00: three VAT
// rates each (22, 10 and 4 per cent, the tax to the cent of the taxable
// amount), amounts that change from day to day. The sends' idInvio are
// numbers from `firstId` on. Empty when the dates are no range.
ReceiptsShop dailyRegister(const std::string& from, const std::string& to, int64_t firstId, const std::string& device);

// The COR10 file of one send of the shop `vatNumber`.
std::string cor10Xml(const std::string& vatNumber, const ReceiptsSend& s, bool differs);

}  // namespace vesmo::fakeportal
