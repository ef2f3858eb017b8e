// The ELF build-attribute table: the generic model bound to its ELF section.

#include "elf_attr.h"

#include "elf_file.h"
#include "elf_table.h"
#include "file_manager.h"

// Hands an ELF section's object file and raw bytes to the generic build-attribute model, then
// supplies the section's name for labels and the dump heading.
ELF_BUILD_ATTR_TABLE::ELF_BUILD_ATTR_TABLE(ELF_SECTION *s)
    : OF_BUILD_ATTR_TABLE(s->object_file(), s->raw_data()), section_(s) {}

const char *ELF_BUILD_ATTR_TABLE::section_name() const { return section_->name(); }

std::string ELF_BUILD_ATTR_TABLE::label() { return elf_section_label(section_->index(), section_->name()); }

int ELF_BUILD_ATTR_TABLE::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    // With no stream or no vendor sections, nothing prints, not even the heading.
    if (!fp || vendor_scn_count() == 0) return 0;
    fprintf(fp, "\n Build Attributes in \"%s\"\n", section_name());
    dump_body(fp);
    return 0;
}
