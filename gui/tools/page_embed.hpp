#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// The build step that turns the page files into byte tables compiled into the program, and the
// Content-Security-Policy that lets the page's one inline script run. Used by the embed_assets
// host tool; kept free of the program's libraries so it builds for the build machine.
namespace quillmar::gui::embed {

// The policy the page is served with, before the inline script's hash is added.
inline constexpr std::string_view kBasePolicy = "default-src 'self'; style-src 'self' 'unsafe-inline';";

// The text of every inline <script> element (one without a src attribute) of an HTML document,
// in document order, as the browser hashes it: the bytes between the start and end tag with CR LF
// and lone CR turned into LF. Scripts inside comments do not count.
std::vector<std::string> inline_scripts(std::string_view html);

// "sha256-<base64 of the SHA-256 of text>".
std::string sha256_source(std::string_view text);

// kBasePolicy followed by " script-src 'self' '<sha256 source>'" for the document's one inline
// script. Fails with a message when the document holds no inline script or more than one.
tl::expected<std::string, std::string> content_security_policy(std::string_view html);

// One file to embed: the name the program looks it up by, and its bytes.
struct EmbeddedSource {
  std::string name;
  std::string bytes;
};

// The MIME type served for a file name, by its extension.
std::string_view mime_type_for(std::string_view name);

// The C++ source of the asset table (see gui/src/assets.hpp): the page files, served to the view,
// the resources, used by the program itself, and the policy.
std::string asset_table_source(const std::vector<EmbeddedSource>& page, const std::vector<EmbeddedSource>& resources,
                               std::string_view policy);

}  // namespace quillmar::gui::embed
