// The preview of a bookmark: the title and description of the web page an
// address points to, fetched when the user makes the bookmark.
//
// Only http and https addresses are fetched, over http and https only (also
// after redirects), never through a proxy, and never from a loopback,
// private, link-local or otherwise non-public address: each address is
// checked after the name is resolved, and the connection goes to the address
// that was checked, for every hop of a redirect. At most 400,000 bytes of
// the page are read; the whole fetch takes at most 8 seconds. Every failure
// gives no result.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/io/page_meta.h"

struct sockaddr;

namespace plumwick::desktop {

class CommandTable;

inline constexpr std::size_t kBookmarkReadLimit = 400'000;

// Whether an address may be connected to: public unicast only.
bool is_public_address(const sockaddr* address);

struct BookmarkFetch {
  std::chrono::milliseconds timeout{8'000};
  // The address check (tests reach a local server through their own).
  std::function<bool(const sockaddr*)> allowed = is_public_address;
};

std::optional<io::PageMeta> fetch_page_meta(std::string_view url, const BookmarkFetch& how = {});

// `fetch_bookmark` {url} -> null | {"title", "desc"}.
void register_bookmark_commands(CommandTable& table);

}  // namespace plumwick::desktop
