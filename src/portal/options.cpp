/*
 * Reads the choices of a radio group or drop-down out of the open page and prints them. A script
 * with the group's name pasted in runs in the tab and returns value/label objects, which are
 * checked and turned into Options. Drop-down entries whose value is JSON describing an appointing
 * subject are then reduced to a short code. Printing gives one line of JSON or a table, and both
 * end in the same flush, where a write error surfaces.
 */
#include "portal/options.h"

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_parse.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "platform/terminal.h"
#include "portal/session.h"

namespace vesmo {

using browser::By;
using browser::Json;
namespace act = browser::act;

namespace {

// Every input named `name`, in document order, with the label a person
// reads for it: the title of the card-style label that encloses it, else
// the label that names it by id, else nothing.
constexpr const char* kRadioScript = R"JS((function (name) {
  const labels = Array.from(document.querySelectorAll('label'));
  return Array.from(document.querySelectorAll('input'))
    .filter((el) => el.getAttribute('name') === name)
    .map((el) => {
      let label = '';
      const around = el.closest('label');
      const title = around ? around.querySelector('.card-title') : null;
      if (title) {
        label = title.innerText.trim();
      } else if (el.id !== '') {
        const named = labels.find((l) => l.getAttribute('for') === el.id);
        if (named) label = named.innerText.trim();
      }
      return {value: el.value, label: label};
    });
})(%NAME%))JS";

// The entries of the first select named `name` that carry a non-empty value
// attribute (placeholders have none), in document order.
constexpr const char* kSelectScript = R"JS((function (name) {
  const select = Array.from(document.querySelectorAll('select')).find((s) => s.getAttribute('name') === name);
  if (!select) throw new Error('no select named ' + name);
  return Array.from(select.querySelectorAll('option'))
    .filter((o) => (o.getAttribute('value') || '') !== '')
    .map((o) => ({value: o.value, label: o.text.trim()}));
})(%NAME%))JS";

// The literal must already be a quoted JavaScript string, because it becomes the call's argument:
// tipo gives })("tipo"). The script must contain the mark %NAME%, as both scripts above do; 6 is
// its length.
std::string fill(const char* script, const std::string& literal) {
  std::string s = script;
  auto p = s.find("%NAME%");
  s.replace(p, 6, literal);
  return s;
}

// The script's array of {value, label} objects.
Result<std::vector<Options>> decodeOptions(const Json& v) {
  if (!v.is_array()) return failf("could not decode script result: expected an array, got {}", v.type_name());
  std::vector<Options> out;
  out.reserve(v.size());
  // at() throws when a key is absent and get() when the value is not a string, so one malformed
  // entry fails the whole list.
  try {
    for (const auto& item : v) {
      out.push_back(Options{item.at("label").get<std::string>(), item.at("value").get<std::string>()});
    }
  } catch (const std::exception& e) {
    return failf("could not decode script result: {}", e.what());
  }
  return out;
}

// The member of `obj` whose key equals `key` regardless of letter case. As
// the usual JSON decoders do, every matching member is read in document
// order and the last one wins.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& obj, std::string_view key) {
  // The result points into obj and is valid only as long as obj is. The scan does not stop at the
  // first match: {"cf": "A", "CF": "B"} gives B.
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (unicode::equalFold(it.key(), key)) found = &it.value();
  }
  return found;
}

