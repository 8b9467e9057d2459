/*
 * Fetches a web page with libcurl and hands its text to the page reader for a title and
 * description. The command moves the work to a blocking task, which runs one transfer. During it
 * libcurl calls back twice over: `open_checked` decides on each resolved address before a socket
 * exists, and `on_body` collects the page, stopping early on a wrong kind of answer or at the read
 * limit. Both callbacks and the final verdict share one `Transfer` on the fetching function's
 * stack.
 */
#include "desktop/cmd_files/bookmark_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>

#include "desktop/base/runtime.h"
#include "desktop/cmd_files/lossy_utf8.h"
#include "desktop/lib/command_table.h"
#include "desktop/state/app_state.h"

namespace plumwick::desktop {

namespace {

bool public_v4(const std::uint8_t* a) {
  const auto in = [&](std::uint8_t b0, std::uint8_t b1, int bits) {
    const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    const std::uint32_t net = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16);
    // Shifting a 32-bit value by 32 is undefined, so zero bits needs its own case.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (v & mask) == (net & mask);
  };
  const auto in3 = [&](std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) { return a[0] == b0 && a[1] == b1 && a[2] == b2; };
  return !(in(0, 0, 8) || in(10, 0, 8) || in(100, 64, 10) || in(127, 0, 8) || in(169, 254, 16) || in(172, 16, 12) ||
           in(192, 168, 16) || in(198, 18, 15) || in(224, 0, 4) || in(240, 0, 4) || in3(192, 0, 0) ||
           in3(192, 0, 2) || in3(198, 51, 100) || in3(203, 0, 113));
}

bool public_v6(const std::uint8_t* a) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kNat64, 12) == 0) return public_v4(a + 12);
  if (a[0] == 0x20 && a[1] == 0x02) return public_v4(a + 2);  // 6to4
  bool leading_zero = true;
  for (int i = 0; i < 12; ++i) leading_zero = leading_zero && a[i] == 0;
  if (leading_zero) return false;  // ::, ::1 and the old IPv4-compatible form
  if ((a[0] & 0xFE) == 0xFC) return false;                         // unique local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;         // link-local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;         // site-local
  if (a[0] == 0xFF) return false;                                  // multicast
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;  // documentation
  if (a[0] == 0x01 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0 && a[6] == 0 && a[7] == 0)
    return false;  // discard
  return true;
}

// Both pointers are borrowed from `fetch_page_meta` and must stay valid for the whole transfer.
// The two flags tell the deliberate stops apart, which libcurl reports with the same write error.
struct Transfer {
  const BookmarkFetch* how = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool refused = false;  // not a 2xx HTML answer: stop at once
  bool capped = false;   // the read limit was reached
};

// libcurl passes the address it is about to connect to, after resolving the name, so a name cannot
// resolve differently between check and connection. A bad socket makes that connection attempt
// fail.
curl_socket_t open_checked(void* data, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN || !t->how->allowed(&address->addr)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

bool html_answer(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return false;
  char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || !type) return false;
  const std::string_view t(type);
  for (char c : t)
    if (c < 0x20 || c > 0x7E) return false;
  return t.find("html") != std::string_view::npos;
}

// Returning fewer bytes than were offered makes libcurl abort with a write error. An empty body
// marks the first chunk, the moment when status and type are known but nothing is stored yet.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.empty() && !html_answer(t->curl)) {
    t->refused = true;
    return 0;
  }
  // Never zero here, since reaching the limit ends the transfer. With 390,000 bytes held and
  // 16,000 offered, 10,000 are appended and the transfer stops.
  const size_t room = kBookmarkReadLimit - t->body.size();
  t->body.append(data, std::min(n, room));
  if (n >= room) {
    t->capped = true;
    return 0;  // ends the transfer: nothing past the limit is read
  }
  return n;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET)
    return public_v4(reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr));
  if (address->sa_family == AF_INET6)
    return public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return false;
}

std::optional<io::PageMeta> fetch_page_meta(std::string_view url, const BookmarkFetch& how) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  Transfer t;
  t.how = &how;
  t.curl = curl.get();
  // The view need not end in a NUL, which libcurl's string options require.
  const std::string address(url);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (Plumwick)");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(how.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process while
  // this runs on a worker thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A proxy would resolve and connect on its own, out of the address check.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  if (t.refused) return std::nullopt;
  // A write error counts as success only when the limit caused it; the part read so far is then
  // used.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) return std::nullopt;
  // Needed for an empty body, where `on_body` may never have looked at the status and type.
  if (!html_answer(c)) return std::nullopt;
  // The limit can cut a character in half; the conversion turns such a remainder into U+FFFD.
  return io::page_meta(lossy_utf8(t.body));
}

void register_bookmark_commands(CommandTable& table) {
  table.add_deferred("fetch_bookmark", [](Call& c, Responder responder) {
    auto url = c.args.text("url");
    if (!url) return responder.reject(url.error());
    auto answer = std::make_shared<Responder>(std::move(responder));
    c.st.runtime().spawn_blocking([url = std::move(*url), answer] {
      const auto meta = fetch_page_meta(url);
      // A page that cannot be fetched resolves to null and is not a rejection; only a bad "url"
      // argument rejects.
      if (!meta) return answer->resolve(json::Value());
      json::Object out;
      out.insert("title", meta->title ? json::Value(*meta->title) : json::Value());
      out.insert("desc", meta->description ? json::Value(*meta->description) : json::Value());
      answer->resolve(json::Value(std::move(out)));
    });
  });
}

}  // namespace plumwick::desktop
