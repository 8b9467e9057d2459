// A loopback HTTP server for the update tests, and the signing of test feeds
// with a key made in the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crdt/json/json.h"
#include "engine/crypto/sign.h"
#include "engine/update/build_info.h"

namespace plumwick::update::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::size_t chunk = 0;                    // 0: the body in one write
  std::chrono::milliseconds pause{0};       // between chunks
  std::string location = {};                // a "Location" header when not empty
};

class FeedServer {
 public:
  FeedServer();
  ~FeedServer();
  void set(const std::string& path, Reply reply);
  std::string url(const std::string& path) const;  // http://127.0.0.1:PORT/path
  std::vector<std::string> requests() const;       // "GET /path UA" in arrival order
  std::vector<std::string> bodies() const;         // "CONTENT-TYPE BODY" in arrival order

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh Ed25519 key and the signing of manifests with it.
struct TestSigner {
  crypto::SigningKey key = crypto::new_sign_keypair();
  std::string id = "t1";
  FeedKey feed_key() const { return FeedKey{id, key.public_b64()}; }
  // The envelope around `manifest_text`, signed over the prefix line and the
  // payload bytes.
  json::Object envelope(const std::string& manifest_text, json::Value urls = json::Value()) const;
};

std::string manifest_text(const std::string& version, json::Object downloads = {}, json::Value page = json::Value());

}  // namespace plumwick::update::testing
