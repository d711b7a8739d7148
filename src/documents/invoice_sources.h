// The invoice files a command line names, walked the way vesmo estrai and
// vesmo stampa both walk them: a file as it is, a folder with every file
// below it, a zip archive with every file in it (what comes of an archive
// goes into a folder beside it, named as the archive without ".zip", its
// own folders kept). And the names one run writes, so that no file of the
// run replaces another's.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"

namespace vesmo::documents {

// True when `s` ends with the lower-case ASCII `suffix`, in any letter case.
bool endsWithNoCase(std::string_view s, std::string_view suffix);

// One file found.
struct InvoiceSource {
  std::string label;  // names it in messages: its path, or "<entry> (<archive>)"
  std::string path;   // the file on disk; "" for an archive's entry
  // An archive entry's bytes, valid while the visit runs; null for a file.
  const std::string* bytes = nullptr;
  std::string folder;  // where what is made of it goes; for an archive's entry it may not exist yet
  std::string name;    // its file name
  bool named = false;  // named on the command line itself, not found in a folder or archive
};

struct SourceWalk {
  // Which names met in folders and archives are visited (a file named on
  // the command line always is).
  std::function<bool(std::string_view name)> wanted;
  std::function<void(const InvoiceSource&)> visit;
  // A path that does not exist, a folder or archive that cannot be read, an
  // archive entry that cannot be read or whose name leads out of its folder.
  std::function<void(const Error&)> failed;
  // When set: of the wanted files of one folder (their paths) or of one
  // archive (its entries' names), all listed before any is visited, those
  // visited, in their order. When not: every wanted file.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> choose;
};

// Walks `paths` in order; folders in byte order of the names, archives in
// their own order. A folder's files are all listed before the first is
// visited: what a visit writes there is not met by the walk.
void walkInvoiceSources(const std::vector<std::string>& paths, const SourceWalk& walk);

// The files one run has written, compared as a case-insensitive file
// system compares names.
class RunTargets {
 public:
  // `target`, or when this run wrote it (or claimed it) already a free
  // name beside it, taken by neither the run nor a file on disk
  // (x_1.xml), with the warning "<source>: <target> è già stato scritto da
  // <other>, ... scritto in <free name>" (other: "un altro file firmato,
  // XML").
  Result<std::string> claim(const std::string& source, const std::string& target, std::string_view other,
                            const logger::LoggerPtr& log);
  // `path` is the run's from now on.
  void wrote(const std::string& path);

 private:
  std::set<std::string> written_;  // case-folded
};

}  // namespace vesmo::documents
