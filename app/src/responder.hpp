#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillmar::app {

// Answers one invoke of the page, exactly once: later answers are ignored, and a responder dropped
// unanswered rejects with kUnansweredText so no page promise hangs.
class Responder {
 public:
  static constexpr std::string_view kUnansweredText = "Command ended without a reply";

  // ok: `text` is the JSON text of the reply value; otherwise it is the plain error text.
  using Answer = std::function<void(bool ok, std::string text)>;

  Responder() = default;
  explicit Responder(Answer answer);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_value);
  void reject(std::string error_text);
  bool answered() const;

 private:
  Answer answer_;
};

}  // namespace quillmar::app
