// Test-only query tool over the debug information of a VQ-COFF file:
//
//   dwq [--no-type-pkg] tree FILE   one line per entry: depth, tag, name, attribute count
//   dwq globals FILE                one line per global: kind, name, symbol name, address, size
//   dwq functions FILE              one line per function: name, address, size, file, line
//   dwq psn FILE ADDR...            the source position of each address: file, line, column
//   dwq lines FILE                  one line per row of every line unit: file, line, address
//   dwq frames FILE                 per description "FDE start..end", then per row: address,
//                                   CFA register and offset, saved registers as rN@cfa-n
//   dwq branches FILE               one line per branch site: address, caller, callee, kinds
//   dwq coverage FILE ADDR:N...     counts given to rows, then the coverage lines
//   dwq dump FILE                   the text dump of the entries, lines and frames
//   dwq xml FILE                    the XML dump of the same
//   dwq ranges FILE                 every address range, sorted: start, end, size, kind,
//                                   section
//   dwq callees FILE ADDR           the callee names of the function at ADDR, one a line
//   dwq stack FILE ADDR             the largest stack size of the function at ADDR, or "none"
//   dwq condense [--reloc] [--type-check] IN OUT
//                                   reads IN, regenerates its debug sections, writes OUT
//                                   (after --coff-debug, from the imported records)
//
// Options before the command: --coff-debug reads the file with the COFF symbolic debug
// import (globals then come from the facade), --dsp accepts DSP files (target 0x99).
//
// Messages of the reader go to stderr; the exit status is 0 unless reading stops the program.

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_frame.h"
#include "dw_pcrng.h"
#include "dw_symbol.h"
#include "dwarf_debug.h"
#include "tp_pkg.h"
#include "user_msg.h"
#include "xmlgen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void tree(const DW_DIE *d, int depth) {
    const char *tn = dw_tag_name(d->tag);
    const DW_DIE_ATTR *n = d->find_attr(DW_AT_name);
    const char *name = n && (n->form == DW_FORM_string || n->form == DW_FORM_strp) ? n->value.strval : "-";
    if (tn)
        std::printf("%d %s %s %u\n", depth, tn, name, d->attr_count);
    else
        std::printf("%d 0x%x %s %u\n", depth, d->tag, name, d->attr_count);
    for (const DW_DIE *c = d->child; c; c = c->sibling) tree(c, depth + 1);
}

int usage() {
    std::fprintf(stderr, "usage: dwq [--no-type-pkg] [--coff-debug] [--dsp] tree FILE\n       dwq "
                         "globals|functions|lines|frames|branches FILE\n"
                         "       dwq psn FILE ADDR...\n       dwq coverage FILE ADDR:COUNT...\n"
                         "       dwq dump|xml|ranges FILE\n       dwq callees|stack FILE ADDR\n"
                         "       dwq [--coff-debug] [--dsp] condense [--reloc] [--type-check] IN OUT\n");
    return 2;
}

const char *text(const char *s) { return s && *s ? s : "-"; }

void functions(DWARF_DEBUG *d) {
    SLIST funcs;
    d->get_functions(&funcs);
    EACH_OBJECT_IN_SLIST(&funcs, f, DWARF_SYMBOL *) {
        PSN *p = f->position();
        std::printf("%s 0x%08x %u %s %u\n", f->name(), f->address(), f->size(), text(p->file), p->line);
    }
}

void lines(DWARF_DEBUG *d) {
    for (LINE_CU *cu : d->get_debug_line()->units())
        for (LINE_CU::LINE_SEQUENCE *s : cu->line_sequences)
            for (LINE_CU::LINE_ENTRY *e : s->line_entries)
                std::printf("%s %u 0x%08x\n", text(e->file->name), e->line, e->start_addr);
}

void frames(DWARF_DEBUG *d) {
    for (const DEBUG_FRAME::FDE *f : d->get_debug_frame()->fdes()) {
        std::printf("FDE 0x%08x..0x%08x\n", f->initial_location, f->initial_location + f->address_range);
        for (const DEBUG_FRAME::TABLE_ROW &r : f->table) {
            std::printf("0x%08x r%d%+d", r.addr, r.cfa_reg, r.cfa_offset);
            for (const DEBUG_FRAME::REG_INFO &g : r.saved_regs) {
                if (g.save_loc == DEBUG_FRAME::SL_MEMORY)
                    std::printf(" r%d@cfa%+d", g.reg_id, g.location * f->cie->data_alignment_factor);
                else if (g.save_loc == DEBUG_FRAME::SL_REGISTER)
                    std::printf(" r%d=r%d", g.reg_id, g.location);
            }
            std::printf("\n");
        }
    }
}

void branches(DWARF_DEBUG *d) {
    SLIST list;
    d->get_branches(&list);
    EACH_OBJECT_IN_SLIST(&list, b, DWARF_BRANCH *) {
        DWARF_SYMBOL *caller = b->calling_func(), *callee = b->called_func();
        std::printf("0x%08x %s %s%s%s\n", b->startpc(), caller ? caller->name() : "-",
                    callee ? callee->name() : "-", b->is_call() ? " call" : "",
                    b->is_return() ? " return" : "");
    }
}

void ranges(DWARF_DEBUG *d) {
    SLIST list;
    d->get_pc_ranges(&list);
    EACH_OBJECT_IN_SLIST(&list, r, DWARF_PCRNG *) {
        std::fflush(stdout);
        r->dump(stdout);
    }
}

