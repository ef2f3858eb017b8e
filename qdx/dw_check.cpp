// Consistency checks of entries against the supported subset: level-1 warnings only.

#include "dw_info.h"

#include "user_msg.h"

namespace {

// Passes v even for a fmt with no conversion, where printf-style formatting ignores the surplus
// argument. A message that needs a string calls warning() directly, because v is an unsigned.
void warn(const char *fmt, unsigned v = 0) { USER_MSG::get_umsg_obj()->warning(1, fmt, v); }

// The default case accepts a whole inclusive range of tag values, so it depends on the numeric
// order of the enumerators from DW_TAG_far_type to DW_TAG_asm_range.
bool supported_tag(uint16_t t) {
    switch (t) {
    case DW_TAG_array_type:
    case DW_TAG_class_type:
    case DW_TAG_enumeration_type:
    case DW_TAG_formal_parameter:
    case DW_TAG_label:
    case DW_TAG_lexical_block:
    case DW_TAG_member:
    case DW_TAG_pointer_type:
    case DW_TAG_reference_type:
    case DW_TAG_compile_unit:
    case DW_TAG_structure_type:
    case DW_TAG_subroutine_type:
    case DW_TAG_typedef:
    case DW_TAG_union_type:
    case DW_TAG_unspecified_parameters:
    case DW_TAG_inheritance:
    case DW_TAG_ptr_to_member_type:
    case DW_TAG_subrange_type:
    case DW_TAG_base_type:
    case DW_TAG_const_type:
    case DW_TAG_constant:
    case DW_TAG_enumerator:
    case DW_TAG_friend:
    case DW_TAG_packed_type:
    case DW_TAG_subprogram:
    case DW_TAG_variable:
    case DW_TAG_volatile_type:
    case DW_TAG_root: return true;
    default: return t >= DW_TAG_far_type && t <= DW_TAG_asm_range;
    }
}

// Shares no listed tag with supported_tag. report_tag uses it to tell a known but unsupported tag
// from an unrecognized one.
bool dwarf2_tag(uint16_t t) {
    switch (t) {
    case DW_TAG_entry_point:
    case DW_TAG_imported_declaration:
    case DW_TAG_string_type:
    case DW_TAG_variant:
    case DW_TAG_common_block:
    case DW_TAG_common_inclusion:
    case DW_TAG_inlined_subroutine:
    case DW_TAG_module:
    case DW_TAG_set_type:
    case DW_TAG_with_stmt:
    case DW_TAG_access_declaration:
    case DW_TAG_catch_block:
    case DW_TAG_file_type:
    case DW_TAG_namelist:
    case DW_TAG_namelist_item:
    case DW_TAG_template_type_param:
    case DW_TAG_template_value_param:
    case DW_TAG_thrown_type:
    case DW_TAG_try_block:
    case DW_TAG_variant_part: return true;
    default: return false;
    }
}

} // namespace

// A tag outside dwarf2_tag gives false here too, so false does not mean that the tag is supported.
bool dw_unmodelled_tag(uint16_t tag) {
    // The type tags among them still become (void) types; references reach them.
    return dwarf2_tag(tag) && tag != DW_TAG_string_type && tag != DW_TAG_set_type &&
           tag != DW_TAG_file_type && tag != DW_TAG_thrown_type;
}

void DW_DIE::report_tag() const {
    if (supported_tag(tag)) return;
    // One message per tag and file: a program repeats the same few tags by the hundred.
    DEBUG_INFO *di = info_cu_m ? d_info() : nullptr;
    // insert().second is false once the tag is in the set, which ends the repeat silently. An
    // entry without a unit has no set to consult, so it reports every time.
    if (di && !di->tags_reported.insert(tag).second) return;
    if (dw_unmodelled_tag(tag))
        USER_MSG::get_umsg_obj()->warning(
            1, "unsupported tag 0x%x (%s): its entries are skipped with their children", tag,
            dw_tag_name(tag));
    else
        warn(dwarf2_tag(tag) ? "unsupported tag 0x%x" : "unrecognized tag 0x%x", tag);
}

