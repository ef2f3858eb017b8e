// Queries over a function's entries: the functions its branch sites call and the size of
// its stack frame.

#include "dw_info.h"

#include "user_msg.h"

#include <cstring>

namespace {

USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

int name_cmp(const void *a, const void *b) {
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// Written as it stands, two percent signs: the name of no function.
const char indirect_call[] = "%%INDIRECT_CALL";

bool is_string(const DW_DIE_ATTR *a) { return a && (a->form == DW_FORM_string || a->form == DW_FORM_strp); }

// The first function (or assembly range) among the unit's children that starts at addr.
const DW_DIE *function_at(const DW_DIE *cu, uint32_t addr, bool asm_too) {
    for (const DW_DIE *c = cu->child; c; c = c->sibling) {
        if (c->tag != DW_TAG_subprogram && !(asm_too && c->tag == DW_TAG_asm_range)) continue;
        const DW_DIE_ATTR *lo = c->find_attr(DW_AT_low_pc);
        if (lo && lo->value.address == addr) return c;
    }
    return nullptr;
}

} // namespace

void DW_DIE::get_callee_list(SLIST *callee_list) const {
    if (!callee_list) return;
    if (!callee_list->is_cmp_func(name_cmp)) callee_list->set_cmp_func(name_cmp);
    for (const DW_DIE *d = this; d; d = d->sibling) {
        if (d->tag == DW_TAG_branch) {
            if (d->find_attr(DW_AT_call)) {
                const DW_DIE_ATTR *n = d->find_attr(DW_AT_name);
                if (is_string(n) && n->value.strval && !callee_list->find(n->value.strval)) {
                    callee_list->append(const_cast<char *>(n->value.strval));
                    callee_list->sort();
                }
            } else if (d->find_attr(DW_AT_indirect)) {
                callee_list->append(const_cast<char *>(indirect_call));
            }
        } else if (d->tag == DW_TAG_lexical_block && d->child) {
            d->child->get_callee_list(callee_list);
        }
    }
}

void DW_DIE::get_callee_list(uint32_t addr, SLIST *callee_list) const {
    const DW_DIE *f = function_at(this, addr, true);
    if (f && f->child) f->child->get_callee_list(callee_list);
}

bool DW_DIE::max_stack_size(uint32_t addr, uint32_t *stk_sz) const {
    const DW_DIE *f = function_at(this, addr, false);
    const DW_DIE_ATTR *fb = f ? f->find_attr(DW_AT_frame_base) : nullptr;
    // A frame base that is no expression (a location-list offset) says nothing here; the
    // caller asks the frame information instead.
    if (!fb || !fb->is_block()) {
        if (stk_sz) *stk_sz = 0;
        return false;
    }
    const DW_BLOCK *b = fb->value.block;
    DW_CURSOR c(b->data, b->data ? b->length : 0, d_info()->big_endian());
    const uint8_t op = c.u8();
    if (c.bad() || op < DW_OP_breg0 || op > DW_OP_bregx)
        umsg().die("DW_DIE::max_stack_size", "invalid frame base location description");
    if (op == DW_OP_bregx) c.uleb();
    const int32_t off = c.sleb();
    if (c.bad()) umsg().die("DW_DIE::max_stack_size", "invalid frame base location description");
    if (stk_sz) *stk_sz = off < 0 ? 0u - static_cast<uint32_t>(off) : static_cast<uint32_t>(off);
    return true;
}

void DEBUG_INFO::get_callee_list(uint32_t addr, COFF_SECTION *scn, SLIST *callee_list) {
    if (INFO_CU *cu = get_compile_unit(addr, scn)) cu->cu_die()->get_callee_list(addr, callee_list);
}

bool DEBUG_INFO::max_stack_size(uint32_t addr, COFF_SECTION *scn, uint32_t *stk_sz) {
    INFO_CU *cu = get_compile_unit(addr, scn);
    if (!cu) {
        if (stk_sz) *stk_sz = 0;
        return false;
    }
    return cu->cu_die()->max_stack_size(addr, stk_sz);
}
