// The registry of command-line options of the object-file tools.

#include "option_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Full names longer than this are cut: the name buffer holds 511 characters.
constexpr size_t NAME_BUFFER = 512;

// Kept sorted by name with no duplicates, because find searches it by halving.
OPTION_REGISTRY::ENTRY *values = nullptr;
int value_count = 0;
// The highest number of entries reached so far, not the allocated size; the array has space for
// this number rounded up to a multiple of 100.
int value_room = 0;
// Holds pointers to separately allocated names that stay allocated, so a name handed out by
// register_name survives growth and sorting of this array.
char **registered = nullptr;
int registered_count = 0;

// Ends the program when memory runs out, so callers use the result without a check.
char *copy_string(const char *s) {
    size_t n = strlen(s);
    char *c = static_cast<char *>(malloc(n + 1));
    if (!c) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    memcpy(c, s, n + 1);
    return c;
}

int entry_cmp(const void *a, const void *b) {
    return strcmp(static_cast<const OPTION_REGISTRY::ENTRY *>(a)->name,
                  static_cast<const OPTION_REGISTRY::ENTRY *>(b)->name);
}

int name_cmp(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// A null name yields just the prefix and its colon.
void format_name(char *buf, const char *prefix, const char *name) {
    snprintf(buf, NAME_BUFFER, "%s:%s", prefix, name ? name : "");
}

} // namespace

// The entry returned is good only until the next set of a new name, which may reallocate and
// re-sort the array.
OPTION_REGISTRY::ENTRY *OPTION_REGISTRY::find(const char *name) {
    if (!values || !name) return nullptr;
    int lo = 0, hi = value_count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(name, values[mid].name);
        if (c == 0) return &values[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

void OPTION_REGISTRY::set(const char *name, int value) {
    if (!name) return;
    // Updating in place keeps names unique and leaves the order untouched.
    if (ENTRY *e = find(name)) {
        e->value = value;
        return;
    }
    if (value_count >= value_room) {
        // Memory grows in steps of 100 entries: the first entry allocates 100, and the 101st makes
        // it 200. In between only the counter moves.
        if (value_room % 100 == 0) {
            auto *grown = static_cast<ENTRY *>(realloc(values, sizeof(ENTRY) * (value_room + 100)));
            if (!grown) {
                fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
                exit(1);
            }
            values = grown;
        }
        value_room++;
    }
    values[value_count].name = copy_string(name);
    values[value_count].value = value;
    value_count++;
    // The new entry was put at the end, so the order has to be restored before the next find.
    qsort(values, value_count, sizeof(ENTRY), entry_cmp);
}

bool OPTION_REGISTRY::is_disabled(const char *name) {
    char buf[NAME_BUFFER];
    format_name(buf, "disable", name);
    ENTRY *e = find(buf);
    return e && e->value != 0;
}

int OPTION_REGISTRY::debug_level(const char *name) {
    char buf[NAME_BUFFER];
    format_name(buf, "debug", name);
    ENTRY *e = find(buf);
    return e ? e->value : 0;
}

bool OPTION_REGISTRY::is_registered(const char *name) {
    if (!name) return false;
    // A linear scan, since this array is in order of registration until list sorts it.
    for (int i = 0; i < registered_count; i++)
        if (strcmp(registered[i], name) == 0) return true;
    return false;
}

const char *OPTION_REGISTRY::register_name(const char *name) {
    if (!name) name = "";
    for (int i = 0; i < registered_count; i++)
        if (strcmp(registered[i], name) == 0) return registered[i];
    auto *grown = static_cast<char **>(realloc(registered, sizeof(char *) * (registered_count + 1)));
    if (!grown) {
        fputs("OUT OF MEMORY - APPLICATION ABORTED\n", stderr);
        exit(1);
    }
    registered = grown;
    registered[registered_count] = copy_string(name);
    return registered[registered_count++];
}

void OPTION_REGISTRY::list() {
    printf("Registered options are:\n");
    if (registered_count > 0) qsort(registered, registered_count, sizeof(char *), name_cmp);
    for (int i = 0; i < registered_count; i++) printf("--%s\n", registered[i]);
}

void OPTION_REGISTRY::parse(const char *prefix, const char *list) {
    char name[NAME_BUFFER];
    snprintf(name, sizeof name, "%s:", prefix ? prefix : "");
    // The prefix was cut to fit, so n is at most 511 and there is still space for the terminating
    // zero.
    const size_t n = strlen(name);
    if (!list) return;
    // The commas and equals signs are overwritten with zeros, so the work is done on a private
    // copy.
    char *copy = copy_string(list);
    char *piece = copy;
    for (;;) {
        char *comma = strchr(piece, ',');
        if (comma) *comma = '\0';
        // A name without a value means 1. With prefix "debug", the list "a,b=3,c=0x10" sets
        // debug:a to 1, debug:b to 3 and debug:c to 16.
        int value = 1;
        char *eq = strchr(piece, '=');
        if (eq) {
            *eq = '\0';
            // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal; text that is
            // no number gives 0.
            value = static_cast<int>(strtol(eq + 1, nullptr, 0));
        }
        // Cut rather than overrun: the buffer holds the prefix and as much of the name as fits.
        snprintf(name + n, sizeof name - n, "%s", piece);
        set(name, value);
        name[n] = '\0';
        if (!comma) break;
        piece = comma + 1;
    }
    free(copy);
}

void OPTION_REGISTRY::reset_values() {
    // Frees the names but keeps the array and value_room, so later entries reuse the space.
    for (int i = 0; i < value_count; i++) free(values[i].name);
    value_count = 0;
}

DEBUG_OPTION::DEBUG_OPTION(const char *full_name) : name_(OPTION_REGISTRY::register_name(full_name)) {}

// Looks the name up on each call instead of keeping an entry pointer, because set may move
// entries; a later parse or set therefore takes effect at once.
int DEBUG_OPTION::value() const {
    OPTION_REGISTRY::ENTRY *e = OPTION_REGISTRY::find(name_);
    return e ? e->value : 0;
}

bool DEBUG_OPTION::enabled() const { return value() != 0; }

void DEBUG_OPTION::set(int v) const { OPTION_REGISTRY::set(name_, v); }
