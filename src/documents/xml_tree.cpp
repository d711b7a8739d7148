#include "documents/xml_tree.h"

#include <algorithm>

#include <fmt/format.h>

#include "documents/xml_text.h"

namespace vesmo::documents::xml {

namespace {

// pugixml's defaults without the whitespace-only text nodes, plus the
// document type declaration kept as a node: its presence alone is refused.
// pugixml defines no entity of its own; it replaces only the five
// predefined ones and character references.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_wconv_attribute | pugi::parse_doctype;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The deepest element nesting, counted without recursion; stops counting
// once past `limit`.
int depthOf(const pugi::xml_document& doc, int limit) {
  int depth = 0, deepest = 0;
  pugi::xml_node n = doc.first_child();
  while (n && deepest <= limit) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != doc && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == doc) break;
    n = n.next_sibling();
  }
  return deepest;
}

}  // namespace

Result<std::unique_ptr<Document>> Document::parse(std::string_view xml, const std::string& name, const Limits& limits) {
  if (xml.size() > limits.maxBytes) {
    return failf("{}: file XML troppo grande ({} byte, al massimo {})", name, xml.size(), limits.maxBytes);
  }
  auto text = xmlTextToUtf8(xml);
  if (!text) return failf("{}: {}", name, text.error().message());
  auto d = std::make_unique<Document>();
  d->text_ = std::move(*text);
  pugi::xml_parse_result parsed = d->doc_.load_buffer_inplace(d->text_.data(), d->text_.size(), kParseOptions,
                                                              pugi::encoding_utf8);
  if (!parsed) return failf("{}: XML non valido: {} (byte {})", name, parsed.description(), parsed.offset + 1);
  for (pugi::xml_node n = d->doc_.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      return failf("{}: il file contiene una dichiarazione DOCTYPE, che {} ha: rifiutato", name,
                   limits.nobodyHasDoctype);
    }
    if (n.type() == pugi::node_element && !d->root_) d->root_ = n;
  }
  if (!d->root_) return failf("{}: XML senza elemento radice", name);
  if (depthOf(d->doc_, limits.maxDepth) > limits.maxDepth) {
    return failf("{}: elementi annidati oltre {} livelli", name, limits.maxDepth);
  }
  return d;
}

std::string_view localName(const char* qualified) {
  std::string_view s(qualified);
  size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  }
  return {};
}

pugi::xml_node at(pugi::xml_node n, std::initializer_list<std::string_view> steps) {
  for (auto step : steps) n = child(n, step);
  return n;
}

std::string textOf(pugi::xml_node n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  }
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace vesmo::documents::xml
