/* Text: names and texts assembled from ropes of a packed character table. */
#include <stdarg.h>
#include <string.h>

#include "System.h"
#include "Text.h"

/* Room of the writers when the caller sets no limit. */
#define MAX_ROOM 0x7FFF

/* Compact ids are resolved to text, which is either matched against a pattern or printed into a
   caller's buffer. Ropes are walked piece by piece through a visit function, with a small state
   struct carrying progress from one piece to the next. The printing functions share one
   convention: the room counts the terminator, *bufp moves past the characters written and their
   number is returned, so calls can be chained. */
typedef struct MatchState {
    const char *pat;
    /* Counted down in place, so the caller sees how much of the pattern was left unmatched. */
    uint16_t *lenp;
    int32_t res;
} MatchState;

typedef struct PrintState {
    char **bufp;
    int32_t room;
    int32_t total;
} PrintState;

/* An address inside the character table is text only while the table is loaded; any other pointer
   passes through unchanged. */
const char *qvz_runtime_Text_cordText__E(const char *cord) {
    uintptr_t tab = (uintptr_t)qvz_runtime_Text_charTab__C;
    uintptr_t p = (uintptr_t)cord;
    int32_t cnt = qvz_runtime_Text_charCnt__C;

    if (cnt > 0 && p >= tab && p - tab < (uintptr_t)cnt)
        return qvz_runtime_Text_isLoaded__C == 1 ? cord : NULL;
    return cord;
}

/* Only a leaf is one contiguous text; a node gives null and has to be visited. */
const char *qvz_runtime_Text_ropeText__E(qvz_runtime_Text_RopeId rope) {
    if (rope & QVZ_TEXT_NODE_BIT) return NULL;
    return qvz_runtime_Text_charTab__C + rope;
}

/* Walks down the left children, stacking each right leaf, then pops, so pieces come out in reading
   order: ((A,B),C) stacks C, B, A and visits A, B, C. */
void qvz_runtime_Text_visitRope2__I(qvz_runtime_Text_RopeId rope, qvz_runtime_Text_VisitFxn fxn, void *state,
                                    const char **stack) {
    int32_t depth = 0;

    while (rope & QVZ_TEXT_NODE_BIT) {
        const qvz_runtime_Text_Node *node = &qvz_runtime_Text_nodeTab__C[rope & ~QVZ_TEXT_NODE_BIT];
        /* Leaves before the first visit, keeping the last stack entry free for the leftmost leaf. */
        if (depth == QVZ_TEXT_MAX_ROPE_DEPTH) return;
        stack[depth++] = qvz_runtime_Text_charTab__C + node->right;
        rope = node->left;
    }
    stack[depth++] = qvz_runtime_Text_charTab__C + rope;
    while (depth > 0) {
        if (fxn(state, stack[--depth]) != 0) return;
    }
}

int32_t qvz_runtime_Text_matchVisFxn__I(void *state, const char *piece) {
    MatchState *m = state;

    while (*m->lenp > 0) {
        /* The piece ended first: 0 lets the visit go on, and the next piece resumes at the same
           pattern position. */
        if (*piece == '\0') {
            m->res = 0;
            return 0;
        }
        if (*piece != *m->pat) {
            /* A mismatch at a '%' in the pattern gives 1: "ab%" against "abc" stops with 1 and
               *lenp at 1. */
            m->res = *m->pat == '%' ? 1 : -1;
            return 1;
        }
        piece++;
        m->pat++;
        (*m->lenp)--;
    }
    /* The pattern is used up but the rope has more text, so they differ. */
    if (*piece != '\0') {
        m->res = -1;
        return 1;
    }
    m->res = 0;
    return 0;
}

int32_t qvz_runtime_Text_matchRope__E(qvz_runtime_Text_RopeId rope, const char *pat, uint16_t *lenp) {
    MatchState m = {pat, lenp, 0};

    qvz_runtime_Text_visitRopeFxn__C(rope, qvz_runtime_Text_matchVisFxn__I, &m);
    return m.res;
}

