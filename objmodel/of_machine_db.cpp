// The machine databases: which one serves a file, and the base that knows no processor.

#include "of_machine_db.h"

#include "CONTAINERS/zalloc.h"
#include "of_support.h"
#include "of_symbol.h"

#include <new>

// Allocates the database from the file's own zone. A machine without a case here gets the base
// class, so the result answers every hook with its default. A new machine needs a case here, a
// class whose get_machine() returns the same constant, and a matching downcast below.
OF_MACHINE_DB *OF_MACHINE_DB::create(OBJECT_FILE *f, OF_MACHINE m) {
    MZONE *z = f->mzone();
    switch (m) {
    case OFM_ARM: return new (z) ARM_MACHINE_DB(f);
    case OFM_QUOKKA: return new (z) Quokka_MACHINE_DB(f);
    case OFM_ZINTH: return new (z) Zinth_MACHINE_DB(f);
    case OFM_PIKA: return new (z) Pika_MACHINE_DB(f);
    case OFM_PIKA2: return new (z) Pika2_MACHINE_DB(f);
    case OFM_DZVX: return new (z) Dorado_MACHINE_DB(f);
    case OFM_PIKA2_R35: return new (z) Pika2_R35_MACHINE_DB(f);
    default: return new (z) OF_MACHINE_DB(f);
    }
}

// The downcasts rest on the object's own get_machine(), not on the file's machine. The base
// reports OFM_UNKNOWN, so a plain database gives null from each of them.
ARM_MACHINE_DB *OF_MACHINE_DB::arm_db() {
    return get_machine() == OFM_ARM ? static_cast<ARM_MACHINE_DB *>(this) : nullptr;
}
Quokka_MACHINE_DB *OF_MACHINE_DB::quokka_db() {
    return get_machine() == OFM_QUOKKA ? static_cast<Quokka_MACHINE_DB *>(this) : nullptr;
}
Zinth_MACHINE_DB *OF_MACHINE_DB::zinth_db() {
    return get_machine() == OFM_ZINTH ? static_cast<Zinth_MACHINE_DB *>(this) : nullptr;
}
Pika_MACHINE_DB *OF_MACHINE_DB::pika_db() {
    return get_machine() == OFM_PIKA ? static_cast<Pika_MACHINE_DB *>(this) : nullptr;
}
Pika2_MACHINE_DB *OF_MACHINE_DB::pika2_db() {
    return get_machine() == OFM_PIKA2 ? static_cast<Pika2_MACHINE_DB *>(this) : nullptr;
}
Dorado_MACHINE_DB *OF_MACHINE_DB::dorado_db() {
    return get_machine() == OFM_DZVX ? static_cast<Dorado_MACHINE_DB *>(this) : nullptr;
}
Pika2_R35_MACHINE_DB *OF_MACHINE_DB::pika2_r35_db() {
    return get_machine() == OFM_PIKA2_R35 ? static_cast<Pika2_R35_MACHINE_DB *>(this) : nullptr;
}

// The return value says whether this database has an answer; *out carries the answer itself and
// stays untouched on false. The test reads the file's machine because the base's own get_machine()
// is OFM_UNKNOWN.
bool OF_MACHINE_DB::supports_symbol_versioning(ELF_FILE *elf, bool *out) {
    if (!elf) return false;
    OF_MACHINE m = file->get_machine();
    if (m == OFM_ELF_BASE + 2 || m == OFM_ELF_BASE + 3) {
        if (out) *out = true;
        return true;
    }
    return false;
}

// Without processor rules a symbol's address is its plain value, and a null symbol gives 0.
int OF_MACHINE_DB::get_symbol_address(OF_SYMBOL *symbol, uint32_t *address) {
    if (address) *address = symbol ? symbol->get_value() : 0;
    return 0;
}
