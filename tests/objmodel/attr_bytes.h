#ifndef OBJMODEL_ATTR_BYTES_H
#define OBJMODEL_ATTR_BYTES_H

// Builders of build-attribute section bytes, and an ARM ELF object read back from a file
// with such bytes in its build-attribute section, for the attribute tests.

#include "elf/elf_file.h"
#include "elf/elf_symbol.h"
#include "of_build_attr.h"
#include "of_machine_db.h"
#include "test_support.h"

#include <string>

namespace attr_bytes {

inline std::string uleb(uint64_t v) {
    std::string s;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        s += static_cast<char>(v ? b | 0x80 : b);
    } while (v);
    return s;
}

inline std::string u32(uint32_t v, bool big = false) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[big ? 3 - i : i] = static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string str(const std::string &s) { return s + '\0'; }

// An attribute list: scope, length, the index list (scopes 2 and 3), then `attrs`.
inline std::string list(uint32_t scope, const std::string &attrs, const std::string &indexes = "",
                        bool big = false) {
    std::string body = scope == 2 || scope == 3 ? indexes + uleb(0) + attrs : attrs;
    std::string head = uleb(scope);
    return head + u32(static_cast<uint32_t>(head.size() + 4 + body.size()), big) + body;
}

inline std::string vendor(const std::string &name, const std::string &lists, bool big = false) {
    return u32(static_cast<uint32_t>(4 + name.size() + 1 + lists.size()), big) + str(name) + lists;
}

// An ARM ELF object of EABI version 5 with sections 1 ".text", 2 ".data", 3 ".rodata" and
// 4 ".attrs" (holding `bytes`, of the build-attribute type once read back), and symbols
// 1 "a" and 2 "b" (local, in .text) and 3 "g" (global, in .rodata). Read back from `path`.
inline OBJECT_FILE *open_with(const std::string &path, const std::string &bytes, bool big = false) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_ELF, OFV_ELF_1, OFM_ARM);
    if (big) f->set_endian(OF_ENDIAN_BIG);
    f->get_machine_db()->arm_db()->set_eabi_version(5);
    OF_SECTION_TABLE *st = f->get_section_table();
    OF_SECTION *sections[3];
    const char *names[] = {".text", ".data", ".rodata"};
    for (int i = 0; i < 3; i++) {
        sections[i] = st->new_section(names[i]);
        sections[i]->raw_data()->write_bytes("\0\0\0\0", 4);
    }
    // Written as plain bytes, so that the bytes reach the file as they are.
    auto *attrs = static_cast<ELF_SECTION *>(st->new_section(".attrs"));
    attrs->shdr()->sh_type = SHT_PROGBITS;
    attrs->raw_data()->write_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    OF_SYMBOL_TABLE *symbols = f->get_symbol_table();
    const char *symbol_names[] = {"a", "b", "g"};
    for (int i = 0; i < 3; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(symbols->new_symbol());
        s->set_name(symbol_names[i]);
        s->set_section(sections[i == 2 ? 2 : 0]);
        if (i == 2) s->set_binding(OFSB_GLOBAL);
    }
    if (f->write(path.c_str()) != 0) {
        delete f;
        return nullptr;
    }
    delete f;
    f = OBJECT_FILE::open(path.c_str());
    if (!f) return nullptr;
    auto *back = static_cast<ELF_SECTION *>(f->get_section_table()->find_section(".attrs"));
    if (back) back->shdr()->sh_type = SHT_ARM_ATTRIBUTES;
    return f;
}

// The bytes of the build-attribute section of the file at `path`.
inline std::string attr_section_bytes(const std::string &path) {
    OBJECT_FILE *f = OBJECT_FILE::open(path.c_str());
    if (!f) return "";
    std::string out;
    if (OF_SECTION *s = f->get_section_table()->find_section(".attrs"); s && s->raw_data()->size())
        out.assign(reinterpret_cast<const char *>(s->raw_data()->data()), s->raw_data()->size());
    delete f;
    return out;
}

} // namespace attr_bytes

#endif
