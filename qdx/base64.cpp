/*
 * Turns up to three bytes into one base64 group: the byte form packs them into 24 bits, and the
 * value form encodes those into the shared buffer.
 */
#include "base64.h"

namespace {
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
char result[5];
} // namespace

const char *base64_encode(uint32_t value, int bits) {
    value &= 0xFFFFFFu;
    for (int i = 0; i < 4; ++i) result[i] = alphabet[(value >> (18 - 6 * i)) & 0x3F];
    if (bits < 16) result[2] = '=';
    if (bits < 24) result[3] = '=';
    result[4] = '\0';
    return result;
}

const char *base64_encode(const unsigned char *bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) value = (value << 8) | (i < count ? bytes[i] : 0u);
    // Clamped after packing, so a count of 5 gives 24 bits.
    if (count > 3) count = 3;
    if (count < 0) count = 0;
    return base64_encode(value, count * 8);
}
