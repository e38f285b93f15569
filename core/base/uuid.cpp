/*
 * Draws a random UUID with libuuid and returns its text.
 */
#include "core/base/uuid.h"

#include <uuid/uuid.h>

namespace lumora {

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace lumora
