/*
 * Lays out headings, tables and labelled messages for a stream, with terminal styles when colour
 * is on and with rules of "=" and "-" under headings when it is off. The constructors settle
 * colour_ and width_, which the other methods read; a width_ of 0 means that no limit is known.
 * Widths are counted by displayWidth on text that has no styling yet, since escape sequences take
 * up bytes but no columns. A table is measured whole, narrowed to the screen if need be, and only
 * then wrapped and padded row by row. Output leaves through put.
 */
#include "platform/terminal.h"

#include <algorithm>

#include <fmt/color.h>
#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/os.h"

namespace vesmo::term {

namespace {

constexpr std::string_view kColumnSep = " | ";
// Narrowing stops at this width, so a table with many columns can still be wider than the screen.
constexpr size_t kMinColumn = 3;

// Splits s into code points (invalid bytes count as one each).
std::vector<std::string_view> codePoints(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = utf8::decode(s.substr(i));
    // At least one byte is taken each round, or the loop would never end on bytes that do not
    // decode.
    if (cp == utf8::kInvalid || len == 0) len = 1;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

// Gives at least one line: "" yields one empty line, and "a\n" yields "a" and an empty one. The
// views point into the caller's text.
std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Breaks a cell into lines of at most `w` columns: at blanks where it can,
// inside a word when the word alone is too long. Nothing is dropped but the
// blanks at which a line breaks.
std::vector<std::string> wrap(std::string_view text, size_t w) {
  std::vector<std::string> out;
  for (auto para : splitLines(text)) {
    if (displayWidth(para) <= w) {
      out.emplace_back(para);
      continue;
    }
    // Lets the end of the loop body tell whether this paragraph has produced a line yet.
    size_t before = out.size();
    std::string line;
    size_t lineW = 0;
    auto flush = [&] {
      out.push_back(std::move(line));
      line.clear();
      lineW = 0;
    };
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      if (sp == std::string_view::npos) sp = para.size();
      std::string_view word = para.substr(i, sp - i);
      i = sp + 1;
      // Two blanks in a row give an empty word; skipping it folds runs of blanks, but only in
      // paragraphs that need breaking.
      if (word.empty()) continue;
      size_t ww = displayWidth(word);
      // The 1 is the blank before the word. With w = 4, "ab cdefgh" breaks here after "ab" (2 + 1
      // + 6 > 4); the long word is then cut into "cdef" and "gh".
      if (lineW > 0 && lineW + 1 + ww > w) flush();
      if (lineW > 0) {
        line += ' ';
        lineW++;
      }
      if (ww <= w) {
        line += word;
        lineW += ww;
        continue;
      }
      for (auto cp : codePoints(word)) {
        // The equality test works because each code point counts as one column and w is at least
        // 1, which table sees to.
        if (lineW == w) flush();
        line += cp;
        lineW++;
      }
    }
    // A paragraph of blanks alone, too wide for the column, still gives one empty line.
    if (lineW > 0 || out.size() == before) flush();
  }
  return out;
}

std::string pad(std::string_view s, size_t w) {
  std::string out(s);
  size_t sw = displayWidth(s);
  if (sw < w) out.append(w - sw, ' ');
  return out;
}

void rtrim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

// One column per code point; the cutting of long words in wrap relies on the same count.
size_t displayWidth(std::string_view s) { return codePoints(s).size(); }

Renderer::Renderer(std::FILE* out) : out_(out), colour_(os::isTerminal(out)), width_(0) {
  if (colour_) {
    os::enableVirtualTerminal(out);
    width_ = os::terminalWidth(out);
  }
}

// Colour and width come from the caller here, without asking the stream; a negative width becomes
// 0, no limit.
Renderer::Renderer(std::FILE* out, bool colour, int width) : out_(out), colour_(colour), width_(std::max(width, 0)) {
  if (colour_) os::enableVirtualTerminal(out);
}

void Renderer::put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), out_); }

void Renderer::header(std::string_view text) {
  size_t tw = displayWidth(text);
  // Without a known width the bar is the text with two blanks on either side.
  size_t w = width_ > 0 ? static_cast<size_t>(width_) : tw + 4;
  if (colour_) {
    // The text centred in a bar across the screen.
    size_t left = tw < w ? (w - tw) / 2 : 0;
    // Takes the odd column: 5 columns of text in 80 get 37 blanks on the left and 38 on the right.
    // The comparisons keep the unsigned subtractions from wrapping round when the text is wider
    // than the bar.
    size_t right = tw + left < w ? w - tw - left : 0;
    std::string bar = std::string(left, ' ') + std::string(text) + std::string(right, ' ');
    put(fmt::format(fmt::emphasis::bold | fmt::fg(fmt::terminal_color::bright_white) |
                        fmt::bg(fmt::terminal_color::blue),
                    "{}", bar));
    put("\n");
  } else {
    put(text);
    put("\n");
    put(std::string(std::max(tw, width_ > 0 ? static_cast<size_t>(width_) : tw), '='));
    put("\n");
  }
}

void Renderer::section(std::string_view text) {
  if (colour_) {
    put(fmt::format(fmt::emphasis::bold | fmt::fg(fmt::terminal_color::cyan), "{}", text));
    put("\n");
  } else {
    put(text);
    put("\n");
    put(std::string(displayWidth(text), '-'));
    put("\n");
  }
}

