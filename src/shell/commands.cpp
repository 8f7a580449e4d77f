/*
 * Stores both kinds of command as functions that answer through a callback, so a single path runs
 * those that answer at once and those that answer later. The start of the name picks the table,
 * and an unknown name is answered through `done` like any other result. The synchronous dispatch
 * runs that same path and returns what arrived during the call.
 */
#include "shell/commands.h"

#include <optional>

namespace velmora {
namespace {

AsyncCommandFn answering_at_once(CommandFn fn) {
  return [fn = std::move(fn)](const Json& args, CommandContext& context, CommandDone done) { done(fn(args, context)); };
}

}  // namespace

// Adding a name again replaces its earlier function.
void CommandTable::add(std::string name, CommandFn fn) { app_[std::move(name)] = answering_at_once(std::move(fn)); }

void CommandTable::allow(std::string name, CommandFn fn) { shell_[std::move(name)] = answering_at_once(std::move(fn)); }

void CommandTable::dispatch(std::string_view name, const Json& args, CommandContext& context, CommandDone done) const {
  const std::string command(name);
  // Names keep their prefix in the table, so an entry of `app_` starting with "plugin:" would
  // never be reached.
  if (name.substr(0, kShellCommandPrefix.size()) == kShellCommandPrefix) {
    auto it = shell_.find(name);
    if (it == shell_.end()) return done(fail(ErrorCode::refused, "Command " + command + " not allowed by ACL"));
    return it->second(args, context, std::move(done));
  }
  auto it = app_.find(name);
  if (it == app_.end()) return done(fail(ErrorCode::not_found, "Command " + command + " not found"));
  it->second(args, context, std::move(done));
}

Result<Json> CommandTable::dispatch(std::string_view name, const Json& args, CommandContext& context) const {
  std::optional<Result<Json>> answer;
  dispatch(name, args, context, [&answer](Result<Json> r) { answer.emplace(std::move(r)); });
  if (!answer) return fail("Command " + std::string(name) + " answers later");
  return std::move(*answer);
}

}  // namespace velmora
