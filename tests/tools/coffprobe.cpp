// coffprobe: lists a VQ-COFF file as the COFF model reads it.
//
//   coffprobe [--dsp|--generic] list FILE         header, sections, relocations, line numbers, symbols
//   coffprobe [--dsp|--generic] roundtrip IN OUT  read IN, write OUT, list what OUT reads back as
//   coffprobe [--dsp|--generic] at OFFSET FILE    list a file whose header starts at OFFSET
//   coffprobe [--dsp|--generic] text|xml FILE     the model's own text or XML dump
//   coffprobe tags csv|latex                      the documentation of the COFF XML vocabulary
//
// The listing leaves out what a rewrite legitimately changes (time stamp, file offsets).
#include "coff_fil.h"
#include "xmlgen.h"

#include <cstdlib>
#include <cstring>

namespace {

void list(COFF_FILE &cf) {
    printf("header magic 0x%04x nscns %d opthdr %d flags 0x%04x target 0x%04x\n", cf.fh_magic(),
           cf.fh_nscns(), cf.fh_opthdr(), cf.fh_flags(), cf.fh_target_id());
    printf("swapped %d\n", cf.is_byte_swapped() ? 1 : 0);
    if (cf.fh_opthdr() == AOUTSZ)
        printf("opt magic 0x%04x vstamp %d tsize 0x%x dsize 0x%x bsize 0x%x entry 0x%08x text 0x%08x data "
               "0x%08x\n",
               static_cast<uint16_t>(cf.ofh_magic()), cf.ofh_vstamp(), static_cast<uint32_t>(cf.ofh_tsize()),
               static_cast<uint32_t>(cf.ofh_dsize()), static_cast<uint32_t>(cf.ofh_bsize()),
               static_cast<uint32_t>(cf.ofh_entrypt()), static_cast<uint32_t>(cf.ofh_text_start()),
               static_cast<uint32_t>(cf.ofh_data_start()));
    SLIST sections;
    cf.get_sections(&sections);
    int no = 0;
    EACH_OBJECT_IN_SLIST(&sections, s, COFF_SECTION *) {
        unsigned char *data = s->raw_data();
        printf(
            "section %d %s paddr 0x%08x vaddr 0x%08x size 0x%zx octets 0x%zx flags 0x%05x mwidth %d page %d "
            "nreloc %u nlnno %u\n",
            ++no, s->name(), static_cast<uint32_t>(s->sh_paddr()), static_cast<uint32_t>(s->sh_vaddr()),
            s->size_in_words(), s->size_in_octets(), s->sh_flags(), s->sh_mwidth(), s->sh_page(),
            s->sh_nreloc(), s->sh_nlnno());
        if (data && s->size_in_octets()) {
            printf("  data ");
            s->seek(0);
            for (size_t i = 0; i < 16 && !s->eos(); ++i) printf("%02x", s->UINT8_read());
            printf("\n");
        }
        EACH_OBJECT_IN_SLIST(s->reloc_list(), r, COFF_RELOC *) {
            printf("  reloc 0x%08x 0x%04x ", static_cast<uint32_t>(r->vaddr()), r->rtype());
            if (r->is_sym_rel())
                printf("sym %s disp %d\n", r->sym() ? r->sym()->name() : "-", r->disp());
            else if (r->is_fld_rel())
                printf("field %d %d %d\n", r->offset(), r->fieldsz(), r->wordsz());
            else
                printf("value 0x%08x\n", r->value());
        }
        EACH_OBJECT_IN_SLIST(s->lnno_entries(), l, COFF_LNNO *) {
            if (l->line_number() == 0)
                printf("  lnno func %s\n", l->sym() ? l->sym()->name() : "-");
            else
                printf("  lnno line %d addr 0x%08x\n", l->line_number(), l->paddr());
        }
    }
    COFF_SYMBOL_TABLE *t = cf.symbol_table();
    for (SLIST::NODE *n = t->first_sym(); n; n = n->next) {
        auto *s = static_cast<COFF_SYMBOL *>(n->item);
        printf("symbol %d %s value 0x%08x scnum %d type 0x%04x class %d aux %d\n", s->index(), s->name(),
               s->value(), s->entry().n_scnum, s->stype(), s->sclass(), s->has_aux() ? 1 : 0);
    }
}

// Read errors found while listing (tables are read on first use) fail the run too.
int status(const COFF_FILE &cf, int read_result) {
    return read_result != 0 || cf.read_error_count() != 0 ? 1 : 0;
}

int usage() {
    fprintf(stderr,
            "usage: coffprobe [--dsp|--generic] list FILE | roundtrip IN OUT | at OFFSET FILE | text FILE |"
            " xml FILE | tags csv|latex\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    int a = 1;
    bool generic = false;
    if (a < argc && strcmp(argv[a], "--dsp") == 0) {
        COFF_FILE::set_target(MAGIC_DZV, "QL300DZVx");
        ++a;
    } else if (a < argc && strcmp(argv[a], "--generic") == 0) {
        generic = true;
        ++a;
    }
    if (a + 1 >= argc) return usage();
    const char *cmd = argv[a];
    if (strcmp(cmd, "list") == 0 && a + 2 == argc) {
        COFF_FILE cf(generic);
        int r = cf.read(argv[a + 1]);
        if (cf.fh_magic() == 0) return 1;
        list(cf); // also after read errors: what could be read is listed
        return status(cf, r);
    }
    if (strcmp(cmd, "roundtrip") == 0 && a + 3 == argc) {
        {
            COFF_FILE in(generic);
            if (in.read(argv[a + 1]) != 0) return 1;
            in.symbol_table()->first_sym(); // symbols are read on first use: no copy of damaged ones
            if (in.read_error_count() != 0 || in.write(argv[a + 2]) != 0) return 1;
        }
        COFF_FILE out(generic);
        if (out.read(argv[a + 2]) != 0) return 1;
        list(out);
        return status(out, 0);
    }
    if ((strcmp(cmd, "text") == 0 || strcmp(cmd, "xml") == 0) && a + 2 == argc) {
        COFF_FILE cf(generic);
        int r = cf.read(argv[a + 1]);
        if (cmd[0] == 't') {
            cf.dump(stdout); // a file that is no COFF file ends here, with status 1
        } else {
            if (cf.fh_magic() == 0) return 1;
            XMLGEN x(stdout);
            cf.dump_xml(x);
        }
        return status(cf, r);
    }
    if (strcmp(cmd, "tags") == 0 && a + 2 == argc) {
        XMLTAG::DOC_FORMAT fmt;
        if (strcmp(argv[a + 1], "csv") == 0)
            fmt = XMLTAG::DF_CSV;
        else if (strcmp(argv[a + 1], "latex") == 0)
            fmt = XMLTAG::DF_LATEX;
        else
            return usage();
        SLIST tags;
        COFF_FILE::get_xml_tags(&tags);
        tags.set_cmp_func(XMLTAG::cmp);
        tags.sort();
        EACH_OBJECT_IN_SLIST(&tags, t, XMLTAG *) t->dump_docs(stdout, fmt);
        return 0;
    }
    if (strcmp(cmd, "at") == 0 && a + 3 == argc) {
        FILE *f = fopen(argv[a + 2], "rb");
        if (!f || fseek(f, strtol(argv[a + 1], nullptr, 0), SEEK_SET) != 0) return 1;
        COFF_FILE cf(generic);
        if (cf.read(f) != 0) return 1;
        list(cf);
        fclose(f);
        return status(cf, 0);
    }
    return usage();
}
