// A sound block but for a constructor that opens files until the process
// may open no more, and keeps them. Natively only.
#include <fcntl.h>

#include "faulty_block.h"

[[gnu::constructor]] static void take_every_descriptor() {
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
}
