/*
 * Fixes the numbers that debug-information entries are read and written with, so a changed value
 * would misread existing files. The standard DWARF numbers sit beside extensions in the user
 * ranges, and a few values exist only for the in-memory model. Raw numbers from a file can be
 * tested with dw_file_form or turned into text by the name lookups, which take unsigned long and
 * so accept values wider than the enums.
 */
#ifndef QDX_DW_DEFS_H
#define QDX_DW_DEFS_H

// Vocabulary of the debug information: tags, attributes, forms, address classes and the
// location operations the system builds and evaluates.

#include <cstdint>

// The fixed 16-bit type lets a dw_tag hold a number that has no enumerator, so a switch over tags
// still needs a path for unknown values.
enum dw_tag : uint16_t {
    DW_TAG_array_type = 0x01,
    DW_TAG_class_type = 0x02,
    DW_TAG_entry_point = 0x03,
    DW_TAG_enumeration_type = 0x04,
    DW_TAG_formal_parameter = 0x05,
    DW_TAG_imported_declaration = 0x08,
    DW_TAG_label = 0x0a,
    DW_TAG_lexical_block = 0x0b,
    DW_TAG_member = 0x0d,
    DW_TAG_pointer_type = 0x0f,
    DW_TAG_reference_type = 0x10,
    DW_TAG_compile_unit = 0x11,
    DW_TAG_string_type = 0x12,
    DW_TAG_structure_type = 0x13,
    DW_TAG_subroutine_type = 0x15,
    DW_TAG_typedef = 0x16,
    DW_TAG_union_type = 0x17,
    DW_TAG_unspecified_parameters = 0x18,
    DW_TAG_variant = 0x19,
    DW_TAG_common_block = 0x1a,
    DW_TAG_common_inclusion = 0x1b,
    DW_TAG_inheritance = 0x1c,
    DW_TAG_inlined_subroutine = 0x1d,
    DW_TAG_module = 0x1e,
    DW_TAG_ptr_to_member_type = 0x1f,
    DW_TAG_set_type = 0x20,
    DW_TAG_subrange_type = 0x21,
    DW_TAG_with_stmt = 0x22,
    DW_TAG_access_declaration = 0x23,
    DW_TAG_base_type = 0x24,
    DW_TAG_catch_block = 0x25,
    DW_TAG_const_type = 0x26,
    DW_TAG_constant = 0x27,
    DW_TAG_enumerator = 0x28,
    DW_TAG_file_type = 0x29,
    DW_TAG_friend = 0x2a,
    DW_TAG_namelist = 0x2b,
    DW_TAG_namelist_item = 0x2c,
    DW_TAG_packed_type = 0x2d,
    DW_TAG_subprogram = 0x2e,
    DW_TAG_template_type_param = 0x2f,
    DW_TAG_template_value_param = 0x30,
    DW_TAG_thrown_type = 0x31,
    DW_TAG_try_block = 0x32,
    DW_TAG_variant_part = 0x33,
    DW_TAG_variable = 0x34,
    DW_TAG_volatile_type = 0x35,
    // Marks the start of the user range and equals DW_TAG_far_type, so the two cannot both be case
    // labels in one switch.
    DW_TAG_lo_user = 0x4080,
    DW_TAG_far_type = 0x4080,
    DW_TAG_near_type = 0x4081,
    DW_TAG_assign_register = 0x4082,
    DW_TAG_ioport_type = 0x4083,
    DW_TAG_restrict_type = 0x4084,
    DW_TAG_onchip_type = 0x4085,
    DW_TAG_loop = 0x4086,
    DW_TAG_loop_range = 0x4087,
    DW_TAG_branch = 0x4088,
    DW_TAG_asm_range = 0x4089,
    DW_TAG_extension_11 = 0x408a,
    DW_TAG_extension_N = 0xefff,
    // Lies inside the user range, where no standard tag can collide with it.
    DW_TAG_root = 0xf000,
    // Also the initial tag of an ABBREV_DECL, so a declaration whose tag was not yet set reads as
    // invalid. It is the largest 16-bit value and equals DW_TAG_hi_user.
    DW_TAG_invalid = 0xffff,
    DW_TAG_hi_user = 0xffff
};

