#ifndef OBJMODEL_ELF_HASH_H
#define OBJMODEL_ELF_HASH_H

// The System V symbol hash table of an SHT_HASH section.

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

#endif
