// What an invoice download hands to the register once its archive is in
// place: who and what it downloaded, and the portal's identifier of each
// invoice file it delivered.
#pragma once

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"
#include "portal/session.h"
#include "register/store.h"

namespace vesmo::registro {

// Invoice file name (as in the archive) -> the portal's identifier of its
// invoice.
using PortalIds = std::map<std::string, std::string>;

// The invoices of the archive at `zipPath` whose files `ids` names, in the
// archive's order: each with its file, its metadata file
// ("<file>_metaDato.xml") and the XML taken out of it (xmlNameFor) where the
// archive holds them, and the figures of its file, signed or not. A file
// that cannot be read gets the reason instead of figures. Fails only when
// the archive itself cannot be read.
Result<std::vector<InvoiceRecord>> readArchiveInvoices(const std::string& zipPath, const PortalIds& ids);

// The working user of a session as the register knows it.
Client clientOf(const Vesmo& session);

class InvoiceBatch {
 public:
  // The client, the kind of invoices and the register of the session's
  // work directory.
  explicit InvoiceBatch(const Vesmo& session);
  InvoiceBatch(Client client, InvoiceKind kind, std::string registerPath);

  // The invoice `portalId` was delivered whole, its invoice file named
  // `fileName`: only such invoices are recorded.
  void add(const std::string& fileName, const std::string& portalId) { ids_[fileName] = portalId; }
  // The invoice of `fileName` is not whole after all (a file of it stayed
  // out of the archive).
  void drop(const std::string& fileName) { ids_.erase(fileName); }
  const PortalIds& ids() const { return ids_; }

  // Which of `ids` the register already holds for this client and kind,
  // in the archive it names, every file of them with the digest recorded:
  // what a download of only the new invoices leaves out. An invoice whose
  // archive is gone, or no longer holds it whole, is not held. No register
  // yet: none. A register that cannot be read fails.
  Result<std::unordered_set<std::string>> alreadyRecorded(const std::vector<std::string>& ids) const;

  // Records the invoices of the archive at `zipPath` (only those added) and
  // gives how many. It never fails a download: any failure is logged as
  // one warning saying that nothing was recorded, and returned; a file that
  // cannot be read is recorded with the reason, and logged.
  Result<size_t> record(const logger::LoggerPtr& log, const std::string& zipPath, const RecordHooks& hooks = {}) const;

 private:
  Client client_;
  InvoiceKind kind_;
  std::string registerPath_;
  PortalIds ids_;
};

}  // namespace vesmo::registro
