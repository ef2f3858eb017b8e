#ifndef OBJMODEL_ELF_HASH_H
#define OBJMODEL_ELF_HASH_H

// The System V symbol hash table of an SHT_HASH section, and the GNU hash table of an
// SHT_GNU_HASH section.

#include "elf_file.h"

class OF_SYMBOL;
class ELF_SYMBOL_TABLE;

// The System V symbol hash table of one SHT_HASH section: nbucket, nchain, the buckets and
// the chains, over the symbol table its sh_link names. Rebuilt when the section locks.
class ELF_SYMBOL_HASH : public OF_STATE_MACHINE {
public:
    explicit ELF_SYMBOL_HASH(ELF_SECTION *section);
    int enter_state(OF_STATE s) override;

    ELF_SECTION *section() const { return section_; }
    ELF_SYMBOL_TABLE *symbol_table();
    uint32_t chain_count();
    uint32_t bucket_count();
    OF_SYMBOL *find(const char *name);
    void add(OF_SYMBOL *symbol);
    void clear();
    void build();
    int dump(MANAGED_FILE *file);
    int dump_xml(XMLGEN &xml);

    static uint32_t elf_hash(const char *name);
    // The bucket count for a table of n symbols: the smallest prime not below n.
    static uint32_t bucket_count_for(uint32_t n);

private:
    uint32_t word(uint64_t index);
    void set_word(uint32_t index, uint32_t value);
    // Calls fn(index) for each member of bucket b, in chain order; a chain that leaves the
    // symbol table or runs longer than the table ends there. Answers false when it ended so.
    template <typename F> bool walk(uint32_t bucket, F fn);

    ELF_SECTION *section_;
};

// The GNU hash table of one SHT_GNU_HASH section over the dynamic symbol table its sh_link
// names: nbuckets, symoffset, the bloom filter, the buckets and the hash chain of the
// symbols from symoffset on, which lie in bucket order. A copy keeps the table as the file
// has it while the symbols keep their order; when it reorders them, the hashed symbols are
// put in bucket order again and the table is rebuilt with the same header sizes.
class ELF_GNU_HASH : public OF_STATE_MACHINE {
public:
    explicit ELF_GNU_HASH(ELF_SECTION *section);
    int enter_state(OF_STATE s) override;

    ELF_SECTION *section() const { return section_; }
    ELF_SYMBOL_TABLE *symbol_table();
    uint32_t bucket_count() { return word(0); }
    uint32_t symbol_offset() { return word(1); }
    uint32_t bloom_count() { return word(2); }
    uint32_t bloom_shift() { return word(3); }
    // The dynamic linker's lookup: bloom filter, bucket, chain.
    OF_SYMBOL *find(const char *name);
    // Before the symbol table writes its records: when its symbols no longer stand as the
    // file has them, puts the hashed ones in bucket order and asks for a rebuild.
    void order_symbols(ELF_SYMBOL_TABLE *table);
    bool rebuild_pending() const { return rebuild; }
    void build();

    static uint32_t gnu_hash(const char *name);

private:
    uint32_t word(uint64_t index);
    ELF_SECTION *section_;
    bool rebuild = false;
};

#endif
