// The list of responses written out: as a table on the terminal, as a CSV
// file or as a JSON file in the work directory's temp/massivi folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/risposta.h"

namespace vesmo {

// One CSV field: enclosed in double quotes (inner ones doubled, nothing else
// changed) when it holds ';', '"', CR or LF, when it starts with white
// space, or when it is exactly "\."; otherwise as it is.
std::string csvField(std::string_view field);
// The whole CSV file: the header record, then one record per row; ';'
// between fields, LF after every record.
std::string risposteCSV(const std::vector<Risposta>& rows);
// The whole JSON file: an array of {"id", "tipo", "dataInserimento",
// "stato"}, indented by two blanks, ended by a line feed.
std::string risposteJSON(const std::vector<Risposta>& rows);
// "risposte_YYYYMMDD_HHMMSS.<ext>" for the local time `t`.
std::string risposteFileName(const std::tm& t, std::string_view ext);

}  // namespace vesmo
