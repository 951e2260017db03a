/*
 * Checks that a Responder hands only its first answer to its callback, that one destroyed
 * unanswered rejects with kUnansweredText, and that a moved-from one answers nothing on
 * destruction.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "responder.hpp"

namespace quillmar::app {
namespace {

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> answers;
  auto record = [&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  {
    Responder r(record);
    r.resolve("1");
    // Ignored, because resolve already answered.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  { Responder dropped(record); }
  {
    Responder moved_from(record);
    Responder target = std::move(moved_from);
    target.reject("no");
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("1")));
  EXPECT_EQ(answers[1], std::make_pair(false, std::string(Responder::kUnansweredText)));
  EXPECT_EQ(answers[2], std::make_pair(false, std::string("no")));
}

}  // namespace
}  // namespace quillmar::app
