#include "version_check.hpp"

namespace launcher {

bool is_online() { return false; }  // not available yet

}  // namespace launcher
