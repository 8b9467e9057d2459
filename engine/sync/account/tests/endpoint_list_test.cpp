/*
 * Runs two tables of cases, one over joining an invitation's servers with those a server
 * announces, one over completing a typed address. The first goes through joined() and compares the
 * resulting list, its pin and its mixed flag. Each expectation prints the case name or the typed
 * text, so a failure names its row.
 */
#include "engine/sync/account/endpoint_list.h"

#include <gtest/gtest.h>

#include "engine/sync/base/invite_url.h"

namespace plumwick::account {
namespace endpoint_list_test {

const std::string A = "https://a.example", B = "https://b.example", P = "https://p.example", F = "ab12";

// The invitation's own servers first, then what the server announces.
std::vector<ServerEndpoint> joined(std::vector<ServerEndpoint> invitation, const std::optional<std::string>& pub,
                                   const std::vector<std::string>& urls, const std::optional<std::string>& cert) {
  append_new_endpoints(invitation, endpoints_from_info(pub, urls, cert));
  return invitation;
}

TEST(EndpointList, InvitationServersThenAnnouncedOnes) {
  struct Case {
    const char* name;
    std::vector<ServerEndpoint> invitation;
    std::optional<std::string> pub;
    std::vector<std::string> urls;
    std::optional<std::string> cert;
    std::vector<ServerEndpoint> list;
    std::string pin;
    bool mixed;
  };
  // In the first row "A/" and " B " lose their slash and spaces, A is already in the invitation
  // and drops out, B takes the announced pin F, and P comes last without one; pinned entries
  // beside an unpinned one make the list mixed.
  const Case cases[] = {
      {"public address unpinned", {{A, F}}, P, {A + "/", " " + B + " "}, F, {{A, F}, {B, F}, {P, std::nullopt}}, F, true},
      {"no public address", {{A, F}}, std::nullopt, {A + "/", B}, F, {{A, F}, {B, F}}, F, false},
      {"blank pin pins nothing", {{A, std::nullopt}}, std::nullopt, {B}, "  ", {{A, std::nullopt}, {B, std::nullopt}}, "",
       false},
      {"empty, repeated and public entries skipped", {}, P, {"", "/", B, B + "//", P + "/"}, F,
       {{B, F}, {P, std::nullopt}}, F, true},
  };
  for (const Case& c : cases) {
    const auto list = joined(c.invitation, c.pub, c.urls, c.cert);
    EXPECT_EQ(list, c.list) << c.name;
    EXPECT_EQ(pin_of(list), c.pin) << c.name;
    EXPECT_EQ(is_mixed(list), c.mixed) << c.name;
  }
}

TEST(EndpointList, TypedAddressesGetHttps) {
  // A scheme already present is recognised in any case and kept as typed, http included; blanks
  // alone leave the bare prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"sync.example/", "https://sync.example"},
      {"  sync.example//  ", "https://sync.example"},
      {"HTTP://127.0.0.1:8080/", "HTTP://127.0.0.1:8080"},
      {"hTTps://sync.example", "hTTps://sync.example"},
      {"   ", "https://"},
  };
  for (const auto& [typed, used] : cases) EXPECT_EQ(invite_url::with_https(typed), used) << typed;
}

}  // namespace endpoint_list_test
}  // namespace plumwick::account
