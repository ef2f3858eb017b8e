// The System V symbol hash of SHT_HASH sections: lookups, building and dumps. The GNU
// hash of SHT_GNU_HASH sections: lookups, bucket order and rebuilding.

#include "elf_hash.h"
#include "of_xml_tags.h"

#include "CONTAINERS/xmlgen.h"
#include "elf_symbol.h"
#include "file_manager.h"
#include "of_support.h"
#include "text_table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
const XMLTAG &tag(int id) { return OBJECT_FILE::xml_tag(id); }
} // namespace

// The object is built even when the counts do not fit: the mismatch is recorded on the object
// file, and later reads rely on the bounds checks in word() and bucket_count().
ELF_SYMBOL_HASH::ELF_SYMBOL_HASH(ELF_SECTION *s) : OF_STATE_MACHINE(s->object_file()), section_(s) {
    // nbucket and nchain come from the file: the words they count must be there.
    ELF_TABLE_EXTENT table;
    if (!s->table_extent(table) || table.count < 2) return;
    // The sum is taken in 64 bits so that huge counts cannot wrap to a small total. With 3 buckets
    // and 4 chains the table needs 2 + 3 + 4 = 9 words.
    const uint64_t want = 2 + uint64_t(word(0)) + word(1);
    OBJECT_FILE *f = s->object_file();
    if (want > table.count)
        f->set_error(OFE_CORRUPT, "\"%s\": %s declares %u buckets and %u chains, more than its %u words hold",
                     f->get_file_name(), elf_section_label(s->index(), s->name()).c_str(), word(0), word(1),
                     table.count - 2);
}

// Locking regenerates the whole table from the linked symbol table. build() demands a state no
// later than OFS_OPEN, so this has to run before the object counts as locked.
int ELF_SYMBOL_HASH::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED) build();
    return 0;
}

