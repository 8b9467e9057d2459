#include "desktop/shell/shell_host.h"

#include <atomic>

#include "desktop/json/records.h"

namespace plumwick::desktop {

struct Responder::State {
  std::atomic<bool> done{false};
  Deliver deliver;
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

Responder::~Responder() {
  if (state_ && !state_->done.load()) reject(json::Value("el comando terminó sin respuesta"));
}

void Responder::resolve(json::Value value) {
  if (state_ && !state_->done.exchange(true)) state_->deliver(true, std::move(value));
}

void Responder::reject(json::Value rejection) {
  if (state_ && !state_->done.exchange(true)) state_->deliver(false, std::move(rejection));
}

void Responder::reject(const Error& error) {
  if (error.code.empty())
    reject(json::Value(error.message));
  else
    reject(json::Value(json::Object{{"code", error.code}, {"message", error.message}}));
}

bool Responder::answered() const { return !state_ || state_->done.load(); }

void ShellHost::raise_window() {}

std::optional<bridge::WinState> ShellHost::window_state() const { return std::nullopt; }

Result<void> check_external_url(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return err("enlace no válido");
  auto lower_starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (lower_starts("http://") || lower_starts("https://") || lower_starts("mailto:")) return {};
  return err("solo se abren enlaces http, https y mailto");
}

}  // namespace plumwick::desktop
