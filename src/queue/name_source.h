// The names the queue draws for its own files (work files, holding files,
// fresh packet files): upper-case letters and digits, as the host's own
// packet files are named in every tree. Drawn at random; whether a name is
// free is checked where it is used. One source per queue, not one for the
// program.
#pragma once

#include <cstddef>
#include <string>

#include "platform/unique_name.h"

namespace vorlix {

class QueueNames {
 public:
  QueueNames() : source_(fresh_name_seed()) {}
  // `length` characters (at most 12) of one draw.
  std::string next(size_t length) { return drawn_name(source_, kLettersAndDigits, length); }

 private:
  NameSource source_;
};

}  // namespace vorlix
