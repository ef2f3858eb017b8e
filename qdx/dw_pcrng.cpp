// Address ranges of the debug information: what each kind spans, how moving and removing
// one edits its model, and the range lists of the entry, line and frame models.

#include "dw_pcrng.h"

#include "coff_fil.h"
#include "coff_scn.h"
#include "coff_sym.h"
#include "dw_info.h"
#include "dw_symbol.h"
#include "user_msg.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives entries, line sequences, line rows, frame descriptions and frame rows one common form as
// address ranges, so that a caller can sort, move or remove them without knowing the model behind
// each. The get_pc_ranges methods walk the models, create the ranges in a PCR_STORE that owns
// them, and link each range to those nested in it. A range holds a kind and a pointer into its
// model, and set and remove write straight through that pointer. Removal takes the nested ranges
// first and leaves the range void, after which further edits do nothing.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

uint32_t die_addr(const DW_DIE *d, uint16_t at, uint32_t dflt) {
    const DW_DIE_ATTR *a = d ? d->find_attr(at) : nullptr;
    return a ? a->value.address : dflt;
}

// Takes the pointer out of the vector without deleting the object, which callers still read
// afterwards. An item that is not in the vector is ignored.
template <typename T> void erase_item(std::vector<T *> &v, T *item) {
    auto it = std::find(v.begin(), v.end(), item);
    if (it != v.end()) v.erase(it);
}

void line_rows_changed(LINE_CU::LINE_SEQUENCE *s) {
    if (s && s->unit && s->unit->d_line) s->unit->d_line->rows_changed();
}

} // namespace

// The parent is kept because remove detaches the entry through it. A null entry returns before a
// kind is set, as null does in the other constructors.
DWARF_PCRNG::DWARF_PCRNG(DW_DIE *die, DW_DIE *parent) {
    if (!die) return;
    pcr_type = PCR_DIE;
    rval.die_info.die = die;
    rval.die_info.parent = parent;
}

DWARF_PCRNG::DWARF_PCRNG(LINE_CU::LINE_ENTRY *e) {
    if (!e) return;
    pcr_type = PCR_LINE;
    rval.line_entry = e;
}

DWARF_PCRNG::DWARF_PCRNG(LINE_CU::LINE_SEQUENCE *s) {
    if (!s) return;
    pcr_type = PCR_LSEQ;
    rval.line_seq = s;
}

DWARF_PCRNG::DWARF_PCRNG(DEBUG_FRAME::TABLE_ROW *r) {
    if (!r) return;
    pcr_type = PCR_CFI;
    rval.cfi = r;
}

DWARF_PCRNG::DWARF_PCRNG(DEBUG_FRAME::FDE *f) {
    if (!f) return;
    pcr_type = PCR_FDE;
    rval.fde = f;
}

uint32_t DWARF_PCRNG::startpc() const {
    switch (pcr_type) {
    case PCR_DIE: return die_addr(rval.die_info.die, DW_AT_low_pc, 0);
    case PCR_LSEQ: return rval.line_seq->start_addr;
    case PCR_LINE: return rval.line_entry->start_addr;
    case PCR_CFI: return rval.cfi->addr;
    case PCR_FDE: return rval.fde->initial_location;
    default: return 0;
    }
}

// The end is exclusive: a frame description at 0x100 with range 0x20 ends at 0x120. Line rows and
// frame rows are single addresses, so they end where they start, and so does an entry without a
// high pc.
uint32_t DWARF_PCRNG::endpc() const {
    switch (pcr_type) {
    case PCR_DIE: {
        const DW_DIE *d = rval.die_info.die;
        return die_addr(d, DW_AT_high_pc, die_addr(d, DW_AT_low_pc, 0));
    }
    case PCR_LSEQ: return rval.line_seq->end_addr;
    case PCR_LINE: return rval.line_entry->start_addr;
    case PCR_CFI: return rval.cfi->addr;
    case PCR_FDE: return rval.fde->initial_location + rval.fde->address_range;
    default: return 0;
    }
}

COFF_SECTION *DWARF_PCRNG::scn() const {
    switch (pcr_type) {
    case PCR_DIE: {
        const DW_DIE *d = rval.die_info.die;
        const DW_DIE_ATTR *lo = d->find_attr(DW_AT_low_pc);
        if (!lo) return nullptr;
        // The relocation's symbol is asked before the address, because sections of a relocatable
        // file can share the same addresses and a search by address could then pick the wrong one.
        if (lo->reloc && lo->reloc->is_sym_rel() && lo->reloc->sym()) return lo->reloc->sym()->scn();
        COFF_FILE *cf = d->d_info()->cfile();
        return cf ? cf->get_section(lo->value.address) : nullptr;
    }
    case PCR_LSEQ: return rval.line_seq->scn;
    case PCR_LINE: return rval.line_entry->seq ? rval.line_entry->seq->scn : nullptr;
    case PCR_CFI: return rval.cfi->scn;
    case PCR_FDE: return rval.fde->scn;
    default: return nullptr;
    }
}

