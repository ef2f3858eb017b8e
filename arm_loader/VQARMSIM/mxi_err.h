/* Target-driver interface: result codes and queued target errors. */
#ifndef VQARMSIM_MXI_ERR_H
#define VQARMSIM_MXI_ERR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t TRG_ERR_CLASS;

/* Result codes of the driver entry points. */
#define TRG_PASS 0
#define TRG_FAIL (-1)
#define TRG_FATAL (-2)
#define TRG_ABORT_FAIL (-2)

/* Target error numbers count down from here. */
#define TRG_ERROR_START (-2000)

/* One queued target error. */
typedef struct TRG_ERRORS {
    int32_t trg_err_number;
    TRG_ERR_CLASS trg_err_class;
    int32_t trg_err_cmd;   /* a TRG_CMD */
    uint32_t trg_err_addr; /* a TRG_ADDR */
    char *trg_err_string;
} TRG_ERRORS;

#ifdef __cplusplus
}
#endif

#endif
