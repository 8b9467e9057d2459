// Which shell (plugin) commands the interface may call. Plugin commands are
// named "plugin:NAME|COMMAND"; the grant table is fixed at build time and
// every grant is for the embedded interface in the window labelled "main".
// The application's own commands are not checked here: the dispatcher owns
// them.
#pragma once

#include <span>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop::permissions {

struct CallOrigin {
  std::string_view window = "main";
  std::string_view webview = "main";
  bool local = true;  // served from the embedded assets
};

// Ok for an application command or a granted plugin command; otherwise the
// error "Command KEY not allowed by ACL".
Result<void> check(std::string_view command, const CallOrigin& origin = {});

// The granted plugin command keys, sorted.
std::span<const std::string_view> granted_plugin_commands();

}  // namespace plumwick::desktop::permissions
