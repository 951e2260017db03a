/*
 * Checks the build-generated asset tables against the fixture page. The page table must hold
 * exactly four files with their MIME types and fixture bytes, and must refuse names it does not
 * hold. The policy text must carry the inline script's hash. The resource table must hold the
 * bridge script and the three PNG icons.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "assets.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar::gui {
namespace {

const std::filesystem::path kFixture = QUILLMAR_FIXTURE_PAGE;

// The fixture page's table, written by the real build step.
TEST(AssetTable, HoldsThePageFilesByteForByteWithTheirTypes) {
  struct Case {
    const char* name;
    const char* mime_type;
  };
  const Case cases[] = {{"index.html", "text/html; charset=utf-8"},
                        {"main.js", "text/javascript; charset=utf-8"},
                        {"log.js", "text/javascript; charset=utf-8"},
                        {"styles.css", "text/css; charset=utf-8"}};
  // The count check makes any extra file in the table fail the test.
  ASSERT_EQ(page_files().size(), std::size(cases));
  for (const auto& c : cases) {
    const EmbeddedFile* file = find_file(page_files(), c.name);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(file->mime_type, c.mime_type);
    EXPECT_EQ(file->bytes, testing::read_text(kFixture / c.name)) << c.name;
  }
  // Names match exactly: the empty name and a differently cased name both miss.
  EXPECT_EQ(find_file(page_files(), "bridge.js"), nullptr) << "resources are never served";
  EXPECT_EQ(find_file(page_files(), ""), nullptr);
  EXPECT_EQ(find_file(page_files(), "INDEX.HTML"), nullptr);
}

TEST(AssetTable, PolicyCarriesTheHashOfTheFixturesInlineScript) {
  // openssl dgst -sha256 -binary over the text between <script> and </script>, base64.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-/aqMvrq1pvcK0AF32QR28pinhxoPXCpeCI+bu5WNI+A='");
}

TEST(AssetTable, HoldsTheBridgeAndTheWindowIcons) {
  const EmbeddedFile* bridge = find_file(resource_files(), "bridge.js");
  ASSERT_NE(bridge, nullptr);
  // Only the marker text is checked, not the full script.
  EXPECT_NE(bridge->bytes.find("__QUILLMAR__"), std::string_view::npos);
  for (const char* icon : {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"}) {
    const EmbeddedFile* file = find_file(resource_files(), icon);
    ASSERT_NE(file, nullptr) << icon;
    EXPECT_EQ(file->mime_type, "image/png");
    // Each icon must begin with the eight-byte header written in the test.
    EXPECT_EQ(file->bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << icon;
  }
}

}  // namespace
}  // namespace quillmar::gui