// Moves the range in its model. For an entry, set(0x200, 0x10) writes low pc 0x200 and high pc
// 0x210. Nested ranges keep their addresses, so the caller has to move them as well.
void DWARF_PCRNG::set(uint32_t start, uint32_t sz) {
    if (pcr_type == PCR_VOID) return;
    const bool single = is_single_addr();
    // An extent shrunk to nothing is a removal. A single address has no extent to lose, so size 0
    // is the normal way to move it.
    if (!single && sz == 0) {
        remove();
        return;
    }
    const uint32_t end = start + sz;
    switch (pcr_type) {
    case PCR_DIE: {
        DW_DIE *d = rval.die_info.die;
        DW_DIE_ATTR *lo = d->find_attr(DW_AT_low_pc);
        if (!lo) break;
        lo->value.address = start;
        if (DW_DIE_ATTR *hi = d->find_attr(DW_AT_high_pc)) hi->value.address = end;
        // The index of globals is keyed by start address, so it has to learn that this entry has
        // moved.
        d->d_info()->globals_changed();
        break;
    }
    case PCR_LSEQ:
        rval.line_seq->start_addr = start;
        rval.line_seq->end_addr = end;
        line_rows_changed(rval.line_seq);
        break;
    case PCR_LINE:
        rval.line_entry->start_addr = start;
        line_rows_changed(rval.line_entry->seq);
        break;
    case PCR_CFI: rval.cfi->addr = start; break;
    case PCR_FDE:
        rval.fde->initial_location = start;
        rval.fde->address_range = sz;
        break;
    default: break;
    }
    // The start has already been written by now, but a single address has nowhere to store a size.
    // The dump is flushed first so that it appears ahead of the message.
    if (single && sz != 0) {
        dump(stdout);
        std::fflush(stdout);
        umsg().apperror(
            "turning an address placeholder into a range of addresses; DWARF debug information may "
            "be incorrect");
    }
}

void DWARF_PCRNG::remove() {
    if (pcr_type == PCR_VOID) return;
    // Nested ranges go first, while the objects they reach through are still attached. The list of
    // an entry holds its deeper descendants too, so one of them may be visited twice; the second
    // visit finds it void and returns.
    EACH_OBJECT_IN_SLIST(&child_ranges, c, DWARF_PCRNG *) c->remove();
    child_ranges.clear();
    switch (pcr_type) {
    case PCR_DIE: {
        DW_DIE *d = rval.die_info.die, *parent = rval.die_info.parent;
        if (!parent) return; // nothing to detach it from: the range stays
        // The entry is read again below, so remove_child must leave it allocated.
        parent->remove_child(d);
        // A global of the unit leaves the unit's list with its entry.
        INFO_CU *cu = d->info_cu();
        // This form of the loop takes the next node ahead of time, since the current one may be
        // erased.
        EACH_ITEM_IN_SLIST_FOR_RM(&cu->globals, n, nx) {
            if (SLIST_ITEM(n, DWARF_SYMBOL *)->die == d) cu->globals.erase(n);
        }
        d->d_info()->globals_changed();
        break;
    }
    case PCR_LSEQ: {
        LINE_CU::LINE_SEQUENCE *s = rval.line_seq;
        if (s->parent) erase_item(*s->parent, s);
        line_rows_changed(s);
        break;
    }
    case PCR_LINE: {
        LINE_CU::LINE_ENTRY *e = rval.line_entry;
        if (e->seq) erase_item(e->seq->line_entries, e);
        line_rows_changed(e->seq);
        break;
    }
    case PCR_CFI: {
        DEBUG_FRAME::TABLE_ROW *r = rval.cfi;
        if (r->fde && r->fde->owner) r->fde->owner->erase_row(r->fde, r);
        break;
    }
    case PCR_FDE:
        if (rval.fde->owner) rval.fde->owner->erase_fde(rval.fde);
        break;
    default: break;
    }
    // Voiding the range drops the pointer into the model and turns later calls of set and remove
    // into no-ops.
    rval = {};
    pcr_type = PCR_VOID;
}

const char *DWARF_PCRNG::kind_name(int kind) {
    // The names are indexed by kind, so their order must follow the PCR_ constants.
    static const char *const names[] = {"VOID ENTRY",       "DIE",      "LINE ENTRY SEQUENCE", "LINE ENTRY",
                                        "CALL FRAME INSTR", "FDE ENTRY"};
    return kind >= PCR_VOID && kind <= PCR_FDE ? names[kind] : "UNKNOWN";
}