// Each byte is added after a shift by four bits; for "ab" the steps are 0x61, then 0x610 + 0x62 =
// 0x672. A null name hashes like an empty one, to 0.
uint32_t ELF_SYMBOL_HASH::elf_hash(const char *name) {
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : ""); *p; p++) {
        h = (h << 4) + *p;
        // The top four bits are folded back into bits 4 to 7 and then cleared, so the result fits
        // in 28 bits.
        uint32_t g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// Trial division upwards from n: 8, 9 and 10 have divisors, so n = 8 gives 11. The inner loop
// never runs for 0 and 1, so they come back unchanged and an empty symbol table gets zero buckets.
uint32_t ELF_SYMBOL_HASH::bucket_count_for(uint32_t n) {
    for (uint64_t c = n; c <= 0xFFFFFFFEu; c++) {
        bool prime = true;
        for (uint64_t d = 2; d * d <= c && prime; d++) prime = c % d != 0;
        if (prime) return static_cast<uint32_t>(c);
    }
    return n;
}

// Follows sh_link on every call, so a changed link takes effect at once. Null comes back for link
// 0 and for an index outside the section table, and callers must allow for it.
ELF_SYMBOL_TABLE *ELF_SYMBOL_HASH::symbol_table() {
    uint32_t link = section_->sh_link();
    OF_SECTION_TABLE *st = section_->section_table();
    if (link == 0 || link >= st->get_count()) return nullptr;
    auto *s = static_cast<ELF_SECTION *>(st->get_section(link));
    return s ? s->symbol_table() : nullptr;
}

// The index is 64 bits wide so that an offset built from corrupt counts cannot wrap past the
// bounds check. A word outside the section reads as 0, which means an empty bucket or the end of a
// chain. The read moves the data map's cursor.
uint32_t ELF_SYMBOL_HASH::word(uint64_t index) {
    DATA_MAP *d = section_->raw_data_map();
    if ((index + 1) * 4 > d->size()) return 0;
    d->seek(static_cast<uint32_t>(index * 4));
    return d->UINT32_read();
}

// A write outside the section is dropped, so this never grows the table; build() has to size it
// first.
void ELF_SYMBOL_HASH::set_word(uint32_t index, uint32_t value) {
    DATA_MAP *d = section_->raw_data_map();
    if ((uint64_t(index) + 1) * 4 > d->size()) return;
    d->seek(index * 4);
    d->UINT32_write(value);
}

uint32_t ELF_SYMBOL_HASH::chain_count() { return word(1); }
uint32_t ELF_SYMBOL_HASH::bucket_count() {
    // Buckets beyond the section's bytes do not exist.
    uint32_t words = section_->raw_data_map()->size() / 4;
    // For example, a section of 40 bytes has 10 words, 8 of them after the header, so a declared
    // count of 20 is cut to 8.
    uint32_t n = word(0);
    return words < 2 ? 0 : n < words - 2 ? n : words - 2;
}

// Word 2 + b holds the first symbol of bucket b, and word 2 + nbucket + i holds the symbol after
// i. With 3 buckets, the successor of symbol 4 is in word 9. Index 0 ends the chain.
template <typename F> bool ELF_SYMBOL_HASH::walk(uint32_t b, F fn) {
    const uint32_t nbucket = word(0), nchain = word(1);
    ELF_SYMBOL_TABLE *st = symbol_table();
    const uint32_t symbols = st ? st->get_count() : 0;
    const uint32_t limit = nchain < symbols ? nchain : symbols;
    uint32_t i = word(2 + uint64_t(b));
    // A chain visits each symbol at most once, so a longer walk is a loop.
    for (uint32_t steps = 0; i != 0; steps++) {
        if (i >= symbols || steps >= limit) return false;
        // The callback stopping early is not damage, so the answer is still true.
        if (!fn(i)) return true;
        i = word(2 + uint64_t(nbucket) + i);
    }
    return true;
}

// Hashing only picks the bucket; the name comparison decides, and the first match in chain order
// wins. A table without buckets is refused before the modulo would divide by zero.
OF_SYMBOL *ELF_SYMBOL_HASH::find(const char *name) {
    const uint32_t nbucket = word(0);
    ELF_SYMBOL_TABLE *st = symbol_table();
    if (nbucket == 0 || !st || !name) return nullptr;
    OF_SYMBOL *found = nullptr;
    walk(elf_hash(name) % nbucket, [&](uint32_t i) {
        OF_SYMBOL *s = st->get_symbol(i);
        if (s && strcmp(s->name(), name) == 0) {
            found = s;
            return false;
        }
        return true;
    });
    return found;
}

// Appends at the tail of the bucket's chain, so symbols that share a bucket keep the order in
// which they were added. The symbol's own chain word is not written, so it must already be 0 or
// the chain would run on from there.
void ELF_SYMBOL_HASH::add(OF_SYMBOL *symbol) {
    require_at_most(OFS_OPEN);
    const uint32_t nbucket = word(0);
    if (nbucket == 0 || !symbol) return;
    const uint32_t b = elf_hash(symbol->name()) % nbucket;
    const uint32_t me = symbol->index();
    uint32_t head = word(2 + uint64_t(b));
    if (head == 0) {
        // Symbol 0 cannot be stored, as a bucket holding 0 is an empty one.
        if (me != 0) set_word(2 + b, me);
        return;
    }
    // The callback notes each member and never stops the walk, so last ends up as the tail. The
    // test against me below keeps a symbol that is already the tail from being linked to itself.
    uint32_t last = 0;
    bool whole = walk(b, [&](uint32_t i) {
        last = i;
        return true;
    });
    // A damaged chain is not extended.
    if (whole && last != 0 && last != me) set_word(2 + nbucket + last, me);
}

void ELF_SYMBOL_HASH::clear() {
    require_at_most(OFS_OPEN);
    section_->raw_data_map()->clear();
}

void ELF_SYMBOL_HASH::build() {
    require_at_most(OFS_OPEN);
    // A table that a segment places at a fixed address keeps its bucket count: a larger
    // table would run into the section that follows it in memory.
    const uint32_t kept = section_->in_segment() ? bucket_count() : 0;
    // The kept bucket count must be read before this, because an emptied section reports zero
    // buckets. Without a linked symbol table the section stays empty.
    clear();
    ELF_SYMBOL_TABLE *st = symbol_table();
    if (!st) return;
    const uint32_t n = st->get_count();
    const uint32_t nbucket = kept ? kept : bucket_count_for(n);
    DATA_MAP *d = section_->raw_data_map();
    d->set_endian(section_->object_file()->get_endian());
    d->seek(0);
    // Two header words, then one word for each bucket and symbol: 4 symbols get 5 buckets and 8 +
    // 4 * 9 = 44 bytes.
    d->write_bytes(nullptr, static_cast<uint32_t>(8 + 4 * (uint64_t(nbucket) + n)));
    // Both counts must be in place before the first add(): it picks the bucket from nbucket, and
    // walk() takes its step limit from nchain. With nchain still 0, a second symbol in a bucket
    // would not be linked.
    set_word(0, nbucket);
    set_word(1, n);
    // Starts at 1 because index 0 is the end mark of the chains.
    for (uint32_t i = 1; i < n; i++)
        if (OF_SYMBOL *s = st->get_symbol(i)) add(s);
    section_->shdr()->sh_entsize = 4;
}

int ELF_SYMBOL_HASH::dump(MANAGED_FILE *mf) {
    FILE *fp = mf ? mf->fp() : nullptr;
    if (!fp) return 0;
    ELF_SYMBOL_TABLE *st = symbol_table();
    fprintf(fp, "\n");
    fprintf(fp, " Symbol Hash Table in \"%s\"\n\n", section_->name());
    TEXT_TABLE t;
    t.set_indent(4);
    t.set_column_gap(1);
    t.set_column_align(0, TT_RIGHT);
    t.set_column_align(1, TT_VERBATIM);
    t.set_cell(0, 0, "Row");
    t.set_cell(0, 1, "Symbol Name(s)");
    t.set_cell(1, 0, "---");
    t.set_cell(1, 1, "--------------");
    const uint32_t nbucket = word(0), shown = bucket_count();
    for (uint32_t b = 0; b < shown; b++) {
        std::string names;
        // Holds the last index the walk reached. If it is still 0 after a failed walk, the bucket
        // word itself was refused; otherwise it was the chain word of that symbol.
        uint32_t stopped = 0;
        bool whole = walk(b, [&](uint32_t i) {
            OF_SYMBOL *s = st ? st->get_symbol(i) : nullptr;
            if (!names.empty()) names += ", ";
            names += '"';
            names += s ? s->name() : "";
            names += '"';
            stopped = i;
            return true;
        });
        if (!whole) {
            uint32_t next = stopped ? word(2 + uint64_t(nbucket) + stopped) : word(2 + uint64_t(b));
            section_->object_file()->set_error(
                OFE_CORRUPT, "symbol index %ld in \"%s\" is beyond the end of symbol table \"%s\"",
                static_cast<long>(next), section_->name(), st ? st->section()->name() : "");
        }
        // Rows 0 and 1 hold the heading and its rule, so bucket b goes in row b + 2.
        t.set_cell(static_cast<int>(b) + 2, 0, "%ld", static_cast<long>(b));
        t.set_cell(static_cast<int>(b) + 2, 1, "%s", names.c_str());
    }
    t.print(fp);
    return 0;
}

// Unlike dump(), this ignores the answer of walk(): a broken chain lists its members up to the
// break and records no error.
int ELF_SYMBOL_HASH::dump_xml(XMLGEN &xml) {
    ELF_SYMBOL_TABLE *st = symbol_table();
    xml.tag_begin(tag(XT_SYMBOL_HASH_TABLE));
    const uint32_t shown = bucket_count();
    for (uint32_t b = 0; b < shown; b++) {
        // The opening tag is printed by hand because it carries an attribute; push_scope() pairs
        // it with the tag_end() below.
        xml.tprintf("<%s id='0x%lx'>\n", tag(XT_BUCKET).tag_name(), static_cast<unsigned long>(b));
        xml.push_scope(tag(XT_BUCKET));
        walk(b, [&](uint32_t i) {
            OF_SYMBOL *s = st ? st->get_symbol(i) : nullptr;
            xml.tag_begin(tag(XT_BUCKET_ELF32_SYM));
            xml.tag_value(tag(XT_BUCKET_ELF32_SYM_INDEX), static_cast<unsigned long>(i));
            xml.tag_value(tag(XT_BUCKET_ELF32_SYM_ST_NAME_STRING), s ? s->name() : "");
            xml.tag_end(tag(XT_BUCKET_ELF32_SYM));
            return true;
        });
        xml.tag_end(tag(XT_BUCKET));
    }
    xml.tag_end(tag(XT_SYMBOL_HASH_TABLE));
    return 0;
}

// ---- GNU hash ----

ELF_GNU_HASH::ELF_GNU_HASH(ELF_SECTION *s) : OF_STATE_MACHINE(s->object_file()), section_(s) {}

// Without a pending rebuild the section's bytes stay as they are. order_symbols() sets the flag,
// so it has to run before the lock.
int ELF_GNU_HASH::enter_state(OF_STATE s) {
    if (s == OFS_LOCKED && rebuild) build();
    return 0;
}

// Multiplies by 33 and adds each byte, wrapping at 32 bits: "a" gives 5381 * 33 + 97 = 177670.
uint32_t ELF_GNU_HASH::gnu_hash(const char *name) {
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : ""); *p; p++)
        h = h * 33 + *p;
    return h;
}

