// Admin routes, guarded by the admin token printed at start:
//   GET    /admin/requests  the request log (see request_log.h)
//   DELETE /admin/requests  empties it
//   POST   /admin/replay    answers the log's GET and HEAD requests again, in
//                           order, one at a time, each as its route answered it
//                           (faults left out, nothing logged), and gives the
//                           server's own time for them and how many were
//                           answered with an error: {"requests","answerUs","failed"}
//   POST   /admin/faults    adds one fault (see faults.h) or, given an array, several
//   DELETE /admin/faults    removes every fault
//   DELETE /admin/live      drops every open live socket at once (a lost
//                           connection, as clients see it)
#include <chrono>

#include "engine/sync/testing/route_groups.h"

namespace plumwick::sync_test {
namespace {

bool is_admin(const Request& r, const Context& ctx) {
  auto token = r.bearer();
  return token && sha256_hex(*token) == sha256_hex(ctx.admin_token);
}

Handler guarded(Context& ctx, Handler h) {
  return [&ctx, h = std::move(h)](const Request& r) {
    if (!is_admin(r, ctx)) return Response::error(401, "unauthorized", "unauthorized");
    return h(r);
  };
}

}  // namespace

Result<void> admin_tables(StateDb&) { return {}; }

void admin_routes(Router& router, Context& ctx) {
  router.add("GET", "/admin/requests",
             guarded(ctx, [&ctx](const Request&) { return Response::json(json::to_text(ctx.log.to_json())); }));
  router.add("DELETE", "/admin/requests", guarded(ctx, [&ctx](const Request&) {
               ctx.log.clear();
               return Response::empty();
             }));
  // Run under the server's lock the admin request holds already, as every
  // handler runs; timed as the log times a request, from its handler's
  // start to its answer.
  router.add("POST", "/admin/replay", guarded(ctx, [&ctx, &router](const Request&) {
               std::int64_t us = 0, n = 0, failed = 0;
               for (Request req : ctx.log.reads()) {
                 Router::Match m = router.match(req.method, req.path);
                 if (!m.handler) continue;
                 req.params = std::move(m.params);
                 const auto began = std::chrono::steady_clock::now();
                 Response res = (*m.handler)(req);
                 if (req.unlocked) res = std::exchange(req.unlocked, nullptr)();
                 us += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                           .count();
                 ++n;
                 failed += res.status >= 400;
               }
               json::Object out;
               out.insert("requests", n);
               out.insert("answerUs", us);
               out.insert("failed", failed);
               return Response::json(json::to_text(json::Value(std::move(out))));
             }));
  router.add("POST", "/admin/faults", guarded(ctx, [&ctx](const Request& r) {
               auto v = json::parse(r.body);
               if (!v) return bad_body(v.error());
               std::vector<Fault> list;
               if (const json::Array* a = v->as_array()) {
                 for (const json::Value& e : *a) {
                   auto f = fault_from_json(e);
                   if (!f) return bad_body(f.error());
                   list.push_back(std::move(*f));
                 }
               } else {
                 auto f = fault_from_json(*v);
                 if (!f) return bad_body(f.error());
                 list.push_back(std::move(*f));
               }
               for (Fault& f : list) ctx.faults.add(std::move(f));
               return Response::empty();
             }));
  router.add("GET", "/admin/faults/held", guarded(ctx, [&ctx](const Request&) {
               json::Object out;
               out.insert("held", static_cast<std::int64_t>(ctx.faults.held()));
               return Response::json(json::to_text(json::Value(std::move(out))));
             }));
  router.add("DELETE", "/admin/faults", guarded(ctx, [&ctx](const Request&) {
               ctx.faults.clear();
               return Response::empty();
             }));
  router.add("DELETE", "/admin/live", guarded(ctx, [&ctx](const Request&) {
               ctx.hub.close_all();
               return Response::empty();
             }));
}

}  // namespace plumwick::sync_test
