// The suite link's line readers, over one received line: a request read as
// a message (and, when that fails, the id its error reply answers) and the
// same bytes read as a reply. A line that reads writes back to a line that
// reads as the same record (the same text again), without a raw line break.
#include <string>

#include "fuzz/fuzz_target.h"
#include "link/message.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(link_message) {
  auto message = link::Message::from_json(data);
  if (message) {
    const std::string text = message->to_json();
    PW_FUZZ_CHECK(text.find('\n') == std::string::npos, "a written message holds a line break");
    auto again = link::Message::from_json(text);
    PW_FUZZ_CHECK(again && again->to_json() == text, "a written message reads back as itself");
  } else {
    (void)link::answerable_id(data);
    PW_FUZZ_CHECK(!message.error().fmt().empty(), "a refusal has a display text");
  }
  auto reply = link::Reply::from_json(data);
  if (reply) {
    const std::string text = reply->to_json();
    PW_FUZZ_CHECK(text.find('\n') == std::string::npos, "a written reply holds a line break");
    auto again = link::Reply::from_json(text);
    PW_FUZZ_CHECK(again && again->to_json() == text, "a written reply reads back as itself");
  }
}
