#ifndef QDX_BASE64_H
#define QDX_BASE64_H

#include <cstdint>

// Encodes the first min(count, 3) bytes as four base64 characters (RFC 4648 alphabet),
// padding with '=' when count is below 3. The result lives in a static buffer that the
// next call overwrites.
const char *base64_encode(const unsigned char *bytes, int count);

// Value form: the four 6-bit groups of a 24-bit value, most significant first; '=' in
// the third place when bits < 16 and in the fourth when bits < 24.
const char *base64_encode(uint32_t value, int bits);

#endif
