#include "shell/commands.h"

namespace velmora {

Result<Json> CommandTable::dispatch(std::string_view name, const Json& args, CommandContext& context) const {
  const std::string command(name);
  if (name.substr(0, kShellCommandPrefix.size()) == kShellCommandPrefix) {
    auto it = shell_.find(name);
    if (it == shell_.end()) return fail(ErrorCode::refused, "Command " + command + " not allowed by ACL");
    return it->second(args, context);
  }
  auto it = app_.find(name);
  if (it == app_.end()) return fail(ErrorCode::not_found, "Command " + command + " not found");
  return it->second(args, context);
}

}  // namespace velmora