// The checks are independent: none ends the method, so one entry can give several warnings. Rules
// that depend on the parent, such as what an array or CSU may contain, are tested here on the
// direct children.
void DW_DIE::error_check_one_die(bool) const {
    USER_MSG &u = *USER_MSG::get_umsg_obj();
    report_tag();
    // An entry that names its abstract instance or declaration takes its name from there.
    bool named = (tag == DW_TAG_typedef || tag == DW_TAG_base_type || tag == DW_TAG_subprogram ||
                  tag == DW_TAG_variable) &&
                 !find_attr(DW_AT_abstract_origin) && !find_attr(DW_AT_specification);
    if (named && !find_attr(DW_AT_name)) warn("missing DW_AT_name attribute");
    if (tag == DW_TAG_array_type)
        for (DW_DIE *c = child; c; c = c->sibling) {
            if (c->tag == DW_TAG_enumeration_type)
                warn("unsupported use of enumeration as array dimension");
            else if (c->tag != DW_TAG_subrange_type)
                warn("invalid array dimension tag 0x%x", c->tag);
        }
    if ((tag == DW_TAG_pointer_type || tag == DW_TAG_reference_type) && !find_attr(DW_AT_address_class))
        u.warning(1, "missing DW_AT_address_class attribute for %s", dw_tag_name(tag));
    if (tag == DW_TAG_class_type || tag == DW_TAG_structure_type || tag == DW_TAG_union_type) {
        // find_attr yields a pointer, so these test presence, not value. Exactly one of the two is
        // expected: a size on a complete type, a declaration mark on an incomplete one.
        bool decl = find_attr(DW_AT_declaration), sized = find_attr(DW_AT_byte_size);
        if (!decl && !sized) warn("complete CSU with no DW_AT_byte_size");
        if (decl && sized) warn("incomplete CSU with DW_AT_byte_size");
        for (DW_DIE *c = child; c; c = c->sibling) {
            // Nested types pass through is_type(), so only the non-type tags are listed.
            if (c->tag != DW_TAG_member && c->tag != DW_TAG_inheritance && c->tag != DW_TAG_friend &&
                c->tag != DW_TAG_subprogram && !c->is_type())
                warn("invalid CSU member tag 0x%x", c->tag);
            if (c->tag == DW_TAG_member) {
                // Offset and size must come as a pair; an ordinary member has neither and passes.
                bool off = c->find_attr(DW_AT_bit_offset), bits = c->find_attr(DW_AT_bit_size);
                if (off && !bits) warn("missing DW_AT_bit_size attribute");
                if (bits && !off) warn("missing DW_AT_bit_offset attribute");
            }
            if (c->tag == DW_TAG_subprogram) {
                if (c->find_attr(DW_AT_virtuality) && !c->find_attr(DW_AT_vtable_elem_location))
                    warn("virtual function missing DW_AT_vtable_elem_location");
                if (!c->find_attr(DW_AT_declaration))
                    warn("function definitions in CSU declarations are not supported");
            }
        }
    }
    if (tag == DW_TAG_enumeration_type) {
        DW_DIE_ATTR *bs = find_attr(DW_AT_byte_size);
        // A forward-declared enumeration may lack a size.
        if (!bs && !find_attr(DW_AT_declaration)) warn("missing DW_AT_byte_size for enumeration");
        // 64-bit product: a file value times 8 must not wrap below the limit.
        if (bs && static_cast<uint64_t>(bs->value.constant) * 8 > 64)
            warn("no integral type large enough for enumeration");
    }
    // The order of tests matters: the 8-byte and internal forms get their own messages before the
    // general test. The ranges in that last test rely on the standard form numbers, where data8
    // falls just after data4 and ref8 just after ref4, so both stay outside.
    for (uint32_t i = 0; i < attr_count; ++i) {
        uint8_t f = attrs[i].form;
        if (f == DW_FORM_data8)
            warn("DW_FORM_data8 not supported");
        else if (f == DW_FORM_ref8)
            warn("DW_FORM_ref8 not supported");
        else if (f >= DW_FORM_type_ref && f <= DW_FORM_symbol_ref)
            u.warning(1, "%s for internal use only", dw_form_name(f));
        else if (!(f == DW_FORM_addr || (f >= DW_FORM_block2 && f <= DW_FORM_data4) ||
                   (f >= DW_FORM_string && f <= DW_FORM_ref4) || f == DW_FORM_ref_udata))
            warn("invalid attribute form 0x%x", f);
    }
}

// Visits children before their parent, so warnings about nested entries come first. Siblings are
// walked by the loop and only nesting recurses, so stack depth follows the depth of the tree, not
// its number of entries. The starting entry's own siblings are not visited.
void DW_DIE::error_check_die_tree(bool is_output) const {
    for (DW_DIE *c = child; c; c = c->sibling) c->error_check_die_tree(is_output);
    error_check_one_die(is_output);
}
