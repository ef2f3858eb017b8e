/*
 * Holds the CRC parameters together with the values derived from them. The setters change
 * parameters only and check nothing; prepare, which compute runs by itself, checks them and
 * refreshes the derived values.
 */
#ifndef OBJMODEL_CRC_GENERATOR_H
#define OBJMODEL_CRC_GENERATOR_H

#include <cstdint>

// Parameterised CRC of 8 to 32 bits with six presets; preset 5 ("CRC-32") by default.
class CRC_GENERATOR {
public:
    enum { PRESET_COUNT = 6 };

    CRC_GENERATOR();

    void configure(int preset);
    void set_order(int v) { order = v; }
    void set_polynomial(uint32_t v) { polynomial = v; }
    void set_direct(int v) { direct = v; }
    void set_init(uint32_t v) { init = v; }
    void set_xorout(uint32_t v) { xorout = v; }
    void set_refin(int v) { refin = v; }
    void set_refout(int v) { refout = v; }
    void set_table_driven(int v) { table_driven = v; }
    uint32_t get_init() const { return init; }

    int prepare();
    uint32_t compute(const uint8_t *bytes, uint32_t length);
    static uint32_t reflect(uint32_t value, int bits);
    // Call prepare first: the step relies on high_bit, which starts at 0.
    uint32_t bit_step(uint32_t bit, uint32_t reg) const;
    void self_test(const uint8_t *bytes, uint32_t length, int preset);

    static const char *preset_name(int preset);

private:
    int order;
    uint32_t polynomial;
    int direct;
    uint32_t init;
    uint32_t xorout;
    int refin;
    int refout;
    int table_driven;
    uint32_t mask = 0;
    uint32_t high_bit = 0;
    // Start value that compute really uses: init itself when direct is set, otherwise init
    // advanced by prepare.
    uint32_t init_direct = 0;
    uint32_t table[256] = {};
    int preset_index = 5;
};

#endif
