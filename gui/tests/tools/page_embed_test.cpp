/*
 * Tests the helpers the asset embedder uses to build the page's content security policy.
 * `inline_scripts` must find the same inline script texts a browser would run. It skips external
 * scripts, comments, attribute text and style text, and it normalizes line ends. `sha256_source`
 * formats a digest as a policy source. `content_security_policy` builds the policy from the page's
 * single inline script, or returns an error naming how many it found.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/page_embed.hpp"

namespace quillmar::gui::embed {
namespace {

TEST(InlineScripts, FindsWhatTheBrowserRunsAndHashes) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> scripts;
  };
  // Both CRLF and lone CR become LF, so the hash matches the text the browser executes.
  const Case cases[] = {
      {"external scripts do not count", R"(<script src="a.js"></script><script>run()</script>)", {"run()"}},
      {"tag names in any case", "<SCRIPT type=\"module\">m()</SCRIPT >", {"m()"}},
      {"line ends as the parser gives them", "<script>a\r\nb\rc\n</script>", {"a\nb\nc\n"}},
      {"a quoted '>' stays in the start tag", R"(<script data-x="a>b" src='x'>s()</script><script data-y="c>d">t()</script>)",
       {"t()"}},
      {"comments hide scripts", "<!-- <script>hidden()</script> --><script>shown()</script>", {"shown()"}},
      {"attribute text is no tag", R"(<body title="<script>no()</script>"><script>yes()</script>)", {"yes()"}},
      {"style text is no tag", "<style>p::after{content:'<script>'}</style><script>s()</script>", {"s()"}},
      {"an end tag needs its whole name", "<script>a('</scripts>')</script>", {"a('</scripts>')"}},
      {"empty and several", "<script></script><p><script>2</script>", {"", "2"}},
      {"none", "<p>plain</p>", {}},
  };
  // Scripts come back in page order, and an empty inline script still counts as one.
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.name;
}

TEST(ContentSecurityPolicy, AddsTheHashOfTheOneInlineScript) {
  // Hashes computed outside the program: printf '%s' TEXT | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(sha256_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  // The external script is left out, and only the inline `alert(1)` is hashed into `script-src`.
  EXPECT_EQ(content_security_policy("<html><script src=main.js></script><script>alert(1)</script></html>"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}

TEST(ContentSecurityPolicy, RefusesAPageWithoutExactlyOneInlineScript) {
  // The error reports the number of inline scripts found: 0 here, 2 below.
  EXPECT_EQ(content_security_policy("<script src=main.js></script>").error(),
            "index.html must hold exactly one inline script, found 0");
  EXPECT_EQ(content_security_policy("<script>a</script><script>b</script>").error(),
            "index.html must hold exactly one inline script, found 2");
}

}  // namespace
}  // namespace quillmar::gui::embed
