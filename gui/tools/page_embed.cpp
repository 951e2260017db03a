#include "tools/page_embed.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

#include "util/ascii.hpp"

namespace quillmar::gui::embed {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_nocase(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && ascii::iequals(text.substr(at, prefix.size()), prefix);
}

// A tag name ends at white space, '/' or '>' (or the end of the text).
bool tag_name_ends(std::string_view text, size_t at) {
  return at >= text.size() || is_space(text[at]) || text[at] == '/' || text[at] == '>';
}

// Reads the attributes of a start tag from `at` (just past its name) to its '>'. Returns the
// position after the '>' (text.size() when the tag is not closed) and whether one is named `want`.
size_t skip_attributes(std::string_view text, size_t at, std::string_view want, bool& found) {
  found = false;
  while (at < text.size()) {
    char c = text[at];
    if (is_space(c) || c == '/') {
      ++at;
      continue;
    }
    if (c == '>') return at + 1;
    const size_t name_start = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != '/' && text[at] != '>' && text[at] != '=') ++at;
    if (ascii::iequals(text.substr(name_start, at - name_start), want)) found = true;
    size_t look = at;
    while (look < text.size() && is_space(text[look])) ++look;
    if (look >= text.size() || text[look] != '=') continue;
    at = look + 1;
    while (at < text.size() && is_space(text[at])) ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const char quote = text[at];
      const size_t close = text.find(quote, at + 1);
      at = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (at < text.size() && !is_space(text[at]) && text[at] != '>') ++at;
    }
  }
  return text.size();
}

// The position of the end tag "</name" that closes raw text starting at `at`.
size_t find_end_tag(std::string_view text, size_t at, std::string_view name) {
  for (size_t i = text.find("</", at); i != std::string_view::npos; i = text.find("</", i + 2)) {
    if (starts_with_nocase(text, i + 2, name) && tag_name_ends(text, i + 2 + name.size())) return i;
  }
  return text.size();
}

// The HTML parser turns CR LF and lone CR into LF before scripts see their text.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void append_bytes(std::string& out, std::string_view bytes) {
  char hex[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n   ";
    std::snprintf(hex, sizeof hex, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
}

// A C++ string literal holding text that the generator itself chose (names, types, the policy).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

void append_table(std::string& out, std::string_view prefix, const std::vector<EmbeddedSource>& files) {
  for (size_t i = 0; i < files.size(); ++i) {
    out += "alignas(8) const unsigned char k" + std::string(prefix) + std::to_string(i) + "[] = {";
    append_bytes(out, files[i].bytes);
    out += files[i].bytes.empty() ? " 0};\n" : "\n};\n";
  }
  out += "const EmbeddedFile k" + std::string(prefix) + "Files[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out += "    {" + literal(files[i].name) + ", " + literal(mime_type_for(files[i].name)) + ", bytes(k" +
           std::string(prefix) + std::to_string(i) + ", " + std::to_string(files[i].bytes.size()) + ")},\n";
  }
  if (files.empty()) out += "    {\"\", \"\", {}},\n";
  out += "};\n";
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool is_script = starts_with_nocase(html, at + 1, "script") && tag_name_ends(html, at + 7);
    const bool is_style = starts_with_nocase(html, at + 1, "style") && tag_name_ends(html, at + 6);
    if (!is_script && !is_style) {
      // Any other tag: step over its attributes so a quoted "<script>" in one is not taken for a tag.
      bool unused = false;
      size_t name_end = at + 1;
      while (name_end < html.size() && !tag_name_ends(html, name_end)) ++name_end;
      at = name_end == at + 1 ? at + 1 : skip_attributes(html, name_end, "", unused);
      continue;
    }
    bool has_src = false;
    const size_t body = skip_attributes(html, at + (is_script ? 7 : 6), "src", has_src);
    const size_t end = find_end_tag(html, body, is_script ? "script" : "style");
    if (is_script && !has_src) scripts.push_back(normalize_newlines(html.substr(body, end - body)));
    const size_t close = html.find('>', end);
    at = close == std::string_view::npos ? html.size() : close + 1;
  }
  return scripts;
}

std::string sha256_source(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return "sha256-" + base64(digest.data(), size);
}

tl::expected<std::string, std::string> content_security_policy(std::string_view html) {
  const std::vector<std::string> scripts = inline_scripts(html);
  if (scripts.size() != 1) {
    return tl::unexpected<std::string>("index.html must hold exactly one inline script, found " +
                                       std::to_string(scripts.size()));
  }
  return std::string(kBasePolicy) + " script-src 'self' '" + sha256_source(scripts.front()) + "'";
}

std::string_view mime_type_for(std::string_view name) {
  if (ends_with(name, ".html")) return "text/html; charset=utf-8";
  if (ends_with(name, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(name, ".css")) return "text/css; charset=utf-8";
  if (ends_with(name, ".png")) return "image/png";
  if (ends_with(name, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string asset_table_source(const std::vector<EmbeddedSource>& page, const std::vector<EmbeddedSource>& resources,
                               std::string_view policy) {
  std::string out;
  out += "// Generated by embed_assets from the page files; do not edit.\n";
  out += "#include \"assets.hpp\"\n\n";
  out += "namespace quillmar::gui {\nnamespace {\n\n";
  out += "std::string_view bytes(const unsigned char* data, std::size_t size) {\n";
  out += "  return {reinterpret_cast<const char*>(data), size};\n}\n\n";
  append_table(out, "Page", page);
  append_table(out, "Resource", resources);
  out += "\n}  // namespace\n\n";
  out += "std::span<const EmbeddedFile> page_files() { return {kPageFiles, " + std::to_string(page.size()) + "}; }\n";
  out += "std::span<const EmbeddedFile> resource_files() { return {kResourceFiles, " +
         std::to_string(resources.size()) + "}; }\n";
  out += "std::string_view content_security_policy() { return " + literal(policy) + "; }\n\n";
  out += "}  // namespace quillmar::gui\n";
  return out;
}

}  // namespace quillmar::gui::embed
