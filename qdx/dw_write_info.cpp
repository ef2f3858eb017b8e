// Writing .debug_info: attribute values by form, entry offsets, shared abbreviation codes,
// and the finalizing steps that make the in-memory trees writable.

#include "coff_fil.h"
#include "coff_format.h"
#include "coff_scn.h"
#include "dw_info.h"
#include "dw_line.h"
#include "dw_write.h"
#include "tp_pkg.h"
#include "user_msg.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// Turns the in-memory unit trees into the bytes of .debug_info and its abbreviation table, in two
// phases. finalize() settles the trees: with a type package it merges globals and builds type
// entries, then it refreshes unit attributes and fixes reference forms, abbreviation codes and
// offsets in that order. write() is accepted only after that; it emits a header for each unit and
// walks its tree, copying relocations on request. Both phases must agree to the byte, so an
// entry's position is compared with its computed offset before it is written.
USER_MSG &umsg() { return *USER_MSG::get_umsg_obj(); }

// The producer text of written units, fixed for this build.
constexpr const char *producer_text =
    "QL600 ARM C I/O QORN Loader   Version 0.01 Unix dev-1 build 1 (build 20261215) debug information writer";

// In-memory references are written as section offsets.
uint8_t written_form(uint8_t f) {
    // The abbreviation is declared before resolve_output_refs turns these three into
    // DW_FORM_ref_addr, so it has to name the later form already.
    if (f == DW_FORM_type_ref || f == DW_FORM_die_ref || f == DW_FORM_mfunc_ref) return DW_FORM_ref_addr;
    return f;
}

// These forms count from the start of their own unit, so a caller adds the unit's offset to get a
// section offset; DW_FORM_ref_addr needs no such step.
bool unit_relative(uint8_t f) {
    return f == DW_FORM_ref1 || f == DW_FORM_ref2 || f == DW_FORM_ref4 || f == DW_FORM_ref8 ||
           f == DW_FORM_ref_udata;
}

// Asks the representative, as TypeWriter does when it leaves these kinds out, so that no reference
// survives to a type that die_table will not hold.
bool no_entry_kind(const TYPE *t) {
    const TYPE *r = t->get_equiv();
    return r->kind() == TYPE::tpk_void || r->kind() == TYPE::tpk_fxtpt;
}

// Visits an entry before its children and reads the links after the callback, so a callback may
// change attributes but must not unlink the entry it is given.
template <class F> void each_die(DW_DIE *d, F &&f) {
    f(d);
    for (DW_DIE *c = d->child; c; c = c->sibling) each_die(c, f);
}

} // namespace

// ---- attributes and entries ----

void DW_DIE_ATTR::write(COFF_SECTION *s, bool gen_reloc) {
    uint32_t p = dw_pos(s);
    switch (form) {
    case DW_FORM_addr:
    case DW_FORM_data4:
    case DW_FORM_ref_addr:
    case DW_FORM_ref4: s->UINT32_write(value.constant); break;
    case DW_FORM_data2:
    case DW_FORM_ref2: s->UINT16_write(static_cast<uint16_t>(value.constant)); break;
    case DW_FORM_data1:
    case DW_FORM_ref1: s->UINT8_write(static_cast<uint8_t>(value.constant)); break;
    case DW_FORM_flag: s->UINT8_write(value.flag); break;
    case DW_FORM_data8:
    case DW_FORM_ref8: {
        // All eight bytes, in the section's byte order.
        bool big = s->is_big_e();
        // With high = 1 and constant = 2, a big-endian section gets 1 then 2 and a little-endian
        // one gets 2 then 1; each half is ordered by UINT32_write.
        s->UINT32_write(big ? high : value.constant);
        s->UINT32_write(big ? value.constant : high);
        break;
    }
    case DW_FORM_string:
    case DW_FORM_strp: s->string_write(value.strval ? value.strval : ""); break;
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block: {
        // A null block is written as length 0 with no data, so the value still takes the space of
        // its length field.
        uint32_t n = value.block ? value.block->length : 0;
        if (form == DW_FORM_block1)
            s->UINT8_write(static_cast<uint8_t>(n));
        else if (form == DW_FORM_block2)
            s->UINT16_write(static_cast<uint16_t>(n));
        else if (form == DW_FORM_block4)
            s->UINT32_write(n);
        else
            s->ULEB128_write(n);
        if (n) s->write(value.block->data, n);
        break;
    }
    case DW_FORM_sdata: s->SLEB128_write(static_cast<int32_t>(value.constant)); break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata: s->ULEB128_write(value.constant); break;
    default: s->UINT32_write(0); break; // a symbol reference has no written value
    }
    if (!gen_reloc) return;
    // A section offset changes when sections are combined, so a resolved reference gets a
    // relocation even if it came without one. It lives in the entry's zone and stays attached to
    // the attribute.
    if (form == DW_FORM_ref_addr && !reloc && pdie) {
        reloc = new (pdie->memz().alloc(sizeof(COFF_RELOC))) COFF_RELOC();
        reloc->set_rtype(R_RELLONG);
    }
    // needs_reloc gets p by address, and the relocation is placed at whatever p holds after the
    // call, which need not be the first byte of the value.
    if (reloc && needs_reloc(&p)) dw_copy_reloc(s, reloc, p);
}

