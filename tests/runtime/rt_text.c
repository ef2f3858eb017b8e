/* Text on the target: module names, sites and labels from ropes of the character table. */
#include <string.h>

#include "Text.h"
#include "rt_test.h"

/* Pieces: "qvz." at 0, "runtime." at 5, "Text" at 14, "alpha." at 19, "beta" at 26. */
static const char charTab[] = "qvz.\0runtime.\0Text\0alpha.\0beta";
#define NODE(i) (QVZ_TEXT_NODE_BIT | (i))
static const qvz_runtime_Text_Node nodeTab[] = {
    {0, 5},        /* 0: "qvz.runtime." */
    {NODE(0), 14}, /* 1: "qvz.runtime.Text" */
    {19, 26},      /* 2: "alpha.beta" */
    {NODE(3), 26}, /* 3: a node table that loops */
};

static void visitRope(qvz_runtime_Text_RopeId rope, qvz_runtime_Text_VisitFxn fxn, void *state) {
    const char *stack[QVZ_TEXT_MAX_ROPE_DEPTH + 1];

    qvz_runtime_Text_visitRope2__I(rope, fxn, state, stack);
}

const char *const qvz_runtime_Text_charTab__C = charTab;
const int16_t qvz_runtime_Text_charCnt__C = sizeof(charTab);
const uint16_t qvz_runtime_Text_isLoaded__C = 1;
const qvz_runtime_Text_Node *const qvz_runtime_Text_nodeTab__C = nodeTab;
const uint16_t qvz_runtime_Text_unnamedModsLastId__C = 10;
const uint16_t qvz_runtime_Text_registryModsLastId__C = 20;
const qvz_runtime_Text_VisitRopeFxn qvz_runtime_Text_visitRopeFxn__C = visitRope;

static char out[80];

/* Runs a writer into out and returns what it wrote; n gets its count. */
#define WRITE(call, n)                                                                                       \
    (memset(out, 'X', sizeof(out) - 1), out[sizeof(out) - 1] = '\0', bufp = out, (n) = (call), *bufp = '\0', \
     out)

typedef struct ModCase {
    qvz_ModuleId id;
    int32_t len;
    const char *want;
} ModCase;

static void testPutMod(void) {
    static const ModCase cases[] = {
        {5, 40, "{module#5}"},
        {10, 40, "{module#10}"},
        {15, 40, "reg.Timer"},
        {16, 40, "reg.Dyn16"},
        {17, 40, "{module#17}"}, /* registered range, not registered */
        {NODE(1), 40, "qvz.runtime.Text"},
        {NODE(1), -1, "qvz.runtime.Text"},
        {NODE(1), 8, "qvz.run"},
        {26, 40, "beta"},
        {5, 4, "{mo"},
        {5, -1, "{module#5}"},
        {NODE(3), 40, ""}, /* deeper than any rope may be: not visited */
    };
    char *bufp;
    int32_t n;

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        CHECK_STR(WRITE(qvz_runtime_Text_putMod__E(cases[i].id, &bufp, cases[i].len), n), cases[i].want);
        CHECK_INT(n, strlen(cases[i].want));
    }
    rt_captureStart();
    CHECK_INT(qvz_runtime_Text_putMod__E(NODE(1), NULL, -1), 16);
    bufp = NULL;
    qvz_runtime_Text_putMod__E(5, &bufp, -1);
    CHECK_STR(rt_captureEnd(), "qvz.runtime.Text{module#5}");
}

typedef struct SiteCase {
    qvz_runtime_Text_Site site;
    int32_t len;
    const char *want;
} SiteCase;

