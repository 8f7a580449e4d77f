#pragma once
// The internal command channel: one message of a page in, one JSON answer out.

#include <functional>
#include <string>
#include <string_view>

#include "shell/commands.h"

namespace velmora {

class Channel {
 public:
  /// `key` is this run's secret, known only to the page script of our own pages.
  Channel(const CommandTable& commands, std::string key) : commands_(commands), key_(std::move(key)) {}

  const std::string& key() const { return key_; }

  /// Answers a message `{"key", "cmd", "args"}` posted by the page at `page_uri`, as the text
  /// `{"ok": true, "value": …}` or `{"ok": false, "error": …}`. Pages of any origin but the private
  /// one, and messages without this run's key, are refused without running anything.
  void handle(std::string_view page_uri, std::string_view message, CommandContext& context,
              std::function<void(std::string)> reply) const;
  /// As above, for commands that answer at once.
  std::string handle(std::string_view page_uri, std::string_view message, CommandContext& context) const;

 private:
  const CommandTable& commands_;
  std::string key_;
};

/// A channel key: 32 hex digits from the system's random source.
std::string new_channel_key();

}  // namespace velmora
