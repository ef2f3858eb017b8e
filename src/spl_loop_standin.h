// Stand-in declarations of the Varzo loop's shared cycle pieces until that loop lands.
#pragma once

#include "kestrel_global.h"

void varzo_issue(action_t *a, bool from_buffer);
void varzo_unit_check();
bool varzo_stall_step();
void varzo_packet_end();
void varzo_write_back(bool buffer_order);
void varzo_cycle_close();
void new_varzo_icache();