// A text field: a string, or null (left empty). Anything else is a shape
// the appointing-subject value does not have.
bool readText(const nlohmann::ordered_json& obj, std::string_view key, std::string* out) {
  const auto* v = member(obj, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

}  // namespace

std::optional<incaricanteValue> parseIncaricante(std::string_view value) {
  auto parsed = json::parse<nlohmann::ordered_json>(value);
  if (!parsed) return std::nullopt;
  const nlohmann::ordered_json& doc = *parsed;
  incaricanteValue out;
  // This is a present result with empty fields, not nullopt, so rewriteIncaricante still replaces
  // the entry, with an empty code.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return std::nullopt;
  const auto* inner = member(doc, "incaricante");
  if (inner == nullptr || inner->is_null()) return out;
  if (!inner->is_object()) return std::nullopt;
  if (!readText(*inner, "cf", &out.CF) || !readText(*inner, "sede", &out.Sede)) return std::nullopt;
  return out;
}

std::string incaricanteCode(const incaricanteValue& v) {
  // The comparison with FOL is exact. CF 123 gives 123 with site FOL or none, and 123-001 with
  // site 001.
  if (v.Sede.empty() || v.Sede == "FOL") return v.CF;
  return fmt::format("{}-{}", v.CF, v.Sede);
}

Options rewriteIncaricante(Options o) {
  if (auto inc = parseIncaricante(o.Value)) {
    std::string code = incaricanteCode(*inc);
    // The code is copied to the label before it is moved into the value; the other order would
    // leave the label with a moved-from string.
    o.Label = code;
    o.Value = std::move(code);
  }
  return o;
}

std::string optionsJSON(const std::vector<Options>& options) {
  json::Value list = json::Value::array();
  for (const auto& o : options) {
    json::Value item = json::Value::object();
    item["label"] = o.Label;
    item["value"] = o.Value;
    list.push_back(std::move(item));
  }
  return json::compact(list) + "\n";
}

namespace {

Status flushed(std::FILE* out) {
  // Buffered output may fail only when flushed, while ferror also catches an earlier write whose
  // result nobody looked at.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    // errno is saved before another call can change it; clearing the error mark keeps the next
    // listing from reporting this failure again.
    int err = errno;
    std::clearerr(out);
    return fail(Error::fromErrno("scrittura dell'elenco", err));
  }
  return {};
}

}  // namespace

Status writeOptionsTable(std::FILE* out, std::string_view title, const std::vector<Options>& options) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(options.size());
  for (const auto& o : options) rows.push_back({o.Value, o.Label});
  term::Renderer r(out);
  r.section(title);
  r.table({"Valore", "Opzione"}, rows);
  return flushed(out);
}

Result<std::vector<Options>> Vesmo::getRadioOptions(const std::string& name) {
  Json raw;
  // The tab is tested before it is dereferenced. The wait comes first because the script returns
  // an empty array, not an error, when no input has the name.
  Status s = !tab ? fail("browser non avviato")
                  : browser::run(ctx, *tab,
                                 {act::Step(fmt::format("lettura delle scelte di {}", name),
                                            {
                                                act::WaitVisible(fmt::format("input[name=\"{}\"]", name), By::Query),
                                                act::Evaluate(fill(kRadioScript, json::quoteString(name)), &raw),
                                            })});
  // raw is filled only by a successful run, so it is decoded only then; both kinds of failure meet
  // in r.
  Result<std::vector<Options>> r = s ? decodeOptions(raw) : Result<std::vector<Options>>(std::unexpected(s.error()));
  if (!r) return fail(Error::wrap(fmt::format("getRadioOptions({}): {}", name, r.error().message()), r.error()));
  return r;
}

Result<std::vector<Options>> Vesmo::GetSelectOptions(const std::string& name) {
  Json raw;
  Status s = !tab ? fail("browser non avviato")
                  : browser::run(ctx, *tab,
                                 {act::Step(fmt::format("lettura delle scelte di {}", name),
                                            {
                                                act::WaitVisible(fmt::format("select[name=\"{}\"]", name), By::Query),
                                                act::Evaluate(fill(kSelectScript, json::quoteString(name)), &raw),
                                            })});
  Result<std::vector<Options>> r = s ? decodeOptions(raw) : Result<std::vector<Options>>(std::unexpected(s.error()));
  if (!r) return fail(Error::wrap(fmt::format("GetSelectOptions({}): {}", name, r.error().message()), r.error()));
  // A rewritten entry now holds the code in Value, no longer the page's own value attribute.
  // Entries whose value has another shape pass unchanged.
  for (auto& o : *r) o = rewriteIncaricante(std::move(o));
  return r;
}

Status Vesmo::printOptions(const std::string& title, const std::vector<Options>& options) {
  std::FILE* out = Out != nullptr ? Out : stdout;
  if (Config.OutputJSON) {
    std::string line = optionsJSON(options);
    // The title is left out so that the output stays plain JSON. A short write sets the stream's
    // error mark, which flushed tests.
    std::fwrite(line.data(), 1, line.size(), out);
    return flushed(out);
  }
  return printOptionsTable(title, options);
}

Status Vesmo::printOptionsTable(const std::string& title, const std::vector<Options>& options) {
  // Prints a table even when Config.OutputJSON is set; the choice of format is made in
  // printOptions.
  return writeOptionsTable(Out != nullptr ? Out : stdout, title, options);
}

}  // namespace vesmo