// Assigns offsets in the order write_die_tree emits bytes and returns the first free one. An entry
// of 5 bytes at 11 with one childless child of 3 bytes puts the child at 16 and returns 20: 19
// plus one byte for the zero that ends the child list. The root takes no bytes itself.
uint32_t DW_DIE::calculate_die_refs(uint32_t pos) {
    if (tag != DW_TAG_root) {
        die_ref = pos;
        d_info()->register_die(pos, this);
        pos += size();
    }
    for (DW_DIE *c = child; c; c = c->sibling) pos = c->calculate_die_refs(pos);
    if (child && tag != DW_TAG_root) ++pos;
    return pos;
}

void DW_DIE::write_die_tree(COFF_SECTION *s) {
    if (tag == DW_TAG_root) {
        for (DW_DIE *c = child; c; c = c->sibling) c->write_die_tree(s);
        return;
    }
    uint32_t at = dw_pos(s);
    // A mismatch means that a size or an abbreviation code changed after the offsets were fixed,
    // or that the section was not empty at the start. References already hold the computed
    // offsets, so writing stops here.
    if (at != die_ref) {
        umsg().apperror("die_ref (%08x) does not match section position (%08x)", die_ref, at);
        dump_one_die(stderr, 0);
        umsg().fatal("cannot continue; aborting");
    }
    bool relocs = d_info()->gen_relocs;
    s->ULEB128_write(abbrev_code);
    for (uint32_t i = 0; i < attr_count; ++i) attrs[i].write(s, relocs);
    for (DW_DIE *c = child; c; c = c->sibling) c->write_die_tree(s);
    if (child) s->ULEB128_write(0);
    if (relocs && tag == DW_TAG_subprogram && !find_attr(DW_AT_declaration) && subp_range) {
        if (subp_range->rm_obj) dw_copy_reloc(s, subp_range->rm_obj, at);
        // The range can be set only now, because it spans the whole entry with its children and
        // their terminator.
        if (subp_range->rm_range) dw_copy_reloc(s, subp_range->rm_range, at)->set_value(dw_pos(s) - at);
    }
}

void DW_DIE::gen_abbrev_decls(ABBREV_TABLE *t) {
    if (tag != DW_TAG_root) {
        ABBREV_DECL *d = t->get_decl_template();
        d->tag = tag;
        d->has_children = child != nullptr;
        // Sorting in place lets entries that differ only in attribute order share one declaration,
        // and makes write_die_tree emit the values in the declared order. Pointers into attrs
        // taken before this may now show another attribute.
        std::stable_sort(attrs, attrs + attr_count,
                         [](const DW_DIE_ATTR &a, const DW_DIE_ATTR &b) { return a.type < b.type; });
        for (uint32_t i = 0; i < attr_count; ++i)
            d->add_attribute(attrs[i].type, written_form(attrs[i].form));
        abbrev_code = t->add_decl_template(true);
        decl_children = child != nullptr;
    }
    for (DW_DIE *c = child; c; c = c->sibling) c->gen_abbrev_decls(t);
}

