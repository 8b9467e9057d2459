// The HTTP operations the application needs, behind a narrow interface: a GET
// whose body is handed over chunk by chunk (updates) and a POST that only
// reports the answer's status (the suggestion box). The real client is
// libcurl (`curl_http_client`); tests may plug in their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"

namespace plumwick::update {

struct HttpGet {
  std::string url;
  std::string user_agent;  // empty: no User-Agent header
  std::chrono::milliseconds timeout{20'000};  // for the whole request
};

// Receives each piece of a 2xx body in order; an error stops the transfer and
// becomes the result of `get`.
using ChunkSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

struct HttpPost {
  std::string url;
  std::string content_type;
  std::string body;
  std::string user_agent;  // empty: no User-Agent header
  std::chrono::milliseconds timeout{20'000};  // for the whole request
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Follows redirects over http and https only. A final status outside
  // 200-299 fails with `status_error_text`; transport failures with the
  // client's own text.
  virtual Result<void> get(const HttpGet& request, const ChunkSink& sink) = 0;
  // Sends the body and answers the final HTTP status (redirects are not
  // followed; the answer's body is not read). Transport failures are errors.
  virtual Result<long> post(const HttpPost& request);
};

std::shared_ptr<HttpClient> curl_http_client();

// "HTTP 404 Not Found"; a code without a standard reason phrase gets
// "<unknown status code>".
std::string status_error_text(long code);

}  // namespace plumwick::update
