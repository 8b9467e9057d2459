/*
 * Runs a `ServerRequest` through `with_failover` and shapes its answer for the caller. The public
 * calls pass through `drive`, which keeps the request alive while `exchange` makes one attempt per
 * server. `exchange` decides what a failure means to the loop: a `SendError` may lead to another
 * server, a `SyncError` is final. `fetch_info` and `select_server` use the same loop without a
 * `ServerRequest`.
 */
#include "engine/sync/transport/request.h"

#include "engine/sync/transport/failover.h"
#include "engine/sync/transport/text.h"

namespace plumwick::transport {
namespace {

namespace net = boost::asio;

enum class Answer { ignored, text, bytes, status };

net::awaitable<ExchangeResult<std::string>> exchange(Transport& t, ServerRequest& r, Answer kind,
                                                     const std::string& base) {
  // `answer_room` is moved out here, so a later attempt sends an empty one. The rest of `r` is
  // left as it was for that attempt.
  Checked<Response, SendError> sent = co_await t.send(base, r.method, r.path, r.token, r.extra, r.body,
                                                      /*fresh_connection=*/!r.retryable, r.max_body,
                                                      std::exchange(r.answer_room, std::string()), r.lane);
  if (!sent) co_return std::unexpected(ExchangeFailure(std::move(sent).error()));
  Response& res = *sent;
  // Must come before the `ok` test, since 404 is a valid answer here. Found or not travels as a
  // non-empty or empty string, which `request_status` turns into a bool.
  if (kind == Answer::status) {
    if (res.status == 200) co_return std::string("1");
    if (res.status == 404) co_return std::string();
    co_return std::unexpected(ExchangeFailure(read_error(res)));
  }
  // Checked before the status, so an overlong error page is an integrity failure too.
  if (res.body_over_limit)
    co_return std::unexpected(ExchangeFailure(SyncError::integrity(r.path + ": " + res.body_error.value_or(""))));
  if (!res.ok()) co_return std::unexpected(ExchangeFailure(read_error(res)));
  // Placed before the `body_error` test: a 2xx whose body broke off still counts as done for
  // `request_empty`.
  if (kind == Answer::ignored) co_return std::string();
  if (res.body_error) co_return std::unexpected(ExchangeFailure(SendError{SendError::Kind::network, *res.body_error}));
  if (kind == Answer::text) co_return lossy_utf8(std::move(res.body));
  co_return std::move(res.body);
}

// Lambdas made in a coroutine capture frame locals only: GCC 12 binds a
// captured parameter to the caller's copy, gone after the first suspension.
net::awaitable<SyncResult<std::string>> drive(Transport& t, ServerRequest r, Answer kind) {
  // `r` lives in this coroutine's frame until the loop ends, so the pointer holds for every
  // attempt.
  Transport* const tp = &t;
  ServerRequest* const rp = &r;
  co_return co_await with_failover<std::string>(
      t, r.retryable, [tp, rp, kind](const std::string& base) { return exchange(*tp, *rp, kind, base); });
}

}  // namespace

bool answer_too_long(const SyncError& e) {
  // `exchange` puts the path before the body error, so the phrase is searched for anywhere in the
  // message.
  return e.kind() == SyncError::Kind::integrity && e.message().find(kAnswerTooLong) != std::string::npos;
}

SyncError bad_response(const std::string& path, const Error& e) {
  return SyncError::internal("bad response from " + path + ": " + e.message);
}

net::awaitable<SyncResult<void>> request_empty(Transport& t, ServerRequest r) {
  SyncResult<std::string> done = co_await drive(t, std::move(r), Answer::ignored);
  if (!done) co_return fail(std::move(done).error());
  co_return SyncResult<void>();
}

net::awaitable<SyncResult<std::string>> request_text(Transport& t, ServerRequest r) {
  co_return co_await drive(t, std::move(r), Answer::text);
}

net::awaitable<SyncResult<std::string>> request_bytes(Transport& t, ServerRequest r) {
  co_return co_await drive(t, std::move(r), Answer::bytes);
}

net::awaitable<SyncResult<bool>> request_status(Transport& t, ServerRequest r) {
  SyncResult<std::string> found = co_await drive(t, std::move(r), Answer::status);
  if (!found) co_return fail(std::move(found).error());
  co_return !found->empty();
}

net::awaitable<SyncResult<proto::ServerInfoV2>> fetch_info(Transport& t) {
  Transport* const tp = &t;
  co_return co_await with_failover<proto::ServerInfoV2>(t, true, [tp](const std::string& base) { return tp->probe(base); });
}

net::awaitable<SyncResult<std::string>> select_server(Transport& t) {
  // The lambda sends nothing and returns the base it was given; the choosing and probing happen in
  // `with_failover`.
  co_return co_await with_failover<std::string>(
      t, true, [](const std::string& base) -> net::awaitable<ExchangeResult<std::string>> { co_return base; });
}

}  // namespace plumwick::transport
