// The register's schema, one forward migration per version.
//
//   1  invoices (client, kind, portal identifier, invoice file, archive,
//      parties, or why the file could not be read), their documents (type,
//      date, number, currency, total) and their files (name, size,
//      SHA-256);
//   2  the VAT summary of each document (one row per rate or nature), and
//      the documents indexed by date for the date filters.
//   3  invoices downloaded by an appointed subject for a delegating one
//      (incaricato, opera incaricoDelega) under the delegating subject, as
//      far as their archive's client folder tells it (schema.cpp);
//   4  the daily takings of shops: their sends (client, channel, device,
//      reading time, identifier, cancelled, takings, a vending machine's
//      counter) and one row per VAT rate or nature of each.
#pragma once

#include <string>

#include "base/error.h"
#include "register/sqlite.h"

namespace vesmo::registro {

// The version written in the file, read without changing it.
Result<int> schemaVersion(sql::Database& db);

// Why a register of schema `found` is refused by a vesmo that knows up to
// `known`: the message names the file.
Error newerSchemaError(const std::string& path, int found, int known);

// Brings the register to `target` in one write transaction, from whatever
// version it holds once the transaction has begun (another process may have
// done it meanwhile). A register newer than `target` fails and is left as
// it was.
Status migrate(sql::Database& db, int target);

}  // namespace vesmo::registro
