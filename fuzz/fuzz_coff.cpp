// COFF model: read a file, then everything it reads on demand (section data, relocations,
// line numbers, symbols and their names).
#include "coff_fil.h"
#include "fuzz_support.h"
#include "user_msg.h"

#include <cstdio>

namespace {

// The sum takes in a byte or field from each record visited, giving the on-demand reads a result
// that depends on them.
unsigned walk(COFF_FILE &cf) {
    unsigned sum = 0;
    SLIST sections;
    cf.get_sections(&sections);
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        if (s->raw_data() && s->size_in_octets()) {
            // The cap of 64 bytes keeps a section with a huge claimed size from dominating the
            // run; eos() can end the loop sooner.
            s->seek(0);
            for (size_t i = 0; i < 64 && !s->eos(); ++i) sum += s->UINT8_read();
        }
        EACH_OBJECT_IN_SLIST(s->reloc_list(), r, COFF_RELOC *) {
            sum += r->rtype();
            if (r->is_sym_rel() && r->sym()) sum += static_cast<unsigned char>(r->sym()->name()[0]);
        }
        EACH_OBJECT_IN_SLIST(s->lnno_entries(), l, COFF_LNNO *) {
            sum += static_cast<unsigned>(l->line_number());
            if (l->sym()) sum += static_cast<unsigned char>(l->sym()->name()[0]);
        }
    }
    for (SLIST::NODE *n = cf.symbol_table()->first_sym(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        sum += static_cast<unsigned char>(s->name()[0]) + s->value();
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    USER_MSG::reset_for_tests();
    const std::string &path = fuzz::input_file(data, size);
    // Each mode has its own guarded call, so an exit() in the first pass still lets the second
    // run.
    for (bool generic : {false, true})
        fuzz::guarded([&] {
            COFF_FILE cf(generic);
            // A nonzero result from read() still leads to the walk when the header magic is
            // nonzero, so partly read files are covered too.
            if (cf.read(path.c_str()) == 0 || cf.fh_magic() != 0) {
                // The volatile store keeps the optimizer from discarding the sum.
                volatile unsigned sink = walk(cf);
                (void)sink;
            }
        });
    return 0;
}
