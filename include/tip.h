// Time-interval profile files: one record run per interval of touched blocks with their event
// bits, big-endian, with the description tables the viewer reads.
#pragma once

#include "kestrel_global.h"

#include <cstdio>

// Creates a profile writing to fp (positioned past the header; the header is written last).
time_prof_t *tip_new(FILE *fp, void *exec, u32 shift, double interval, u32 relocatable_default);
// Sets a description key; 1 when taken, 0 for an unknown key or an index out of range.
u32 tip_set(time_prof_t *tp, const char *key, const void *value);
// Records the event bits kind for the block of address in the current interval.
void tip_event(time_prof_t *tp, u32 address, u32 kind);
void tip_interval(time_prof_t *tp);
// Writes the trailer and the header and closes the stream.
void tip_close(time_prof_t *tp);

// Creates the .i.tip, .d.tip and .x.tip profiles (and .dma.tip with the DMA view) and
// describes their views; echo is the command-line echo text. Exits 1 when a file cannot be
// opened.
void setup_timeprof(const char *echo);
