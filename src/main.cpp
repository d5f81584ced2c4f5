// The program: everything happens in the driver.
#include "driver/driver.h"

int main(int argc, char** argv) {
  return vorlix::vorlix_main(argc, argv);
}
