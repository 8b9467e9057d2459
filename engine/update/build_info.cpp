/*
 * Hands out the values the build fixes as macros, so callers need no macros themselves and nothing
 * is looked up at run time.
 */
#include "engine/update/build_info.h"

#ifndef PLUMWICK_VERSION
#error "the build defines PLUMWICK_VERSION and the update key for this file"
#endif

namespace plumwick::update {

std::string_view app_version() { return PLUMWICK_VERSION; }

FeedKey builtin_feed_key() { return FeedKey{std::string(PLUMWICK_UPDATE_KEY_ID), std::string(PLUMWICK_UPDATE_PUBLIC_KEY)}; }

std::string_view declared_install_kind() { return PLUMWICK_INSTALL_KIND; }

}  // namespace plumwick::update
