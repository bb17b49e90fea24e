#include "launcher/utilities/zorOSUtilities.h"

#include <uuid/uuid.h>

namespace zorOSUtilities {

bool utilGetUUIDString(std::string& out) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  out.assign(text, 36);
  return true;
}

}  // namespace zorOSUtilities
