// The one way a block of memory is asked for: an empty optional when it
// cannot be had, never an exception.
#include <new>
#include <stdexcept>

#include "platform/system.h"

namespace vorlix {

std::optional<std::string> try_allocate(System& sys, uint64_t size) {
  if (!sys.may_allocate(size)) return std::nullopt;
  std::string probe;
  if (size > probe.max_size()) return std::nullopt;
  try {
    return std::string(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace vorlix
