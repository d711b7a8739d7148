// The terminal renderer: header bars, section headings, tables and lines
// marked by a level label, written to one stream.
//
// Colours are used only when the stream is a terminal; written to a file or
// a pipe the output is plain text without escape codes, so a program that
// reads it gets clean lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vesmo::term {

// Columns taken by a text on the screen (one per code point).
size_t displayWidth(std::string_view s);

class Renderer {
 public:
  // Colour and width follow the stream: a terminal gets colours and its own
  // width; anything else plain text and no width limit.
  explicit Renderer(std::FILE* out);
  // Explicit settings; width 0 means no limit.
  Renderer(std::FILE* out, bool colour, int width);

  bool colour() const { return colour_; }
  int width() const { return width_; }

  // The debug printer prints only while this is on (off by default).
  void setShowDebug(bool on) { showDebug_ = on; }
  bool showDebug() const { return showDebug_; }

  // A bar across the whole width holding `text`.
  void header(std::string_view text);
  // A heading for a part of the output.
  void section(std::string_view text);
  // A table: the header row set apart from the rows, columns as wide as
  // their content, narrowed (cells wrapped onto more lines) to fit the width.
  void table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows);

  // Lines marked by a level label. Each prints `text` unchanged after the
  // label; further lines of a multi-line text are indented under the first.
  void error(std::string_view text);
  void warning(std::string_view text);
  void info(std::string_view text);
  void debug(std::string_view text);
  // A line without a label.
  void plain(std::string_view text);

  // The labels of the four printers.
  static constexpr std::string_view kErrorLabel = " ERROR ";
  static constexpr std::string_view kWarningLabel = "WARNING";
  static constexpr std::string_view kInfoLabel = "INFO";
  static constexpr std::string_view kDebugLabel = " DEBUG ";
  // Columns that a label takes, with its padding and the blank after it.
  static constexpr size_t kPrefixWidth = 10;

 private:
  enum class Kind { Error, Warning, Info, Debug };
  void prefixed(Kind kind, std::string_view text);
  void put(std::string_view s);

  std::FILE* out_;
  bool colour_;
  int width_;
  bool showDebug_ = false;
};

}  // namespace vesmo::term
