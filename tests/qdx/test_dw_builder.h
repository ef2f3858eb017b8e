#ifndef TEST_DW_BUILDER_H
#define TEST_DW_BUILDER_H

// Builds .debug_abbrev and .debug_info bytes for reader tests: declarations, entries by
// form, and unit headers whose length is patched when the unit is closed.

#include <cstdint>
#include <string>
#include <vector>

class DwarfBuilder {
public:
    explicit DwarfBuilder(bool big = false) : big_(big) {}
    std::vector<uint8_t> abbrev, info;

    static void uleb(std::vector<uint8_t> &v, uint64_t x) {
        do {
            uint8_t b = x & 0x7f;
            x >>= 7;
            v.push_back(b | (x ? 0x80 : 0));
        } while (x);
    }
    void num(std::vector<uint8_t> &v, uint64_t x, int n) {
        for (int i = 0; i < n; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * (big_ ? n - 1 - i : i))));
    }
    // One declaration: code, tag, children flag, (attribute, form) pairs.
    void decl(uint64_t code, uint32_t tag, bool kids, std::vector<std::pair<uint32_t, uint32_t>> pairs) {
        uleb(abbrev, code);
        uleb(abbrev, tag);
        abbrev.push_back(kids ? 1 : 0);
        for (auto &p : pairs) {
            uleb(abbrev, p.first);
            uleb(abbrev, p.second);
        }
        abbrev.push_back(0);
        abbrev.push_back(0);
    }
    void end_table() { abbrev.push_back(0); }

    void begin_unit(uint16_t version = 2, uint32_t abbrev_off = 0, uint8_t addr_size = 4) {
        unit_start_ = info.size();
        num(info, 0, 4);
        num(info, version, 2);
        num(info, abbrev_off, 4);
        info.push_back(addr_size);
    }
    void end_unit() {
        uint32_t len = static_cast<uint32_t>(info.size() - unit_start_ - 4);
        std::vector<uint8_t> l;
        num(l, len, 4);
        std::copy(l.begin(), l.end(), info.begin() + static_cast<long>(unit_start_));
    }
    void code(uint64_t c) { uleb(info, c); }
    void d1(uint8_t x) { info.push_back(x); }
    void d2(uint16_t x) { num(info, x, 2); }
    void d4(uint32_t x) { num(info, x, 4); }
    void d8(uint64_t x) { num(info, x, 8); }
    void str(const std::string &s) {
        info.insert(info.end(), s.begin(), s.end());
        info.push_back(0);
    }
    void block1(std::vector<uint8_t> b) {
        info.push_back(static_cast<uint8_t>(b.size()));
        info.insert(info.end(), b.begin(), b.end());
    }
    void null() { info.push_back(0); }

private:
    bool big_;
    size_t unit_start_ = 0;
};

#endif
