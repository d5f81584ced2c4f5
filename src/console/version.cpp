/*
 * Stamps the program with the time this file was compiled.
 */
#include "console/version.h"

namespace vorlix {

const char* build_stamp() {
  return __DATE__ ", " __TIME__;
}

}  // namespace vorlix
