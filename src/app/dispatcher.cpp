/*
 * Runs a command sent by the settings page and answers it through the reply callback with compact
 * JSON text or one error text. dispatch_command looks the name up in kCommands and spawns
 * command_task as a detached task. command_task awaits run_command and turns a thrown
 * std::exception into an error, so the page's call is still answered. run_command serves
 * list_ports without shared state, rejects the other commands when no state is managed, and
 * otherwise awaits the matching function from commands.hpp. save_config_cmd first reads and checks
 * its "config" argument in read_config_arg.
 */
#include "app/dispatcher.hpp"

#include "commands/commands.hpp"
#include "config/config_json.hpp"
#include "runtime/runtime.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <optional>
#include <utility>

namespace plovex {

namespace asio = boost::asio;

namespace {

// The enumerators keep the order of kCommands, because run_command uses the enum value as an index
// into that table to find the command's name.
enum class Command {
  get_config,
  save_config_cmd,
  list_ports,
  get_status,
  test_print,
  start_server_cmd,
  stop_server_cmd,
};

struct CommandName {
  std::string_view name;
  Command command;
};

// Entry i must hold enumerator i: for example, Command::test_print has the value 4, and
// kCommands[4].name is "test_print".
constexpr std::array<CommandName, 7> kCommands = {{
    {"get_config", Command::get_config},
    {"save_config_cmd", Command::save_config_cmd},
    {"list_ports", Command::list_ports},
    {"get_status", Command::get_status},
    {"test_print", Command::test_print},
    {"start_server_cmd", Command::start_server_cmd},
    {"stop_server_cmd", Command::stop_server_cmd},
}};

// A linear, exact, case-sensitive comparison, so "Get_Config" gives nullopt.
std::optional<Command> match_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return c.command;
  }
  return std::nullopt;
}

// For example, key "config", command "save_config_cmd" and message "bad" give "invalid args
// `config` for command `save_config_cmd`: bad".
Error invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, command, message)};
}

Result<AppConfig> read_config_arg(const CommandArgs& args) {
  constexpr std::string_view kCommand = "save_config_cmd";
  constexpr std::string_view kKey = "config";
  // A bytes payload is refused before the object is looked at, because its JSON object is not
  // filled from the call.
  if (args.bytes_payload) {
    return invalid_args(
        kKey, kCommand,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    kCommand, kKey));
  }
  const auto& object = args.object;
  // find is called only on an object, so arguments that are not an object and an object without
  // "config" both give the missing-key error.
  const auto found = object.is_object() ? object.find(kKey) : object.end();
  if (!object.is_object() || found == object.end()) {
    return invalid_args(kKey, kCommand,
                        fmt::format("command {} missing required key {}", kCommand, kKey));
  }
  // The conversion's error text becomes the message after the invalid-args prefix.
  auto config = app_config_from_value(*found);
  if (!config) return invalid_args(kKey, kCommand, config.error());
  return config;
}

// The reply for commands that produce no value: the JSON text null, copied into each result that
// returns it.
const Result<std::string> kNull = std::string("null");

// Runs one command and writes its outcome as the reply text. Values that reach co_await
// expressions are built in statements of their own (g++ 12 mishandles temporaries there).
asio::awaitable<Result<std::string>> run_command(Command command, SharedState state,
                                                 CommandArgs args) {
  // Handled before the state check, so the port list works even when the application has no
  // managed state.
  if (command == Command::list_ports) {
    auto task = list_ports();
    const auto entries = co_await std::move(task);
    co_return port_list_to_json(entries);
  }
  // The state is tested here because run.cpp passes a default SharedState when the application has
  // none managed.
  if (!state) {
    co_return invalid_args("state", kCommands[static_cast<std::size_t>(command)].name,
                           "state not managed");
  }
  switch (command) {
    case Command::get_config: {
      auto task = get_config(std::move(state));
      const AppConfig config = co_await std::move(task);
      co_return app_config_to_json(config);
    }
    case Command::save_config_cmd: {
      auto config = read_config_arg(args);
      // The argument error goes back unchanged; the shared state is not touched.
      if (!config) co_return std::move(config).take_error();
      auto task = save_config_cmd(std::move(state), std::move(config).value());
      auto saved = co_await std::move(task);
      if (!saved) co_return std::move(saved).take_error();
      co_return kNull;
    }
    case Command::get_status: {
      auto task = get_status(std::move(state));
      const AppStatus status = co_await std::move(task);
      co_return status_to_json(status);
    }
    case Command::test_print: {
      auto task = test_print(std::move(state));
      auto printed = co_await std::move(task);
      if (!printed) co_return std::move(printed).take_error();
      co_return kNull;
    }
    case Command::start_server_cmd: {
      auto task = start_server_cmd(std::move(state));
      co_await std::move(task);
      co_return kNull;
    }
    case Command::stop_server_cmd: {
      auto task = stop_server_cmd(std::move(state));
      co_await std::move(task);
      co_return kNull;
    }
    // Already answered above; the case is listed so the switch names every enumerator.
    case Command::list_ports:
      break;
  }
  co_return kNull;
}

// Turns a std::exception from run_command into an error result, so reply is called once however
// the command ends.
asio::awaitable<void> command_task(Command command, SharedState state, CommandArgs args,
                                   CommandReply reply) {
  Result<std::string> outcome;
  try {
    auto task = run_command(command, std::move(state), std::move(args));
    outcome = co_await std::move(task);
  } catch (const std::exception& e) {
    // Not expected; the page's call must still be answered.
    outcome = Error{e.what()};
  }
  reply(std::move(outcome));
}

}  // namespace

// The reply is moved into the task, so only the task calls it after a match.
bool dispatch_command(const asio::any_io_executor& ex, SharedState state, std::string_view name,
                      CommandArgs args, CommandReply reply) {
  const auto command = match_command(name);
  if (!command) {
    reply(Error{fmt::format("Command {} not found", name)});
    return false;
  }
  runtime::spawn_detached(
      ex, command_task(*command, std::move(state), std::move(args), std::move(reply)),
      fmt::format("command {}", name));
  return true;
}

}  // namespace plovex
