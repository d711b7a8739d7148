// Reading the XML formats the portal delivers (invoices, receipts) safely
// and by local names: the text brought to UTF-8 whatever it declares, a
// document type declaration refused (no entity of the document's own is
// ever expanded), size and nesting limited; elements found by their local
// name, whatever prefix a sender gave them.
//
//   auto doc = xml::Document::parse(text, "x.xml", {kMaxBytes, kMaxDepth, "nessuna fattura"});
//   std::string n = xml::textOf(xml::at(doc->root(), {"Trasmissione", "Progressivo"}));
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::documents::xml {

struct Limits {
  size_t maxBytes = 0;
  int maxDepth = 0;
  // Who never has a document type declaration, for its refusal:
  // "nessuna fattura" gives "… una dichiarazione DOCTYPE, che nessuna
  // fattura ha: rifiutato".
  std::string_view nobodyHasDoctype;
};

class Document {
 public:
  // The parsed document; every error starts with `name`.
  static Result<std::unique_ptr<Document>> parse(std::string_view xml, const std::string& name, const Limits& limits);
  // The root element.
  pugi::xml_node root() const { return root_; }

 private:
  std::string text_;  // the UTF-8 text the nodes point into
  pugi::xml_document doc_;
  pugi::xml_node root_;
};

std::string_view localName(const char* qualified);
// The first child element of that local name, or an empty node.
pugi::xml_node child(pugi::xml_node parent, std::string_view local);
// child() step by step.
pugi::xml_node at(pugi::xml_node n, std::initializer_list<std::string_view> steps);
// The element's text (its text and CDATA children joined), blanks around it
// trimmed.
std::string textOf(pugi::xml_node n);

// Each child element of that local name, in order.
template <class F>
void eachChild(pugi::xml_node parent, std::string_view local, F&& f) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) f(c);
  }
}

}  // namespace vesmo::documents::xml
