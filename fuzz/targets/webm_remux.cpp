// The voice-note check: any bytes sent as a WebM recording either fail with
// a message or give an Ogg Opus file whose last page carries a granule.
#include "engine/media/voice_audio.h"
#include "fuzz/fuzz_target.h"

using namespace plumwick;

PLUMWICK_FUZZ_TARGET(webm_remux) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  auto ogg = media::webm_to_ogg(bytes, 1);
  if (!ogg) {
    PW_FUZZ_CHECK(!ogg.error().message.empty(), "a failure says why");
    return;
  }
  PW_FUZZ_CHECK(ogg->data.size() >= 27 && ogg->data[0] == 'O' && ogg->data[3] == 'S', "an Ogg file");
  PW_FUZZ_CHECK(media::ogg_duration_ms(ogg->data).has_value(), "the last page carries a granule");
  auto sniffed = media::audio_sniff(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "audio/webm");
  PW_FUZZ_CHECK(sniffed && sniffed->ext == "ogg", "the check converts the same recording");
}
