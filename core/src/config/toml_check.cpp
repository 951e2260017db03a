#include "config/toml_check.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quillmar::toml_text {
namespace {

bool outside_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool blank_or_line_break(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The reader's positions: lines from 1, columns in characters from 1.
std::string at(std::string_view text, size_t offset, std::string_view what) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("{} at line {}, column {}", what, line, column);
}

// The character at offset as the message shows it (the text is valid UTF-8 by then).
std::string_view char_at(std::string_view text, size_t offset) {
  char32_t cp;
  const size_t len = utf8::decode(text, offset, cp);
  return text.substr(offset, len == 0 ? 1 : len);
}

std::string not_ascii(std::string_view text, size_t offset) {
  return at(text, offset,
            fmt::format("characters outside ASCII are allowed only in strings and comments, saw '{}'",
                        char_at(text, offset)));
}

// Encoding and control characters: the same rule in every part of the text.
std::optional<std::string> check_characters(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp;
      const size_t len = utf8::decode(text, i, cp);
      if (len == 0) return at(text, i, "invalid UTF-8");
      i += len;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      return at(text, i, fmt::format("control character U+{:04X} is not allowed here (in a string, escape it)", c));
    }
    ++i;
  }
  return std::nullopt;
}

// Consecutive copies of quote from offset.
size_t run_of(std::string_view text, size_t offset, char quote) {
  size_t n = 0;
  while (offset + n < text.size() && text[offset + n] == quote) ++n;
  return n;
}

bool starts_triple(std::string_view text, size_t offset, char quote) { return run_of(text, offset, quote) >= 3; }

enum class Mode { Normal, Comment, Basic, MultiLineBasic, Literal, MultiLineLiteral };

// What the reader expects next outside strings and comments.
enum class Expect {
  Key,         // a key, or at the start of a line of the document a table header
  KeyRest,     // the rest of a key: more of a bare key, a '.', the '=' (or a header's ']')
  Value,       // a value
  BareValue,   // inside a value that is no string, array or table: read up to a value terminator
  AfterValue,  // a ',' or a closing bracket, a comment or the end of the line
};

bool value_terminator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == '}' || c == ',' || c == '#';
}

