// The VQ-COFF back end: record codecs in both byte orders, files built in memory and read
// back in every version, the version limits, and the decisions on damaged or unusual input.

#include "test_support.h"

#include "COFF/coff_format.h"
#include "of_reloc.h"
#include "vqcoff/vqcoff_file.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Installs the VQ-COFF back end after the common set-up, so it is there before a test body creates
// or opens a file.
class VqcoffTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        VQCOFF_FILE::install();
    }
};

// Creates an empty file of the given version and hands it to the caller, who deletes it or keeps
// it in a unique_ptr. A failed create gives null instead of a call on a null pointer.
VQCOFF_FILE *make(OF_FORMAT_VERSION v, OF_MACHINE m = OFM_ARM) {
    OBJECT_FILE *f = OBJECT_FILE::create(OFF_VQCOFF, v, m);
    return f ? f->as_vqcoff() : nullptr;
}

// Opens a written file for reading. A failed open gives an empty pointer, which the tests assert
// on before they use it.
std::unique_ptr<OBJECT_FILE> reopen(const std::string &path) {
    return std::unique_ptr<OBJECT_FILE>(OBJECT_FILE::open(path.c_str()));
}

std::string hex(const uint8_t *b, size_t n) {
    std::string s;
    char t[3];
    for (size_t i = 0; i < n; i++) snprintf(t, sizeof t, "%02x", b[i]), s += t;
    return s;
}

// ---- record codecs ----

struct CodecCase {
    const char *name;
    std::string little; // the record as a little-endian file holds it
    std::string big;    // the same record in a big-endian file
    // Both functions take the map, the host-order record and a flag that asks for swapped bytes:
    // false for the little-endian form, true for the big-endian one. The lambdas below capture
    // nothing, so they convert to these plain pointers, and each fixes the record type and the
    // layout arguments for its case.
    void (*decode)(DATA_MAP &, uint8_t *, bool);
    void (*encode)(DATA_MAP &, const uint8_t *, bool);
};

// Appends byte by byte, so zeros inside a record are kept; a string made from a C string would end
// at the first one.
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// Looks at raw bytes as a record of type R. The buffer must be at least as long as the record; the
// 48 bytes used by the codec test fit the longest case, the version 2 section header.
template <typename R> R &as(uint8_t *p) { return *reinterpret_cast<R *>(p); }

// The form decides how the bytes from offset 4 are swapped. A symbolic entry holds an index there,
// 32 bits wide in versions 1 and 2 and 16 bits in version 0; a field entry holds single bytes; an
// entry that is neither holds one 32-bit value.
const vq::RELOC_FORM SYMBOLIC{true, false}, FIELD{false, true}, VALUE{false, false};

