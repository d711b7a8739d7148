// The original files of daily takings (COR10 XML) through the portal's bulk
// requests: the request (an InputMassivo naming the range, the shops' VAT
// numbers and the channel, posted from the signed-in page), and the
// produced archive read and recorded in the register, each send checked
// against the figures its detail gave before.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"
#include "portal/session.h"
#include "register/store.h"

namespace vesmo::receipts {

inline constexpr const char* kBulkUploadPath = "/cons/mass-services/rs/file/upload?tipoRichiesta=CORR";
// The code of the kind of bulk request (massivi richiesta --tipologia).
inline constexpr const char* kBulkKind = "CORR";
// The kind of its row on the list of responses.
inline constexpr const char* kBulkRowKind = "CORRISPETTIVI";
// The whole browser session of the request.
inline constexpr std::chrono::seconds kBulkRequestTimeout{300};

// The request's body: dates YYYY-MM-DD; the VAT numbers and the channel
// checked before (eleven digits; RT, MC or DA).
std::string inputMassivo(const std::string& fromIso, const std::string& toIso, const std::string& channel,
                         const std::vector<std::string>& vatNumbers);

// The channel of a bulk request: one of those that send XML files (RT, MC,
// DA); RT when none is given.
Result<std::string> bulkChannel(const std::string& canale);

// Signs in, chooses the working user and posts the request of the original
// files of session.SearchParams' range for those VAT numbers and channel;
// gives the request's identifier.
Result<std::string> RichiestaCorrispettivi(Vesmo& session, const std::vector<std::string>& vatNumbers,
                                           const std::string& channel);

// What reading an archive of original files did.
struct OriginalsResult {
  int files = 0;      // COR10 files read and recorded
  int differing = 0;  // sends whose figures differ from their detail's
};

// Reads every XML file of the zip at `path` as a COR10 send and records
// them all in `store` in one transaction (source "xml"; a send already
// recorded from its detail keeps its listed amount). Where a send's detail
// was recorded before and its figures differ, a warning names both. A file
// that cannot be read fails the whole archive, naming it; nothing is
// recorded then.
Result<OriginalsResult> recordOriginals(const std::string& path, registro::Store& store, const logger::LoggerPtr& log);

}  // namespace vesmo::receipts
