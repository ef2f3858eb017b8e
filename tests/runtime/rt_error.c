/* Error on the target, built twice: policy 1 with the texts loaded, and policy 0 without
 * texts (-DERROR_POLICY=0 -DTEXTS_LOADED=0). */
#include <string.h>

#include "Error.h"
#include "Text.h"
#include "rt_test.h"

#ifndef ERROR_POLICY
#define ERROR_POLICY 1
#endif
#ifndef TEXTS_LOADED
#define TEXTS_LOADED 1
#endif

/* The message of error code 0x42 is the rope at offset 1. */
static const char charTab[] = "\0bad value %d and %d";
/* Offset 0 of charTab holds an empty string, so the message starts at 1. An error id carries this
   rope in its upper 16 bits and the code in the lower 16: (1 << 16) | 0x42 = 0x10042, the id that
   print shows without texts. */
#define MSG_ROPE 1u
#define E_BAD ((MSG_ROPE << 16) | 0x42u)
#define ABORT_TEXT "qvz.runtime.Error.raise: terminating execution\n"

/* Supplies the working stack that visitRope2 needs, one entry more than the greatest rope depth. */
static void visitRope(qvz_runtime_Text_RopeId rope, qvz_runtime_Text_VisitFxn fxn, void *state) {
    const char *stack[QVZ_TEXT_MAX_ROPE_DEPTH + 1];

    qvz_runtime_Text_visitRope2__I(rope, fxn, state, stack);
}

const char *const qvz_runtime_Text_charTab__C = charTab;
/* sizeof counts both zero bytes: 1 + 19 + 1 = 21. */
const int16_t qvz_runtime_Text_charCnt__C = sizeof(charTab);
const uint16_t qvz_runtime_Text_isLoaded__C = TEXTS_LOADED;
/* There is no node table, so every rope used in these tests has to be a plain offset into charTab. */
const qvz_runtime_Text_Node *const qvz_runtime_Text_nodeTab__C = NULL;
/* The raises use module id 5, which lies below this bound and prints as "{module#5}". */
const uint16_t qvz_runtime_Text_unnamedModsLastId__C = 10;
const uint16_t qvz_runtime_Text_registryModsLastId__C = 20;
const qvz_runtime_Text_VisitRopeFxn qvz_runtime_Text_visitRopeFxn__C = visitRope;

/* The hook counts, and raises once more from inside itself when asked to. */
static int32_t hookCalls;
static qvz_runtime_Error_Block *hookBlock;
static int nestInHook;

/* nestInHook is cleared before the inner raise, so the hook cannot start an endless chain of
   raises. */
static void hook(qvz_runtime_Error_Block *eb) {
    hookCalls++;
    hookBlock = eb;
    if (nestInHook) {
        qvz_runtime_Error_Block inner;
        nestInHook = 0;
        qvz_runtime_Error_init__E(&inner);
        qvz_runtime_Error_raiseX__E(&inner, 6, NULL, 1, E_BAD, 0, 0);
    }
}

const int32_t qvz_runtime_Error_policy__C = ERROR_POLICY;
const qvz_runtime_Error_PolicyFxn qvz_runtime_Error_policyFxn__C = qvz_runtime_Error_policyDefault__E;
const qvz_runtime_Error_HookFxn qvz_runtime_Error_raiseHook__C = hook;
/* With a depth of 1 the outermost raise runs the hook, and a raise made from inside it does not. */
const uint16_t qvz_runtime_Error_maxDepth__C = 1;
const uint16_t qvz_runtime_Error_Module__loggerDefined__C = 1;
/* A marker of 1 with all other fields zero; the tests expect raises and prints to leave this block
   as it is. */
qvz_runtime_Error_Block qvz_runtime_Error_IgnoreBlock = {1, {0, 0}, 0, NULL, {0, NULL, 0}};
qvz_runtime_Error_Module_State qvz_runtime_Error_Module__state__V;

/* Raises into eb; returns 1 when the raise aborted (and leaves the gates as before). */
static int raiseAborts(qvz_runtime_Error_Block *eb) {
    /* The counters are cleared first, so checks made after this call describe this one raise. */
    rt_resetCounters();
    hookCalls = 0;
    hookBlock = NULL;
    /* setjmp returns 0 when called directly and non-zero when the abort path jumps back through
       rt_escape. A raise that returns normally therefore gives 0, and an aborted one goes on
       below. */
    if (setjmp(rt_escape) == 0) {
        qvz_runtime_Error_raiseX__E(eb, 5, "f.c", 12, E_BAD, 7, 9);
        return 0;
    }
    /* an abort leaves the raise in progress and the system gate entered */
    qvz_runtime_Error_Module__state__V.count = 0;
    rt_systemGateDepth = 0;
    return 1;
}

/* The expected values are the arguments that raiseAborts passes, so this fits blocks filled
   through it. Without texts the message is an empty string, not null. */
static void checkRecorded(qvz_runtime_Error_Block *eb) {
    CHECK_INT(qvz_runtime_Error_getId__E(eb), E_BAD);
    CHECK_INT(qvz_runtime_Error_getCode__E(eb), 0x42);
    CHECK_INT(qvz_runtime_Error_getData__E(eb)[0], 7);
    CHECK_INT(qvz_runtime_Error_getData__E(eb)[1], 9);
    CHECK_STR(qvz_runtime_Error_getMsg__E(eb), TEXTS_LOADED ? "bad value %d and %d" : "");
    CHECK_INT(qvz_runtime_Error_getSite__E(eb)->mod, 5);
    CHECK_STR(qvz_runtime_Error_getSite__E(eb)->file, "f.c");
    CHECK_INT(qvz_runtime_Error_getSite__E(eb)->line, 12);
}