// Where the bytes of a field differ, a swap of the wrong width shows: 1, 2, 3, 4 in a 32-bit field
// become 4, 3, 2, 1 in the big-endian form, where two half-words would give 2, 1, 4, 3.
const CodecCase codec_cases[] = {
    {"file header v2",
     bytes({0xC2, 0, 2, 0, 1, 2, 3, 4, 0x10, 0, 0, 0, 3, 0, 0, 0, 28, 0, 0x02, 0x01, 0x97, 0}),
     bytes({0, 0xC2, 0, 2, 4, 3, 2, 1, 0, 0, 0, 0x10, 0, 0, 0, 3, 0, 28, 0x01, 0x02, 0, 0x97}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_filhdr(m, as<vq::FILHDR>(r), 22, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         // The size picks the layout: 22 bytes end with the target id, 20 stop before it.
         vq::encode_filhdr(m, *reinterpret_cast<const vq::FILHDR *>(r), 22, s);
     }},
    {"file header v0 (no target id)", bytes({0x97, 0, 1, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
     bytes({0, 0x97, 0, 1, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_filhdr(m, as<vq::FILHDR>(r), 20, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_filhdr(m, *reinterpret_cast<const vq::FILHDR *>(r), 20, s);
     }},
    {"optional header",
     bytes({8, 1, 0xE8, 3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}),
     bytes({1, 8, 3, 0xE8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_aouthdr(m, as<vq::AOUTHDR>(r), s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_aouthdr(m, *reinterpret_cast<const vq::AOUTHDR *>(r), s);
     }},
    // A name in the string table: s_zeroes stays 0, s_offset is swapped; s_mwidth and
    // s_reserved are single bytes.
    {"section header v2, long name",
     bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,    0,    0, 0, 4,  0,    0, 0,
            5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0x20, 0x03, 0, 0, 16, 0xAA, 2, 0}),
     bytes({0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,    3,    0,  0,    0, 4,
            0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0x03, 0x20, 16, 0xAA, 0, 2}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_scnhdr(m, as<vq::SCNHDR>(r), true, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         // The true picks the 48-byte version 2 header with 32-bit relocation count, line count
         // and flags; false picks the 40-byte one, where they are half-words.
         vq::encode_scnhdr(m, *reinterpret_cast<const vq::SCNHDR *>(r), true, s);
     }},
    // An inline name that starts with four non-zero characters is left alone.
    {"section header v0/v1",
     bytes({'.', 't', 'e', 'x', 't', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,    0,    0,    0,
            4,   0,   0,   0,   5,   0, 0, 0, 6, 0, 0, 0, 7, 0, 8, 0, 0x20, 0x03, 0x55, 9}),
     bytes({'.', 't', 'e', 'x', 't', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0,    0,    0,    3,
            0,   0,   0,   4,   0,   0, 0, 5, 0, 0, 0, 6, 0, 7, 0, 8, 0x03, 0x20, 0x55, 9}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_scnhdr(m, as<vq::SCNHDR>(r), false, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_scnhdr(m, *reinterpret_cast<const vq::SCNHDR *>(r), false, s);
     }},
    {"relocation v1/v2, symbol form", bytes({0x10, 0x20, 0, 0, 5, 0, 0, 0, 0x34, 0x12, 0x11, 0}),
     bytes({0, 0, 0x20, 0x10, 0, 0, 0, 5, 0x12, 0x34, 0, 0x11}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_reloc(m, as<vq::RELOC>(r), false, SYMBOLIC, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         // The first flag asks for the 10-byte version 0 layout. It is false here, so the entry
         // has 12 bytes, the other two going to the wider symbol index.
         vq::encode_reloc(m, *reinterpret_cast<const vq::RELOC *>(r), false, SYMBOLIC, s);
     }},
    // The field bytes are never swapped; the half-word at 8 always is.
    {"relocation v1/v2, field form", bytes({4, 0, 0, 0, 3, 8, 1, 0, 0x34, 0x12, 0x0F, 0x40}),
     bytes({0, 0, 0, 4, 3, 8, 1, 0, 0x12, 0x34, 0x40, 0x0F}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_reloc(m, as<vq::RELOC>(r), false, FIELD, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_reloc(m, *reinterpret_cast<const vq::RELOC *>(r), false, FIELD, s);
     }},
    {"relocation v0, symbol form", bytes({0x10, 0, 0, 0, 0xFF, 0xFF, 0x34, 0x12, 0x11, 0}),
     bytes({0, 0, 0, 0x10, 0xFF, 0xFF, 0x12, 0x34, 0, 0x11}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_reloc(m, as<vq::RELOC>(r), true, SYMBOLIC, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_reloc(m, *reinterpret_cast<const vq::RELOC *>(r), true, SYMBOLIC, s);
     }},
    // Neither symbolic nor field form: bytes 4 to 7 are one 32-bit value.
    {"relocation v0, value form", bytes({0x10, 0, 0, 0, 1, 2, 3, 4, 0x13, 0x40}),
     bytes({0, 0, 0, 0x10, 4, 3, 2, 1, 0x40, 0x13}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_reloc(m, as<vq::RELOC>(r), true, VALUE, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_reloc(m, *reinterpret_cast<const vq::RELOC *>(r), true, VALUE, s);
     }},
    {"line number", bytes({1, 2, 3, 4, 5, 0}), bytes({4, 3, 2, 1, 0, 5}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_lineno(m, as<vq::LINENO>(r), s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_lineno(m, *reinterpret_cast<const vq::LINENO *>(r), s);
     }},
    {"symbol, long name", bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 0xFF, 0xFF, 0x24, 0, 2, 1}),
     bytes({0, 0, 0, 0, 0, 0, 0, 4, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0x24, 2, 1}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_syment(m, as<vq::SYMENT>(r), s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_syment(m, *reinterpret_cast<const vq::SYMENT *>(r), s);
     }},
    {"aux x_func", bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xEE, 0xDD}),
     bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0xEE, 0xDD}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_auxent(m, as<vq::AUXENT>(r), vq::AUX_FUNC, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         // The swap ends after four 32-bit fields. The last two bytes, 0xEE and 0xDD, come through
         // in file order in both forms.
         vq::encode_auxent(m, *reinterpret_cast<const vq::AUXENT *>(r), vq::AUX_FUNC, s);
     }},
    {"aux x_block", bytes({1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0, 0}),
     bytes({0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_auxent(m, as<vq::AUXENT>(r), vq::AUX_BLOCK, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_auxent(m, *reinterpret_cast<const vq::AUXENT *>(r), vq::AUX_BLOCK, s);
     }},
    {"aux x_array", bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0}),
     bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_auxent(m, as<vq::AUXENT>(r), vq::AUX_ARRAY, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_auxent(m, *reinterpret_cast<const vq::AUXENT *>(r), vq::AUX_ARRAY, s);
     }},
    {"aux x_scn", bytes({1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
     bytes({0, 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_auxent(m, as<vq::AUXENT>(r), vq::AUX_SCN, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_auxent(m, *reinterpret_cast<const vq::AUXENT *>(r), vq::AUX_SCN, s);
     }},
    {"aux x_file (never swapped)", bytes({'m', 'a', 'i', 'n', '.', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
     bytes({'m', 'a', 'i', 'n', '.', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
     [](DATA_MAP &m, uint8_t *r, bool s) { vq::decode_auxent(m, as<vq::AUXENT>(r), vq::AUX_FILE, s); },
     [](DATA_MAP &m, const uint8_t *r, bool s) {
         vq::encode_auxent(m, *reinterpret_cast<const vq::AUXENT *>(r), vq::AUX_FILE, s);
     }},
};

class VqcoffCodec : public VqcoffTest, public ::testing::WithParamInterface<CodecCase> {};

// A record of either byte order decodes to the same host-order record and encodes back to
// its own bytes.
TEST_P(VqcoffCodec, BothByteOrdersDecodeAlikeAndEncodeBack) {
    const CodecCase &c = GetParam();
    ASSERT_EQ(c.little.size(), c.big.size());
    // The maps are made on this zone, so the inner block ends their life before the zone is
    // deleted.
    MZONE *z = of_new_zone(1024);
    {
        DATA_MAP le(z, 64), be(z, 64), out_le(z, 64), out_be(z, 64);
        le.assign(c.little.data(), static_cast<uint32_t>(c.little.size()));
        be.assign(c.big.data(), static_cast<uint32_t>(c.big.size()));
        // Zeroed so that bytes a decoder leaves alone compare equal in both records.
        uint8_t a[48] = {}, b[48] = {};
        le.seek(0), be.seek(0);
        c.decode(le, a, false);
        c.decode(be, b, true);
        EXPECT_EQ(hex(a, c.little.size()), hex(b, c.little.size())) << c.name;
        // The decoded record is compared with the little-endian file bytes themselves, which holds
        // on a little-endian host, where that form needs no swap.
        EXPECT_EQ(hex(a, c.little.size()),
                  hex(reinterpret_cast<const uint8_t *>(c.little.data()), c.little.size()));
        c.encode(out_le, a, false);
        // Both outputs come from a. It equals b by the check above, so one record has to give the
        // bytes of either order.
        c.encode(out_be, a, true);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out_le.data()), out_le.size()), c.little)
            << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out_be.data()), out_be.size()), c.big) << c.name;
    }
    of_delete_zone(z);
}

INSTANTIATE_TEST_SUITE_P(Records, VqcoffCodec, ::testing::ValuesIn(codec_cases));

// ---- a file built in memory, written and read back ----

uint32_t a_index(VQCOFF_SYMBOL_TABLE *st, const char *name) {
    // An unknown name gives 0, which is also the index of the first symbol, so callers ask for
    // names they have just added.
    OF_SYMBOL *s = st->find_symbol(name);
    return s ? s->index() : 0;
}

// Sections .text (with a relocation of a known and one of an unknown type, and line
// numbers of two static functions of one name), .data with a long name, .bss; symbols:
// a file symbol, the two functions with .bf/.ef, a global absolute function, an undefined
// global and a long-named global.
void build(VQCOFF_FILE *f, const std::string &path) {
    f->set_file_type(OFT_EXECUTABLE);
    f->set_time_stamp(1234);
    f->set_entry_point(0x8000);
    OF_SECTION_TABLE *st = f->get_section_table();
    OF_SECTION *text = st->new_section(".text");
    text->make_text();
    text->set_run_address(0x8000);
    text->set_load_address(0x8000);
    text->set_align(4);
    text->raw_data()->assign("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    OF_SECTION *data = st->new_section(".data.longer_name");
    data->make_data();
    data->set_run_address(0x9000);
    data->set_load_address(0x9000);
    data->raw_data()->assign("abcd", 4);
    OF_SECTION *bss = st->new_section(".bss");
    bss->make_bss();
    bss->set_size(0x40);
    bss->set_run_address(0x9100);
    bss->set_load_address(0x9100);

    auto *symtab = static_cast<VQCOFF_SYMBOL_TABLE *>(f->get_symbol_table());
    // Sets the fields of one symbol directly. The section number is signed, N_ABS and N_DEBUG
    // being negative in COFF, and is stored as its 16 bits. An auxiliary entry is made only when
    // asked for, so get_aux(0) is called just on symbols made with aux 1.
    auto sym = [&](const char *name, uint8_t sclass, int16_t scnum, uint32_t value, uint16_t type, int aux) {
        auto *s = static_cast<VQCOFF_SYMBOL *>(symtab->new_symbol());
        s->set_name(name);
        s->set_sclass(sclass);
        s->set_storage_type(type);
        s->record().set16(vq::N_SCNUM, static_cast<uint16_t>(scnum));
        s->set_value(value);
        if (aux) s->set_numaux(1);
        return s;
    };
    // The derived type sits above the four bits of the basic type, so this reads as a function
    // returning int.
    const uint16_t FUNC = DCT_FCN << 4 | CT_INT;
    // The undefined symbol is made first and read back last, so a round trip succeeds only if
    // writing regroups the table and the indexes follow.
    sym("undefined_global", C_EXT, N_UNDEF, 0, 0, 0);
    VQCOFF_SYMBOL *file = sym(".file", C_FILE, N_DEBUG, 0, 0, 1);
    memcpy(file->get_aux(0)->b, "main.c", 6);
    VQCOFF_SYMBOL *f1 = sym("helper", C_STAT, 1, 0x8000, FUNC, 1);
    VQCOFF_SYMBOL *bf1 = sym(".bf", C_FCN, 1, 0x8000, 0, 1);
    bf1->get_aux(0)->set16(vq::X_LNNO, 10);
    sym(".ef", C_FCN, 1, 0x8004, 0, 1);
    VQCOFF_SYMBOL *f2 = sym("helper", C_STAT, 1, 0x8008, FUNC, 1);
    VQCOFF_SYMBOL *bf2 = sym(".bf", C_FCN, 1, 0x8008, 0, 1);
    bf2->get_aux(0)->set16(vq::X_LNNO, 20);
    sym(".ef", C_FCN, 1, 0x800c, 0, 1);
    // A global function symbol outside every scope (C_EXTREF opens none).
    sym("absolute_function", C_EXTREF, N_ABS, 0x1000, FUNC, 1);
    sym("a_global_with_a_long_name", C_EXT, 2, 0x9000, 0, 0);

    auto *sec = static_cast<VQCOFF_SECTION *>(text);
    OF_RELOC *r = sec->new_reloc(false);
    r->set_type(f->find_reloc_type(R_RELLONG));
    // Relocation offsets are addresses here, counted with the run address of the section: 0x8004
    // is byte 4 of .text. The entry at 0x8000 is added after this one and has to come back before
    // it.
    r->set_offset(0x8004);
    // This index is the position before writing regroups the table. The reader checks the symbol
    // by name, so the entry must have been moved along with it.
    r->set_symbol_index(a_index(symtab, "a_global_with_a_long_name"));
    OF_RELOC *raw = sec->new_reloc(false);
    // Type number 0x1234 has no template, so the lookup has to supply a type for it, named
    // R_0x1234, and the value is kept as a raw 32-bit word.
    raw->set_type(f->find_reloc_type(0x1234));
    raw->set_offset(0x8000);
    static_cast<VQCOFF_RELOC *>(raw)->set_uval(0xCAFEF00D);
    // The second function's run first: locking puts them in symbol order.
    VQCOFF_LNNO_TABLE *lines = sec->lnno_table();
    for (VQCOFF_SYMBOL *fn : {f2, f1}) {
        VQCOFF_LNNO *start = lines->new_lnno(fn);
        start->set_symbol_index(fn->index());
        for (uint16_t k = 1; k <= 2; k++) {
            VQCOFF_LNNO *e = lines->new_lnno(fn);
            e->set_line(k);
            e->set_address(fn->get_value() + 2 * k);
        }
    }
    // ASSERT_EQ needs a function that returns void. When it fails it leaves only build(), and the
    // calling test goes on.
    ASSERT_EQ(f->write(path.c_str()), 0) << f->get_error_message();
}

class VqcoffVersions : public VqcoffTest, public ::testing::WithParamInterface<OF_FORMAT_VERSION> {};

TEST_P(VqcoffVersions, WrittenFileReadsBackWithItsSectionsSymbolsRelocationsAndLines) {
    const OF_FORMAT_VERSION v = GetParam();
    const std::string path = temp_path("vq_rt") + std::to_string(v);
    VQCOFF_FILE *f = make(v);
    ASSERT_NE(f, nullptr);
    build(f, path);
    // F17: the entry of a type without a template is kept, with a warning.
    if (v == OFV_VQCOFF_2) {
        EXPECT_EQ(f->get_error(), OFE_WARNING);
        EXPECT_NE(std::string(f->get_error_message()).find("R_0x1234"), std::string::npos)
            << f->get_error_message();
    } else {
        // Versions 0 and 1 cut the long section name first.
        EXPECT_EQ(f->get_error(), OFE_TRUNCATED);
        EXPECT_STREQ(f->get_error_message(),
                     (std::string("VQ-COFF Version ") + (v == OFV_VQCOFF_0 ? "0" : "1") +
                      " only supports section names of up to 8 characters")
                         .c_str());
    }
    // The writer is gone before the file is opened, so what follows comes from the bytes on disk
    // alone.
    delete f;

    auto back = reopen(path);
    ASSERT_NE(back, nullptr);
    VQCOFF_FILE *g = back->as_vqcoff();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->get_format_version(), v);
    EXPECT_EQ(g->get_file_type(), OFT_EXECUTABLE);
    EXPECT_EQ(g->get_time_stamp(), 1234u);
    EXPECT_EQ(g->get_entry_point(), 0x8000u);
    EXPECT_EQ(g->get_machine(), OFM_ARM);
    EXPECT_EQ(g->ofh_tsize(), 16u);
    EXPECT_EQ(g->ofh_bsize(), 0x40u);
    VQCOFF_SECTION_TABLE *st = g->section_table();
    ASSERT_EQ(st->get_count(), 3u);
    // The name has 17 characters. Version 2 keeps it whole, the others cut it to the 8 that fit
    // the header field, which leaves .data.lo.
    EXPECT_STREQ(st->get_section(1)->name(), v == OFV_VQCOFF_2 ? ".data.longer_name" : ".data.lo");
    VQCOFF_SECTION *text = st->vqcoff_section(0);
    EXPECT_EQ(text->get_align(), 4u);
    EXPECT_EQ(hex(text->raw_data()->data(), 4), "01020304");
    EXPECT_TRUE(st->get_section(2)->is_bss());
    EXPECT_EQ(st->get_section(2)->get_size(), 0x40u);

    // Symbols: locals (and defined functions) first, then the other globals, then the
    // undefined ones; the absolute function is not lost.
    OF_SYMBOL_TABLE *syms = g->get_symbol_table();
    std::vector<std::string> names;
    // next_index() steps over the auxiliary entries, so only real symbols are listed.
    for (uint32_t i = 0; i < syms->get_count(); i = syms->next_index(i))
        names.push_back(syms->get_symbol(i)->name());
    EXPECT_EQ(names, (std::vector<std::string>{".file", "helper", ".bf", ".ef", "helper", ".bf", ".ef",
                                               "absolute_function", "a_global_with_a_long_name",
                                               "undefined_global"}));
    // Ten symbols and eight auxiliary entries; the last two globals have none.
    EXPECT_EQ(g->fh_nsyms(), 18u);
    // Indexes count auxiliary entries too. The .file symbol takes 0 and 1, the first helper starts
    // at 2, its .bf at 4 and its .ef at 6, so the second helper stands at 8.
    auto *h1 = static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(2));
    auto *h2 = static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(8));
    ASSERT_EQ(h1->aux_kind(), vq::AUX_FUNC);
    // Scope links: the function's and the .bf's x_endndx name the entry after the .ef.
    EXPECT_EQ(h1->aux32(vq::X_ENDNDX), 8u);
    EXPECT_EQ(static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(4))->aux32(vq::X_ENDNDX), 8u);
    EXPECT_EQ(static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(4))->aux16(vq::X_LCNT), 2u);
    EXPECT_EQ(static_cast<VQCOFF_SYMBOL *>(syms->get_symbol(0))->aux_kind(),
              v == OFV_VQCOFF_2 ? vq::AUX_SCN : vq::AUX_FILE);

    // F14: each of the two functions named "helper" keeps its own run, and x_lnnoptr
    // points at its start entry in the written file.
    VQCOFF_LNNO_TABLE *lines = text->lnno_table();
    ASSERT_EQ(lines->get_count(), 6u);
    // The count leaves out the start entry, so it is 2 for a run of three entries.
    EXPECT_EQ(lines->func_lnno_count(h1), 2u);
    EXPECT_EQ(lines->func_lnno_count(h2), 2u);
    EXPECT_EQ(lines->get_lnno(0)->get_symbol_index(), 2u);
    EXPECT_EQ(lines->get_lnno(3)->get_symbol_index(), 8u);
    EXPECT_EQ(h1->aux32(vq::X_LNNOPTR), text->header().lnnoptr());
    // The second run begins three entries further on, and an entry has 6 bytes: 3 * 6 = 18.
    EXPECT_EQ(h2->aux32(vq::X_LNNOPTR), text->header().lnnoptr() + 18);
    // Entry 3 starts the second run, so entry 4 is its first line, 2 bytes past 0x8008.
    EXPECT_EQ(lines->get_lnno(4)->get_address(), 0x800Au);

    // Relocations: sorted by address, the unknown type byte for byte, the symbol index
    // following the regrouped table.
    OF_RELOC_TABLE *rt = text->get_reloc_table(0);
    ASSERT_NE(rt, nullptr);
    ASSERT_EQ(rt->get_count(), 2u);
    auto *raw = static_cast<VQCOFF_RELOC *>(rt->get_reloc(0));
    EXPECT_STREQ(raw->type_name(), "R_0x1234");
    EXPECT_EQ(raw->uval(), 0xCAFEF00Du);
    OF_RELOC *known = rt->get_reloc(1);
    EXPECT_EQ(known->get_offset(), 0x8004u);
    EXPECT_STREQ(known->get_symbol_name(), "a_global_with_a_long_name");
    EXPECT_FALSE(g->has_error()) << g->get_error_message();

    // A copy of the copy is byte-identical.
    const std::string again = path + ".2", third = path + ".3";
    ASSERT_EQ(g->write(again.c_str()), 0);
    // g belongs to back and ends here as well, so nothing below may use it.
    back.reset();
    auto copy = reopen(again);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->write(third.c_str()), 0);
    // The first file is left out of the comparison: it was written from memory, while both of
    // these were written from a file that had been read.
    EXPECT_EQ(read_file(again), read_file(third));
    for (const std::string &p : {path, again, third}) remove(p.c_str());
}

INSTANTIATE_TEST_SUITE_P(AllVersions, VqcoffVersions,
                         ::testing::Values(OFV_VQCOFF_0, OFV_VQCOFF_1, OFV_VQCOFF_2));

// ---- limits and header texts ----

TEST_F(VqcoffTest, VersionLimitsReportTheirTexts) {
    struct Case {
        OF_FORMAT_VERSION v;
        void (*apply)(VQCOFF_SECTION *);
        OF_ERROR code;
        const char *text;
    } cases[] = {
        {OFV_VQCOFF_1, [](VQCOFF_SECTION *s) { s->header().set_nreloc(70000); }, OFE_TRUNCATED,
         "VQ-COFF Version 1 only supports up to 65535 relocation entries"},
        {OFV_VQCOFF_0, [](VQCOFF_SECTION *s) { s->header().set_nlnno(65536); }, OFE_TRUNCATED,
         "VQ-COFF Version 0 only supports up to 65535 line number entries"},
        {OFV_VQCOFF_1, [](VQCOFF_SECTION *s) { s->add_sh_flags(STYP_ICODE); }, OFE_TRUNCATED,
         "VQ-COFF Version 1 only supports up to 16 flags"},
        {OFV_VQCOFF_0, [](VQCOFF_SECTION *s) { s->set_sh_page(256); }, OFE_TRUNCATED,
         "VQ-COFF Version 0 supports a maximum of 255 pages"},
        {OFV_VQCOFF_1, [](VQCOFF_SECTION *s) { s->set_unit_size(16); }, OFE_ILLEGAL,
         "VQ-COFF Version 1 does not support the mwidth section header field"},
        {OFV_VQCOFF_2, [](VQCOFF_SECTION *s) { s->set_align(6); }, OFE_ILLEGAL,
         "only powers of 2 are valid alignment values"},
    };
    // Each case gets a new file, so an error kept from the one before cannot pass for its own.
    for (const Case &c : cases) {
        std::unique_ptr<VQCOFF_FILE> f(make(c.v));
        auto *s = static_cast<VQCOFF_SECTION *>(f->get_section_table()->new_section(".text"));
        c.apply(s);
        EXPECT_EQ(f->get_error(), c.code) << c.text;
        EXPECT_STREQ(f->get_error_message(), c.text);
        EXPECT_EQ(s->sh_flags() & STYP_ICODE, 0u);
    }
    // Version 2 has room for values refused above: 70000 needs more than 16 bits and page 300 more
    // than one byte.
    std::unique_ptr<VQCOFF_FILE> v2(make(OFV_VQCOFF_2));
    auto *s = static_cast<VQCOFF_SECTION *>(v2->get_section_table()->new_section(".text"));
    s->header().set_nreloc(70000);
    s->set_sh_page(300);
    EXPECT_EQ(s->header().nreloc(), 70000u);
    EXPECT_EQ(s->sh_page(), 300u);
    // Alignments 0 and 1 both leave the field 0. Larger powers of two are stored as their exponent
    // from bit 8 up: 8 is 2 to the power of 3, hence 0x300 below.
    for (uint32_t a : {0u, 1u}) {
        s->set_align(a);
        EXPECT_EQ(s->header().flags() & ALIGN_MASK, 0u);
    }
    s->set_align(8);
    EXPECT_EQ(s->header().flags() & ALIGN_MASK, 0x300u);
    EXPECT_FALSE(v2->has_error());
}

TEST_F(VqcoffTest, HeaderSettersAndDerivedTexts) {
    std::unique_ptr<VQCOFF_FILE> f(make(OFV_VQCOFF_2));
    f->set_file_type(OFT_SHARED_OBJECT);
    EXPECT_STREQ(f->get_error_message(), "file type \"shared object file\" is not valid for VQ-COFF");
    // Cleared so that the next text can only come from set_endian().
    f->clear_error();
    f->set_endian(0);
    EXPECT_STREQ(f->get_error_message(), "invalid endian setting");
    EXPECT_EQ(f->get_endian(), OF_ENDIAN_UNKNOWN);
    // The file type follows from the header flags: adding F_RELFLG alone gives no known type.
    f->fh_add_flags(F_RELFLG);
    EXPECT_EQ(f->get_file_type(), OFT_UNKNOWN);
    f->set_file_type(OFT_EXECUTABLE);
    f->clear_error();
    // A nonzero size says that the file has an optional header, which is where the version stamp
    // is kept.
    f->file_header().set16(vq::F_OPTHDR, vq::AOUTSZ);
    const struct {
        int16_t stamp;
        const char *text;
    } stamps[] = {{0, "0.0"}, {999, "9.99"}, {1000, "1.0.x"}, {1234, "1.234.x"}, {-2, "0.-2"}};
    // Stamps below 1000 are split by 100, so 999 gives 9 and 99; from 1000 on they are split by
    // 1000 and get an x, so 1234 gives 1 and 234. The division drops the fraction towards 0, so -2
    // gives 0 and -2.
    for (const auto &c : stamps) {
        f->set_ofh_vstamp(c.stamp);
        EXPECT_STREQ(f->get_compiler_version(), c.text);
    }
}

TEST_F(VqcoffTest, StringTableStartsAtFourAndSharesTails) {
    std::unique_ptr<VQCOFF_FILE> f(make(OFV_VQCOFF_2));
    VQCOFF_STRING_TABLE *t = f->get_string_table();
    t->clear();
    // An empty table is its 4-byte length word alone, so the first string starts at 4. The 12
    // characters and the terminator of .a_long_name then bring the length to 17.
    EXPECT_EQ(f->string_bytes()->size(), 4u);
    EXPECT_EQ(t->add_string(".a_long_name"), 4u);
    f->string_bytes()->seek(0);
    EXPECT_EQ(f->string_bytes()->UINT32_read(), 4u + 13u);
    // long_name is the tail of the stored string and starts 3 characters into it, at 4 + 3 = 7.
    // Nothing is added, so the length stays 17.
    EXPECT_EQ(t->add_string("long_name"), 7u);
    f->string_bytes()->seek(0);
    EXPECT_EQ(f->string_bytes()->UINT32_read(), 17u);
}

// F11: two types share number 143; the one registered first answers, every time.
TEST_F(VqcoffTest, SharedTypeNumberResolvesToTheFirstRegistered) {
    std::unique_ptr<VQCOFF_FILE> f(make(OFV_VQCOFF_2, OFM_QUOKKA));
    EXPECT_STREQ(f->find_reloc_type(143)->name, "R_AVL3_L16");
    EXPECT_EQ(f->find_reloc_type(143), f->find_reloc_type(143));
}

// F16: an end index that points backwards must not send the walk round forever.
TEST_F(VqcoffTest, RemovingDebugSymbolsEndsOnBackwardEndIndex) {
    std::unique_ptr<VQCOFF_FILE> f(make(OFV_VQCOFF_2));
    auto *st = static_cast<VQCOFF_SYMBOL_TABLE *>(f->get_symbol_table());
    auto add = [&](const char *n, uint8_t c, int aux) {
        auto *s = static_cast<VQCOFF_SYMBOL *>(st->new_symbol());
        s->set_name(n);
        s->set_sclass(c);
        s->record().set16(vq::N_SCNUM, 0xFFFF);
        if (aux) s->set_numaux(1);
        return s;
    };
    add("kept", C_EXT, 0);
    VQCOFF_SYMBOL *tag = add("tag", C_STRTAG, 1);
    // Its own index: a walk that went on at x_endndx would stand still.
    tag->set_aux32(vq::X_ENDNDX, 1);
    add("also_kept", C_EXT, 0);
    // The walk has to end and go on to the symbol behind the tag. The tag itself stays, as the
    // list below shows.
    st->remove_debug_symbols();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < st->get_count(); i = st->next_index(i))
        names.push_back(st->get_symbol(i)->name());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "tag", "also_kept"}));
    EXPECT_EQ(st->get_count(), 3u);
}

// F6: counts and sizes from a damaged header record error 3 and read as empty, with no
// table sized by them.
TEST_F(VqcoffTest, OversizedCountsFromTheFileReadAsEmpty) {
    const std::string path = temp_path("vq_big");
    VQCOFF_FILE *f = make(OFV_VQCOFF_2);
    OF_SECTION *s = f->get_section_table()->new_section(".text");
    s->make_text();
    s->raw_data()->assign("abcd", 4);
    static_cast<VQCOFF_SYMBOL_TABLE *>(f->get_symbol_table())->new_symbol()->set_name("x");
    ASSERT_EQ(f->write(path.c_str()), 0);
    delete f;
    std::string bytes = read_file(path);
    // The first section header follows the 22-byte file header directly, as this file has no
    // optional header, so the place of a field in the file is 22 plus its offset in the section
    // header.
    struct Patch {
        size_t at;
        uint32_t value;
    } patches[] = {
        {vq::F_NSYMS, 0xFFFFFFFFu}, {22 + vq::S_SIZE, 0x40000000u}, {22 + vq::S2_NRELOC, 0xFFFFFFFFu}};
    for (const Patch &p : patches) {
        std::string damaged = bytes;
        memcpy(&damaged[p.at], &p.value, 4);
        write_file(path, damaged);
        auto g = reopen(path);
        ASSERT_NE(g, nullptr);
        // The section, its relocations and the symbols are all asked for, so the damaged field has
        // been used before the error is looked at, whichever one it was.
        OF_SECTION *t = g->get_section_table()->get_section(0);
        ASSERT_NE(t, nullptr);
        (void)t->get_reloc_table(0);
        EXPECT_LE(g->get_symbol_table()->get_count(), 1u);
        EXPECT_EQ(g->get_error(), OFE_CORRUPT) << p.at;
    }
    remove(path.c_str());
}

// A section count the file cannot hold reads no section header at all; a lowered count
// leaves symbols naming sections past the table, and each is an error, never an
// undefined symbol.
TEST_F(VqcoffTest, SectionCountsThatDisagreeWithTheFileAreErrors) {
    const std::string path = temp_path("vq_nscns");
    VQCOFF_FILE *f = make(OFV_VQCOFF_2);
    OF_SECTION_TABLE *sections = f->get_section_table();
    for (const char *name : {".text", ".data", ".bss"})
        sections->new_section(name)->raw_data()->assign("abcd", 4);
    auto *st = static_cast<VQCOFF_SYMBOL_TABLE *>(f->get_symbol_table());
    // Section ids count from 0: 0 is .text and 2 is .bss. After the count is lowered to 1 only id
    // 0 still has a section.
    for (uint32_t k : {0u, 2u}) {
        VQCOFF_SYMBOL *y = static_cast<VQCOFF_SYMBOL *>(st->new_symbol());
        y->set_name(k ? "in_bss" : "in_text");
        y->set_sclass(C_EXT);
        y->set_section_id(k);
    }
    ASSERT_EQ(f->write(path.c_str()), 0);
    delete f;
    const std::string bytes = read_file(path);
    // A version 2 section header has 48 bytes, and 65535 * 48 = 3145680, or 0x2fffd0. The region
    // starts at 22, or 0x16, right behind the file header.
    struct Case {
        uint16_t nscns;
        uint32_t sections;
        std::string error;
    } cases[] = {
        {65535, 0, "the region of 0x2fffd0 bytes at offset 0x00000016 lies beyond the end"},
        {1, 1, "symbol 1 \"in_bss\" of \""},
    };
    for (const Case &c : cases) {
        std::string damaged = bytes;
        memcpy(&damaged[vq::F_NSCNS], &c.nscns, 2);
        write_file(path, damaged);
        auto g = reopen(path);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->get_section_table()->get_count(), c.sections) << c.nscns;
        OF_SYMBOL_TABLE *syms = g->get_symbol_table();
        // Every symbol is fetched, so one that names a section past the table has been met before
        // the error is checked. The symbols here have no auxiliary entries, so the index can go up
        // by one.
        for (uint32_t i = 0; i < syms->get_count(); i++) syms->get_symbol(i);
        EXPECT_EQ(g->get_error(), OFE_CORRUPT) << c.nscns;
        EXPECT_NE(std::string(g->get_error_message()).find(c.error), std::string::npos)
            << g->get_error_message();
    }
    remove(path.c_str());
}

} // namespace
