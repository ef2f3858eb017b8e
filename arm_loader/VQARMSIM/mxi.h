/* Target-driver interface of the ARM instruction-set simulator.
 *
 * The loaders reach the simulated core only through the six entry points
 * below. The caller owns every buffer; the simulator copies data in and out
 * and keeps no pointer into a caller's record after a call returns. */
#ifndef VQARMSIM_MXI_H
#define VQARMSIM_MXI_H

#include <stdint.h>

#include "mxi_arm.h"
#include "mxi_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar types (32-bit unless noted). */
typedef uint32_t TRG_ADDR;  /* target address */
typedef uint32_t TRG_MVAL;  /* memory value */
typedef uint8_t TRG_MBLOCK; /* one byte of a block transfer */
typedef uint32_t TRG_REG;
typedef uint32_t TRG_INS;
typedef int32_t TRG_CMD;     /* command number */
typedef uint32_t TRG_STATUS; /* status word */
typedef int32_t TRG_PAGE;    /* memory page */
typedef uint16_t TRG_MODES;  /* mode mask */
typedef int32_t TRG_ATTR;    /* map or breakpoint attributes */
typedef uint32_t EMU_ADDR;   /* host I/O port address */
typedef uint32_t TRG_HANDLE;

typedef enum TRG_ENDIAN { TRG_LITTLE_ENDIAN = 0, TRG_BIG_ENDIAN = 1 } TRG_ENDIAN;

#define TRG_IO_BASE 0x240

/* Argument of TRG_init. */
typedef struct TRG_INIT {
    EMU_ADDR trg_emu_addr;  /* emulator I/O address; not used */
    uint32_t trg_init_opt;  /* not used */
    uint32_t trg_proc_type; /* not used */
    void *trg_parm1;        /* processor or architecture name (zero-terminated) */
    void *trg_parm2;        /* board configuration path, or the memory-mode string */
    uintptr_t trg_parm3;    /* processor flags: bits 0-1 architecture, 0x18 big-endian */
    uintptr_t trg_parm4;    /* quiet flag: nonzero suppresses the target banner */
    char *trg_sys_config;   /* not used */
} TRG_INIT;

/* Argument of TRG_call. Lengths are in bits. */
typedef struct TRG_ARGS {
    TRG_ADDR trg_addr;
    uint32_t trg_off; /* bit offset of a unit read or write */
    uint32_t trg_len; /* length in bits; a block is trg_len / 8 bytes */
    TRG_PAGE trg_page;
    uint32_t trg_index0; /* register identifier */
    uint32_t trg_index1;
    TRG_ATTR trg_attr;
    uint32_t trg_wait;
    void *trg_buf;
    uint32_t trg_count; /* instructions of a run */
    TRG_HANDLE trg_handle;
    EMU_ADDR trg_cntlr_addr;
    int32_t trg_channel_id;
    int32_t trg_proc_id;
    uint32_t trg_proc_type;
    TRG_HANDLE *trg_handle_pntr;
} TRG_ARGS;

typedef struct TRG_FVAL {
    uint32_t fval1;
    uint32_t fval2;
} TRG_FVAL;

/* A register value; the simulator reads and writes lval only. */
typedef union TRG_REGVAL {
    uint8_t bval;
    uint16_t sval;
    uint32_t lval;
    TRG_FVAL fval;
} TRG_REGVAL;

typedef struct TRG_REVISION {
    int32_t trg_silicon_rev;
    int32_t trg_target_rev;
    int32_t trg_misc_rev;
    const char *trg_silicon_name;
    const char *trg_target_name;
    const char *trg_misc_name;
} TRG_REVISION;

