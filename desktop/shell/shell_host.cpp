/*
 * Delivers each call's answer at most once and decides which links may leave the application.
 * Every Responder answer passes through one atomic flag, so the first one wins, from whichever
 * thread. Links are checked for control characters and scheme, and mail links are then rebuilt
 * from the parts allowed to stay.
 */
#include "desktop/shell/shell_host.h"

#include <atomic>

#include "desktop/json/records.h"

namespace plumwick::desktop {

struct Responder::State {
  std::atomic<bool> done{false};
  Deliver deliver;
  DeliverText deliver_text;
};

Responder::Responder(Deliver deliver, DeliverText deliver_text) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
  state_->deliver_text = std::move(deliver_text);
}

// A moved-from Responder has no state and stays silent, so only the last holder can reject.
Responder::~Responder() {
  if (state_ && !state_->done.load()) reject(json::Value("el comando terminó sin respuesta"));
}

void Responder::resolve(json::Value value) {
  if (state_ && !state_->done.exchange(true)) state_->deliver(true, std::move(value));
}

void Responder::resolve_text(std::string json_text) {
  // `done` is already set from here on, so the code below calls `deliver` directly; reject() would
  // do nothing.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->deliver_text) {
    state_->deliver_text(std::move(json_text));
    return;
  }
  if (auto value = json::parse(json_text))
    state_->deliver(true, std::move(*value));
  else
    state_->deliver(false, json::Value(value.error().message));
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

// A moved-from Responder counts as answered.
bool Responder::answered() const { return !state_ || state_->done.load(); }

void ShellHost::raise_window() {}

std::optional<bridge::WinState> ShellHost::window_state() const { return std::nullopt; }

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` must be in lower case, as only `text` is folded.
bool starts_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

// A parameter name as a mail program reads it: percent escapes decoded, in
// lower case.
std::string decoded_name(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // An incomplete or invalid escape is kept as written. "%53ubject" gives 5 * 16 + 3 = 83, 'S',
    // and so "subject".
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out += lower(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      i += 2;
    } else {
      out += lower(name[i]);
    }
  }
  return out;
}

// Requires a url that starts with "mailto:" in any case. "mailto:ana?attach=f&subject=Hi" becomes
// "mailto:ana?subject=Hi".
std::string safe_mailto(std::string_view url) {
  constexpr size_t kScheme = 7;  // "mailto:"
  std::string_view rest = url.substr(kScheme);
  rest = rest.substr(0, rest.find('#'));
  const size_t q = rest.find('?');
  std::string_view address = rest.substr(0, q);
  // An escaped "?" in the address would start parameters once decoded.
  for (size_t i = 0; i + 2 < address.size(); ++i)
    if (address[i] == '%' && address[i + 1] == '3' && lower(address[i + 2]) == 'f') {
      // "ana%3Fattach=f" is cut to "ana".
      address = address.substr(0, i);
      break;
    }
  std::string out(url.substr(0, kScheme));
  out += address;
  if (q == std::string_view::npos) return out;
  std::string_view query = rest.substr(q + 1);
  char separator = '?';
  while (true) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    const std::string name = decoded_name(part.substr(0, part.find('=')));
    if (name == "subject" || name == "body") {
      // The first kept parameter gets '?' and later ones '&', whatever was dropped before them.
      // The name is compared decoded, but the part is copied as written.
      out += separator;
      out += part;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

Result<std::string> check_external_url(std::string_view url) {
  // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and be refused
  // as control characters.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return err("enlace no válido");
  if (starts_lower(url, "mailto:")) return safe_mailto(url);
  if (starts_lower(url, "http://") || starts_lower(url, "https://")) return std::string(url);
  return err("solo se abren enlaces http, https y mailto");
}

}  // namespace plumwick::desktop
