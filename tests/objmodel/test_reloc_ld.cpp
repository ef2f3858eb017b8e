// The relocation engine against the linker: each fixture object is linked alone with its
// relocations kept; the object's section bytes are put back into the linked sections,
// relocated by the model at the linked addresses and compared, relocation by relocation,
// with the linker's bytes.

#include "arm_reloc.h"
#include "elf/elf_file.h"
#include "of_machine_db.h"
#include "of_reloc.h"
#include "of_section.h"
#include "of_symbol.h"
#include "test_support.h"

#include <cstring>
#include <fnmatch.h>
#include <sstream>
#include <vector>

namespace {

const char *const unknown_tag_34 = "unrecognized build attribute tag 0x22 encountered";

// Where the model and the linker part on purpose, and why. Every entry must still diverge.
struct DIVERGENCE {
    const char *fixture; // glob over fixture names
    const char *type;
    const char *symbol;
    bool only_without_arch; // diverges only while the model reads no CPU architecture
    const char *reason;
};

const DIVERGENCE known[] = {
    {"*", "R_ARM_THM_CALL", "weak_*", false,
     "the linker writes a Thumb call to an undefined weak symbol as NOP.W; the model writes two "
     "NOP halfwords"},
    {"arm_ops_*", "R_ARM_CALL", "weak_fn", false,
     "for ARMv6K and later the linker writes the architectural NOP 0xE320F000; the model writes "
     "MOV r0, r0 (0xE1A00000) for every architecture"},
    {"*", "R_ARM_CALL", "thumb_*", true,
     "without the file's CPU architecture the model may not use BLX and keeps BL"},
    {"*", "R_ARM_THM_CALL", "arm_*", true,
     "without the file's CPU architecture the model may not use BLX and keeps BL"},
};

struct ENTRY {
    std::string fixture, section, type, symbol;
    uint32_t offset;
    bool equal;
    std::string model, linker;
};

std::string hex(const uint8_t *p, uint32_t n) {
    std::ostringstream os;
    for (uint32_t i = 0; i < n; i++) {
        char b[4];
        snprintf(b, sizeof b, "%02x", p[i]);
        os << b;
    }
    return os.str();
}

const DIVERGENCE *known_divergence(const ENTRY &e, bool arch_known) {
    for (const DIVERGENCE &d : known)
        if (fnmatch(d.fixture, e.fixture.c_str(), 0) == 0 && e.type == d.type &&
            fnmatch(d.symbol, e.symbol.c_str(), 0) == 0 && !(d.only_without_arch && arch_known))
            return &d;
    return nullptr;
}

// Relocates every linked section that has relocations from the object's bytes.
std::vector<ENTRY> check_fixture(const std::string &name, bool *arch_known) {
    std::vector<ENTRY> out;
    const std::string base = std::string(TEST_BINARY_DIR) + "/fixtures/reloc/" + name;
    OBJECT_FILE *obj = OBJECT_FILE::open((base + ".o").c_str());
    OBJECT_FILE *exe = OBJECT_FILE::open((base + ".elf").c_str());
    EXPECT_TRUE(obj && exe) << base;
    if (!obj || !exe) {
        delete obj;
        delete exe;
        return out;
    }
    *arch_known = exe->get_machine_db()->arm_db()->get_cpu_arch() >= 3;
    OF_SECTION_TABLE *st = exe->get_section_table();
    for (uint32_t i = 0; i < st->get_count(); i++) {
        OF_SECTION *s = st->get_section(i);
        if (!s || s->get_reloc_table_count() == 0) continue;
        OF_SECTION *in = obj->get_section_table()->find_section(s->name());
        EXPECT_NE(in, nullptr) << name << ": " << s->name();
        if (!in) continue;
        DATA_MAP *d = s->raw_data_map();
        const uint8_t *p = d->data();
        std::vector<uint8_t> linked(p, p + d->size());
        DATA_MAP *src = in->raw_data_map();
        EXPECT_LE(src->size(), d->size()) << name << ": " << s->name();
        if (src->size() && src->size() <= d->size()) {
            d->seek(0);
            d->write_bytes(src->data(), src->size());
        }
        // Entries of what the linker added after the object's bytes (unwinding-table ends)
        // are not the object's relocations.
        s->set_relocation_address(s->get_run_address());
        std::vector<OF_RELOC *> own;
        for (uint32_t k = 0; k < s->get_reloc_table_count(); k++) {
            OF_RELOC_TABLE *rt = s->get_reloc_table(k);
            for (uint32_t j = 0; j < rt->get_count(); j++) {
                OF_RELOC *r = rt->get_reloc(j);
                if (r->get_section_offset() < src->size()) own.push_back(r);
            }
        }
        for (OF_RELOC *r : own) s->apply_reloc(r);
        // gcc's v6T2 objects carry Tag_CPU_unaligned_access, which the ARM table does not
        // know: the reader warns about it, and nothing else may go wrong.
        if (exe->has_error()) {
            EXPECT_NE(std::string(exe->get_error_message()).find(unknown_tag_34), std::string::npos)
                << name << ": " << exe->get_error_message();
        }
        exe->clear_error();
        p = d->data();
        {
            for (OF_RELOC *r : own) {
                const OF_RELOC_TYPE *t = r->get_type();
                uint32_t at = r->field_byte_offset(), n = t->container_size() / 8;
                if (n == 0) n = 4;
                if (at + n > linked.size()) n = 0;
                ENTRY e{name, s->name(), t->name, r->get_symbol_name(), r->get_offset(), true, "", ""};
                e.equal = n == 0 || memcmp(p + at, linked.data() + at, n) == 0;
                e.model = hex(p + at, n);
                e.linker = hex(linked.data() + at, n);
                out.push_back(e);
            }
        }
    }
    delete obj;
    delete exe;
    return out;
}

class RelocLinkerTest : public ObjmodelTest {
protected:
    void SetUp() override {
        ObjmodelTest::SetUp();
        ELF_FILE::install();
    }
};

TEST_F(RelocLinkerTest, ObjectsRelocateToTheLinkersBytes) {
    const char *fixtures[] = {"arm_ops_le",        "arm_ops_be",        "thumb_ops_le",   "thumb_ops_be",
                              "interwork_v5te_le", "interwork_v5te_be", "interwork_t2_le"};
    if (read_file(std::string(TEST_BINARY_DIR) + "/fixtures/reloc/arm_ops_le.elf").empty())
        GTEST_SKIP() << "relocation fixtures not built (no cross tools)";
    size_t checked = 0, equal = 0, diverging = 0;
    std::vector<bool> used(sizeof known / sizeof known[0], false);
    bool some_without_arch = false;
    for (const char *f : fixtures) {
        bool arch_known = false;
        std::vector<ENTRY> entries = check_fixture(f, &arch_known);
        some_without_arch |= !arch_known;
        for (const ENTRY &e : entries) {
            checked++;
            const DIVERGENCE *d = known_divergence(e, arch_known);
            if (d) used[static_cast<size_t>(d - known)] = true;
            char where[160];
            snprintf(where, sizeof where, "%s %s+0x%x %s %s", e.fixture.c_str(), e.section.c_str(), e.offset,
                     e.type.c_str(), e.symbol.c_str());
            if (e.equal) {
                equal++;
                EXPECT_EQ(d, nullptr) << where << " no longer diverges (" << (d ? d->reason : "") << ")";
            } else if (d) {
                diverging++;
                printf("known divergence: %s (model %s, linker %s)\n", where, e.model.c_str(),
                       e.linker.c_str());
            } else {
                ADD_FAILURE() << where << ": model " << e.model << ", linker " << e.linker;
            }
        }
    }
    for (size_t i = 0; i < used.size(); i++)
        EXPECT_TRUE(used[i] || (known[i].only_without_arch && !some_without_arch))
            << "known divergence matches nothing: " << known[i].type << " " << known[i].symbol;
    printf("relocations checked %zu, equal %zu, known divergences %zu\n", checked, equal, diverging);
    RecordProperty("checked", static_cast<int>(checked));
    RecordProperty("equal", static_cast<int>(equal));
    RecordProperty("known_divergences", static_cast<int>(diverging));
}

// A copy of a relocatable object keeps every entry as it was, and every ARM type of these
// objects has its template: the copy reports nothing.
TEST_F(RelocLinkerTest, CopiesKeepTemplatedEntries) {
    const std::string dir = std::string(TEST_BINARY_DIR) + "/fixtures/reloc/";
    if (read_file(dir + "arm_ops_le.o").empty())
        GTEST_SKIP() << "relocation fixtures not built (no cross tools)";
    // Relocation sections move in the copy: their file offsets are left out.
    auto strip = [](std::string s) {
        for (size_t at; (at = s.find(" at offset 0x")) != std::string::npos;)
            s.erase(at, s.find(' ', at + 11) - at);
        return s;
    };
    for (const char *f : {"arm_ops_le", "thumb_ops_be", "interwork_v5te_le", "interwork_t2_le"}) {
        const std::string in = dir + f + ".o", out = temp_path(f) + ".o";
        std::string said =
            command_output(std::string(TEST_BINARY_DIR) + "/tests/tools/ofcopy " + in + " " + out + " 2>&1");
        if (said.find(unknown_tag_34) != std::string::npos) said.clear(); // see above
        EXPECT_EQ(said, "") << f;
        std::string before = command_output("readelf -W -r " + in),
                    after = command_output("readelf -W -r " + out);
        EXPECT_NE(before.find("R_ARM_"), std::string::npos) << f;
        EXPECT_EQ(strip(after), strip(before)) << f;
        unlink(out.c_str());
    }
}

} // namespace