/* Command numbers of TRG_call. */
#define TRG_MBLOCK_READ 0
#define TRG_MBLOCK_WRITE 1
#define TRG_MVAL_READ 2
#define TRG_MVAL_WRITE 3
#define TRG_MVAL_FILL 4
#define TRG_REG_READ 5
#define TRG_REG_WRITE 6
#define TRG_BP_SET 7
#define TRG_BP_CLR 8
#define TRG_BP_RESET 9
#define TRG_MAP_SET 10
#define TRG_MAP_CLR 11
#define TRG_MAP_RESET 12
#define TRG_RUN 13
#define TRG_STEP 14
#define TRG_HALT 15
#define TRG_STAT 16
#define TRG_EXTENDED_CMD 17
#define TRG_RESET TRG_EXTENDED_CMD
#define TRG_OPEN 18
#define TRG_CLOSE 19
#define TRG_SELECT 20
#define TRG_RUN_CLOCK 21
#define TRG_RUN_BENCHMARK 22
#define TRG_RUN_USERMODE 23
#define TRG_LOAD_MONITOR 24
#define TRG_REV 25
#define TRG_PORT_CONNECT 26
#define TRG_PORT_DISCONNECT 27
#define TRG_TARGET_MSG 28
#define TRG_COFF_READ 29
#define TRG_COFF_WRITE 30
#define TRG_HARD_RESET (TRG_EXTENDED_CMD + 14)
#define TRG_GLOBAL_START (TRG_EXTENDED_CMD + 17)
#define TRG_PIN_CONNECT (TRG_EXTENDED_CMD + 18)
#define TRG_PIN_DISCONNECT (TRG_EXTENDED_CMD + 19)
#define TRG_ABP_SET (TRG_EXTENDED_CMD + 20)
#define TRG_ABP_CLR (TRG_EXTENDED_CMD + 21)
#define TRG_ABP_RESET (TRG_EXTENDED_CMD + 22)
#define TRG_PROGRAM (TRG_EXTENDED_CMD + 23)
#define TRG_VERIFY (TRG_EXTENDED_CMD + 24)
#define TRG_UPLOAD (TRG_EXTENDED_CMD + 25)
#define TRG_BLANKCHECK (TRG_EXTENDED_CMD + 26)
#define TRG_CONFIG (TRG_EXTENDED_CMD + 27)
#define TRG_MEMCOPY (TRG_EXTENDED_CMD + 28)
#define TRG_COV_RESET (TRG_EXTENDED_CMD + 29)
#define TRG_COV_READ (TRG_EXTENDED_CMD + 30)
#define TRG_EMUMODE (TRG_EXTENDED_CMD + 31)
#define TRG_QORN_BYPASS (TRG_EXTENDED_CMD + 32)
#define TRG_DISCONNECT (TRG_EXTENDED_CMD + 33)
#define TRG_REWIND_CLOCK (TRG_EXTENDED_CMD + 34)
#define TRG_REWIND_INSTRUCTIONS (TRG_EXTENDED_CMD + 35)
#define TRG_PIPE_STATUS (TRG_EXTENDED_CMD + 36)
#define TRG_SAVE_STATE (TRG_EXTENDED_CMD + 37)
#define TRG_RESTORE_STATE (TRG_EXTENDED_CMD + 38)
#define TRG_POLL (TRG_EXTENDED_CMD + 39)
#define TRG_DATA_SEND (TRG_EXTENDED_CMD + 40)
#define TRG_EVENT_SET (TRG_EXTENDED_CMD + 41)
#define TRG_EVENT_GET (TRG_EXTENDED_CMD + 42)
#define TRG_LAST_COMMAND (TRG_EXTENDED_CMD + 43)

