// PDFs read back by an independent reader, poppler's pdftotext: the text of
// each page, and where its words lie. POSIX only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/shell.h"

namespace vesmo::testing {

// The text of every page of the PDF file: in reading order (the text of a
// table cell together), or with `layout` as the page shows it (the cells of
// a row on one line); empty when pdftotext fails (scripts/install-deps
// installs poppler-utils).
inline std::vector<std::string> pdfPages(const std::filesystem::path& pdf, bool layout = false) {
  auto r = runCommand(std::string("pdftotext -enc UTF-8 ") + (layout ? "-layout " : "") + shellQuote(pdf.string()) +
                      " - 2>&1");
  std::vector<std::string> pages;
  if (r.status != 0) return pages;
  size_t start = 0;
  for (size_t ff = r.out.find('\f'); ff != std::string::npos; ff = r.out.find('\f', start)) {
    pages.push_back(r.out.substr(start, ff - start));
    start = ff + 1;
  }
  return pages;
}

// The PDF bytes written to a file in `dir` and read.
inline std::vector<std::string> pdfPagesOf(const std::string& bytes, const std::filesystem::path& dir) {
  const auto file = dir / "read.pdf";
  std::ofstream(file, std::ios::binary) << bytes;
  return pdfPages(file);
}

// The whole content of a file ("" when it cannot be read).
inline std::string readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string joined(const std::vector<std::string>& pages) {
  std::string all;
  for (const auto& p : pages) all += p + "\n";
  return all;
}

// The text without any blank: a phrase that wrapped, or a long word broken
// over several lines, is found whole.
inline std::string squeezed(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') s.push_back(c);
  }
  return s;
}

// How far right any word of the PDF reaches, and the narrowest page's
// width, in points.
struct Extent {
  double rightmost = -1, pageWidth = -1;
};
inline Extent wordExtent(const std::filesystem::path& pdf) {
  auto r = runCommand("pdftotext -bbox " + shellQuote(pdf.string()) + " - 2>&1");
  Extent e;
  static const std::regex page(R"re(<page width="([0-9.]+)")re");
  static const std::regex word(R"re(<word xMin="[0-9.]+" yMin="[0-9.]+" xMax="([0-9.]+)")re");
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), page), end; i != end; ++i) {
    double w = std::stod((*i)[1]);
    if (e.pageWidth < 0 || w < e.pageWidth) e.pageWidth = w;
  }
  for (std::sregex_iterator i(r.out.begin(), r.out.end(), word), end; i != end; ++i) {
    e.rightmost = std::max(e.rightmost, std::stod((*i)[1]));
  }
  return e;
}

}  // namespace vesmo::testing
