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

// A table header "[" or "[[" at offset: the reader takes for granted that a name (a key character
// or a quote), a "]" or the end follows.
std::optional<std::string> check_header(std::string_view text, size_t offset) {
  size_t i = offset + 1;
  const size_t after_bracket = i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == after_bracket && i < text.size() && text[i] == '[') {
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  }
  if (i == text.size()) return std::nullopt;
  const char c = text[i];
  if (bare_key_char(c) || c == '"' || c == '\'' || c == ']') return std::nullopt;
  return at(text, i, fmt::format("expected a table name after '[', saw '{}'", char_at(text, i)));
}

enum class Mode { Normal, Comment, Basic, MultiLineBasic, Literal, MultiLineLiteral };

// Follows the text as the reader does: strings (with the reader's rules for closing quotes),
// comments, and the nesting of brackets and braces that tells a table header from an array.
std::optional<std::string> check_structure(std::string_view text) {
  Mode mode = Mode::Normal;
  size_t depth = 0;
  bool line_start = true;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (mode) {
      case Mode::Normal:
        if (outside_ascii(c)) return not_ascii(text, i);
        if (c == '\n') {
          line_start = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          // blanks keep the line's start
        } else if (c == '#') {
          mode = Mode::Comment;
        } else {
          if (c == '[' && line_start && depth == 0) {
            if (auto problem = check_header(text, i)) return problem;
          }
          line_start = false;
          if (c == '[' || c == '{') {
            ++depth;
          } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
          } else if (c == '"' || c == '\'') {
            const bool triple = starts_triple(text, i, c);
            mode = c == '"' ? (triple ? Mode::MultiLineBasic : Mode::Basic)
                            : (triple ? Mode::MultiLineLiteral : Mode::Literal);
            i += triple ? 3 : 1;
            continue;
          }
        }
        ++i;
        break;

      case Mode::Comment:
        if (c == '\n') {
          mode = Mode::Normal;
          line_start = true;
        }
        ++i;
        break;

      case Mode::Basic:
      case Mode::Literal:
        if (c == '\\' && mode == Mode::Basic) {
          i += 2;
          continue;
        }
        // A line break ends the string for the reader too (as an error).
        if (c == '\n') {
          line_start = true;
          mode = Mode::Normal;
        } else if (c == (mode == Mode::Basic ? '"' : '\'')) {
          mode = Mode::Normal;
        }
        ++i;
        break;

      case Mode::MultiLineBasic:
      case Mode::MultiLineLiteral: {
        const char quote = mode == Mode::MultiLineBasic ? '"' : '\'';
        if (c == '\\' && mode == Mode::MultiLineBasic) {
          size_t j = i + 1;
          if (j < text.size() && outside_ascii(text[j])) {
            return at(text, j, fmt::format("unknown escape sequence '\\{}'", char_at(text, j)));
          }
          if (j < text.size() && blank_or_line_break(text[j])) {
            // A line-ending backslash: the reader skips blanks and line breaks up to the next text
            // and cannot take a character outside ASCII there.
            while (j < text.size() && blank_or_line_break(text[j])) ++j;
            if (j < text.size() && outside_ascii(text[j])) {
              return at(text, j,
                        fmt::format("a character outside ASCII cannot follow a line-ending backslash (escape it "
                                    "as \\uXXXX), saw '{}'",
                                    char_at(text, j)));
            }
            i = j;
            continue;
          }
          i = j + 1;
          continue;
        }
        if (c == quote) {
          // Three quotes close the string; the reader takes up to two more as part of it.
          const size_t n = run_of(text, i, quote);
          if (n >= 3) {
            mode = Mode::Normal;
            line_start = false;
            i += std::min<size_t>(n, 5);
          } else {
            i += n;
          }
          continue;
        }
        ++i;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_unsafe_text(std::string_view text) {
  if (auto problem = check_characters(text)) return problem;
  return check_structure(text);
}

}  // namespace quillmar::toml_text