/* Status bits of the TRG_STAT word. */
#define TRG_STAT_NOT_RUN 0x0u
#define TRG_STAT_EMU_RUN 0x1u
#define TRG_STAT_BREAK 0x2u
#define TRG_STAT_ILLOP 0x4u
#define TRG_STAT_COMM 0x10u
#define TRG_STAT_USER 0x20u
#define TRG_STAT_HALT 0x40u
#define TRG_STAT_USER_RUN 0x80u
#define TRG_STAT_INS_PEND 0x100u
#define TRG_STAT_INVALID 0x200u
#define TRG_STAT_NOPOWER 0x400u
#define TRG_STAT_BUSY 0x800u
#define TRG_STAT_RUNCNT_OV 0x1000u
#define TRG_STAT_ASYS_BRK 0x2000u
#define TRG_STAT_TARGET_MSG 0x4000u
#define TRG_STAT_EXE_PEND 0x8000u
#define TRG_STAT_RST_PEND 0x10000u
#define TRG_STAT_MEM_VIOL 0x20000u
#define TRG_STAT_TIME_OUT 0x40000u
#define TRG_STAT_HW_BREAK 0x80000u
#define TRG_STAT_BTT_RUN 0x100000u

/* Map attribute bits. */
#define TRG_ATTR_GLOBAL 0x0
#define TRG_ATTR_READ 0x1
#define TRG_ATTR_WRITE 0x2
#define TRG_ATTR_PORT 0x4
#define TRG_ATTR_EXTERN 0x8
#define TRG_ATTR_EMULATOR 0x10
#define TRG_ATTR_PROGRAMMABLE 0x20
#define TRG_ATTR_ERASABLE 0x40
#define TRG_ATTR_DUAL_ACCESS 0x80
#define TRG_ATTR_SHARED 0x100
#define TRG_ATTR_TEXT 0x200
#define TRG_ATTR_MONITOR 0x400
#define TRG_ATTR_SINGLE_ACCESS 0x800
#define TRG_ATTR_FLASH 0x1000
#define TRG_ATTR_MMR_TYPE 0x2000
#define TRG_ATTR_RUNB 0x4000
#define TRG_ATTR_PORT_READ 0x1
#define TRG_ATTR_PORT_WRITE 0x2
#define TRG_ATTR_PORT_NOREWIND 0x4
#define TRG_ATTR_PORT_UPDATE 0x8
#define TRG_ATTR_PORT_EXTERN 0x10
#define TRG_ATTR_STOPMODE 0x1
#define TRG_ATTR_REALMODE 0x2

/* Breakpoint kinds (the simulator ignores the kind). */
#define TRG_BRK_IAQ 0x1
#define TRG_BRK_PROG_ADD 0x2
#define TRG_BRK_DATA_ADD 0x4
#define TRG_BRK_ROM 0x8
#define TRG_BRK_SHORT 0x10
#define TRG_BRK_EMBEDDED 0x20

/* Mode bits of TRG_mode. */
#define TRG_MODE_MAP 0x1
#define TRG_MODE_CACHE 0x2
#define TRG_MODE_BREAK 0x4
#define TRG_MODE_REGCACHE 0x100
#define TRG_MODE_MVALCACHE 0x200
#define TRG_MODE_SIMULATION 0x400
#define TRG_MODE_STOP_ON_ERROR 0x800
#define TRG_MODE_STOP_ON_WARNING 0x1000

/* Limits. */
#define TRG_MAX_BREAKS 500
#define TRG_MAX_MAPS 75
#define TRG_MAX_STEPS 500
#define TRG_MAX_ERRORS 60
#define TRG_MAX_MBLK 4096 /* bits */
#define TRG_MBLOCK_BITS 8
#define TRG_MVAL_BITS 32
#define TRG_ADDR_BITS 32
#define TRG_ADDR_MASK 0xFFFFFFFFu

/* The six entry points. */
int TRG_init(TRG_INIT *init);
int TRG_call(TRG_CMD cmd, TRG_ARGS *args);
int TRG_quit(void);
int TRG_mode(TRG_MODES mask, int action);
TRG_ERRORS *TRG_check(TRG_CMD cmd, TRG_ERR_CLASS err_class);
void TRG_dequeue(TRG_ERRORS *err);

#ifdef __cplusplus
}
#endif

#endif
