// Regenerating the debug sections of a file from its models.

#include "coff_fil.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dw_frame.h"
#include "dw_info.h"
#include "dwarf_debug.h"
#include "user_msg.h"

void DWARF_DEBUG::condense(bool needs_reloc, bool type_check) {
    USER_MSG &msg = *USER_MSG::get_umsg_obj();
    if (!debug_info) {
        if (type_check) msg.remark("no DWARF information found; cannot check type information");
        return;
    }
    // Entries cannot be written without their table; lines and frames still can.
    bool with_info = debug_abbrev != nullptr;
    if (!with_info)
        msg.apperror(".debug_info has no .debug_abbrev section; both are left unchanged");
    else {
        debug_abbrev->clear_raw_data(false);
        debug_info->clear_raw_data(false);
    }
    if (debug_line) {
        debug_line->clear_raw_data(false);
        dline->write(debug_line, needs_reloc);
    }
    if (debug_frame) {
        debug_frame->clear_raw_data(false);
        dframe->write(debug_frame, needs_reloc);
    }
    if (with_info) {
        dinfo->line_scn = debug_line;
        dinfo->finalize(type_check);
        dinfo->write(debug_info, debug_abbrev, needs_reloc);
    }
    COFF_SYMBOL_TABLE *syms = cfile->symbol_table();
    for (COFF_SECTION *s : {debug_abbrev, debug_info, debug_line, debug_frame})
        if (s) syms->update_section_symbol(s);
    // The sections now describe what the old symbolic records did.
    if (imported_coff_debug) cfile->remove_coff_debug();
}
