/*
 * Turns a role into its lowercase name; a value outside the enumerators gives "user".
 */
#include "tavro_ai/message.hpp"

namespace tavro_ai {

std::string_view role_name(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
  }
  return "user";
}

}  // namespace tavro_ai
