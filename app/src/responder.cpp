/*
 * Keeps the host's answer function until its first use. Every answering path clears it through
 * call before calling it, so a later resolve, reject, assignment or destruction finds it empty and
 * does nothing. call stops any exception the answer throws from reaching the caller.
 */
#include "responder.hpp"

#include <utility>

namespace quillmar::app {

namespace {

// The host's answer function must not take the caller down with it.
void call(Responder::Answer& answer, bool ok, std::string text) noexcept {
  // Cleared before the call, so the responder counts as answered even when the answer throws.
  Responder::Answer once = std::exchange(answer, nullptr);
  try {
    once(ok, std::move(text));
  } catch (...) {
  }
}

}  // namespace

Responder::Responder(Answer answer) : answer_(std::move(answer)) {}

Responder::Responder(Responder&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // A responder overwritten while still unanswered rejects its own invoke first, as the
    // destructor would.
    if (answer_) call(answer_, false, std::string(kUnansweredText));
    answer_ = std::exchange(other.answer_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (answer_) call(answer_, false, std::string(kUnansweredText));
}

void Responder::resolve(std::string json_value) {
  if (answer_) call(answer_, true, std::move(json_value));
}

void Responder::reject(std::string error_text) {
  if (answer_) call(answer_, false, std::move(error_text));
}

bool Responder::answered() const { return !answer_; }

}  // namespace quillmar::app
