/*
 * Turns a page's message into a command call and its result into a JSON reply. handle() checks the
 * origin, the key, the name and the arguments in that order, and a failed check replies at once
 * without reaching the command table.
 */
#include "shell/channel.h"

#include <random>

#include "shell/url.h"

namespace velmora {
namespace {

std::string answer(bool ok, const Json& payload) {
  Json out = {{"ok", ok}, {ok ? "value" : "error", payload}};
  // Texts from the system may not be UTF-8; never let that throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void Channel::handle(std::string_view page_uri, std::string_view message, CommandContext& context,
                     std::function<void(std::string)> reply) const {
  if (!is_private_origin(page_uri))
    return reply(answer(false, "the command channel answers only pages of " + std::string(kPrivateOrigin)));
  // With exceptions switched off, malformed text gives a discarded value, tested next.
  const Json msg = Json::parse(message, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("key") || msg["key"] != key_)
    return reply(answer(false, "the command channel answers only the shell's own page script"));
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) return reply(answer(false, "a command needs a name"));

  const std::string cmd = msg["cmd"].get<std::string>();
  // Missing and null arguments both become {}; a list or a number is refused.
  Json args = msg.value("args", Json::object());
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return reply(answer(false, "the arguments of command " + cmd + " must be an object"));

  commands_.dispatch(cmd, args, context, [reply = std::move(reply)](Result<Json> result) {
    reply(result ? answer(true, *result) : answer(false, result.message()));
  });
}

// For commands that reply before dispatch returns: the callback writes into a local string.
std::string Channel::handle(std::string_view page_uri, std::string_view message, CommandContext& context) const {
  std::string out;
  handle(page_uri, message, context, [&out](std::string text) { out = std::move(text); });
  return out;
}

std::string new_channel_key() {
  std::random_device rd;  // the kernel's random source on Linux
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    // Four words of eight digits give 32 characters. The lowest four bits come first, so
    // 0x1234abcd is written "dcba4321".
    std::uint32_t word = rd();
    for (int k = 0; k < 8; ++k, word >>= 4) key.push_back(kHex[word & 15]);
  }
  return key;
}

}  // namespace velmora
