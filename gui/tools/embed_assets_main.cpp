// embed_assets: writes the asset table of the program from the page files.
//
//   embed_assets OUTPUT.cpp --page NAME=FILE ... [--resource NAME=FILE ...]
//
// The page must include index.html; the build fails unless it holds exactly one inline script.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/page_embed.hpp"

namespace {

using quillmar::gui::embed::EmbeddedSource;

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes only when the text changed, so an unchanged page does not rebuild the table's object.
bool write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  if (read_file(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: embed_assets OUTPUT.cpp --page NAME=FILE ... [--resource NAME=FILE ...]");
  const std::string output = argv[1];
  std::vector<EmbeddedSource> page;
  std::vector<EmbeddedSource> resources;
  for (int i = 2; i < argc; i += 2) {
    const std::string kind = argv[i];
    if (i + 1 >= argc || (kind != "--page" && kind != "--resource")) return fail("bad argument " + kind);
    const std::string spec = argv[i + 1];
    const size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected NAME=FILE, got " + spec);
    EmbeddedSource source{spec.substr(0, eq), {}};
    if (!read_file(spec.substr(eq + 1), source.bytes)) return fail("cannot read " + spec.substr(eq + 1));
    (kind == "--page" ? page : resources).push_back(std::move(source));
  }

  const EmbeddedSource* index = nullptr;
  for (const auto& f : page) {
    if (f.name == "index.html") index = &f;
  }
  if (index == nullptr) return fail("the page has no index.html");
  auto policy = quillmar::gui::embed::content_security_policy(index->bytes);
  if (!policy) return fail(policy.error());

  if (!write_if_changed(output, quillmar::gui::embed::asset_table_source(page, resources, *policy))) {
    return fail("cannot write " + output);
  }
  return 0;
}
