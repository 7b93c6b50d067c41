/*
 * Makes a random UUID as lowercase text.
 */
#include "cli/workers/run_id.h"

#include <uuid/uuid.h>

namespace cli {

std::string NewRunId() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace cli
