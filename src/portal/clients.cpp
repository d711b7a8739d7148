/*
 * Turns a list of clients, written as JSON or CSV, into checked Cliente records. parseClienti
 * picks the reader from the first character that is not blank; both readers produce the same Row
 * form, with trimmed cells and the line each row began on. checkRow then applies the rules of the
 * row's kind and derives its key with clientKey, after which parseClienti refuses repeated users
 * and keys. The first error ends the whole parse, so a caller gets either the complete list or
 * none of it.
 */
#include "portal/clients.h"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/json_parse.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/read_file.h"

namespace vesmo {

namespace {

// Both the CSV header and the JSON keys are matched exactly against these, letter case included.
// The two error texts and the lookups in checkRow spell the names again, so a new column has to be
// added there too.
constexpr const char* kColumns[] = {"tipoutenza", "incaricante", "opera", "delegante", "nome", "piva"};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One row as read: column -> cell, and where it begins.
struct Row {
  int line = 0;
  // A column the file doesn't have is absent here, while a blank cell is present and empty;
  // checkRow reads both as empty text.
  std::map<std::string, std::string> cells;
};

bool knownColumn(std::string_view name) {
  for (const char* c : kColumns) {
    if (name == c) return true;
  }
  return false;
}

// Whether the line holds nothing but blanks.
bool blank(std::string_view s) { return unicode::trimSpace(s).empty(); }

// The rows of CSV text, the first one naming the columns. A quoted cell may
// hold the separator, doubled quotes and line breaks. Cells are trimmed,
// quoted or not, as JSON values are. Lines end in LF or CRLF; a CR alone
// (old Mac files) is refused saying so.
Result<std::vector<Row>> readCsv(std::string_view text, const std::string& name) {
  auto at = [&](int line, const std::string& why) { return failf("file clienti {}, riga {}: {}", name, line, why); };
  // The separator: whichever of ';' and ',' the header holds (';' when both).
  std::string_view header = text.substr(0, text.find('\n'));
  // A header of one column holds neither separator and falls to the comma.
  const char sep = header.find(';') != std::string_view::npos ? ';' : ',';

  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::vector<std::string> cells;
  std::string cell;
  // quoted is true between the quotes; wasQuoted from the opening quote to the end of the cell;
  // any once the record has shown a quote, a separator or a character that is not blank.
  bool quoted = false, wasQuoted = false, any = false;
  int line = 1, recordLine = 1;
  auto endCell = [&] {
    cells.push_back(std::string(unicode::trimSpace(cell)));
    cell.clear();
    wasQuoted = false;
  };
  auto endRecord = [&] {
    endCell();
    // Blank lines are dropped, but a line holding just "" has set any and stays a record with one
    // empty cell.
    const bool empty = cells.size() == 1 && cells[0].empty() && !any;
    if (!empty) {
      records.push_back(std::move(cells));
      lines.push_back(recordLine);
    }
    // After the move the vector's content is unspecified, so it is cleared before the next record
    // uses it.
    cells.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell.push_back('"');
          i++;
        } else {
          quoted = false;
        }
      } else {
        // Only line advances here; recordLine stays on the record's first line, which is the one
        // errors about the row give.
        if (c == '\n') line++;
        cell.push_back(c);
      }
      continue;
    }
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return at(line,
                "riga terminata dal solo carattere CR (a capo dei vecchi Mac): salvare il file con a capo LF o "
                "CRLF");
    }
    // A quote opens a quoted cell only at its start, leading blanks aside; in ab"c it is an
    // ordinary character.
    if (c == '"' && blank(cell)) {
      cell.clear();
      quoted = wasQuoted = any = true;
    } else if (c == sep) {
      endCell();
      any = true;
    } else if (c == '\n') {
      if (!cell.empty() && cell.back() == '\r') cell.pop_back();
      endRecord();
      recordLine = ++line;
    } else if (wasQuoted) {
      if (c != '\r' && c != ' ' && c != '\t') return at(line, "testo dopo le virgolette di chiusura");
    } else {
      cell.push_back(c);
      // The CR of a CRLF line end must not set any, or blank lines in such files would count as
      // records.
      if (c != '\r' && c != ' ' && c != '\t') any = true;
    }
  }
  // By now line has run to the end of the text, so the record's first line is the useful one to
  // report.
  if (quoted) return at(recordLine, "virgolette non chiuse");
  // Closes a last line without a line end; after a final line end this record is empty and
  // endRecord drops it.
  endRecord();
  if (records.empty()) return fail(fmt::format("file clienti {}: vuoto", name));

  const std::vector<std::string>& columns = records.front();
  std::map<std::string, size_t> seen;
  for (size_t k = 0; k < columns.size(); k++) {
    const std::string& col = columns[k];
    if (!knownColumn(col)) {
      return at(lines.front(), fmt::format("colonna sconosciuta: \"{}\" (ammesse: tipoutenza, incaricante, "
                                           "opera, delegante, nome, piva)",
                                           col));
    }
    if (!seen.emplace(col, k).second) return at(lines.front(), fmt::format("colonna ripetuta: {}", col));
  }
  if (!seen.contains("tipoutenza")) return at(lines.front(), "manca la colonna tipoutenza");

  std::vector<Row> rows;
  for (size_t r = 1; r < records.size(); r++) {
    if (records[r].size() != columns.size()) {
      return at(lines[r], fmt::format("{} campi invece dei {} dell'intestazione", records[r].size(), columns.size()));
    }
    Row row{lines[r], {}};
    for (size_t k = 0; k < columns.size(); k++) row.cells[columns[k]] = records[r][k];
    rows.push_back(std::move(row));
  }
  return rows;
}

