// The escaped text form of a frame terminator, as a profile stores it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kesto::scale {

// Turns an escaped terminator text into its bytes: \\, \n, \r, \t and \xHH are escapes, every other
// byte is copied as it is. Fails on an empty text or a bad escape, with the whole text quoted.
base::Result<std::string> UnescapeTerminator(std::string_view escaped);

}  // namespace kesto::scale
