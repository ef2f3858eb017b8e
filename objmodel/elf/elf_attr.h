#ifndef OBJMODEL_ELF_ATTR_H
#define OBJMODEL_ELF_ATTR_H

// The build-attribute table of an ELF section: the generic model over the section's
// bytes, with section and symbol indexes stored as they are.

#include "of_build_attr.h"

class ELF_SECTION;

class ELF_BUILD_ATTR_TABLE : public OF_BUILD_ATTR_TABLE {
public:
    explicit ELF_BUILD_ATTR_TABLE(ELF_SECTION *section);

    int dump(MANAGED_FILE *file) override;
    std::string label() override;
    ELF_BUILD_ATTR_TABLE *as_elf() override { return this; }

    ELF_SECTION *section() const { return section_; }
    const char *section_name() const;

private:
    ELF_SECTION *section_;
};

#endif
