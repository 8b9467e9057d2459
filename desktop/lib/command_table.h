// The table of the interface's commands and the frame every command runs in.
//
// Every command name the interface may call is in the table from the start
// (command_names.cpp), with the way it runs: answered at once on the shell's
// thread, or as its own task on the background runtime. A module fills in the
// bodies of its commands from its own file:
//
//   void register_page_commands(CommandTable& t) {
//     t.add("spaces", [](Call& c) -> CommandResult {
//       auto ws = PW_TRY(named_account(c));
//       auto repo = PW_TRY(ws->repo());
//       ...
//       return json::Value(...);
//     });
//   }
//
// (a command on one account reads it, and locks its repository, through
// the frame in account_command.h).
// A body reads its arguments in its declared order; the first one that does
// not read ends the call with the argument error, as `Args` words it. Its
// success value is the answer (null for nothing); its error rejects the call
// with the message text, or with {code, message} when the error has a code.
// A name without a body answers "el comando NAME no está disponible
// todavía" (code "not_available").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "crdt/json/json.h"
#include "desktop/shell/shell_host.h"

namespace plumwick::desktop {

class AppState;

// Reads one call's arguments by key. Every failure is the text
// "invalid args `KEY` for command `NAME`: REASON" (no code).
class Args {
 public:
  Args(std::string_view command, const json::Value& args);

  std::string_view command() const { return command_; }
  const json::Object& all() const;
  // True when the key is present (null included).
  bool has(std::string_view key) const;

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // A JSON string; missing or null is none.
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  // Any JSON value, null included; only a missing key fails.
  Result<json::Value> value(std::string_view key) const;
  // Any JSON value; missing is null.
  json::Value opt_value(std::string_view key) const;
  // A JSON array of any elements.
  Result<json::Array> list(std::string_view key) const;
  Result<std::optional<json::Array>> opt_list(std::string_view key) const;
  // A JSON array of strings only.
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // A JSON object.
  Result<json::Object> object(std::string_view key) const;
  Result<std::optional<json::Object>> opt_object(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  // An integer 0..2^64-1 (no fraction, no exponent, never negative).
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  // An integer -2^63..2^63-1.
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  // A number of any kind.
  Result<double> f64(std::string_view key) const;
  Result<std::optional<double>> opt_f64(std::string_view key) const;

  // The argument error for `key` with a reason of the caller's.
  Error invalid(std::string_view key, std::string_view reason) const;

 private:
  const json::Value* get(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error wrong(std::string_view key, const json::Value& got, std::string_view expected) const;
  template <class Get>
  auto required(std::string_view key, std::string_view expected, Get get) const
      -> Result<typename std::invoke_result_t<Get, const json::Value&>::value_type>;
  template <class Get>
  auto optional(std::string_view key, std::string_view expected, Get get) const
      -> Result<std::invoke_result_t<Get, const json::Value&>>;

  std::string command_;
  const json::Value& args_;
};

// One call of a command as its body sees it.
struct Call {
  AppState& st;
  const std::string& name;
  Args args;
};

using CommandResult = Result<json::Value>;
// Runs the body and returns the answer.
using Handler = std::function<CommandResult(Call& call)>;
// An answer written as JSON text by its body, for long lists whose value
// tree would cost more than the work behind them.
struct JsonText {
  std::string text;
};
using TextHandler = std::function<Result<JsonText>(Call& call)>;
// Answers through `responder`, now or later from any thread (dropping it
// unanswered rejects the call). For bodies that wait on a dialog or a job.
using DeferredHandler = std::function<void(Call& call, Responder responder)>;

enum class Run : std::uint8_t { at_once, task };

class CommandTable {
 public:
  struct Entry {
    std::string name;
    Run run = Run::task;
    Handler handler;           // one of the three is set
    TextHandler text_handler;
    DeferredHandler deferred;  // (none: not available yet)
    bool available() const { return handler || text_handler || deferred; }
  };

  // Declares a known name without a body yet.
  void declare(std::string_view name, Run run);
  // Gives a declared name its body. An undeclared name, or a second body for
  // one name, is a programming error.
  void add(std::string_view name, Handler handler);
  void add_text(std::string_view name, TextHandler handler);
  void add_deferred(std::string_view name, DeferredHandler handler);

  const Entry* find(std::string_view name) const;
  // Every name, sorted.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  Entry& declared(std::string_view name);
  std::unordered_map<std::string, Entry> entries_;
};

// "el comando NAME no está disponible todavía" with code "not_available".
Error not_available(std::string_view name);

}  // namespace plumwick::desktop
