/*
 * Posts through the real curl client to the loopback server and checks what arrives and what comes
 * back. A status is a result even when it is 404 or 503; only a request that gets no HTTP answer
 * yields an empty one.
 */
#include <gtest/gtest.h>

#include "engine/update/http_client.h"
#include "engine/update/tests/feed_server.h"

namespace plumwick::update {
namespace http_post_test {

TEST(HttpPost, SendsBodyAndAnswersAnyStatus) {
  testing::FeedServer server;
  server.set("/ok", {201, "ignored", 0, {}});
  server.set("/busy", {503, "", 0, {}});
  HttpPost post{server.url("/ok"), "application/json", R"({"a":1})", "Plumwick", std::chrono::seconds(5)};
  EXPECT_EQ(curl_http_client()->post(post), 201);
  post.url = server.url("/busy");
  EXPECT_EQ(curl_http_client()->post(post), 503);
  post.url = server.url("/missing");
  EXPECT_EQ(curl_http_client()->post(post), 404);
  // The records keep arrival order, so index 0 is the post to /ok.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0], "POST /ok Plumwick");
  EXPECT_EQ(server.bodies()[0], R"(application/json {"a":1})");

  // Nothing listens: a transport error, and only web addresses are spoken.
  post.url = "http://127.0.0.1:1/x";
  EXPECT_FALSE(curl_http_client()->post(post));
  post.url = "file:///etc/hostname";
  EXPECT_FALSE(curl_http_client()->post(post));
}

}  // namespace http_post_test
}  // namespace plumwick::update
