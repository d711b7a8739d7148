// The list of responses written out: as a table on the terminal, as a CSV
// file or as a JSON file in the work directory's temp/massivi folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/risposta.h"

namespace vesmo {

// The whole CSV file: the header record, then one record per row, each
// written by csv::record (base/csv.h).
std::string risposteCSV(const std::vector<Risposta>& rows);
// The whole JSON file: an array of {"id", "tipo", "dataInserimento",
// "stato"}, indented by two blanks, ended by a line feed.
std::string risposteJSON(const std::vector<Risposta>& rows);
// "risposte_YYYYMMDD_HHMMSS.<ext>" for the local time `t`.
std::string risposteFileName(const std::tm& t, std::string_view ext);

}  // namespace vesmo