uint32_t ELF_GNU_HASH::word(uint64_t index) {
    DATA_MAP *d = section_->raw_data_map();
    if ((index + 1) * 4 > d->size()) return 0;
    d->seek(static_cast<uint32_t>(index * 4));
    return d->UINT32_read();
}

ELF_SYMBOL_TABLE *ELF_GNU_HASH::symbol_table() {
    uint32_t link = section_->sh_link();
    OF_SECTION_TABLE *st = section_->section_table();
    if (link == 0 || link >= st->get_count()) return nullptr;
    auto *s = static_cast<ELF_SECTION *>(st->get_section(link));
    return s ? s->symbol_table() : nullptr;
}

OF_SYMBOL *ELF_GNU_HASH::find(const char *name) {
    ELF_SYMBOL_TABLE *st = symbol_table();
    const uint32_t nbuckets = bucket_count(), first = symbol_offset(), blooms = bloom_count();
    if (!st || !name || nbuckets == 0 || blooms == 0) return nullptr;
    // The mask keeps the shift below 32, where shifting a 32-bit value is still defined, whatever
    // the header says.
    const uint32_t h = gnu_hash(name), shift = bloom_shift() & 31;
    const uint32_t bloom = word(4 + uint64_t(h / 32 % blooms));
    // Each name sets two bits in one bloom word, and a clear bit proves the name absent. Hash
    // 177670 with shift 5 needs bit 177670 % 32 = 6 and bit 5552 % 32 = 16.
    const uint32_t mask = (1u << (h % 32)) | (1u << ((h >> shift) % 32));
    if ((bloom & mask) != mask) return nullptr;
    const uint64_t buckets = 4 + uint64_t(blooms), chains = buckets + nbuckets;
    const uint32_t count = st->get_count();
    // The chain ends at a word with bit 0 set, or at the end of the table: never past it.
    for (uint32_t i = word(buckets + h % nbuckets); i != 0 && i >= first && i < count; i++) {
        // The chain has words only for symbols from first on, so the loop's test i >= first also
        // keeps this subtraction from wrapping.
        const uint32_t c = word(chains + (i - first));
        // Bit 0 of a chain word is the end mark, not part of the hash, so both sides are compared
        // with it set. Hashes can collide, so the name still has to match.
        if ((c | 1) == (h | 1))
            if (OF_SYMBOL *s = st->get_symbol(i); s && strcmp(s->name(), name) == 0) return s;
        if (c & 1) break;
    }
    return nullptr;
}

