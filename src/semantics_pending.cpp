// Handlers the decoder can install whose instruction is not built yet: each stops the run
// with its own name, so a program that reaches one never runs on with a wrong result. A
// handler leaves this list when its family is built.
#include "semantics.h"

#define PENDING(name)                                                                           \
    void name() { not_implemented("%s not implemented\n", #name); }

PENDING(sem_func_spkernel)
PENDING(sem_func_spkernelr)
PENDING(sem_func_sploop)
PENDING(sem_func_sploop_while)
PENDING(sem_func_sploopd)
PENDING(sem_func_spmask)
PENDING(sem_func_spmaskr)
