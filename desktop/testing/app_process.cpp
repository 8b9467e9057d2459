/*
 * Drives one running copy of the program over loopback HTTP. start() launches it, takes the port
 * and the token out of the single line it prints, then asks for the accounts and keeps the first
 * id. That order matters: call() needs the port and token, and it adds the account id to commands
 * that don't name one. ok() and quit() both go through call(), while the Process member owns the
 * child itself.
 */
#include "desktop/testing/app_process.h"

#include <thread>

#include <gtest/gtest.h>

#include "desktop/tests/http_client.h"

namespace plumwick::desktop::testing {

namespace fs = std::filesystem;

// Tries the forms in order: a plain text, then the "message" member, then the whole value as JSON,
// so a failure of an unexpected shape still shows something.
std::string Answer::error_text() const {
  if (const std::string* text = err.string_ptr()) return *text;
  if (const std::string* m = err["message"].string_ptr()) return *m;
  return json::to_text(err);
}

std::unique_ptr<AppProcess> AppProcess::start(const fs::path& data_dir, const std::vector<std::string>& env,
                                              std::string* why) {
  auto app = std::unique_ptr<AppProcess>(new AppProcess());
  app->data_dir_ = data_dir;
  app->process_ = std::make_unique<Process>(std::vector<std::string>{"--serve"}, data_dir, env);
  const std::string prefix = "Plumwick listening on http://127.0.0.1:";
  auto l = app->process_->line(20'000);
  const std::size_t slash = l ? l->find("/#t=") : std::string::npos;
  if (!l || !l->starts_with(prefix) || slash == std::string::npos) {
    if (why) *why = "no launch line: " + l.value_or("") + " " + app->process_->stderr_text();
    return nullptr;
  }
  app->port_ = static_cast<std::uint16_t>(std::stoi(l->substr(prefix.size(), slash - prefix.size())));
  app->token_ = l->substr(slash + 4);
  // No account id is known yet, so the explicit null makes call() leave the argument out instead
  // of sending the still empty account_.
  Answer accounts = app->call("accounts_view", json::Object{{"account", json::Value()}});
  const json::Array* list = accounts.value.as_array();
  if (!accounts.ok || !list || list->empty() || !(*list)[0]["id"].string_ptr()) {
    if (why) *why = "no account: " + json::to_text(accounts.value) + accounts.error_text();
    return nullptr;
  }
  app->account_ = *(*list)[0]["id"].string_ptr();
  return app;
}

Answer AppProcess::call(const std::string& name, json::Object args) {
  // Three cases: a missing "account" gets the stored id, a null one is removed from the request,
  // and another value goes out as given.
  if (!args.find("account")) args.insert("account", account_);
  else if (args.find("account")->is_null()) args.remove("account");
  const HttpAnswer http = invoke(port_, token_, name, json::to_text(json::Value(std::move(args))));
  Answer a;
  auto parsed = json::parse(http.body);
  // Failures below the command level become a plain text such as "transport 500: ..." with ok left
  // false, so callers handle them like a command's own error.
  if (http.status != 200 || !parsed || !parsed->as_object()) {
    a.err = json::Value("transport " + std::to_string(http.status) + ": " + http.body);
    return a;
  }
  if (const json::Value* v = parsed->as_object()->find("ok")) {
    a.ok = true;
    a.value = *v;
  } else if (const json::Value* e = parsed->as_object()->find("err")) {
    a.err = *e;
  }
  return a;
}

json::Value AppProcess::ok(const std::string& name, json::Object args) {
  Answer a = call(name, std::move(args));
  EXPECT_TRUE(a.ok) << name << ": " << a.error_text();
  return a.ok ? a.value : json::Value();
}

int AppProcess::quit() {
  if (!process_->running()) return -1;
  (void)call("quit");
  const int code = process_->wait();
  return code;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit. A
// slow condition can stretch the total time past the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace plumwick::desktop::testing
