#include "engine/DnObject.h"

int32_t TDnObject::Release() {
  const int32_t count = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // A pair of AddRef/Release made while the destructor runs must not destroy twice.
  if (count == 0 && !Destroying.exchange(true, std::memory_order_acq_rel)) delete this;
  return count;
}