enum dw_attribute_type : uint16_t {
    DW_AT_sibling = 0x01,
    DW_AT_location = 0x02,
    DW_AT_name = 0x03,
    DW_AT_byte_size = 0x0b,
    DW_AT_bit_offset = 0x0c,
    DW_AT_bit_size = 0x0d,
    DW_AT_stmt_list = 0x10,
    DW_AT_low_pc = 0x11,
    DW_AT_high_pc = 0x12,
    DW_AT_language = 0x13,
    // The list is not in numeric order here (0x25 comes before 0x1c), so give a new enumerator an
    // explicit value instead of relying on its position.
    DW_AT_producer = 0x25,
    DW_AT_const_value = 0x1c,
    DW_AT_containing_type = 0x1d,
    DW_AT_upper_bound = 0x2f,
    DW_AT_abstract_origin = 0x31,
    DW_AT_accessibility = 0x32,
    DW_AT_address_class = 0x33,
    DW_AT_data_member_location = 0x38,
    DW_AT_declaration = 0x3c,
    DW_AT_encoding = 0x3e,
    DW_AT_external = 0x3f,
    DW_AT_frame_base = 0x40,
    DW_AT_friend = 0x41,
    DW_AT_specification = 0x47,
    DW_AT_type = 0x49,
    DW_AT_virtuality = 0x4c,
    DW_AT_vtable_elem_location = 0x4d,
    // Equals DW_AT_veneer; as with the tags, the range marker and the first extension are one
    // value.
    DW_AT_lo_user = 0x2000,
    DW_AT_veneer = 0x2000,
    DW_AT_symbol_name = 0x2001,
    DW_AT_coff_debug = 0x2002,
    DW_AT_begin_file = 0x2003,
    DW_AT_begin_line = 0x2004,
    DW_AT_begin_column = 0x2005,
    DW_AT_end_file = 0x2006,
    DW_AT_end_line = 0x2007,
    DW_AT_end_column = 0x2008,
    DW_AT_return = 0x2009,
    DW_AT_call = 0x200a,
    DW_AT_VQ_VERSION = 0x200b,
    DW_AT_asm = 0x200c,
    DW_AT_indirect = 0x200d,
    DW_AT_skeletal = 0x200e,
    DW_AT_category = 0x200f,
    DW_AT_trampoline = 0x2010,
    DW_AT_VQ_interrupt = 0x2011,
    DW_AT_hi_user = 0x3fff
};

enum dw_attribute_form : uint8_t {
    DW_FORM_addr = 0x01,
    DW_FORM_block2 = 0x03,
    DW_FORM_block4 = 0x04,
    DW_FORM_data2 = 0x05,
    DW_FORM_data4 = 0x06,
    DW_FORM_data8 = 0x07,
    DW_FORM_string = 0x08,
    DW_FORM_block = 0x09,
    DW_FORM_block1 = 0x0a,
    DW_FORM_data1 = 0x0b,
    DW_FORM_flag = 0x0c,
    DW_FORM_sdata = 0x0d,
    DW_FORM_strp = 0x0e,
    DW_FORM_udata = 0x0f,
    DW_FORM_ref_addr = 0x10,
    DW_FORM_ref1 = 0x11,
    DW_FORM_ref2 = 0x12,
    DW_FORM_ref4 = 0x13,
    DW_FORM_ref8 = 0x14,
    DW_FORM_ref_udata = 0x15,
    DW_FORM_indirect = 0x16,
    // From here on the forms stand for pointers held in the value union of DW_DIE_ATTR (type_ref,
    // die_ref, mfunc_ref, symbol_ref). A pointer means nothing in a file, and dw_file_form rejects
    // these numbers.
    DW_FORM_type_ref = 0x80,
    DW_FORM_die_ref = 0x81,
    DW_FORM_mfunc_ref = 0x82,
    DW_FORM_symbol_ref = 0x83,
    // One past the last pointer form; a form added after DW_FORM_symbol_ref would collide with it
    // unless this value moves too.
    DW_FORM_invalid = 0x84
};

enum dw_address_class : uint32_t {
    DW_ADDR_none = 0,
    DW_AC_PTR8 = 8,
    DW_AC_PTR16 = 16,
    DW_AC_PTR22 = 22,
    DW_AC_PTR23 = 23,
    DW_AC_PTR24 = 24,
    DW_AC_PTR32 = 32
};

constexpr uint16_t DW_VERSION = 2;
constexpr uint8_t DW_ADDR_SIZE = 4;
// Size in bytes of a unit header, matching the INFO_CU fields: length 4, version 2, abbreviation
// offset 4 and address size 1 make 11. The stored length does not count its own 4 bytes, so the
// header contributes 7 to it.
constexpr uint32_t DW_CUHSZ = 11;

// Tag names: the standard or vendor name, none for any other value.
const char *dw_tag_name(unsigned long tag);
// Attribute, form and address-class names; unnamed values get a built text in a static
// buffer, overwritten by the next call.
const char *dw_attr_name(unsigned long attr);
const char *dw_form_name(unsigned long form);
const char *dw_aclass_name(unsigned long aclass);
// Forms a file may carry: 0x01 and 0x03-0x16.
inline bool dw_file_form(unsigned long f) {
    // The two tests leave out 0x02, which lies between DW_FORM_addr and DW_FORM_block2. Test the
    // value before narrowing it to 8 bits: 0x101 fails here, but cut to a byte it would become
    // 0x01 and pass.
    return f == DW_FORM_addr || (f >= DW_FORM_block2 && f <= DW_FORM_indirect);
}

// COFF import: the code mode of the function last imported, process-wide.
enum TRG_OBJMODE : int { TRG_ARM_MODE = 0, TRG_THUMB_MODE = 1 };
// Being a plain int, it takes a TRG_OBJMODE without a cast, but converting it back needs one.
extern int curr_objmode;

#endif