// The line on which each element of the top-level array begins (a line
// ends in LF, CRLF or CR).
std::vector<int> elementLines(std::string_view text) {
  // Relies on text that json::parse has already accepted, so brackets balance and strings close.
  // The result runs parallel to the array: entry i belongs to element i.
  std::vector<int> out;
  int line = 1, depth = 0;
  bool inString = false, escaped = false, expectElement = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    // A CRLF pair counts once, at its LF.
    if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) line++;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    // The first character after the opening bracket or a top-level comma begins an element. This
    // has to come before the depth changes below, since that character is often itself a brace.
    // Excluding the closing bracket keeps an empty array without entries.
    if (depth == 1 && expectElement && !space && c != ']') {
      out.push_back(line);
      expectElement = false;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth == 1) expectElement = true;
    } else if (c == ']' || c == '}') {
      depth--;
    } else if (c == ',' && depth == 1) {
      expectElement = true;
    }
  }
  return out;
}

Result<std::vector<Row>> readJson(std::string_view text, const std::string& name) {
  auto doc = json::parse(text);
  if (!doc) return failf("file clienti {}: json non valido: {}", name, doc.error().message());
  if (!doc->is_array()) return failf("file clienti {}: atteso un array JSON di oggetti", name);
  const std::vector<int> lines = elementLines(text);
  std::vector<Row> rows;
  for (size_t i = 0; i < doc->size(); i++) {
    const int line = i < lines.size() ? lines[i] : 0;
    auto at = [&](const std::string& why) { return failf("file clienti {}, riga {}: {}", name, line, why); };
    const auto& e = (*doc)[i];
    if (!e.is_object()) return at("atteso un oggetto");
    Row row{line, {}};
    for (const auto& [key, value] : e.items()) {
      if (!knownColumn(key)) {
        return at(fmt::format(
            "chiave sconosciuta: \"{}\" (ammesse: tipoutenza, incaricante, opera, delegante, nome, piva)", key));
      }
      // A piva written as a JSON number is refused here, even with eleven digits.
      if (!value.is_string()) return at(fmt::format("il valore di {} non è un testo", key));
      row.cells[key] = std::string(unicode::trimSpace(value.get<std::string>()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The fields a kind takes, and the checks of one row.
Result<Cliente> checkRow(const Row& row, const std::string& name) {
  auto at = [&](const std::string& why) { return failf("file clienti {}, riga {}: {}", name, row.line, why); };
  auto cell = [&](const char* col) {
    auto it = row.cells.find(col);
    return it == row.cells.end() ? std::string() : it->second;
  };
  // This comes before the texts are normalised with nfc below, which therefore works on valid
  // UTF-8.
  for (const auto& [col, v] : row.cells) {
    if (!utf8::valid(v)) return at(fmt::format("{} non è testo UTF-8", col));
  }
  Cliente c;
  c.line = row.line;
  c.nome = cell("nome");
  c.piva = cell("piva");
  // An empty piva is accepted; otherwise only length and digits are checked.
  if (!c.piva.empty() && (c.piva.size() != 11 || c.piva.find_first_not_of("0123456789") != std::string::npos)) {
    return at(fmt::format("piva non valida: {} (una partita IVA ha 11 cifre)", c.piva));
  }
  // One form of each text: a code typed with a letter and its accent apart
  // is the same client as the one typed with the accented letter.
  c.utenza = {unicode::nfc(cell("tipoutenza")), unicode::nfc(cell("incaricante")), unicode::nfc(cell("opera")),
              unicode::nfc(cell("delegante"))};
  // utenza was filled by position, so the order tipoutenza, incaricante, opera, delegante must
  // keep matching the fields of utenzaParams.
  const utenzaParams& u = c.utenza;
  auto notTaken = [&](const char* col) {
    return at(fmt::format("{} non previsto per tipoutenza {}", col, u.TipoUtenza));
  };
  if (u.TipoUtenza.empty()) return at("tipoutenza mancante");
  if (u.TipoUtenza == "meStesso") {
    if (!u.Incaricante.empty()) return notTaken("incaricante");
    if (!u.Opera.empty()) return notTaken("opera");
    if (!u.CfDelegante.empty()) return notTaken("delegante");
  } else if (u.TipoUtenza == "incaricato") {
    if (u.Incaricante.empty()) return at("incaricante mancante per tipoutenza incaricato");
    // An empty opera is accepted for incaricato; the delegante is then refused, because it goes
    // with incaricoDelega alone.
    if (!u.Opera.empty() && !opzioniOpera.contains(u.Opera)) {
      return at(fmt::format("opera non valido: {} (ammessi: {})", u.Opera, FormatStringMap(opzioniOpera)));
    }
    if (u.Opera == "incaricoDelega" && u.CfDelegante.empty()) return at("delegante mancante per opera incaricoDelega");
    if (u.Opera != "incaricoDelega" && !u.CfDelegante.empty()) {
      return at("delegante previsto solo con opera incaricoDelega");
    }
  } else if (u.TipoUtenza == "delegaDiretta") {
    if (u.CfDelegante.empty()) return at("delegante mancante per tipoutenza delegaDiretta");
    if (!u.Incaricante.empty()) return notTaken("incaricante");
    if (!u.Opera.empty()) return notTaken("opera");
  } else {
    return at(fmt::format("tipoutenza non valido: {} (ammessi: meStesso, incaricato, delegaDiretta)", u.TipoUtenza));
  }
  c.key = clientKey(u);
  return c;
}

}  // namespace

// The key comes from the code of the person acted for: the delegante, the incaricante, or the
// fixed meStesso. Each byte outside ASCII letters, digits, hyphen and underscore becomes an
// underscore, so an é, two bytes in UTF-8, gives two. Different codes can therefore share a key,
// as A.B and A_B do, and cutting at kMaxClientKeyBytes can do the same; parseClienti refuses such
// pairs.
std::string clientKey(const utenzaParams& u) {
  std::string code = "meStesso";
  if (u.TipoUtenza == "delegaDiretta" || (u.TipoUtenza == "incaricato" && u.Opera == "incaricoDelega")) {
    code = u.CfDelegante;
  } else if (u.TipoUtenza == "incaricato") {
    code = u.Incaricante;
  }
  std::string key;
  for (char ch : code) {
    if (key.size() == kMaxClientKeyBytes) break;
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '_';
    key.push_back(keep ? ch : '_');
  }
  return key.empty() ? std::string("_") : key;
}

Result<std::vector<Cliente>> parseClienti(std::string_view text, const std::string& name) {
  // Left in place, the mark would become part of the first column's name and make it unknown.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // The trimmed view only chooses the reader; both get the untrimmed text, so leading blank lines
  // still count in line numbers. A lone object goes to readJson as well, which answers that an
  // array is expected.
  std::string_view start = unicode::trimSpace(text);
  auto rows = start.starts_with('[') || start.starts_with('{') ? readJson(text, name) : readCsv(text, name);
  if (!rows) return std::unexpected(rows.error());

  std::vector<Cliente> out;
  // Same working user, or same folder (letter case aside, as on Windows).
  std::map<std::string, int> byUser, byKey;
  for (const Row& row : *rows) {
    auto c = checkRow(row, name);
    if (!c) return std::unexpected(c.error());
    const utenzaParams& u = c->utenza;
    // The line breaks keep neighbouring fields apart, so ab with c differs from a with bc. nome
    // and piva take no part: the same user under another name is still a repeat.
    const std::string user = fmt::format("{}\n{}\n{}\n{}", u.TipoUtenza, u.Incaricante, u.Opera, u.CfDelegante);
    if (auto [it, fresh] = byUser.emplace(user, c->line); !fresh) {
      return failf("file clienti {}, riga {}: stessa utenza della riga {}", name, c->line, it->second);
    }
    // emplace keeps the earlier entry on a clash, so it->second is the line where the key first
    // appeared.
    if (auto [it, fresh] = byKey.emplace(unicode::foldCase(c->key), c->line); !fresh) {
      return failf("file clienti {}, riga {}: stessa cartella cliente ({}) della riga {}", name, c->line, c->key,
                   it->second);
    }
    out.push_back(std::move(*c));
  }
  // Reached by a CSV with only its header and by an empty JSON array.
  if (out.empty()) return fail(fmt::format("file clienti {}: nessun cliente", name));
  return out;
}

Result<std::vector<Cliente>> readClienti(const std::string& path) {
  auto text = os::readFileUpTo(path, kMaxClientiFileBytes);
  if (!text) return std::unexpected(Error::wrapPrefix("file clienti ", text.error()));
  return parseClienti(*text, path);
}

}  // namespace vesmo
