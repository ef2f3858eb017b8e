// Messages and zones of the object-file model.

#include "of_support.h"

#include "CONTAINERS/pfstdio.h"
#include "CONTAINERS/user_msg.h"
#include "CONTAINERS/zalloc.h"
#include "data_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Forwards zone, message, file and clock requests to the services beneath. Two hook pointers
// redirect opening and time, and one shared buffer holds message text. The reporting functions
// format into that buffer and then hand the text to the message object, so each message overwrites
// the one before it.
of_fopen_fn fopen_hook = nullptr;
of_time_fn time_hook = nullptr;

// Messages are composed here so that the message object gets one finished text.
char message_buffer[4096];

// Text longer than 4095 characters is cut, leaving room for the terminating NUL.
void vformat(const char *fmt, va_list ap) { vsnprintf(message_buffer, sizeof message_buffer, fmt, ap); }

} // namespace

MZONE *of_new_zone(uint32_t min_pool) { return new MZONE(min_pool); }

void of_delete_zone(MZONE *zone) {
    if (!zone) return;
    // The data maps drop the zone while the pointer still refers to a live object.
    DATA_MAP::forget_zone(zone);
    delete zone;
}

void of_reset_zone(MZONE *zone) {
    if (!zone) return;
    // Free-list blocks of this zone would otherwise describe memory handed out again.
    DATA_MAP::forget_zone(zone);
    zone->reset();
}

void *of_zalloc(MZONE *zone, size_t n) {
    if (n == 0) n = 1;
    // The zone takes a 32-bit size, and the cast below would turn 0x100000010 into 16, so an
    // oversized request ends the process instead.
    if (n > 0xFFFFFFFFu) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    return zone->alloc(static_cast<uint32_t>(n));
}

uint32_t of_zone_id(const MZONE *zone) { return zone ? zone->id() : 0xFFFFFFFFu; }

void of_apperror(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
    // Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
    get_umsg_obj()->apperror("%s", message_buffer);
}

void of_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
    get_umsg_obj()->error("%s", message_buffer);
}

void of_warning(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
    get_umsg_obj()->warning(static_cast<unsigned>(level), "%s", message_buffer);
}

void of_fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vformat(fmt, ap);
    va_end(ap);
    get_umsg_obj()->fatal("%s", message_buffer);
    // The function is declared noreturn, so the process ends here even if the message object comes
    // back.
    exit(1);
}

long of_pftell(FILE *fp, bool quiet) { return pftell(fp, quiet); }
int of_pfseek(FILE *fp, long offset, int whence, bool quiet) { return pfseek(fp, offset, whence, quiet); }
size_t of_pfread(void *buf, size_t size, size_t count, FILE *fp, bool quiet) {
    return pfread(buf, size, count, fp, quiet);
}
size_t of_pfwrite(const void *buf, size_t size, size_t count, FILE *fp, bool quiet) {
    return pfwrite(buf, size, count, fp, quiet);
}

void of_set_fopen(of_fopen_fn fn) { fopen_hook = fn; }
FILE *of_fopen(const char *name, const char *mode) {
    return fopen_hook ? fopen_hook(name, mode) : fopen(name, mode);
}

void of_set_time_source(of_time_fn fn) { time_hook = fn; }
time_t of_time() { return time_hook ? time_hook(nullptr) : time(nullptr); }