void DW_DIE::update_cu_attributes() {
    if (tag != DW_TAG_compile_unit)
        umsg().die("DW_DIE::set_producer_attribute", "expecting compile unit tag");
    DEBUG_INFO *di = d_info();
    // The old attribute goes first, so that a repeated call leaves no second copy and no stale
    // relocation.
    del_attr(DW_AT_stmt_list);
    if (LINE_CU *lu = info_cu_m->line_cu) {
        DW_DIE_ATTR *a = add_default_attribute(DW_AT_stmt_list, lu->scn_offset());
        if (di->line_scn) {
            a->reloc = new (memz().alloc(sizeof(COFF_RELOC))) COFF_RELOC();
            a->reloc->set_rtype(R_RELLONG);
            a->reloc->set_sym(di->line_scn->sym());
        }
    }
    del_attr(DW_AT_producer);
    add_default_attribute(DW_AT_producer, producer_text);
}

DW_DIE *DW_DIE::import_reg_table(INFO_CU *cu) {
    MZONE &z = cu->d_info->zone();
    auto *root = new (z.alloc(sizeof(DW_DIE))) DW_DIE(cu);
    root->tag = DW_TAG_root;
    for (const auto &[num, name] : cu->reg_table) {
        auto *r = new (z.alloc(sizeof(DW_DIE))) DW_DIE(cu);
        r->tag = DW_TAG_assign_register;
        r->add_default_attribute(DW_AT_name, name ? name : "");
        DW_DIE_ATTR *loc = r->add_default_attribute(DW_AT_location);
        // Registers 0 to 31 have one-byte opcodes, so 3 becomes DW_OP_reg0 + 3; another number,
        // such as 40, needs DW_OP_regx with an operand.
        if (num >= 0 && num <= 31)
            loc->add_data(static_cast<uint8_t>(DW_OP_reg0 + num));
        else
            loc->add_data(DW_OP_regx, static_cast<uint32_t>(num));
        root->add_child(r);
    }
    return root;
}

// ---- the section ----

uint32_t DEBUG_INFO::size() const {
    if (!finalized)
        umsg().die("DEBUG_INFO::size", "you must finialize the DEBUG_INFO object before we know its size");
    uint32_t n = 0;
    for (INFO_CU *cu : culist) n += cu->size();
    return n;
}

uint32_t DEBUG_INFO::size_abbrev() const {
    if (!finalized)
        umsg().die("DEBUG_INFO::size_abbrev",
                   "you must finialize the DEBUG_INFO object before we know its size");
    return abbrev_table->size();
}

void DEBUG_INFO::gen_abbrev_table() {
    abbrev_table = std::make_unique<ABBREV_TABLE>();
    for (INFO_CU *cu : culist) cu->die_tree->gen_abbrev_decls(abbrev_table.get());
    abbrev_table->build_decl_map();
}

// References are made writable before codes and offsets are fixed: a sibling link is
// dropped (the written tree has other siblings), and a reference by old offset becomes a
// link to its entry while that entry is still in the trees; otherwise it is dropped.
void DEBUG_INFO::prepare_output_forms() {
    // find_die can still return an entry that resolve_extrefs has unlinked, so membership in the
    // present trees is tested separately.
    std::unordered_set<const DW_DIE *> live;
    for (INFO_CU *cu : culist) each_die(cu->die_tree, [&live](DW_DIE *d) { live.insert(d); });
    for (INFO_CU *cu : culist)
        each_die(cu->die_tree, [&](DW_DIE *d) {
            d->del_attr(DW_AT_sibling);
            for (uint32_t i = 0; i < d->attr_count;) {
                DW_DIE_ATTR &a = d->attrs[i];
                // void (and any kind without an entry) is written as no type at all
                if (a.form == DW_FORM_type_ref && (!a.value.type_ref || no_entry_kind(a.value.type_ref))) {
                    // The index stays put after a removal, because the next attribute is then at
                    // this position.
                    d->remove_attribute(&a);
                    continue;
                }
                if (!unit_relative(a.form) && a.form != DW_FORM_ref_addr) {
                    ++i;
                    continue;
                }
                // For a unit at 0x100, a DW_FORM_ref4 value of 0x2c means the entry at 0x12c. This
                // needs the offsets as read, so it must run before dieref_table is cleared and
                // before write() replaces cu->offset.
                uint32_t old = unit_relative(a.form) ? cu->offset + a.value.reference : a.value.reference;
                DW_DIE *target = find_die(old);
                if (target && live.count(target) && target->tag != DW_TAG_root) {
                    a.form = DW_FORM_die_ref;
                    a.value.die_ref = target;
                    // The old relocation belonged to the old value; write() makes a new one when
                    // the attribute has none.
                    a.reloc = nullptr;
                    ++i;
                    continue;
                }
                umsg().warning(1,
                               "reference %s of the entry at offset 0x%08x of .debug_info to offset 0x%08x "
                               "has no entry in the written tree; attribute dropped",
                               dw_attr_name(a.type), d->die_ref, old);
                d->remove_attribute(&a);
            }
        });
}

