// Error answers, failures of an exchange and the error value.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/sync/transport/send.h"

namespace plumwick::transport {
namespace errors_test {

// A string code in the JSON body wins over the status. It is lowercased, and a missing or empty
// message falls back to the code as written, so Rate_Limited gives the code rate_limited and the
// text Rate_Limited. Without a string code the status decides: 502, 503 and 504 mean offline, 401,
// 404, 413 and 429 have codes of their own, and the remaining rows give internal for 5xx and
// bad_request otherwise.
TEST(ReadError, ServerBodyFirstThenStatus) {
  // An empty code string still counts as a code, so the 400 row stays empty instead of becoming
  // bad_request. In the 409 row the byte 0xff is not valid UTF-8 and comes out as U+FFFD, the
  // bytes ef bf bd.
  const struct {
    int status;
    std::string body;
    SyncError want;
  } cases[] = {
      {503, R"({"code":"maintenance","message":"back soon"})", SyncError::server("maintenance", "back soon")},
      {503, "<html>down</html>", SyncError::offline("server unavailable (HTTP 503)")},
      {502, "", SyncError::offline("server unavailable (HTTP 502)")},
      {504, "", SyncError::offline("server unavailable (HTTP 504)")},
      {429, R"({"code":"Rate_Limited"})", SyncError::server("rate_limited", "Rate_Limited")},
      {429, R"({"code":"Rate_Limited","message":""})", SyncError::server("rate_limited", "Rate_Limited")},
      {404, R"({"code":5})", SyncError::server("not_found", "not_found")},
      {400, R"({"code":""})", SyncError::server("", "")},
      {401, "", SyncError::server("unauthorized", "unauthorized")},
      {413, "[]", SyncError::server("too_large", "too_large")},
      {429, "", SyncError::server("rate_limited", "rate_limited")},
      {301, "", SyncError::server("bad_request", "HTTP 301")},
      {402, "", SyncError::server("bad_request", "HTTP 402")},
      {403, "", SyncError::server("bad_request", "HTTP 403")},
      {500, "", SyncError::server("internal", "HTTP 500")},
      {505, "", SyncError::server("internal", "HTTP 505")},
      {409, "{\"code\":\"x\xff\"}", SyncError::server("x\xef\xbf\xbd", "x\xef\xbf\xbd")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(Response{c.status, {}, c.body, {}}), c.want) << c.status << c.body;
  // A body that broke off counts as empty.
  EXPECT_EQ(read_error(Response{503, {}, R"({"code":"x"})", "reset"}), SyncError::offline("server unavailable (HTTP 503)"));
}

// The flag that ends each failure separates the two timeout rows: false gives unreachable, true
// gives network for the same curl code. It does not decide alone, since a malformed URL is a
// network error with false too. Causes are joined to the text with " / ".
TEST(ClassifySendError, ByWhatWasSent) {
  using K = SendError::Kind;
  const struct {
    ClientFailure failure;
    SendError want;
  } cases[] = {
      {{CURLE_COULDNT_CONNECT, "refused", {}, false}, {K::unreachable, "refused"}},
      {{CURLE_COULDNT_RESOLVE_HOST, "no such host", {}, false}, {K::unreachable, "no such host"}},
      {{CURLE_OPERATION_TIMEDOUT, "connect timed out", {}, false}, {K::unreachable, "connect timed out"}},
      {{CURLE_SSL_CONNECT_ERROR, "handshake", {}, false}, {K::unreachable, "handshake"}},
      {{CURLE_PEER_FAILED_VERIFICATION, "SSL", {"certificate_mismatch: ab"}, false},
       {K::certificate, "SSL / certificate_mismatch: ab"}},
      {{CURLE_OPERATION_TIMEDOUT, "timed out", {}, true}, {K::network, "timed out"}},
      {{CURLE_GOT_NOTHING, "empty reply", {}, true}, {K::network, "empty reply"}},
      {{CURLE_RECV_ERROR, "reset", {"a", "b"}, true}, {K::network, "reset / a / b"}},
      {{CURLE_URL_MALFORMAT, "bad url", {}, false}, {K::network, "bad url"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_send_error(c.failure), c.want) << c.failure.text;
}

// The code is what callers can branch on and the message is for display: an integrity error has
// the code tampered but reads "integrity: x", and an internal one shows its detail without a
// prefix.
TEST(SyncErrorText, CodeAndDisplayText) {
  const struct {
    SyncError e;
    const char* code;
    const char* text;
  } cases[] = {
      {SyncError::offline("x"), "offline", "server unreachable: x"},
      {SyncError::server("certificate_mismatch", "m"), "certificate_mismatch", "certificate_mismatch: m"},
      {SyncError::integrity("x"), "tampered", "integrity: x"},
      {SyncError::key_unavailable("x"), "key_epoch_stale", "key unavailable: x"},
      {SyncError::internal("x"), "internal", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.code(), c.code);
    EXPECT_EQ(c.e.message(), c.text);
  }
}

}  // namespace errors_test
}  // namespace plumwick::transport
