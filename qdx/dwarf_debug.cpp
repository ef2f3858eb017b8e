#include "dwarf_debug.h"

#include "coff_fil.h"
#include "user_msg.h"
#include "xmlgen.h"

namespace {
bool options[2] = {true, false}; // the type package is on unless cleared
XMLTAG dwarf_tags[2];
bool dwarf_tags_ready = false;
} // namespace

DWARF_DEBUG::DWARF_DEBUG(COFF_FILE *cf) : cfile(cf) {
    SLIST all;
    cfile->get_sections(&all);
    EACH_OBJECT_IN_SLIST(&all, s, COFF_SECTION *) {
        const char *n = s->name();
        if (!strcmp(n, ".debug_abbrev"))
            debug_abbrev = s;
        else if (!strcmp(n, ".debug_info"))
            debug_info = s;
        else if (!strcmp(n, ".debug_line"))
            debug_line = s;
        else if (!strcmp(n, ".debug_frame"))
            debug_frame = s;
    }
    if (options[DWD_USE_COFF_DEBUG] && !options[DWD_USE_TYPE_PKG])
        get_umsg_obj()->apperror("ignoring request to import coff debug into dwarf module; this operation cannot be "
                                 "performed when the type package is not being used");
}

void DWARF_DEBUG::set_debug_option(int opt) {
    if (opt != DWD_USE_TYPE_PKG && opt != DWD_USE_COFF_DEBUG) {
        get_umsg_obj()->apperror("unknown debug option 0x%x", static_cast<unsigned>(opt));
        return;
    }
    options[opt] = true;
}

void DWARF_DEBUG::unset_debug_option(int opt) {
    if (opt == DWD_USE_TYPE_PKG || opt == DWD_USE_COFF_DEBUG)
        options[opt] = false;
}

bool DWARF_DEBUG::debug_option(int opt) {
    return (opt == DWD_USE_TYPE_PKG || opt == DWD_USE_COFF_DEBUG) && options[opt];
}

bool DWARF_DEBUG::code_coverage_update(unsigned long, COFF_SECTION *, unsigned long) { return false; }

void DWARF_DEBUG::code_coverage_dump(FILE *) {}

void DWARF_DEBUG::get_xml_tags(SLIST *list) {
    if (!dwarf_tags_ready) {
        dwarf_tags[0].assign("dwarf", "DWARF information", &COFF_FILE::root_tag());
        dwarf_tags[1].assign("xml_version", "Version of the DWARF XML language", &dwarf_tags[0]);
        dwarf_tags_ready = true;
    }
    list->append(&dwarf_tags[0]);
    list->append(&dwarf_tags[1]);
}
