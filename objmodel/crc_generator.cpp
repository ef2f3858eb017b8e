// Table-driven CRC generators of any width up to 32 bits.

#include "crc_generator.h"

#include "of_support.h"

#include <cstdio>

namespace {

// Computes CRCs of 8, 16, 24 or 32 bits from a set of parameters that a preset fills and the
// setters can change. compute calls prepare first, which checks the parameters and builds the
// 256-entry table, then runs the bytes through it and applies the final mirroring and XOR.
// bit_step is a separate one-bit version that self_test uses to check the table method.
struct CRC_PRESET {
    const char *name;
    int order;
    uint32_t polynomial;
    int direct;
    uint32_t init;
    int refin;
    int refout;
    uint32_t xorout;
    int table_driven;
};

const CRC_PRESET presets[CRC_GENERATOR::PRESET_COUNT] = {
    {"CRC-16/CITT", 16, 0x1021, 1, 0xFFFF, 0, 0, 0, 1},
    {"XMODEM", 16, 0x8408, 1, 0, 1, 1, 0, 1},
    {"ARC", 16, 0x8005, 1, 0, 1, 1, 0, 1},
    {"CRC-16/IAR  ", 16, 0x1021, 1, 0, 0, 0, 0, 0},
    {"CRC-32/IAR  ", 32, 0x04C11DB7, 1, 0, 0, 0, 0, 0},
    {"CRC-32", 32, 0x04C11DB7, 1, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 1},
};

} // namespace

CRC_GENERATOR::CRC_GENERATOR() { configure(5); }

const char *CRC_GENERATOR::preset_name(int preset) {
    return preset >= 0 && preset < PRESET_COUNT ? presets[preset].name : "";
}

void CRC_GENERATOR::configure(int preset) {
    // A bad preset number leaves the current settings in place.
    if (preset < 0 || preset >= PRESET_COUNT) {
        of_error("invalid CRC configuration type\n");
        return;
    }
    const CRC_PRESET &p = presets[preset];
    order = p.order;
    polynomial = p.polynomial;
    direct = p.direct;
    init = p.init;
    xorout = p.xorout;
    refin = p.refin;
    refout = p.refout;
    table_driven = p.table_driven;
    preset_index = preset;
}

uint32_t CRC_GENERATOR::reflect(uint32_t value, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits && i < 32; i++)
        if (value & (1u << i)) r |= 1u << (bits - 1 - i);
    return r;
}

// Shifts one bit in at the low end and applies the polynomial when a 1 leaves the top. It needs
// high_bit from prepare, and the caller must mask off bits above the order.
uint32_t CRC_GENERATOR::bit_step(uint32_t bit, uint32_t reg) const {
    uint32_t top = reg & high_bit;
    reg = (reg << 1) ^ (bit & 1);
    if (top) reg ^= polynomial;
    return reg;
}

int CRC_GENERATOR::prepare() {
    if (order < 8 || order > 32 || order % 8 != 0) {
        of_error("order must be 8, 16, 24, or 32");
        return 1;
    }
    // Shifting by 32 would be undefined for order 32, so the mask is built from one bit less:
    // order 16 gives 0x7FFF * 2 + 1 = 0xFFFF.
    mask = ((1u << (order - 1)) - 1) * 2 + 1;
    high_bit = 1u << (order - 1);
    if ((polynomial & mask) != polynomial) {
        of_error("invalid polynomial (polynom & crcmask != polynom)\n");
        return 1;
    }
    if ((init & mask) != init) {
        of_error("invalid crcinit (crcinit & crcmask != crcinit)\n");
        return 1;
    }
    if ((xorout & mask) != xorout) {
        of_error("invalid crcxor (crcxor & crcmask != crcxor)\n");
        return 1;
    }
    for (uint32_t i = 0; i < 256; i++) {
        // With reflected input both the index and the result are mirrored, so that compute can
        // shift right and needs no mirroring per byte.
        uint32_t r = refin ? reflect(i, 8) : i;
        r <<= order - 8;
        for (int k = 0; k < 8; k++) {
            uint32_t bit = r & high_bit;
            r <<= 1;
            if (bit) r ^= polynomial;
        }
        if (refin) r = reflect(r, order);
        table[i] = r & mask;
    }
    if (direct) {
        init_direct = init;
    } else {
        uint32_t r = init;
        // A non-direct start value is first moved through the register by as many zero bits as the
        // order.
        for (int k = 0; k < order; k++) {
            uint32_t bit = r & high_bit;
            r <<= 1;
            if (bit) r ^= polynomial;
        }
        init_direct = r & mask;
    }
    return 0;
}

uint32_t CRC_GENERATOR::compute(const uint8_t *bytes, uint32_t length) {
    // Preparing on each call makes changed settings take effect. Rejected parameters return 0,
    // which a valid CRC can also be.
    if (prepare() != 0) return 0;
    uint32_t r = init_direct;
    if (refin) r = reflect(r, order);
    const int low = order - 8;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t b = bytes[i];
        // The first form mixes the input byte into the table index. The second shifts it into the
        // vacated end of the register, so it reaches the table only after passing through.
        if (table_driven) {
            if (refin)
                r = (r >> 8) ^ table[(b ^ r) & 0xFF];
            else
                r = (r << 8) ^ table[(b ^ (r >> low)) & 0xFF];
        } else {
            if (refin)
                r = ((r >> 8) | (b << low)) ^ table[r & 0xFF];
            else
                r = ((r << 8) | b) ^ table[(r >> low) & 0xFF];
        }
    }
    // Reflected input already leaves the register mirrored, so only differing flags need another
    // turn.
    if (refout != refin) r = reflect(r, order);
    return (r ^ xorout) & mask;
}

void CRC_GENERATOR::self_test(const uint8_t *bytes, uint32_t length, int preset) {
    configure(preset);
    prepare();
    uint32_t a = compute(bytes, length);
    uint32_t b = 0;
    // Eight bit steps, high bit first, equal one step of compute when refin and table_driven are
    // 0.
    for (uint32_t i = 0; i < length; i++)
        for (int k = 7; k >= 0; k--) b = bit_step((bytes[i] >> k) & 1, b);
    b &= mask;
    printf("DATA:  ");
    for (uint32_t i = 0; i < length; i++) printf("%02x", bytes[i]);
    printf("\n");
    printf("     %-10s CRCGEN:  0x%08lx IAR:  0x%08lx;  %s\n", preset_name(preset_index), (unsigned long)a,
           (unsigned long)b, a == b ? "PASS" : "FAIL");
}
