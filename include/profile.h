// Profile files written at the end of the run.
#pragma once

#include "kestrel_global.h"

#include <string>

// output_prefix when given, else output_stem: every output file is this plus a suffix.
std::string output_base();

// The instruction-profile files base.tprof, .pprof, .fprof and .dprof from `profile_table`,
// which the walk consumes. A file that cannot be opened is reported and skipped.
void write_inst_profiles(const std::string &base);
