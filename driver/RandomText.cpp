#include "driver/RandomText.h"

#include <mutex>

namespace {

// Its only user runs under the driver's write lock, but a lock of its own keeps the
// sequence intact should another caller appear.
std::mutex generatorMutex;
uint32_t generatorState = 0;

}  // namespace

std::string RandomText(size_t length) {
  std::string out(length, '\0');
  std::lock_guard<std::mutex> guard(generatorMutex);
  for (size_t i = 0; i < length; ++i) {
    generatorState = generatorState * 134775813u + 1u;  // unsigned: wraps mod 2^32
    out[i] = RandomAlphabet[(uint64_t{61} * generatorState) >> 32];
  }
  return out;
}

uint32_t RandomGeneratorState() {
  std::lock_guard<std::mutex> guard(generatorMutex);
  return generatorState;
}

void SetRandomGeneratorState(uint32_t state) {
  std::lock_guard<std::mutex> guard(generatorMutex);
  generatorState = state;
}