static void testPutSite(void) {
    static const SiteCase cases[] = {
        {{0, NULL, 0}, 40, ""},
        {{0, NULL, 42}, 20, "line 42: "},
        {{0, NULL, 42}, 17, ""},
        {{5, NULL, 0}, 40, "{module#5}: "},
        {{NODE(1), "a.c", 7}, -1, "qvz.runtime.Text: \"a.c\", line 7: "},
        {{NODE(1), "a.c", 7}, 0x10000, "qvz.runtime.Text: \"a.c\", line 7: "},
        /* 12 for the module, 8 left: just the file */
        {{5, "a.c", 7}, 20, "{module#5}: \"a.c\", "},
        /* 7 left: no file, too little for the line */
        {{5, "a.c", 7}, 19, "{module#5}: "},
        /* the module fills the room */
        {{NODE(1), "a.c", 7}, 10, "qvz.runti"},
    };
    char *bufp;
    int32_t n;

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        CHECK_STR(WRITE(qvz_runtime_Text_putSite__E(&cases[i].site, &bufp, cases[i].len), n), cases[i].want);
        CHECK_INT(n, strlen(cases[i].want));
    }
    CHECK_INT(qvz_runtime_Text_putSite__E(NULL, &bufp, 40), 0);
}

static void testPutLab(void) {
    qvz_runtime_Text_Label lab = {(void *)0x1234, 5, "inst", 1};
    char *bufp;
    int32_t n;

    CHECK_STR(WRITE(qvz_runtime_Text_putLab__E(&lab, &bufp, -1), n), "{module#5}@00001234('inst')");
    CHECK_INT(n, 27);
    CHECK_STR(WRITE(qvz_runtime_Text_putLab__E(&lab, &bufp, 30), n), "{module#5}@00001234('inst')");
    /* 8 characters of room after the module name: neither handle nor name */
    CHECK_STR(WRITE(qvz_runtime_Text_putLab__E(&lab, &bufp, 18), n), "{module#5}");
    CHECK_INT(n, 10);
    /* room for the handle, not for the name */
    CHECK_STR(WRITE(qvz_runtime_Text_putLab__E(&lab, &bufp, 24), n), "{module#5}@00001234");
    lab.named = 0;
    CHECK_STR(WRITE(qvz_runtime_Text_putLab__E(&lab, &bufp, -1), n), "{module#5}@00001234");
}

typedef struct MatchCase {
    const char *pat;
    uint16_t len;
    int32_t want;
    uint16_t lenAfter;
} MatchCase;

static void testMatchRope(void) {
    static const MatchCase cases[] = {
        {"alpha.%", 7, 1, 1},      {"alpha.beta", 10, 0, 0},
        {"alpha.bx", 8, -1, 1},    {"alp", 3, -1, 0}, /* length used up inside a piece */
        {"alpha.", 6, -1, 0}, /* length used up at the end of the first piece, more follows */
        {"alpha.beta", 20, 0, 10},
    };

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        uint16_t len = cases[i].len;
        CHECK_INT(qvz_runtime_Text_matchRope__E(NODE(2), cases[i].pat, &len), cases[i].want);
        CHECK_INT(len, cases[i].lenAfter);
    }
    uint16_t len = 5;
    CHECK_INT(qvz_runtime_Text_matchRope__E(NODE(3), "beta", &len), 0);
}

static void testTexts(void) {
    char buf[8] = "XXXXXXX";
    char *bufp = buf;

    CHECK(qvz_runtime_Text_cordText__E(charTab + 5) == charTab + 5);
    CHECK(qvz_runtime_Text_cordText__E("elsewhere") != NULL);
    CHECK_STR(qvz_runtime_Text_ropeText__E(5), "runtime.");
    CHECK(qvz_runtime_Text_ropeText__E(NODE(0)) == NULL);

    /* no room at all: nothing written, the pointer stays */
    CHECK_INT(qvz_runtime_Text_xprintf__I(&bufp, 0, "abc"), 0);
    CHECK_INT(qvz_runtime_Text_xprintf__I(&bufp, -4, "abc"), 0);
    CHECK(bufp == buf);
    CHECK_STR(buf, "XXXXXXX");
    CHECK_INT(qvz_runtime_Text_xprintf__I(&bufp, 3, "a%sz", "bcd"), 2);
    CHECK(bufp == buf + 2);
    CHECK_STR(buf, "ab");
}

int main(void) {
    testPutMod();
    testPutSite();
    testPutLab();
    testMatchRope();
    testTexts();
    return rt_end();
}