uint32_t number(const char *s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

void list_globals(SLIST *globals);

int condense(int argc, char **argv, bool import_coff) {
    bool reloc = false, type_check = false;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--reloc"))
            reloc = true;
        else if (!std::strcmp(argv[i], "--type-check"))
            type_check = true;
        else
            return usage();
    }
    if (argc - i != 2) return usage();
    COFF_FILE cf;
    if (cf.read(argv[i], import_coff) != 0) {
        std::fprintf(stderr, "dwq: cannot read %s\n", argv[i]);
        return 1;
    }
    cf.debug()->condense(reloc, type_check);
    if (cf.write(argv[i + 1]) != 0) {
        std::fprintf(stderr, "dwq: cannot write %s\n", argv[i + 1]);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool types = true;
    int i = 1;
    bool coff_debug = false;
    for (; i < argc && !std::strncmp(argv[i], "--", 2); ++i) {
        if (!std::strcmp(argv[i], "--no-type-pkg"))
            types = false;
        else if (!std::strcmp(argv[i], "--coff-debug"))
            coff_debug = true;
        else if (!std::strcmp(argv[i], "--dsp"))
            COFF_FILE::set_target(MAGIC_DZV, "QL300DZVx");
        else
            return usage();
    }
    if (i < argc && !std::strcmp(argv[i], "condense"))
        return condense(argc - i - 1, argv + i + 1, coff_debug);
    if (argc - i < 2) return usage();
    const std::string cmd = argv[i];
    const char *file = argv[i + 1];
    char **args = argv + i + 2;
    int nargs = argc - i - 2;
    bool with_args = cmd == "psn" || cmd == "coverage";
    bool one_addr = cmd == "callees" || cmd == "stack";
    if (one_addr ? nargs != 1 : with_args != (nargs > 0)) return usage();
    if (cmd != "tree" && cmd != "globals" && cmd != "functions" && cmd != "lines" && cmd != "frames" &&
        cmd != "branches" && cmd != "dump" && cmd != "xml" && cmd != "ranges" && !with_args && !one_addr)
        return usage();
    COFF_FILE cf;
    if (cf.read(file, coff_debug) != 0) {
        std::fprintf(stderr, "dwq: cannot read %s\n", file);
        return 1;
    }
    if (coff_debug && cmd == "globals") {
        if (!types) DWARF_DEBUG::unset_debug_option(DWD_USE_TYPE_PKG);
        SLIST globals;
        cf.debug()->get_globals(&globals);
        list_globals(&globals);
        return 0;
    }
    if (cmd != "tree" && cmd != "globals") {
        if (!types) DWARF_DEBUG::unset_debug_option(DWD_USE_TYPE_PKG);
        DWARF_DEBUG *d = cf.debug();
        if (cmd == "functions")
            functions(d);
        else if (cmd == "lines")
            lines(d);
        else if (cmd == "frames")
            frames(d);
        else if (cmd == "branches")
            branches(d);
        else if (cmd == "dump")
            d->dump(stdout);
        else if (cmd == "xml") {
            XMLGEN x(stdout);
            d->dump_xml(x);
        } else if (cmd == "ranges")
            ranges(d);
        else if (one_addr) {
            uint32_t a = number(args[0]);
            COFF_SECTION *s = cf.get_section(a);
            if (cmd == "callees") {
                SLIST names;
                d->get_callee_list(a, s, &names);
                EACH_OBJECT_IN_SLIST(&names, n, const char *) std::printf("%s\n", n);
            } else {
                unsigned long size = 0;
                if (d->max_stack_size(a, s, &size))
                    std::printf("%lu\n", size);
                else
                    std::printf("none\n");
            }
        } else if (cmd == "psn")
            for (int k = 0; k < nargs; ++k) {
                uint32_t a = number(args[k]);
                PSN *p = d->get_source_psn(a, nullptr);
                std::printf("0x%08x %s %u %u\n", a, p->file ? p->file : "(null)", p->line, p->column);
            }
        else {
            for (int k = 0; k < nargs; ++k) {
                const char *colon = std::strchr(args[k], ':');
                if (!colon) return usage();
                cf.code_coverage_update(number(args[k]), number(colon + 1));
            }
            std::fflush(stdout);
            cf.code_coverage_dump("-");
        }
        return 0;
    }
    COFF_SECTION *info = nullptr, *abbrev = nullptr;
    SLIST all;
    cf.get_sections(&all);
    EACH_OBJECT_IN_SLIST(&all, s, COFF_SECTION *) {
        if (!std::strcmp(s->name(), ".debug_info"))
            info = s;
        else if (!std::strcmp(s->name(), ".debug_abbrev"))
            abbrev = s;
    }
    if (!info || !abbrev) {
        std::fprintf(stderr, "dwq: %s has no .debug_info and .debug_abbrev\n", file);
        return 1;
    }
    DEBUG_INFO di(types, &cf);
    di.read(info, abbrev);
    if (cmd == "tree") {
        for (INFO_CU *cu : di.units())
            for (const DW_DIE *d = cu->die_tree->child; d; d = d->sibling) tree(d, 0);
        return 0;
    }
    SLIST globals;
    di.get_globals(&globals);
    list_globals(&globals);
    return 0;
}

namespace {

void list_globals(SLIST *globals) {
    EACH_OBJECT_IN_SLIST(globals, g, DWARF_SYMBOL *) {
        const char *sym = g->die->find_attr(DW_AT_symbol_name) ? g->symbol_name() : "-";
        const char *kind = g->is_variable() ? "var" : g->is_func() ? "func" : "asm";
        uint32_t addr = 0;
        if (!g->try_address(&addr)) {
            std::printf("%s %s %s - -\n", kind, g->name(), sym);
            continue;
        }
        std::printf("%s %s %s 0x%08x %u\n", kind, g->name(), sym, addr, g->size());
    }
}

} // namespace
