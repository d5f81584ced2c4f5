#include "driver/driver.h"

namespace vorlix {

int vorlix_main(int, char**) { return 0; }

}  // namespace vorlix