int32_t qvz_runtime_Text_xprintf__I(char **bufp, int32_t len, const char *fmt, ...) {
    char *buf = bufp != NULL ? *bufp : NULL;
    va_list va;
    int32_t n;

    /* no room, not even for the terminator: nothing is written, the pointer stays */
    if (len <= 0) return 0;
    va_start(va, fmt);
    n = qvz_runtime_System_vsnprintf__E(buf, (uint32_t)len, fmt, va);
    va_end(va);
    /* The formatter's count may exceed the room; clipping to len - 1 keeps *bufp inside the
       buffer. */
    if (n >= len) n = len - 1;
    if (buf != NULL) *bufp = buf + n;
    return n;
}

int32_t qvz_runtime_Text_printVisFxn__I(void *state, const char *piece) {
    PrintState *ps = state;
    int32_t n;

    if (ps->room <= 0) return 1;
    /* Through "%s" a '%' in the piece stays plain text. */
    n = qvz_runtime_Text_xprintf__I(ps->bufp, ps->room, "%s", piece);
    ps->total += n;
    ps->room -= n;
    return ps->room <= 0;
}

int32_t qvz_runtime_Text_putMod__E(qvz_ModuleId mid, char **bufp, int32_t len) {
    /* a negative length sets no limit, for every form of the name */
    int32_t room = len < 0 ? MAX_ROOM : len;

    /* The id ranges are tested in ascending order; an id above both is itself a rope id. */
    if (mid <= qvz_runtime_Text_unnamedModsLastId__C)
        return qvz_runtime_Text_xprintf__I(bufp, room, "{module#%d}", (int32_t)mid);
    if (mid <= qvz_runtime_Text_registryModsLastId__C) {
        const qvz_runtime_Registry_Desc *desc = qvz_runtime_Registry_findById__E(mid);
        if (desc != NULL && desc->modName != NULL)
            return qvz_runtime_Text_xprintf__I(bufp, room, desc->modName, (int32_t)mid);
        return qvz_runtime_Text_xprintf__I(bufp, room, "{module#%d}", (int32_t)mid);
    }
    PrintState ps = {bufp, room, 0};
    qvz_runtime_Text_visitRopeFxn__C(mid, qvz_runtime_Text_printVisFxn__I, &ps);
    return ps.total;
}

int32_t qvz_runtime_Text_putSite__E(const qvz_runtime_Text_Site *site, char **bufp, int32_t len) {
    int32_t room = (len < 0 || len > MAX_ROOM) ? MAX_ROOM : len;
    int32_t total = 0;
    int32_t n;

    if (site == NULL) return 0;
    if (site->mod != 0) {
        n = qvz_runtime_Text_putMod__E(site->mod, bufp, room);
        total += n;
        room -= n;
        if (room <= 1) return total;
        n = qvz_runtime_Text_xprintf__I(bufp, room, ": ");
        total += n;
        room -= n;
    }
    if (site->line == 0) return total;
    /* Two quotes, comma, space and terminator make the 5: "a.c" needs 8 bytes. A name that does
       not fit is left out whole. */
    if (site->file != NULL && (uint32_t)room >= strlen(site->file) + 5) {
        n = qvz_runtime_Text_xprintf__I(bufp, room, "\"%s\", ", site->file);
        total += n;
        room -= n;
    }
    /* "line ", ten digits and ": " take 17 characters, plus the terminator. */
    if (room > 17) {
        n = qvz_runtime_Text_xprintf__I(bufp, room, "line %d: ", site->line);
        total += n;
    }
    return total;
}

int32_t qvz_runtime_Text_putLab__E(const qvz_runtime_Text_Label *lab, char **bufp, int32_t len) {
    int32_t room = len < 0 ? MAX_ROOM : len;
    int32_t total;
    int32_t n;

    if (lab == NULL) return 0;
    total = qvz_runtime_Text_putMod__E(lab->modId, bufp, len);
    room -= total;
    if (len < 0 || room > 9) {
        n = qvz_runtime_Text_xprintf__I(bufp, room, "%p", (uint32_t)(uintptr_t)lab->handle);
        total += n;
        room -= n;
    }
    /* The 4 is for the parentheses and quotes; the strict comparison leaves room for the
       terminator. */
    if (lab->named == 1 && lab->iname != NULL && (len < 0 || strlen(lab->iname) + 4 < (uint32_t)room)) {
        n = qvz_runtime_Text_xprintf__I(bufp, room, "('%s')", lab->iname);
        total += n;
    }
    return total;
}
