// A text drawn as a QR code in SVG, for the interface to show a pairing
// code to another device's camera. Pure: no account, no file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace plumwick::desktop {

// The smallest symbol at error-correction level M, or at level L when M
// needs version 17 or more; 4 light modules of quiet zone on every side,
// max(2, 264 / (n + 8)) pixels a module. Fails with the encoder's message
// ("data too long" beyond version 40 at level M).
Result<std::string> qr_svg(std::string_view text);

}  // namespace plumwick::desktop