// Reads the bucket count from the old header, so it must run before build() replaces the bytes.
// Only the symbols move here; the table itself follows at the lock.
void ELF_GNU_HASH::order_symbols(ELF_SYMBOL_TABLE *table) {
    require_at_most(OFS_OPEN);
    if (table->in_file_order()) return;
    // Locals and undefined symbols are not hashed; the rest follow in bucket order, each
    // bucket in the order the symbols had.
    uint32_t nbuckets = bucket_count();
    // build() falls back to one bucket in the same way, so the order made here fits the table made
    // there.
    if (nbuckets == 0) nbuckets = 1;
    const uint32_t n = table->get_count();
    std::vector<ELF_SYMBOL *> order, hashed;
    order.reserve(n);
    for (uint32_t i = 0; i < n; i++) {
        auto *s = static_cast<ELF_SYMBOL *>(table->get_symbol(i));
        if (!s) continue;
        // sh_info is the index of the first symbol that is not local, so lower indices are locals.
        if (i < table->section()->sh_info() || s->record().st_shndx == SHN_UNDEF)
            order.push_back(s);
        else
            hashed.push_back(s);
    }
    // With two buckets, symbols A, B and C that hash to buckets 1, 0 and 1 end up as B, A, C. The
    // sort must be stable to keep A before C.
    std::stable_sort(hashed.begin(), hashed.end(), [nbuckets](ELF_SYMBOL *a, ELF_SYMBOL *b) {
        return gnu_hash(a->name()) % nbuckets < gnu_hash(b->name()) % nbuckets;
    });
    order.insert(order.end(), hashed.begin(), hashed.end());
    table->reorder(order);
    rebuild = true;
}

