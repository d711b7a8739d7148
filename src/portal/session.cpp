/*
 * Holds the code tables of the portal's vocabulary and computes, as text, where the directories of
 * the work tree lie. The short forms of rootPath and getPath take the running host's values and
 * pass them to the long forms, which get the platform as an argument, so either layout can be
 * computed on either host.
 */
#include "portal/session.h"

#include "platform/os.h"

namespace vesmo {

const lookup tipologie{{"E", "emesse"}, {"R", "ricevute"}, {"MD", "messe a disposizione"}};
// Same keys as tipologie; only the word for MD differs.
const lookup tipologieURL{{"E", "emesse"}, {"R", "ricevute"}, {"MD", "mc"}};
const lookup tipiData{{"E", "emissione"}, {"R", "ricezione"}};
const lookup tipiUtenza{{"meStesso", "Me stesso"},
                        {"incaricato", "Incaricato"},
                        {"delegaDiretta", "Delega diretta"},
                        {"intermediarioNonDelegato", "Intermediario non delegato"}};
const lookup opzioniOpera{{"incaricoDiretto", "incarico diretto"},
                          {"incaricoDelega", "incarico delegato per singolo soggetto"},
                          {"incaricoIntermediario", "intermediario"}};

std::string FormatStringMap(const lookup& table) {
  // std::map<std::string, ...> orders keys with char_traits<char>::lt, which
  // compares as unsigned char: byte order.
  std::string out;
  for (const auto& [code, label] : table) {
    // The comma goes before every entry but the first: tipiData gives "E = emissione, R =
    // ricezione".
    if (!out.empty()) out += ", ";
    out += code;
    out += " = ";
    out += label;
  }
  return out;
}

std::string rootPath(path::Flavor flavor, const std::string& systemDrive, const std::string& home) {
  if (flavor == path::Flavor::Windows) return (systemDrive.empty() ? std::string("C:") : systemDrive) + "\\";
  return home.empty() ? std::string("/") : home;
}

std::string rootPath() { return rootPath(path::kNative, os::env("SYSTEMDRIVE"), os::homeDir()); }

namespace {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string getPath(path::Flavor flavor, const std::string& root, const std::vector<std::string>& parts) {
  std::string first = parts.empty() ? std::string() : parts.front();
  if (first.empty()) first = root;
  first = trimSpace(first);
  std::vector<std::string> elems;
  // With root /home/u, the parts "lavoro" and "a b" give /home/u, lavoro, VESMO, a_b; an absolute
  // /dati as first part gives /dati, VESMO, a_b, without the root.
  if (path::isAbs(flavor, first)) {
    elems = {first, kRootSegment};
  } else {
    elems = {root, first, kRootSegment};
  }
  for (size_t i = 1; i < parts.size(); i++) {
    std::string p = parts[i];
    // Only spaces are replaced, and only in these later parts; the work directory keeps its inner
    // spaces.
    for (auto& c : p) {
      if (c == ' ') c = '_';
    }
    elems.push_back(std::move(p));
  }
  return path::join(flavor, elems);
}

std::string getPath(const std::vector<std::string>& parts) { return getPath(path::kNative, rootPath(), parts); }

}  // namespace vesmo
