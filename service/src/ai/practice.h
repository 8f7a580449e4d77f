// Practice for what the class got wrong (变式训练): new items that test a question's point in its
// kind, asked of the model, checked like commentary and stored with the question.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/analyzer.h"
#include "http/http.h"

namespace velmora {
struct AppContext;
}

namespace velmora::ai {

/// Items one press asks for, at most and by default.
inline constexpr int kMaxPracticeAsked = 3;

/// What a model's practice answer holds once checked: the items to store, and why each other
/// item was dropped (Chinese, naming the item by its place in the answer).
struct PracticeCheck {
  nlohmann::json items = nlohmann::json::array();
  std::vector<std::string> failures;
};

/// Checks `raw` (`{"items": [...]}`) for practice of a question of `kind`: every item needs its
/// passage (when `needs_passage`), options for a choice kind, a key among them (a word for
/// grammar fill), a one-line reason that argues for no other option, and a passage a class can
/// read (kMaxPracticeWords). At most `wanted` items are kept, each stamped `made_at`.
PracticeCheck check_practice(const nlohmann::json& raw, const std::string& kind, bool needs_passage, int wanted,
                             const std::string& made_at);

/// POST "/api/reviews/{id}/questions/{question}/practice" with `count` (2 or 3): asks the model
/// once, through `client`'s concurrency cap, each call a usage row of purpose "practice", and
/// appends the items that pass to the question's `practice`. Answers the review, `added`,
/// `failed`, `failures` and `tokens`.
void generate_practice(AppContext& app, const ChatClient& client, const AiOptions& options, const http::Request& req,
                       http::Response& res);

}  // namespace velmora::ai