// Follows the text as the reader does: keys, values (a quote starts a string only where the reader
// reads one: a bare value such as 0x"" runs on to the next value terminator), strings with the
// reader's rules for closing quotes, comments, and the brackets and braces that tell a table
// header from an array.
class StructureCheck {
 public:
  explicit StructureCheck(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    while (i_ < text_.size()) {
      std::optional<std::string> problem;
      switch (mode_) {
        case Mode::Normal: problem = normal(); break;
        case Mode::Comment: comment(); break;
        case Mode::Basic:
        case Mode::Literal: single_line_string(); break;
        case Mode::MultiLineBasic:
        case Mode::MultiLineLiteral: problem = multi_line_string(); break;
      }
      if (problem) return problem;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> normal() {
    const char c = text_[i_];
    if (outside_ascii(c)) return not_ascii(text_, i_);

    if (expect_ == Expect::BareValue) {
      if (!value_terminator(c)) {
        ++i_;
        return std::nullopt;
      }
      expect_ = Expect::AfterValue;  // the terminator is read below
    }

    if (c == '\n') {
      line_start_ = true;
      // A line ends a key-value pair of the document; in an array it is only white space.
      if (open_.empty()) expect_ = Expect::Key;
      ++i_;
      return std::nullopt;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
      return std::nullopt;
    }
    const bool at_line_start = line_start_;
    line_start_ = false;

    if (c == '#') {
      mode_ = Mode::Comment;
      ++i_;
      return std::nullopt;
    }
    if (c == ']' || c == '}') {
      if (open_.empty()) {
        ++i_;  // the reader stops here with an error of its own
        return std::nullopt;
      }
      // The reader takes a '}' where an array wants its next value for granted to be a value.
      if (open_.back() != (c == ']' ? '[' : '{')) {
        return at(text_, i_, fmt::format("'{}' does not close the '{}' opened before it", c, open_.back()));
      }
      open_.pop_back();
      expect_ = Expect::AfterValue;
      ++i_;
      return std::nullopt;
    }

    switch (expect_) {
      case Expect::Key:
      case Expect::KeyRest:
        if (c == '[' && at_line_start && open_.empty()) return table_header();
        if (c == '"' || c == '\'') return open_string(c, true);
        if (c == '=') {
          expect_ = Expect::Value;
        } else if (c == '.') {
          expect_ = Expect::Key;
        } else if (bare_key_char(c)) {
          expect_ = Expect::KeyRest;
        }
        ++i_;  // anything else: the reader stops here with an error of its own
        return std::nullopt;

      case Expect::Value:
        if (c == '"' || c == '\'') return open_string(c, false);
        if (c == '[' || c == '{') {
          open_ += c;
          expect_ = c == '[' ? Expect::Value : Expect::Key;
        } else if (c != ',') {
          expect_ = Expect::BareValue;
        }
        ++i_;
        return std::nullopt;

      case Expect::BareValue:
      case Expect::AfterValue:
        if (c == ',' && !open_.empty()) expect_ = open_.back() == '[' ? Expect::Value : Expect::Key;
        ++i_;  // anything but a ',' here: the reader stops with an error of its own
        return std::nullopt;
    }
    return std::nullopt;
  }

  // "[" or "[[" at the start of a line of the document: the reader takes for granted that a name
  // (a key character or a quote), a "]" or the end follows.
  std::optional<std::string> table_header() {
    size_t j = i_ + 1;
    const size_t after_bracket = j;
    while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t')) ++j;
    const bool array_header = j == after_bracket && j < text_.size() && text_[j] == '[';
    if (array_header) {
      ++j;
      while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t')) ++j;
    }
    if (j < text_.size()) {
      const char c = text_[j];
      if (!bare_key_char(c) && c != '"' && c != '\'' && c != ']') {
        return at(text_, j, fmt::format("expected a table name after '[', saw '{}'", char_at(text_, j)));
      }
    }
    open_ += array_header ? "[[" : "[";
    expect_ = Expect::Key;
    i_ = j;
    return std::nullopt;
  }

  std::optional<std::string> open_string(char quote, bool key) {
    const bool triple = starts_triple(text_, i_, quote);
    mode_ = quote == '"' ? (triple ? Mode::MultiLineBasic : Mode::Basic)
                         : (triple ? Mode::MultiLineLiteral : Mode::Literal);
    string_is_key_ = key;
    i_ += triple ? 3 : 1;
    return std::nullopt;
  }

  void close_string() {
    mode_ = Mode::Normal;
    expect_ = string_is_key_ ? Expect::KeyRest : Expect::AfterValue;
  }

  void comment() {
    if (text_[i_] == '\n') {
      mode_ = Mode::Normal;
      return;  // the line break is read as such
    }
    ++i_;
  }

  void single_line_string() {
    const char c = text_[i_];
    if (c == '\\' && mode_ == Mode::Basic) {
      i_ += 2;
      return;
    }
    if (c == '\n') {
      close_string();  // the reader stops here with an error of its own
      return;
    }
    if (c == (mode_ == Mode::Basic ? '"' : '\'')) close_string();
    ++i_;
  }

  std::optional<std::string> multi_line_string() {
    const char c = text_[i_];
    const char quote = mode_ == Mode::MultiLineBasic ? '"' : '\'';
    if (c == '\\' && mode_ == Mode::MultiLineBasic) {
      size_t j = i_ + 1;
      if (j < text_.size() && outside_ascii(text_[j])) {
        return at(text_, j, fmt::format("unknown escape sequence '\\{}'", char_at(text_, j)));
      }
      if (j < text_.size() && blank_or_line_break(text_[j])) {
        // A line-ending backslash: the reader skips blanks and line breaks up to the next text
        // and cannot take a character outside ASCII there.
        while (j < text_.size() && blank_or_line_break(text_[j])) ++j;
        if (j < text_.size() && outside_ascii(text_[j])) {
          return at(text_, j,
                    fmt::format("a character outside ASCII cannot follow a line-ending backslash (escape it "
                                "as \\uXXXX), saw '{}'",
                                char_at(text_, j)));
        }
        i_ = j;
        return std::nullopt;
      }
      i_ = j + 1;
      return std::nullopt;
    }
    if (c == quote) {
      // Three quotes close the string; the reader takes up to two more as part of it.
      const size_t n = run_of(text_, i_, quote);
      if (n >= 3) {
        close_string();
        i_ += std::min<size_t>(n, 5);
      } else {
        i_ += n;
      }
      return std::nullopt;
    }
    ++i_;
    return std::nullopt;
  }

  std::string_view text_;
  size_t i_ = 0;
  Mode mode_ = Mode::Normal;
  Expect expect_ = Expect::Key;
  bool line_start_ = true;
  bool string_is_key_ = false;
  // The brackets and braces of values and of table headers open at this point.
  std::string open_;
};

}  // namespace

std::optional<std::string> find_unsafe_text(std::string_view text) {
  if (auto problem = check_characters(text)) return problem;
  return StructureCheck(text).run();
}

}  // namespace quillmar::toml_text