// Relies on the symbols from the first hashed one on lying in bucket order, as order_symbols()
// leaves them. A bucket records just its first symbol, so a scattered bucket would lose the rest.
void ELF_GNU_HASH::build() {
    require_at_most(OFS_OPEN);
    rebuild = false;
    ELF_SYMBOL_TABLE *st = symbol_table();
    if (!st) return;
    // The header sizes stay, so that the table keeps its size where a segment places it;
    // a bloom filter must have a power of two of words.
    uint32_t nbuckets = bucket_count(), blooms = bloom_count(), shift = bloom_shift();
    if (nbuckets == 0) nbuckets = 1;
    // A power of two shares no bit with the number below it: 8 & 7 is 0 and 8 is kept, while 6 & 5
    // is 4 and the filter falls back to one word.
    if (blooms == 0 || (blooms & (blooms - 1)) != 0) blooms = 1;
    if (shift == 0 || shift > 31) shift = 5;
    const uint32_t n = st->get_count();
    // Stays at n when no defined symbol follows the locals; the table then has empty buckets and
    // no chain words.
    uint32_t first = n;
    for (uint32_t i = st->section()->sh_info(); i < n && first == n; i++)
        if (auto *s = static_cast<ELF_SYMBOL *>(st->get_symbol(i)); s && s->record().st_shndx != SHN_UNDEF)
            first = i;
    // One bloom word, 2 buckets, 5 symbols and first = 2 give 4 + 1 + 2 + 3 = 10 words. Bloom and
    // bucket counts are at least 1 here, so words[4] exists.
    std::vector<uint32_t> words(4 + uint64_t(blooms) + nbuckets + (n - first), 0);
    words[0] = nbuckets, words[1] = first, words[2] = blooms, words[3] = shift;
    uint32_t *bloom = &words[4], *buckets = bloom + blooms, *chain = buckets + nbuckets;
    for (uint32_t i = first; i < n; i++) {
        OF_SYMBOL *s = st->get_symbol(i);
        const uint32_t h = gnu_hash(s ? s->name() : "");
        bloom[h / 32 % blooms] |= (1u << (h % 32)) | (1u << ((h >> shift) % 32));
        const uint32_t b = h % nbuckets;
        if (buckets[b] == 0) buckets[b] = i;
        // Bit 0 is cleared to make room for the end mark, which is set below when the next symbol
        // falls in another bucket or there is none.
        chain[i - first] = h & ~1u;
        OF_SYMBOL *next = i + 1 < n ? st->get_symbol(i + 1) : nullptr;
        if (!next || gnu_hash(next->name()) % nbuckets != b) chain[i - first] |= 1;
    }
    DATA_MAP *d = section_->raw_data_map();
    // The old header was needed until here; the new words replace the section's whole contents in
    // the object file's byte order.
    d->clear();
    d->set_endian(section_->object_file()->get_endian());
    d->seek(0);
    for (uint32_t w : words) d->UINT32_write(w);
}
