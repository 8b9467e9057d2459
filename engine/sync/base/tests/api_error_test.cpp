/*
 * Pins the JSON that each ApiError factory turns into, a code and a display message.
 */
#include "engine/sync/base/api_error.h"

#include <gtest/gtest.h>

namespace plumwick::sync {
namespace api_error_test {

TEST(ApiError, EachKindBecomesItsCodeAndMessage) {
  // Only server takes its code from the caller; integrity comes out as tampered and
  // key_unavailable as key_epoch_stale.
  const std::pair<ApiError, const char*> cases[] = {
      {ApiError::offline("timeout"), R"({"code":"offline","message":"server unreachable: timeout"})"},
      {ApiError::server("not_found", "no such page"), R"({"code":"not_found","message":"not_found: no such page"})"},
      {ApiError::integrity("bad signature"), R"({"code":"tampered","message":"integrity: bad signature"})"},
      {ApiError::key_unavailable("epoch 3"), R"({"code":"key_epoch_stale","message":"key unavailable: epoch 3"})"},
      {ApiError::internal("disk full"), R"({"code":"internal","message":"disk full"})"},
  };
  // Each pair is copied from the const array so that its error can be moved into to_json.
  for (auto [error, json_text] : cases) EXPECT_EQ(json::to_text(std::move(error).to_json()), json_text);
}

}  // namespace api_error_test
}  // namespace plumwick::sync
