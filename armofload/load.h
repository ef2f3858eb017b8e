// Program loading through the object-file model: opens the program, sets the target up,
// copies its loadable contents into the simulated core and prepares the C I/O service.
#ifndef ARMOFLOAD_LOAD_H
#define ARMOFLOAD_LOAD_H

#include <cstdint>
#include <string>

class OBJECT_FILE;
class ELF_SEGMENT;
class VQCOFF_SECTION;

extern OBJECT_FILE *the_object; // the program, kept for the whole run

int load_obj(const std::string &name); // 1 when loaded; load_err says why not
int set_reloc_amount();
int load_obj_data();
int load_elf_data();
int load_elf_segment(ELF_SEGMENT *segment);
int cload_data();
int cload_sect_data(VQCOFF_SECTION *section);
// One chunk of auto-initialisation records; *length becomes the bytes used, *carry the
// bytes of a record header that continues in the next chunk.
int cload_cinit(unsigned char *buf, uint32_t *length, uint32_t *carry);
// Whether the first pass writes the section (.bss only on request or with raw data).
bool section_loads(VQCOFF_SECTION *section);

#endif
