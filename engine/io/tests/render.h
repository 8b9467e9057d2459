// Test helpers: a compact rendering of a `StyledText` and a small HTML
// renderer of parsed inline Markdown for the conformance examples.
#pragma once

#include <string>

#include "engine/io/inline.h"

namespace plumwick::io::testing {

// "a" plain, marks as {b,i,s,u,c} groups, links as [..](url), embeds as
// {img:url} / {att:url}. Example: "x<b>y</b>" for bold y.
std::string debug(const inline_md::StyledText& t);

// HTML in the style of the reference examples: <em>, <strong>, <del>, <u>,
// <code>, <a href>, <img>.
std::string to_html(const inline_md::StyledText& t);

}  // namespace plumwick::io::testing