void Renderer::table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  size_t n = head.size();
  // Rows may differ in length: the longest sets the number of columns, and `cell` gives an empty
  // text for those a row lacks.
  for (const auto& r : rows) n = std::max(n, r.size());
  if (n == 0) return;
  auto cell = [](const std::vector<std::string>& r, size_t i) -> std::string_view {
    return i < r.size() ? std::string_view(r[i]) : std::string_view();
  };

  // Starting at 1 keeps empty columns from reaching wrap with a width of 0.
  std::vector<size_t> widths(n, 1);
  auto measure = [&](const std::vector<std::string>& r) {
    for (size_t i = 0; i < n; i++) {
      // A cell of several lines needs the width of its longest line, not of its whole text.
      for (auto l : splitLines(cell(r, i))) widths[i] = std::max(widths[i], displayWidth(l));
    }
  };
  measure(head);
  for (const auto& r : rows) measure(r);

  // Narrow the widest columns until the table fits the screen.
  if (width_ > 0) {
    size_t seps = kColumnSep.size() * (n - 1);
    size_t avail = static_cast<size_t>(width_) > seps ? static_cast<size_t>(width_) - seps : 0;
    size_t total = 0;
    for (auto w : widths) total += w;
    // One column of width is taken from the widest at a time, so narrow columns are spared. On a
    // screen of 40, widths 30, 10 and 5 total 45 against 34 available (two separators take 6), and
    // only the first shrinks, to 19.
    while (total > avail) {
      auto widest = std::max_element(widths.begin(), widths.end());
      if (*widest <= kMinColumn) break;
      --*widest;
      --total;
    }
  }

  // A row takes as many screen lines as its tallest cell; shorter cells are filled up with blanks
  // so that the separators stay in line.
  auto printRow = [&](const std::vector<std::string>& r, bool isHead) {
    std::vector<std::vector<std::string>> cells(n);
    size_t height = 1;
    for (size_t i = 0; i < n; i++) {
      cells[i] = wrap(cell(r, i), widths[i]);
      height = std::max(height, cells[i].size());
    }
    for (size_t l = 0; l < height; l++) {
      std::string line;
      for (size_t i = 0; i < n; i++) {
        std::string_view text = l < cells[i].size() ? std::string_view(cells[i][l]) : std::string_view();
        // Padded before it is styled: pad would count the escape sequences as columns.
        std::string padded = pad(text, widths[i]);
        if (colour_ && isHead) {
          line += fmt::format(fmt::emphasis::bold | fmt::fg(fmt::terminal_color::cyan), "{}", padded);
        } else {
          line += padded;
        }
        if (i + 1 < n)
          line += colour_ ? fmt::format(fmt::fg(fmt::terminal_color::bright_black), "{}", kColumnSep)
                          : std::string(kColumnSep);
      }
      // Only blanks at the very end go; a styled heading cell ends in an escape sequence and keeps
      // its padding.
      rtrim(line);
      put(line);
      put("\n");
    }
  };

  printRow(head, true);
  std::string rule;
  for (size_t i = 0; i < n; i++) {
    rule += std::string(widths[i], '-');
    // As wide as kColumnSep, which puts each "+" under a "|".
    if (i + 1 < n) rule += "-+-";
  }
  put(colour_ ? fmt::format(fmt::fg(fmt::terminal_color::bright_black), "{}", rule) : rule);
  put("\n");
  for (const auto& r : rows) printRow(r, false);
}

void Renderer::prefixed(Kind kind, std::string_view text) {
  std::string_view label;
  fmt::text_style labelStyle, textStyle;
  switch (kind) {
    case Kind::Error:
      label = kErrorLabel;
      labelStyle = fmt::emphasis::bold | fmt::fg(fmt::terminal_color::bright_white) | fmt::bg(fmt::terminal_color::red);
      textStyle = fmt::fg(fmt::terminal_color::bright_red);
      break;
    case Kind::Warning:
      label = kWarningLabel;
      labelStyle = fmt::fg(fmt::terminal_color::black) | fmt::bg(fmt::terminal_color::yellow);
      textStyle = fmt::fg(fmt::terminal_color::bright_yellow);
      break;
    case Kind::Info:
      label = kInfoLabel;
      labelStyle = fmt::fg(fmt::terminal_color::black) | fmt::bg(fmt::terminal_color::cyan);
      textStyle = fmt::fg(fmt::terminal_color::bright_cyan);
      break;
    case Kind::Debug:
      label = kDebugLabel;
      labelStyle = fmt::fg(fmt::terminal_color::black) | fmt::bg(fmt::terminal_color::white);
      textStyle = fmt::fg(fmt::terminal_color::bright_black);
      break;
  }
  // The label centred in a block of fixed width, so that texts line up.
  constexpr size_t kLabelField = kPrefixWidth - 3;
  size_t lw = displayWidth(label);
  size_t left = lw < kLabelField ? (kLabelField - lw) / 2 : 0;
  size_t right = lw + left < kLabelField ? kLabelField - lw - left : 0;
  // With the blank added after it, the block fills kPrefixWidth as long as the label fits its
  // field; further lines of the text are indented by that same width.
  std::string block = " " + std::string(left, ' ') + std::string(label) + std::string(right, ' ') + " ";

  std::string out;
  bool first = true;
  for (auto line : splitLines(text)) {
    if (first) {
      out += colour_ ? fmt::format(labelStyle, "{}", block) : block;
      out += ' ';
    } else {
      out += std::string(kPrefixWidth, ' ');
    }
    out += colour_ ? fmt::format(textStyle, "{}", line) : std::string(line);
    out += '\n';
    first = false;
  }
  put(out);
}

void Renderer::error(std::string_view text) { prefixed(Kind::Error, text); }
void Renderer::warning(std::string_view text) { prefixed(Kind::Warning, text); }
void Renderer::info(std::string_view text) { prefixed(Kind::Info, text); }
void Renderer::debug(std::string_view text) {
  if (showDebug_) prefixed(Kind::Debug, text);
}

void Renderer::plain(std::string_view text) {
  put(text);
  put("\n");
}

}  // namespace vesmo::term