// All type entries go into the first unit's tree. Other units can still refer to them, since type
// references are written as section offsets and not as unit offsets.
void DEBUG_INFO::import_type_info() {
    if (culist.empty()) return;
    INFO_CU *first = culist.front();
    DW_DIE *types = DW_DIE::tp_import(first);
    first->die_tree->inherit_children(types);
}

// Globals are merged before types are marked, so a type used just by a dropped duplicate is not
// marked, and marking comes before the import, which starts from the marked types.
void DEBUG_INFO::gen_type_info(bool type_check) {
    for (INFO_CU *cu : culist)
        for (DW_DIE *d = cu->die_tree->child; d; d = d->sibling)
            if (d->tag == DW_TAG_compile_unit) d->resolve_extrefs(type_check);
    glob_sym_table.clear();
    for (INFO_CU *cu : culist) cu->die_tree->mark_refd_types();
    import_type_info();
    globals_changed();
}

void DEBUG_INFO::finalize(bool type_check) {
    if (culist.empty()) umsg().die("DEBUG_INFO::finalize", "no compile units");
    if (type_pkg_) gen_type_info(type_check);
    for (INFO_CU *cu : culist) {
        DW_DIE *cud = cu->cu_die();
        if (!cu->reg_table.empty()) {
            DW_DIE *regs = DW_DIE::import_reg_table(cu);
            cud->purge_reg_table();
            cud->inherit_children(regs);
        }
        cud->update_cu_attributes();
    }
    // Forms first, then the shared codes, then offsets, then the values: every entry's
    // offset is computed with the code it is written with.
    prepare_output_forms();
    gen_abbrev_table();
    // From here on the table is filled with new offsets by calculate_die_refs; the old ones were
    // last needed in prepare_output_forms.
    dieref_table.clear();
    uint32_t offset = DW_CUHSZ;
    for (INFO_CU *cu : culist) offset = cu->die_tree->calculate_die_refs(offset) + DW_CUHSZ;
    for (INFO_CU *cu : culist) cu->die_tree->resolve_output_refs();
    die_table.clear();
    for (INFO_CU *cu : culist) cu->die_tree->error_check_die_tree(true);
    finalized = true;
}

void DEBUG_INFO::write(COFF_SECTION *iscn, COFF_SECTION *ascn, bool needs_reloc) {
    if (!finalized)
        umsg().die("DEBUG_INFO::write", "you must finialize the DEBUG_INFO object before we can write it");
    abbrev_table->write(ascn);
    info_scn = iscn;
    gen_relocs = needs_reloc;
    for (INFO_CU *cu : culist) {
        uint32_t at = dw_pos(iscn);
        cu->offset = at;
        if (needs_reloc && cu->rm_dwarf_length) dw_copy_reloc(iscn, cu->rm_dwarf_length, at)->set_value(4);
        // The length field does not count its own 4 bytes: a unit of 31 bytes stores 27.
        cu->length = cu->size() - 4;
        iscn->UINT32_write(cu->length);
        iscn->UINT16_write(cu->version);
        uint32_t abbrev_at = dw_pos(iscn);
        // Every unit uses the one shared table, so the offset is 0 and the relocation against the
        // abbreviation section's symbol supplies the rest.
        iscn->UINT32_write(0);
        iscn->UINT8_write(DW_ADDR_SIZE);
        if (needs_reloc) dw_new_reloc(iscn, abbrev_at, R_RELLONG, 0, ascn->sym());
        cu->die_tree->write_die_tree(iscn);
    }
    info_scn = nullptr;
}
