/* The simulator's services with C linkage: what an accelerator plug-in may call back (bound by
   name when the plug-in is loaded), also used inside the simulator. Plain C, so that a plug-in
   can include it. */
#ifndef KESTREL_CALLBACKS_H
#define KESTREL_CALLBACKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* A run-time error at pc: reported, and the run ends. */
void sim_runtime_error(const char *text, unsigned pc);
void runtime_warning(const char *text, unsigned pc);
/* The count of every simulated cycle, stalls included. */
void master_clock(double *out);
unsigned get_pc(void);
/* n bytes of simulated memory at addr, through the memory system. */
void iss_mem_read(unsigned addr, unsigned n, unsigned char *buf);
void iss_mem_write(unsigned addr, unsigned n, unsigned char *buf);
/* Raises event 0-127 of the Varzo interrupt controller through its set register. */
void set_vyx_interrupt_evt(unsigned event);

#ifdef __cplusplus
}
#endif

#endif
