// Names of the debug-information vocabulary.

#include "dw_defs.h"

#include <cstdio>

namespace {

// Turns numeric debug-information codes into printable names. Tags, attributes, forms and address
// classes have separate tables because the same number means different things in each: 0x01 is an
// array type as a tag, a sibling link as an attribute and an address as a form. The four public
// functions share one linear search and differ in how they treat a code that is not listed. A tag
// then gives nullptr, which the caller must handle, while the other three compose a text in a
// static buffer of their own, so they return a string in either case.
struct NAMED {
    unsigned long code;
    const char *name;
};

// The search does not depend on the order of the rows, and the gaps are plain misses: 0x06 is not
// listed, so dw_tag_name(0x06) returns nullptr.
const NAMED tag_names[] = {
    {0x01, "DW_TAG_array_type"},
    {0x02, "DW_TAG_class_type"},
    {0x03, "DW_TAG_entry_point"},
    {0x04, "DW_TAG_enumeration_type"},
    {0x05, "DW_TAG_formal_parameter"},
    {0x08, "DW_TAG_imported_declaration"},
    {0x0a, "DW_TAG_label"},
    {0x0b, "DW_TAG_lexical_block"},
    {0x0d, "DW_TAG_member"},
    {0x0f, "DW_TAG_pointer_type"},
    {0x10, "DW_TAG_reference_type"},
    {0x11, "DW_TAG_compile_unit"},
    {0x12, "DW_TAG_string_type"},
    {0x13, "DW_TAG_structure_type"},
    {0x15, "DW_TAG_subroutine_type"},
    {0x16, "DW_TAG_typedef"},
    {0x17, "DW_TAG_union_type"},
    {0x18, "DW_TAG_unspecified_parameters"},
    {0x19, "DW_TAG_variant"},
    {0x1a, "DW_TAG_common_block"},
    {0x1b, "DW_TAG_common_inclusion"},
    {0x1c, "DW_TAG_inheritance"},
    {0x1d, "DW_TAG_inlined_subroutine"},
    {0x1e, "DW_TAG_module"},
    {0x1f, "DW_TAG_ptr_to_member_type"},
    {0x20, "DW_TAG_set_type"},
    {0x21, "DW_TAG_subrange_type"},
    {0x22, "DW_TAG_with_stmt"},
    {0x23, "DW_TAG_access_declaration"},
    {0x24, "DW_TAG_base_type"},
    {0x25, "DW_TAG_catch_block"},
    {0x26, "DW_TAG_const_type"},
    {0x27, "DW_TAG_constant"},
    {0x28, "DW_TAG_enumerator"},
    {0x29, "DW_TAG_file_type"},
    {0x2a, "DW_TAG_friend"},
    {0x2b, "DW_TAG_namelist"},
    {0x2c, "DW_TAG_namelist_item"},
    {0x2d, "DW_TAG_packed_type"},
    {0x2e, "DW_TAG_subprogram"},
    {0x2f, "DW_TAG_template_type_param"},
    {0x30, "DW_TAG_template_value_param"},
    {0x31, "DW_TAG_thrown_type"},
    {0x32, "DW_TAG_try_block"},
    {0x33, "DW_TAG_variant_part"},
    {0x34, "DW_TAG_variable"},
    {0x35, "DW_TAG_volatile_type"},
    {0x4080, "DW_TAG_far_type"},
    {0x4081, "DW_TAG_near_type"},
    {0x4082, "DW_TAG_assign_register"},
    {0x4083, "DW_TAG_ioport_type"},
    {0x4084, "DW_TAG_restrict_type"},
    {0x4085, "DW_TAG_onchip_type"},
    {0x4086, "DW_TAG_loop"},
    {0x4087, "DW_TAG_loop_range"},
    {0x4088, "DW_TAG_branch"},
    {0x4089, "DW_TAG_asm_range"},
};

// The rows from 0x2000 upward name values of the user range. They are searched before dw_attr_name
// composes a generic user name, so a row added here replaces the generic text for its code.
const NAMED attr_names[] = {
    {0x01, "DW_AT_sibling"},
    {0x02, "DW_AT_location"},
    {0x03, "DW_AT_name"},
    {0x09, "DW_AT_ordering"},
    {0x0b, "DW_AT_byte_size"},
    {0x0c, "DW_AT_bit_offset"},
    {0x0d, "DW_AT_bit_size"},
    {0x10, "DW_AT_stmt_list"},
    {0x11, "DW_AT_low_pc"},
    {0x12, "DW_AT_high_pc"},
    {0x13, "DW_AT_language"},
    {0x15, "DW_AT_discr"},
    {0x16, "DW_AT_discr_value"},
    {0x17, "DW_AT_visibility"},
    {0x18, "DW_AT_import"},
    {0x19, "DW_AT_string_length"},
    {0x1a, "DW_AT_common_reference"},
    {0x1b, "DW_AT_comp_dir"},
    {0x1c, "DW_AT_const_value"},
    {0x1d, "DW_AT_containing_type"},
    {0x1e, "DW_AT_default_value"},
    {0x20, "DW_AT_inline"},
    {0x21, "DW_AT_is_optional"},
    {0x22, "DW_AT_lower_bound"},
    {0x25, "DW_AT_producer"},
    {0x27, "DW_AT_prototyped"},
    {0x2a, "DW_AT_return_addr"},
    {0x2c, "DW_AT_start_scope"},
    {0x2e, "DW_AT_stride_size"},
    {0x2f, "DW_AT_upper_bound"},
    {0x31, "DW_AT_abstract_origin"},
    {0x32, "DW_AT_accessibility"},
    {0x33, "DW_AT_address_class"},
    {0x34, "DW_AT_artificial"},
    {0x35, "DW_AT_base_types"},
    {0x36, "DW_AT_calling_convention"},
    {0x37, "DW_AT_count"},
    {0x38, "DW_AT_data_member_location"},
    {0x39, "DW_AT_decl_column"},
    {0x3a, "DW_AT_decl_file"},
    {0x3b, "DW_AT_decl_line"},
    {0x3c, "DW_AT_declaration"},
    {0x3d, "DW_AT_discr_list"},
    {0x3e, "DW_AT_encoding"},
    {0x3f, "DW_AT_external"},
    {0x40, "DW_AT_frame_base"},
    {0x41, "DW_AT_friend"},
    {0x42, "DW_AT_identifier_case"},
    {0x43, "DW_AT_macro_info"},
    {0x44, "DW_AT_namelist_item"},
    {0x45, "DW_AT_priority"},
    {0x46, "DW_AT_segment"},
    {0x47, "DW_AT_specification"},
    {0x48, "DW_AT_static_link"},
    {0x49, "DW_AT_type"},
    {0x4a, "DW_AT_use_location"},
    {0x4b, "DW_AT_variable_parameter"},
    {0x4c, "DW_AT_virtuality"},
    {0x4d, "DW_AT_vtable_elem_location"},
    {0x2000, "DW_AT_veneer"},
    {0x2001, "DW_AT_symbol_name"},
    {0x2002, "DW_AT_coff_debug"},
    {0x2003, "DW_AT_begin_file"},
    {0x2004, "DW_AT_begin_line"},
    {0x2005, "DW_AT_begin_column"},
    {0x2006, "DW_AT_end_file"},
    {0x2007, "DW_AT_end_line"},
    {0x2008, "DW_AT_end_column"},
    {0x2009, "DW_AT_return"},
    {0x200a, "DW_AT_call"},
    {0x200b, "DW_AT_VQ_VERSION"},
    {0x200c, "DW_AT_asm"},
    {0x200d, "DW_AT_indirect"},
    {0x200e, "DW_AT_skeletal"},
    {0x200f, "DW_AT_category"},
    {0x2010, "DW_AT_trampoline"},
    {0x2011, "DW_AT_VQ_interrupt"},
};

// clang-format off
const NAMED form_names[] = {
    {0x01, "DW_FORM_addr"},
    {0x03, "DW_FORM_block2"},
    {0x04, "DW_FORM_block4"},
    {0x05, "DW_FORM_data2"},
    {0x06, "DW_FORM_data4"},
    {0x07, "DW_FORM_data8"},
    {0x08, "DW_FORM_string"},
    {0x09, "DW_FORM_block"},
    {0x0a, "DW_FORM_block1"},
    {0x0b, "DW_FORM_data1"},
    {0x0c, "DW_FORM_flag"},
    {0x0d, "DW_FORM_sdata"},
    {0x0e, "DW_FORM_strp"},
    {0x0f, "DW_FORM_udata"},
    {0x10, "DW_FORM_ref_addr"},
    {0x11, "DW_FORM_ref1"},
    {0x12, "DW_FORM_ref2"},
    {0x13, "DW_FORM_ref4"},
    {0x14, "DW_FORM_ref8"},
    {0x15, "DW_FORM_ref_udata"},
    {0x16, "DW_FORM_indirect"},
    {0x80, "DW_FORM_type_ref"},
    {0x81, "DW_FORM_die_ref"},
    {0x82, "DW_FORM_mfunc_ref"},
    {0x83, "DW_FORM_symbol_ref"},
    {0x84, "DW_FORM_invalid"},
};
// clang-format on

const NAMED aclass_names[] = {{0, "DW_ADDR_none"}, {8, "DW_AC_PTR8"},   {16, "DW_AC_PTR16"},
                              {22, "DW_AC_PTR22"}, {23, "DW_AC_PTR23"}, {24, "DW_AC_PTR24"},
                              {32, "DW_AC_PTR32"}};

// N is deduced from the array itself, so the tables need no end marker or separate count, and a
// row can be added without touching anything else. The argument must be a real array, since a
// pointer would not match the parameter.
template <unsigned long N> const char *lookup(const NAMED (&t)[N], unsigned long code) {
    for (const NAMED &n : t)
        if (n.code == code) return n.name;
    // Null marks a miss and lets the caller choose the fallback.
    return nullptr;
}

} // namespace

