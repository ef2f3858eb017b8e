#ifndef QDX_DW_PCR_STORE_H
#define QDX_DW_PCR_STORE_H

// The address ranges a model has handed out: they live as long as the model.

#include <vector>

class DWARF_PCRNG;

class PCR_STORE {
public:
    PCR_STORE() = default;
    PCR_STORE(const PCR_STORE &) = delete;
    PCR_STORE &operator=(const PCR_STORE &) = delete;
    ~PCR_STORE();
    // Takes ownership of a new range and returns it.
    DWARF_PCRNG *keep(DWARF_PCRNG *r);

private:
    std::vector<DWARF_PCRNG *> ranges;
};

#endif
