#ifndef OBJMODEL_OF_STRING_TABLE_H
#define OBJMODEL_OF_STRING_TABLE_H

// String pools that hand out offsets.

#include "object_file.h"

#include <cstdint>

class ELF_STRING_TABLE;
class VQCOFF_STRING_TABLE;

// A pool of NUL-terminated strings handing out offsets; a string equal to a string or to
// a tail of a string already in the pool reuses its offset.
class OF_STRING_TABLE_MANAGER {
public:
    OF_STRING_TABLE_MANAGER(DATA_MAP *pool, MZONE *zone) : zone(zone), pool(pool) {}
    virtual ~OF_STRING_TABLE_MANAGER() = default;

    virtual const char *get_name() { return ""; }
    virtual const char *get_string(uint32_t offset);
    virtual void clear();
    virtual uint32_t add_string(const char *s);
    virtual uint32_t get_first_offset() { return 0; }
    virtual int dump(MANAGED_FILE *file);

    DATA_MAP *get_pool() const { return pool; }

protected:
    void index_string(uint32_t offset, uint32_t length);
    void index_pool();

    MZONE *zone;
    struct STRING_INDEX;
    STRING_INDEX *index = nullptr;
    DATA_MAP *pool;
};

class OF_STRING_TABLE : public OF_STRING_TABLE_MANAGER, public OF_STATE_MACHINE {
public:
    OF_STRING_TABLE(OBJECT_FILE *file, DATA_MAP *pool);

    void clear() override;
    uint32_t add_string(const char *s) override;

    OBJECT_FILE *object_file() const { return file; }
    ELF_STRING_TABLE *elf_interface();
    VQCOFF_STRING_TABLE *vqcoff_interface();
    virtual ELF_STRING_TABLE *as_elf() { return nullptr; }
    virtual VQCOFF_STRING_TABLE *as_vqcoff() { return nullptr; }

protected:
    OBJECT_FILE *file;
};

#endif
