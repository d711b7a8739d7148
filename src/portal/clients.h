// The clients file of a run over many working users: which working users to
// act as, one row each, read and checked whole before any browser starts.
//
// CSV (UTF-8, with or without a byte-order mark; ";" or "," between cells,
// cells in double quotes as usual; lines ending in LF or CRLF) whose header
// row names its columns, or a JSON array of objects. Cells and values are
// trimmed alike, quoted or not, and taken in their composed Unicode form
// (NFC). The columns / keys are the working-user flags:
//
//   tipoutenza   meStesso, incaricato or delegaDiretta (required)
//   incaricante  the appointing subject (incaricato)
//   opera        the role (incaricato, optional)
//   delegante    the delegating subject (delegaDiretta; incaricato with
//                opera incaricoDelega)
//   nome         a label of the practice's own (optional, any kind)
//   piva         the VAT number of the client's shop, for its daily takings
//                (optional, eleven digits)
//
// A field a kind does not take, an unknown column or key, a repeated row, or
// two rows whose download folders would be the same, fail the whole file
// with the line they are on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "portal/session.h"

namespace vesmo {

// The largest clients file read (a practice's clients fit in far less).
inline constexpr size_t kMaxClientiFileBytes = size_t{4} << 20;
// The longest folder key; longer codes are cut.
inline constexpr size_t kMaxClientKeyBytes = 64;

struct Cliente {
  int line = 0;      // where its row (CSV) or its object (JSON) begins, from 1
  std::string nome;  // the practice's label, "" when none
  utenzaParams utenza;
  std::string key;     // clientKey(utenza)
  std::string piva{};  // its shop's VAT number (daily takings), "" when none
};

// The client as a folder name: the delegating subject (delegaDiretta, or
// incaricato with opera incaricoDelega), else the appointing subject
// (incaricato), else "meStesso"; every byte other than an ASCII letter, a
// digit, "-" or "_" turned into "_", cut to kMaxClientKeyBytes.
std::string clientKey(const utenzaParams& u);

// The clients of a file's text; `name` is the file as errors name it. JSON
// when the first thing after the byte-order mark and blanks is "[" or "{".
Result<std::vector<Cliente>> parseClienti(std::string_view text, const std::string& name);

// The clients of the file at `path` (at most kMaxClientiFileBytes).
Result<std::vector<Cliente>> readClienti(const std::string& path);

}  // namespace vesmo
