// Program loading through the object-file model: opens the program, sets the target up,
// copies its loadable contents into the simulated core and prepares the C I/O service.
#ifndef ARMOFLOAD_LOAD_H
#define ARMOFLOAD_LOAD_H

#include <string>

class OBJECT_FILE;
class ELF_SEGMENT;

extern OBJECT_FILE *the_object; // the program, kept for the whole run

int load_obj(const std::string &name); // 1 when loaded; load_err says why not
int set_reloc_amount();
int load_obj_data();
int load_elf_data();
int load_elf_segment(ELF_SEGMENT *segment);

#endif
