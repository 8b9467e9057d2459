// Admin routes, guarded by the admin token printed at start:
//   GET    /admin/requests  the request log (see request_log.h)
//   DELETE /admin/requests  empties it
//   POST   /admin/faults    adds one fault (see faults.h) or, given an array, several
//   DELETE /admin/faults    removes every fault
//   DELETE /admin/live      drops every open live socket at once (a lost
//                           connection, as clients see it)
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
