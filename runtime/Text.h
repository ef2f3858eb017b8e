/* Text: module names, message texts, sites and instance labels from compact ids. */
#ifndef QVZ_RUNTIME_TEXT_H
#define QVZ_RUNTIME_TEXT_H

#include "qvz_runtime.h"

typedef uint16_t qvz_runtime_Text_RopeId;

/* Bit 15 of a rope id marks a node (index into the node table); otherwise the id is a byte
   offset into the character table. */
#define QVZ_TEXT_NODE_BIT 0x8000u

typedef struct qvz_runtime_Text_Node {
    qvz_runtime_Text_RopeId left;
    qvz_runtime_Text_RopeId right; /* always a leaf */
} qvz_runtime_Text_Node;
_Static_assert(sizeof(qvz_runtime_Text_Node) == 4, "rope node layout");

typedef struct qvz_runtime_Text_Label {
    void *handle;
    qvz_ModuleId modId;
    const char *iname;
    uint16_t named;
} qvz_runtime_Text_Label;
_Static_assert(offsetof(qvz_runtime_Text_Label, modId) == 4, "label layout");
_Static_assert(offsetof(qvz_runtime_Text_Label, iname) == 8, "label layout");
_Static_assert(offsetof(qvz_runtime_Text_Label, named) == 12, "label layout");

/* Visit function: (state, piece); non-zero stops the visit. */
typedef int32_t (*qvz_runtime_Text_VisitFxn)(void *state, const char *piece);
typedef void (*qvz_runtime_Text_VisitRopeFxn)(qvz_runtime_Text_RopeId rope, qvz_runtime_Text_VisitFxn fxn,
                                              void *state);

/* Ropes are at most this deep: a visitor's stack holds QVZ_TEXT_MAX_ROPE_DEPTH + 1 texts,
   and a deeper rope (or a node table that loops) is not visited at all. */
#define QVZ_TEXT_MAX_ROPE_DEPTH 32

/* Configuration. */
extern const char *const qvz_runtime_Text_charTab__C;
extern const int16_t qvz_runtime_Text_charCnt__C;
extern const uint16_t qvz_runtime_Text_isLoaded__C;
extern const qvz_runtime_Text_Node *const qvz_runtime_Text_nodeTab__C;
extern const uint16_t qvz_runtime_Text_unnamedModsLastId__C;
extern const uint16_t qvz_runtime_Text_registryModsLastId__C;
extern const qvz_runtime_Text_VisitRopeFxn qvz_runtime_Text_visitRopeFxn__C;

const char *qvz_runtime_Text_cordText__E(const char *cord);
const char *qvz_runtime_Text_ropeText__E(qvz_runtime_Text_RopeId rope);
int32_t qvz_runtime_Text_matchRope__E(qvz_runtime_Text_RopeId rope, const char *pat, uint16_t *lenp);
int32_t qvz_runtime_Text_putMod__E(qvz_ModuleId mid, char **bufp, int32_t len);
int32_t qvz_runtime_Text_putSite__E(const qvz_runtime_Text_Site *site, char **bufp, int32_t len);
int32_t qvz_runtime_Text_putLab__E(const qvz_runtime_Text_Label *lab, char **bufp, int32_t len);

/* Internal. stack holds QVZ_TEXT_MAX_ROPE_DEPTH + 1 entries. */
void qvz_runtime_Text_visitRope2__I(qvz_runtime_Text_RopeId rope, qvz_runtime_Text_VisitFxn fxn, void *state,
                                    const char **stack);
int32_t qvz_runtime_Text_matchVisFxn__I(void *state, const char *piece);
int32_t qvz_runtime_Text_printVisFxn__I(void *state, const char *piece);
int32_t qvz_runtime_Text_xprintf__I(char **bufp, int32_t len, const char *fmt, ...);

#endif