// Unlike the other three functions this one passes the miss on as nullptr, so the result must be
// tested before it goes to a %s.
const char *dw_tag_name(unsigned long tag) { return lookup(tag_names, tag); }

// The name of a known value, else "<what> 0x%08lx" in the caller's static buffer.
static const char *name_or(const char *known, char (&buf)[40], const char *what, unsigned long v) {
    if (known) return known;
    // The mask holds the number to eight digits where unsigned long has 64 bits. The longest
    // label, "Invalid Address Class", then needs 21 + 3 + 8 characters and the terminator, 33 of
    // the 40 bytes.
    std::snprintf(buf, sizeof buf, "%s 0x%08lx", what, v & 0xffffffffUL);
    return buf;
}

// Tries the table first, then the user range, then the invalid text. A listed name lives in
// constant data and stays valid, but a composed one is overwritten by the next unlisted attribute,
// so copy it if it must outlast another call.
const char *dw_attr_name(unsigned long attr) {
    static char buf[40];
    const char *n = lookup(attr_names, attr);
    if (!n && attr >= DW_AT_lo_user && attr <= DW_AT_hi_user) {
        // An unlisted user value keeps its number in the name: 0x2100 gives DW_AT_user_2100.
        std::snprintf(buf, sizeof buf, "%s_%04x", "DW_AT_user", static_cast<unsigned>(attr & 0xffff));
        return buf;
    }
    return name_or(n, buf, "Invalid Attribute", attr);
}

// The buffer is separate from the one in dw_attr_name, so an attribute name and a form name can be
// used in the same print call. Code 0x02 has no row and gives "Invalid Form 0x00000002".
const char *dw_form_name(unsigned long form) {
    static char buf[40];
    return name_or(lookup(form_names, form), buf, "Invalid Form", form);
}

// Zero is a listed class here, so an address class of 0 gives "DW_ADDR_none" and not the invalid
// text.
const char *dw_aclass_name(unsigned long aclass) {
    static char buf[40];
    return name_or(lookup(aclass_names, aclass), buf, "Invalid Address Class", aclass);
}