void DWARF_PCRNG::dump(FILE *f) const {
    const COFF_SECTION *s = scn();
    std::fprintf(f, "0x%08lx 0x%08lx 0x%08lx %-20s %-20s\n", static_cast<unsigned long>(startpc()),
                 static_cast<unsigned long>(endpc()), static_cast<unsigned long>(size()), kind_name(pcr_type),
                 s ? s->name() : "");
}

// Orders by section name, then by start address; if either range has no section, the address alone
// decides. The addresses are compared and not subtracted, because a 32-bit unsigned difference
// need not fit an int.
int DWARF_PCRNG::cmp(const void *a, const void *b) {
    auto *x = static_cast<const DWARF_PCRNG *>(a), *y = static_cast<const DWARF_PCRNG *>(b);
    const COFF_SECTION *sx = x->scn(), *sy = y->scn();
    if (sx && sy) {
        int r = std::strcmp(sx->name(), sy->name());
        if (r) return r;
    }
    const uint32_t ax = x->startpc(), ay = y->startpc();
    return ax < ay ? -1 : ax > ay ? 1 : 0;
}

// ---- the models' range lists ----

PCR_STORE::~PCR_STORE() {
    // The lists hand out plain pointers to these ranges, so none of them may be used once the
    // store is gone.
    for (DWARF_PCRNG *r : ranges) delete r;
}

DWARF_PCRNG *PCR_STORE::keep(DWARF_PCRNG *r) {
    ranges.push_back(r);
    return r;
}

// Appends this entry's range and then those below it, parents before children. An entry without a
// low pc gets no range, yet its descendants still pass through to the nearest enclosing entry that
// has one.
void DW_DIE::get_pc_ranges(SLIST *range_list, DW_DIE *parent, PCR_STORE &store) {
    DWARF_PCRNG *mine = nullptr;
    if (find_attr(DW_AT_low_pc)) {
        mine = store.keep(new DWARF_PCRNG(this, parent));
        range_list->append(mine);
    }
    SLIST nested;
    for (DW_DIE *c = child; c; c = c->sibling) c->get_pc_ranges(&nested, this, store);
    EACH_ITEM_IN_SLIST(&nested, n) {
        if (mine) mine->child_ranges.append(n->item);
        range_list->append(n->item);
    }
}

void DEBUG_INFO::get_pc_ranges(SLIST *range_list) {
    for (INFO_CU *cu : culist) {
        if (!cu->die_tree) continue;
        // The compile-unit entries and what they hold; the root itself has no address.
        for (DW_DIE *top = cu->die_tree->child; top; top = top->sibling)
            top->get_pc_ranges(range_list, cu->die_tree, pc_ranges);
    }
}

void DEBUG_LINE::get_pc_ranges(SLIST *list) {
    for (LINE_CU *cu : culist)
        for (LINE_CU::LINE_SEQUENCE *s : cu->line_sequences) {
            DWARF_PCRNG *sr = pc_ranges.keep(new DWARF_PCRNG(s));
            list->append(sr);
            for (LINE_CU::LINE_ENTRY *e : s->line_entries) {
                DWARF_PCRNG *er = pc_ranges.keep(new DWARF_PCRNG(e));
                sr->child_ranges.append(er);
                list->append(er);
            }
        }
}

// The ranges point at the rows inside the table itself. It is a linked list, so removing one row
// leaves the pointers to the others valid.
void DEBUG_FRAME::get_pc_ranges(SLIST *list) {
    for (FDE *f : fde_list) {
        DWARF_PCRNG *fr = pc_ranges.keep(new DWARF_PCRNG(f));
        list->append(fr);
        for (TABLE_ROW &r : f->table) {
            DWARF_PCRNG *rr = pc_ranges.keep(new DWARF_PCRNG(&r));
            fr->child_ranges.append(rr);
            list->append(rr);
        }
    }
}

void DEBUG_FRAME::erase_fde(FDE *f) {
    auto it = std::find(fde_list.begin(), fde_list.end(), f);
    if (it != fde_list.end()) fde_list.erase(it);
}

void DEBUG_FRAME::erase_row(FDE *f, const TABLE_ROW *r) {
    // Rows are matched by address, not content, as two rows may hold equal values.
    auto it = std::find_if(f->table.begin(), f->table.end(), [r](const TABLE_ROW &x) { return &x == r; });
    // The row is moved to removed_rows and not destroyed, so pointers to it stay valid.
    if (it != f->table.end()) removed_rows.splice(removed_rows.end(), f->table, it);
}