static void testBlocks(void) {
    qvz_runtime_Error_Block eb;

    /* The block is filled with 0x5A first, so the zero and null checks show that init really wrote
       those fields. */
    memset(&eb, 0x5A, sizeof(eb));
    qvz_runtime_Error_init__E(&eb);
    CHECK_INT(eb.id, 0);
    CHECK(eb.msg == NULL);
    CHECK_INT(eb.site.line, 0);
    CHECK(!qvz_runtime_Error_check__E(&eb));
    CHECK(!qvz_runtime_Error_check__E(NULL));
    /* A null block is accepted, and initialising the ignore block must leave its marker at 1. */
    qvz_runtime_Error_init__E(NULL);
    qvz_runtime_Error_init__E(&qvz_runtime_Error_IgnoreBlock);
    CHECK_INT(qvz_runtime_Error_IgnoreBlock.marker, 1);
}

static void testRaiseIntoBlock(void) {
    qvz_runtime_Error_Block eb;

    qvz_runtime_Error_init__E(&eb);
#if ERROR_POLICY == 1
    /* Under policy 1 the raise returns and the block reports an error. */
    CHECK(!raiseAborts(&eb));
    CHECK(qvz_runtime_Error_check__E(&eb));
#else
    /* every raise terminates, after the hook */
    CHECK(raiseAborts(&eb));
    CHECK_STR(rt_abortMsg, ABORT_TEXT);
    /* check answers no under policy 0, even though the block holds the recorded error. */
    CHECK(!qvz_runtime_Error_check__E(&eb));
#endif
    /* The details are stored, the hook runs and the event is logged under both policies, because
       all of that happens before a possible abort. */
    checkRecorded(&eb);
    CHECK_INT(hookCalls, 1);
    CHECK(hookBlock == &eb);
    CHECK_INT(rt_policyLogCalls, 1);
    CHECK_INT(qvz_runtime_Error_Module__state__V.count, 0);
    CHECK_INT(rt_systemGateDepth, 0);

    rt_captureStart();
    qvz_runtime_Error_print__E(&eb);
#if TEXTS_LOADED
    CHECK_STR(rt_captureEnd(), "{module#5}: \"f.c\", line 12: bad value 7 and 9\n");
#else
    /* With no text to format, the raw id and both arguments are printed in hexadecimal. */
    CHECK_STR(rt_captureEnd(), "{module#5}: \"f.c\", line 12: error {id:0x10042, args:[0x7, 0x9]}\n");
#endif
}

static void testNullAndIgnoreBlocks(void) {
    /* The copy shows afterwards that raising into the ignore block did not change a single byte of
       it. */
    qvz_runtime_Error_Block copy = qvz_runtime_Error_IgnoreBlock;

    /* a null block aborts under every policy; the hook sees the local block */
    rt_captureStart();
    CHECK(raiseAborts(NULL));
    CHECK_STR(rt_captureEnd(), "");
    CHECK_STR(rt_abortMsg, ABORT_TEXT);
    CHECK_INT(hookCalls, 1);
    CHECK(hookBlock != NULL);

    /* The second argument is 1 or 0: a raise into the ignore block aborts under policy 0 and
       returns under policy 1. */
    CHECK_INT(raiseAborts(&qvz_runtime_Error_IgnoreBlock), ERROR_POLICY == 0);
    CHECK(memcmp(&copy, &qvz_runtime_Error_IgnoreBlock, sizeof(copy)) == 0);

    rt_captureStart();
    qvz_runtime_Error_print__E(NULL);
    qvz_runtime_Error_print__E(&qvz_runtime_Error_IgnoreBlock);
    CHECK_STR(rt_captureEnd(), "");
}

#if ERROR_POLICY == 1
static void testNestedAndMin(void) {
    qvz_runtime_Error_Block eb;

    /* the raise from inside the hook is beyond maxDepth: it skips the hook */
    qvz_runtime_Error_init__E(&eb);
    nestInHook = 1;
    CHECK(!raiseAborts(&eb));
    CHECK_INT(hookCalls, 1);
    /* The inner raise skips the hook but is still logged, hence two log calls for one hook call.
       The nesting count must be back at 0 afterwards. */
    CHECK_INT(rt_policyLogCalls, 2);
    CHECK_INT(qvz_runtime_Error_Module__state__V.count, 0);

    qvz_runtime_Error_init__E(&eb);
    /* The minimal policy stores the id and nothing else: the arguments 7 and 9 are dropped, and
       the data and message keep the values that init gave them. */
    qvz_runtime_Error_policyMin__E(&eb, 5, "f.c", 12, E_BAD, 7, 9);
    CHECK_INT(eb.id, E_BAD);
    CHECK_INT(eb.data[0], 0);
    CHECK(eb.msg == NULL);
    /* The ignore block does not even take the id. */
    qvz_runtime_Error_policyMin__E(&qvz_runtime_Error_IgnoreBlock, 5, NULL, 0, E_BAD, 0, 0);
    CHECK_INT(qvz_runtime_Error_IgnoreBlock.id, 0);
}
#else
static void testTextsNotLoaded(void) {
    /* A pointer into charTab yields null when texts are not loaded, since its content cannot be
       used. A string from elsewhere is returned as it is. */
    CHECK(qvz_runtime_Text_cordText__E(charTab + 1) == NULL);
    CHECK_STR(qvz_runtime_Text_cordText__E("elsewhere"), "elsewhere");
}
#endif

int main(void) {
    testBlocks();
    testRaiseIntoBlock();
    testNullAndIgnoreBlocks();
#if ERROR_POLICY == 1
    testNestedAndMin();
#else
    testTextsNotLoaded();
#endif
    return rt_end();
}
