/* Target-driver interface: register identifiers of the ARM target. */
#ifndef VQARMSIM_MXI_ARM_H
#define VQARMSIM_MXI_ARM_H

/* Numbers the registers that a caller names in trg_index0. Values 0 to 14 index the simulator's
   register array directly and 15 selects the program counter, so these must keep their values. The
   read and write commands answer TRG_FAIL for 16 to 36, and TRG_CLK_ID can be read but not
   written. */
#define TRG_R0_ID 0
#define TRG_R1_ID 1
#define TRG_R2_ID 2
#define TRG_R3_ID 3
#define TRG_R4_ID 4
#define TRG_R5_ID 5
#define TRG_R6_ID 6
#define TRG_R7_ID 7
#define TRG_R8_ID 8
#define TRG_R9_ID 9
#define TRG_R10_ID 10
#define TRG_R11_ID 11
#define TRG_R12_ID 12
#define TRG_R13_ID 13
#define TRG_R14_ID 14
#define TRG_PC_ID 15
#define TRG_CPSR_ID 16
#define TRG_R8_FIQ_ID 17
#define TRG_R9_FIQ_ID 18
#define TRG_R10_FIQ_ID 19
#define TRG_R11_FIQ_ID 20
#define TRG_R12_FIQ_ID 21
#define TRG_R13_FIQ_ID 22
#define TRG_R14_FIQ_ID 23
#define TRG_R13_SVC_ID 24
#define TRG_R14_SVC_ID 25
#define TRG_R13_ABT_ID 26
#define TRG_R14_ABT_ID 27
#define TRG_R13_IRQ_ID 28
#define TRG_R14_IRQ_ID 29
#define TRG_R13_UND_ID 30
#define TRG_R14_UND_ID 31
#define TRG_SPSR_FIQ_ID 32
#define TRG_SPSR_SVC_ID 33
#define TRG_SPSR_ABT_ID 34
#define TRG_SPSR_IRQ_ID 35
#define TRG_SPSR_UND_ID 36

/* Pseudo-register: low 32 bits of the cycle counter. */
#define TRG_CLK_ID 213

#endif
