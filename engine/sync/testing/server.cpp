/*
 * Brings the test server up in one call and takes it down again. Starting opens the state
 * database, lets every route group create its tables and then add its routes, settles the codes
 * and the TLS identity, and only then listens. The port is known after that, so the URL and the
 * pairing text that carries it come last. Handlers, live endpoint and listener work on the
 * context, router and lock held in one heap object, whose address stays the same when its owner
 * moves.
 */
#include "engine/sync/testing/server.h"

#include <array>
#include <mutex>

#include "engine/crypto/pairing.h"
#include "engine/sync/testing/context.h"
#include "engine/sync/testing/http_server.h"
#include "engine/sync/testing/live_endpoint.h"
#include "engine/sync/testing/live_events.h"
#include "engine/sync/testing/route_groups.h"
#include "engine/sync/testing/tls_identity.h"

namespace plumwick::sync_test {
namespace {

constexpr std::array kGroups = {
    RouteGroup{admin_tables, admin_routes},
    RouteGroup{account_tables, account_routes},
    RouteGroup{space_tables, space_routes},
    RouteGroup{document_tables, document_routes},
    RouteGroup{invite_tables, invite_routes},
    RouteGroup{join_tables, join_routes},
    RouteGroup{share_tables, share_routes},
    RouteGroup{events_tables, events_routes},
};

// The bootstrap code is kept in the state so that a restarted server
// accepts the codes it printed before.
Result<std::string> bootstrap_code(StateDb& db) {
  // Makes the table that kept_identity() reads too, so this function has to run before it.
  PW_TRY(db.exec("CREATE TABLE IF NOT EXISTS server_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  auto found = PW_TRY(db.row("SELECT value FROM server_meta WHERE key = 'bootstrap_code'"));
  if (found) return text_of((*found)[0]);
  std::string code = random_hex(16);
  PW_TRY(db.exec("INSERT INTO server_meta (key, value) VALUES ('bootstrap_code', ?)", {code}));
  return code;
}

// The self-signed identity is kept beside it, so that a server restarted
// from its state file answers with the certificate its clients pinned.
Result<TlsIdentity> kept_identity(StateDb& db) {
  auto cert = PW_TRY(db.row("SELECT value FROM server_meta WHERE key = 'tls_cert'"));
  auto key = PW_TRY(db.row("SELECT value FROM server_meta WHERE key = 'tls_key'"));
  // Both halves are needed: with one missing, a new pair is made and both rows are written again,
  // since a key fits only its own certificate.
  if (cert && key) return identity_from_pem(text_of((*cert)[0]), text_of((*key)[0]));
  TlsIdentity made = PW_TRY(make_self_signed(false));
  PW_TRY(db.exec("INSERT OR REPLACE INTO server_meta (key, value) VALUES ('tls_cert', ?)", {made.cert_pem}));
  PW_TRY(db.exec("INSERT OR REPLACE INTO server_meta (key, value) VALUES ('tls_key', ?)", {made.key_pem}));
  return made;
}

}  // namespace

// Members are destroyed from the last to the first, so the listener goes before the live endpoint,
// and both before the router, lock and context they were built with.
struct SyncTestServer::Impl {
  Context ctx;
  Router router;
  std::mutex lock;
  std::string bootstrap;
  std::unique_ptr<LiveEndpoint> live;
  std::unique_ptr<HttpServer> http;
};

SyncTestServer::SyncTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SyncTestServer::~SyncTestServer() { stop(); }

Result<std::unique_ptr<SyncTestServer>> SyncTestServer::start(const ServerOptions& options) {
  auto impl = std::make_unique<Impl>();
  Context& ctx = impl->ctx;
  ctx.db = PW_TRY(StateDb::open(options.state_file));
  // Blobs sit beside the state file: "test.db" gives "test.db.blobs".
  const std::string blobs_dir = options.state_file.empty() ? std::string() : options.state_file + ".blobs";
  ctx.blobs = std::make_unique<BlobStore>(blobs_dir);
  for (const RouteGroup& g : kGroups) PW_TRY(g.make_tables(*ctx.db));
  for (const RouteGroup& g : kGroups) g.add_routes(impl->router, ctx);
  ctx.bootstrap_code = PW_TRY(bootstrap_code(*ctx.db));
  // Unlike the bootstrap code, this is not stored but made anew at each start.
  ctx.admin_token = random_hex(32);

  // A CA directory wins over `expired`, and only the last choice reads or stores an identity in
  // the state database.
  TlsIdentity identity = !options.ca_dir.empty() ? PW_TRY(make_ca_signed(options.ca_dir))
                         : options.expired       ? PW_TRY(make_self_signed(true))
                                                 : PW_TRY(kept_identity(*ctx.db));
  ctx.pin = identity.fingerprint;
  impl->live = std::make_unique<LiveEndpoint>(ctx, impl->router, impl->lock);
  impl->http = std::make_unique<HttpServer>(impl->router, ctx.faults, ctx.log, impl->lock);
  impl->http->set_live(impl->live.get());
  const std::uint16_t port = PW_TRY(impl->http->start(options.port, identity));
  // The port comes from the listener, since `options.port` may be 0.
  ctx.url = "https://127.0.0.1:" + std::to_string(port);
  const std::array<std::string, 1> servers = {ctx.url};
  impl->bootstrap = crypto::pairing::encode_pairing_code(servers, ctx.pin, ctx.bootstrap_code, std::nullopt, nullptr);
  return std::unique_ptr<SyncTestServer>(new SyncTestServer(std::move(impl)));
}

const std::string& SyncTestServer::url() const { return impl_->ctx.url; }
const std::string& SyncTestServer::pin() const { return impl_->ctx.pin; }
const std::string& SyncTestServer::admin_token() const { return impl_->ctx.admin_token; }
const std::string& SyncTestServer::bootstrap() const { return impl_->bootstrap; }

std::string SyncTestServer::start_line() const {
  json::Object o;
  o.insert("url", url());
  o.insert("pin", pin());
  o.insert("bootstrap", bootstrap());
  o.insert("admin", admin_token());
  return json::to_text(json::Value(std::move(o)));
}

// The destructor calls this too, so after an explicit stop() it runs a second time, and
// HttpServer::stop() has to bear the repeat.
void SyncTestServer::stop() {
  if (!impl_ || !impl_->http) return;
  impl_->http->stop();
  // Wait for a handler in progress; none starts after this.
  std::lock_guard lock(impl_->lock);

}

}  // namespace plumwick::sync_test
