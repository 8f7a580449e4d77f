#pragma once
// The command table behind the internal command channel: application commands (the host commands
// of the interface) and the shell's own "plugin:…" commands that the access list allows.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace velmora {

class Platform;

/// What a command may use: the calling window and the platform; never part of the arguments.
struct CommandContext {
  Platform& platform;
  std::string window_label;
};

using Json = nlohmann::json;
using CommandFn = std::function<Result<Json>(const Json& args, CommandContext& context)>;
using CommandDone = std::function<void(Result<Json>)>;
/// A command that answers later, by calling `done` once on the UI thread; the context lives only
/// during the call.
using AsyncCommandFn = std::function<void(const Json& args, CommandContext& context, CommandDone done)>;

/// Shell commands carry this prefix; every other name is an application command.
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

class CommandTable {
 public:
  /// Adds an application command (matched on its exact name).
  void add(std::string name, CommandFn fn);
  /// Adds an application command that answers later.
  void add_async(std::string name, AsyncCommandFn fn) { app_[std::move(name)] = std::move(fn); }
  /// Adds a shell command and allows pages to call it.
  void allow(std::string name, CommandFn fn);

  /// Runs a command. Refusals: "Command {name} not allowed by ACL" for a shell command the list does
  /// not allow, "Command {name} not found" for an unknown application command, or the command's own.
  void dispatch(std::string_view name, const Json& args, CommandContext& context, CommandDone done) const;
  /// As above, for a command that answers at once (every command of the tests' platform does).
  Result<Json> dispatch(std::string_view name, const Json& args, CommandContext& context) const;

 private:
  std::map<std::string, AsyncCommandFn, std::less<>> app_;
  std::map<std::string, AsyncCommandFn, std::less<>> shell_;
};

}  // namespace velmora
