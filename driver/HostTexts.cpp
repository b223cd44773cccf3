/*
 * Looks text up in the set and inserts it only when it is not there yet.
 */
#include "driver/HostTexts.h"

const std::string* THostTexts::Intern(std::string_view text) {
  auto it = texts_.find(text);
  if (it == texts_.end()) it = texts_.emplace(text).first;
  return &*it;
}
