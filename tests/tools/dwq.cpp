// Test-only query tool over the debug information of a VQ-COFF file:
//
//   dwq [--no-type-pkg] tree FILE   one line per entry: depth, tag, name, attribute count
//   dwq globals FILE                one line per global: kind, name, symbol name, address, size
//
// Messages of the reader go to stderr; the exit status is 0 unless reading stops the program.

#include "coff_fil.h"
#include "coff_scn.h"
#include "dw_symbol.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <cstdio>
#include <cstring>

namespace {

void tree(const DW_DIE *d, int depth) {
    const char *tn = dw_tag_name(d->tag);
    const DW_DIE_ATTR *n = d->find_attr(DW_AT_name);
    const char *name = n && (n->form == DW_FORM_string || n->form == DW_FORM_strp) ? n->value.strval : "-";
    if (tn)
        std::printf("%d %s %s %u\n", depth, tn, name, d->attr_count);
    else
        std::printf("%d 0x%x %s %u\n", depth, d->tag, name, d->attr_count);
    for (const DW_DIE *c = d->child; c; c = c->sibling)
        tree(c, depth + 1);
}

int usage() {
    std::fprintf(stderr, "usage: dwq [--no-type-pkg] tree FILE\n       dwq globals FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    bool types = true;
    int i = 1;
    if (i < argc && !std::strcmp(argv[i], "--no-type-pkg")) {
        types = false;
        ++i;
    }
    if (argc - i != 2)
        return usage();
    const char *cmd = argv[i], *file = argv[i + 1];
    bool want_tree = !std::strcmp(cmd, "tree");
    if (!want_tree && std::strcmp(cmd, "globals"))
        return usage();
    COFF_FILE cf;
    if (cf.read(file) != 0) {
        std::fprintf(stderr, "dwq: cannot read %s\n", file);
        return 1;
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
    if (want_tree) {
        for (INFO_CU *cu : di.units())
            for (const DW_DIE *d = cu->die_tree->child; d; d = d->sibling)
                tree(d, 0);
        return 0;
    }
    SLIST globals;
    di.get_globals(&globals);
    EACH_OBJECT_IN_SLIST(&globals, g, DWARF_SYMBOL *) {
        const char *sym = g->die->find_attr(DW_AT_symbol_name) ? g->symbol_name() : "-";
        const char *kind = g->is_variable() ? "var" : g->is_func() ? "func" : "asm";
        uint32_t addr = 0;
        if (!g->try_address(&addr)) {
            std::printf("%s %s %s - -\n", kind, g->name(), sym);
            continue;
        }
        std::printf("%s %s %s 0x%08x %u\n", kind, g->name(), sym, addr, g->size());
    }
    return 0;
}
