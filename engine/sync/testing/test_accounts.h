// Accounts for the server's tests: real user keys and device certificates.
#pragma once

#include <string>

#include "crdt/json/json.h"
#include "engine/crypto/account.h"
#include "engine/proto/enrolment.h"
#include "engine/proto/json_body.h"
#include "engine/sync/testing/fixture.h"

namespace plumwick::sync_test {

inline proto::NewDeviceDto new_device(const crypto::UserKeys& keys, const std::string& id) {
  const crypto::SigningKey dk = crypto::new_sign_keypair();
  return {id, "Pad " + id, "linux", crypto::account::sign_device_cert(keys, id, dk.public_key(), "Pad " + id, "linux", 1)};
}

// The string member `field` of a JSON object text, or "".
inline std::string member_of(const std::string& field, const std::string& body) {
  auto v = json::parse(body);
  const json::Value* m = v && v->as_object() ? v->as_object()->find(field) : nullptr;
  return m && m->is_string() ? *m->string_ptr() : "";
}

struct TestAccount {
  crypto::UserKeys keys;
  std::string token;
};

// A new account with one device, made with the server's bootstrap code.
inline TestAccount create_account(TestClient& client, const std::string& bootstrap_code, const std::string& device) {
  TestAccount a{crypto::account::new_account_root(), ""};
  proto::CreateAccountRequest req{bootstrap_code, {}, {}, crypto::account::sign_user_keys(a.keys),
                                  new_device(a.keys, device), {}};
  auto r = client.call("POST", "/v2/accounts", transport::json_body(req));
  if (r && r->status == 200) a.token = member_of("token", r->body);
  return a;
}

}  // namespace plumwick::sync_test
