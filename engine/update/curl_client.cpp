// libcurl behind HttpClient. Each request uses its own easy handle, so the
// client may be shared between threads.
#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "engine/update/http_client.h"

namespace plumwick::update {
namespace {

// State that get shares with on_write through CURLOPT_WRITEDATA. It lives on get's stack, which is
// enough because curl_easy_perform returns only after the last callback. A callback can only
// answer a byte count, so the real reason for a stop is left here for get to read.
struct Transfer {
  CURL* curl = nullptr;
  const ChunkSink* sink = nullptr;
  std::optional<Error> sink_error;
  // Stays 0 unless on_write met a body whose final status is outside 200-299.
  long refused_status = 0;
};

// Passes one piece of the body to the sink. Returning a count other than the one received makes
// libcurl stop with a write error, so both refusals return 0 and record why. No exception may
// leave this function, since its caller is C code.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long code = 0;
  // The status line has arrived before any body byte, so the code is known here. Checking it on
  // each piece keeps the text of a 404 page, for example, out of the sink and so out of a
  // downloaded file.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    t->refused_status = code;
    return 0;  // aborts the transfer
  }
  auto r = (*t->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
  if (!r) {
    t->sink_error = std::move(r.error());
    return 0;
  }
  return n;
}

// Claims every byte as consumed so the transfer runs to its end. Without a write function libcurl
// would print the answer's body on standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The protocols a redirect from URL may go to: its own scheme only.
const char* same_scheme(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (starts("https://")) return "https";
  if (starts("http://")) return "http";
  return "https";  // any other address is refused before a redirect
}

// Keeps no data members: each call builds and frees its own handle, and the only shared step is
// the global initialisation.
class CurlClient final : public HttpClient {
 public:
  CurlClient() {
    static std::once_flag once;
    // curl_global_init must finish before other threads use libcurl and is not thread-safe in
    // every build, so it runs once however many clients are constructed.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // Runs the whole request on the calling thread, and the sink is called on that thread too.
  // Pieces already given to the sink stay with the caller when the transfer fails later, so a
  // partial result must be dropped on error.
  Result<void> get(const HttpGet& req, const ChunkSink& sink) override {
    CURL* curl = curl_easy_init();
    if (!curl) return err("no se pudo iniciar el cliente HTTP");
    Transfer t{curl, &sink, std::nullopt, 0};
    // Starts empty so that, after a failure, an empty buffer means libcurl gave no detail and the
    // generic text for the code is used. It must outlive the handle that points to it.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only web addresses: an address from the feed never reads a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect keeps the scheme it came from: https never falls to http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, same_scheme(req.url));
    // Limits the complete transfer, redirects and body included, not just the connection; a large
    // package needs a timeout longer than the 20 s default if the line is slow.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    // Stops libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (!req.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, req.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    // Read before the cleanup, because the handle owns this information.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);

    // The order of these checks matters. A refusal by the sink or by status also makes rc a write
    // error, so testing rc first would hide the useful message behind a generic one.
    if (t.sink_error) return std::unexpected(std::move(*t.sink_error));
    if (t.refused_status != 0) return err(status_error_text(t.refused_status));
    if (rc != CURLE_OK) {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return err(std::move(text));
    }
    // Catches a refused status that came with no body: on_write never ran, so refused_status is
    // still 0 and rc may be CURLE_OK.
    if (code < 200 || code > 299) return err(status_error_text(code));
    return {};
  }

  // Any HTTP status counts as success here, so a 500 returns the value 500 and the caller must
  // judge it. Redirects are left to libcurl's default of not following, so a 302 comes back as
  // 302.
  Result<long> post(const HttpPost& req) override {
    CURL* curl = curl_easy_init();
    if (!curl) return err("no se pudo iniciar el cliente HTTP");
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    const std::string content_type = "Content-Type: " + req.content_type;
    // The list copies the string, but libcurl does not copy the list: it must stay alive until the
    // transfer is over and is freed after the handle.
    headers = curl_slist_append(headers, content_type.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer, so req.body must stay unchanged until perform returns. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    if (!req.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, req.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return err(std::move(text));
    }
    return code;
  }
};

// The views point at string literals, so they stay valid for the whole run.
std::string_view reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non Authoritative Information"; case 204: return "No Content";
    case 205: return "Reset Content"; case 206: return "Partial Content"; case 207: return "Multi-Status";
    case 208: return "Already Reported"; case 226: return "IM Used";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 402: return "Payment Required";
    case 403: return "Forbidden"; case 404: return "Not Found"; case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable"; case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout"; case 409: return "Conflict"; case 410: return "Gone";
    case 411: return "Length Required"; case 412: return "Precondition Failed";
    case 413: return "Payload Too Large"; case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type"; case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed"; case 418: return "I'm a teapot";
    case 421: return "Misdirected Request"; case 422: return "Unprocessable Entity"; case 423: return "Locked";
    case 424: return "Failed Dependency"; case 426: return "Upgrade Required";
    case 428: return "Precondition Required"; case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large"; case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported"; case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage"; case 508: return "Loop Detected"; case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

// Not pure virtual, so a client that only fetches can leave post out; calling it then yields this
// error.
Result<long> HttpClient::post(const HttpPost&) { return err("este cliente HTTP no envía datos"); }

std::string status_error_text(long code) {
  return "HTTP " + std::to_string(code) + " " + std::string(reason_phrase(code));
}

// The client is built on the first call and shared by later ones; C++ makes that first
// construction thread-safe.
std::shared_ptr<HttpClient> curl_http_client() {
  static auto client = std::make_shared<CurlClient>();
  return client;
}

}  // namespace plumwick::update
