#include "pairing/pair_code.h"

namespace haldo {

result<std::string> generatePairCode(const platform::randomSource& random) {
  std::string code;
  while (code.size() < 6) {
    unsigned char b = 0;
    if (auto err = random(&b, 1)) return err;
    // Five bits give 0..31; 31 is drawn again, so each of the 31 characters is equally likely.
    const unsigned index = b & 0x1F;
    if (index >= pairCodeAlphabet.size()) continue;
    code.push_back(pairCodeAlphabet[index]);
  }
  code.insert(4, 1, '-');
  return code;
}

result<std::string> generatePairCode() { return generatePairCode(platform::randomBytes); }

}  // namespace haldo
