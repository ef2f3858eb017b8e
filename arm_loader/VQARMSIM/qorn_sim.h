// Services behind the target-driver call.
#ifndef VQARMSIM_QORN_SIM_H
#define VQARMSIM_QORN_SIM_H

#include "mxi.h"

int qorn_call(TRG_CMD cmd, const TRG_ARGS &args);

#endif
