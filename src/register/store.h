// The invoice register: one SQLite file per work directory
// (<work directory>/VESMO/registro.sqlite3) that records every invoice of an
// archive once the archive is in place, with its files' sizes and SHA-256
// hashes and the figures read from its XML. Several vesmo processes may
// share it: each archive is written in one transaction, and a writer waits
// for another's transaction to end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "documents/invoice.h"
#include "register/receipts_record.h"
#include "register/sqlite.h"

namespace vesmo::registro {

// The file of the register in the work directory's VESMO folder.
inline constexpr const char* kRegisterFileName = "registro.sqlite3";
// The schema this vesmo writes (PRAGMA user_version). An older register is
// brought up to it when opened; a newer one is refused and left untouched.
inline constexpr int kRegisterVersion = 4;
// How long a writer waits for another process's transaction to end.
inline constexpr std::chrono::seconds kRegisterBusyTimeout{60};

// The register of the work directory `workDir` (as typed; empty for the
// default one).
std::string registerPath(const std::string& workDir);

// Whose invoices: the working user of the download.
struct Client {
  std::string kind;  // tipoUtenza: meStesso, incaricato, delegaDiretta
  // The subject the invoices belong to: the signed-in user for meStesso,
  // the delegating subject for delegaDiretta and for incaricato with opera
  // incaricoDelega, the appointing subject for any other incaricato. Kept
  // trimmed and in capitals.
  std::string code;
};

// Which invoices: the type code (E issued, R received, MD made available)
// and whether they are the cross-border ones.
struct InvoiceKind {
  std::string tipologia;
  bool transfrontaliere = false;
};

struct FileRecord {
  std::string name;    // its name in the archive
  int64_t size = 0;    // bytes
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// One invoice of an archive: the portal's identifier, its files (the
// invoice file first, then its metadata file and the XML taken out of it,
// where the archive holds them), and either its figures or why its file
// could not be read.
struct InvoiceRecord {
  std::string portalId;
  std::vector<FileRecord> files;
  std::optional<documents::Invoice> invoice;
  std::string readError;
};

// Where a recorded invoice should be: its archive and the files it holds.
struct RecordedInvoice {
  std::string archive;
  std::vector<FileRecord> files;
};

struct ArchiveRecord {
  Client client;
  InvoiceKind kind;
  std::string archive;         // the archive's path
  std::time_t recordedAt = 0;  // UTC seconds
  std::vector<InvoiceRecord> invoices;
};

// Watchers of one record, for the tests: `waiting` runs when the record
// first has to wait for another process's transaction; `written` runs
// inside the transaction after each invoice, with how many are written.
struct RecordHooks {
  std::function<void()> waiting;
  std::function<void(size_t)> written;
};

// What `vesmo registro` selects; an empty field selects everything.
struct Filter {
  std::string clientCode;  // compared without regard to letter case
  std::string tipologia;
  std::string fromDate, toDate;  // YYYY-MM-DD, both included: the document's date
};

// One document of a recorded invoice (a file may hold several), or an
// invoice whose file could not be read (no document figures, readError
// set).
struct DocumentRow {
  Client client;
  InvoiceKind kind;
  std::string portalId;
  std::string fileName;  // the invoice file
  std::string archive;
  std::time_t recordedAt = 0;
  std::string readError;
  std::string format;  // FPR12, FPA12, FSM10; empty when unread
  documents::Party seller, buyer;
  int position = 0;  // of the document in its file, from 0
  std::string documentType, currency, date, number;
  std::optional<documents::Decimal> total;  // as the file states it
  std::vector<documents::VatRow> vat;
};

class Store {
 public:
  // Opens the register at `path`, creating it (mode 0600, with its folder)
  // when `create` and it is missing; a missing one otherwise fails with a
  // NotExist error. An older schema is brought up to kRegisterVersion; a
  // newer one fails, naming the file, without a byte of it changed; so does
  // a file that is not a register.
  static Result<Store> open(const std::string& path, bool create = true,
                            std::chrono::milliseconds busyTimeout = kRegisterBusyTimeout);

  const std::string& path() const { return db_.path(); }

  // Writes the invoices of one archive in one transaction: all or none.
  // An invoice recorded before for the same client, kind and identifier is
  // replaced (its newest archive is the one that counts).
  Status record(const ArchiveRecord& a, const RecordHooks& hooks = {});

  // Which of `ids` are recorded for this client and kind.
  Result<std::unordered_set<std::string>> recorded(const Client& client, const InvoiceKind& kind,
                                                   const std::vector<std::string>& ids);
  // The same, with the archive and files each was recorded with.
  Result<std::unordered_map<std::string, RecordedInvoice>> recordedFiles(const Client& client, const InvoiceKind& kind,
                                                                         const std::vector<std::string>& ids);

  // Every document that `f` selects, by date, then in the order recorded.
  Status documents(const Filter& f, const std::function<Status(const DocumentRow&)>& visit);

  // Daily takings (receipts_store.cpp). Writes the sends in one
  // transaction, all or none; a send recorded before for the same client,
  // channel and identifier is replaced.
  Status recordReceipts(const std::vector<ReceiptsSendRecord>& sends, std::time_t recordedAt);
  // Which of `ids` are recorded for this client and channel.
  Result<std::unordered_set<std::string>> recordedReceipts(const std::string& clientCode, const std::string& channel,
                                                           const std::vector<std::string>& ids);
  // Every send that `f` selects, with its rows, by reading time, then by
  // channel, device and identifier.
  Status receipts(const ReceiptsFilter& f, const std::function<Status(const ReceiptsSendRecord&)>& visit);
  // The latest reading with a counter of that device of that client before
  // `readAt` (YYYY-MM-DDThh:mm:ss), cancelled ones left out.
  Result<std::optional<ReceiptsSendRecord>> previousReading(const std::string& clientCode, const std::string& device,
                                                            const std::string& readAt);

 private:
  Store(sql::Database db, std::chrono::milliseconds busyTimeout) : db_(std::move(db)), busyTimeout_(busyTimeout) {}
  sql::Database db_;
  std::chrono::milliseconds busyTimeout_;
};

}  // namespace vesmo::registro
