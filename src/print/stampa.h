// Invoices printed to PDF beside their files: vesmo stampa over files,
// folders and zip archives, and the download folder of vesmo fatture --pdf
// before its archive is made.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"
#include "print/printer.h"

namespace vesmo::print {

// The PDF's name for an invoice file: "IT01234567890_0255T.pdf" for
// "IT01234567890_0255T.xml.p7m" or "IT01234567890_0255T.xml" (the endings
// in any letter case); ".pdf" added to any other name.
std::string pdfNameFor(std::string_view invoiceName);

// vesmo stampa: every path is an invoice file (signed .p7m or plain XML),
// a folder (every such file below it) or a zip archive (every such file in
// it, its PDF into the folder vesmo estrai uses for that archive). In
// folders and archives a plain XML file that holds no invoice (a metadata
// file, a receipt) is passed over, as is the XML beside a signed file of
// the same invoice (vesmo estrai's). A PDF goes beside its file as
// pdfNameFor(its name), replacing a file of that name; two files of the run
// that would share a name get two (x_1.pdf, with a warning). Each written
// path goes to `out` as one line once written; a file that fails is logged
// with its name and the others go on. Fails, once all are done, when any
// failed. The browser starts only when there is something to print.
Status Stampa(const std::vector<std::string>& paths, std::FILE* out, const logger::LoggerPtr& log,
              PrinterOptions options = {});

// vesmo fatture --pdf: every invoice directly in `folder` (signed or
// plain, not the XML taken out of a signed one) gets its PDF beside it,
// printed by `printer`. A name already taken by another file is left as
// it is, and a file that cannot be printed keeps no PDF: both are
// warnings naming the file. Gives how many PDFs were written.
int addInvoicePdfs(const std::string& folder, Printer& printer, const logger::LoggerPtr& log);

}  // namespace vesmo::print
