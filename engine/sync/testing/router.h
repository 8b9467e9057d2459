// The test server's route table. A route is a method and a path pattern
// whose segments in braces ("/v2/spaces/{space}/docs/{doc}") bind path
// values; the handler gets the request with those values (percent-decoded)
// and the query, and returns the answer. Handlers run one at a time, under
// the server's lock, so they may use the store freely.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumwick::sync_test {

struct Response;

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> params;  // values bound by the route pattern
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set by a handler for the rest of its work, which needs none of the
  // server's state (a blob chunk's file read or write): run once the
  // server's lock is released, and what it returns is the answer.
  mutable std::function<Response()> unlocked;
  // Memory for a large answer, from an earlier answer of the connection
  // (blob chunks are megabytes, and fresh memory costs a page fault per
  // page); a handler may take it.
  mutable std::string answer_room;

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The bearer token of the "Authorization" header.
  std::optional<std::string_view> bearer() const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  bool drop = false;  // close the connection without answering
  std::vector<std::pair<std::string, std::string>> headers{};  // beyond the content type
  bool truncate = false;  // send the head and half of the body, then close

  static Response json(std::string body, int status = 200);
  // An error answer as the client reads it: {"code":...,"message":...}.
  static Response error(int status, std::string_view code, std::string_view message);
  static Response empty(int status = 204);
};

using Handler = std::function<Response(const Request&)>;

class Router {
 public:
  // `pattern` is the path without query, e.g. "/v2/devices/{device}".
  void add(std::string method, std::string pattern, Handler handler);

  struct Match {
    const Handler* handler = nullptr;
    std::string key;  // "METHOD pattern": the name faults are scripted by
    std::map<std::string, std::string> params;
  };
  // The route for `method` and `path`; no handler when none matches (`key`
  // then holds "METHOD path" and `path_known` says whether another method
  // would match).
  Match match(std::string_view method, std::string_view path, bool* path_known = nullptr) const;

 private:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Percent-decoding of one path segment or query value ('+' stays '+').
std::string percent_decode(std::string_view text);
// Splits "a=1&b=2" into its decoded pairs.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace plumwick::sync_test
